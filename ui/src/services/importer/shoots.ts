// What the import panel asks outside itself: the day's shoots from the
// calendar and the kinds of media a selection holds.
import { fs, path, type CalendarEvent } from '../native';
import { fetchCalendarWithRefresh } from '../google/session';
import { mediaKindOf } from '../tracker/rules';
import { startMinute } from '../folders/naming';

// The day's events that are shoots, by date and start minute.
export async function loadDayShoots(date: string): Promise<CalendarEvent[]> {
  const events = JSON.parse(await fetchCalendarWithRefresh(date, date)) as CalendarEvent[];
  return events
    .map((e, i) => ({ e, i }))
    .sort((a, b) => (a.e.date < b.e.date ? -1 : a.e.date > b.e.date ? 1 : startMinute(a.e.time) - startMinute(b.e.time) || a.i - b.i))
    .map(({ e }) => e)
    .filter((e) => !/open|unavailable/i.test((e.summary ?? '').trim()));
}

export const QUICK_SCAN_BUDGET = 4000;
export const QUICK_SCAN_DEPTH = 6;

// Which kinds a selection holds, reading at most 4000 entries and 6 levels
// below a selected folder, and stopping once both kinds are found.
export async function quickScanKinds(
  selected: readonly string[],
  folders: ReadonlySet<string>,
): Promise<{ image: boolean; video: boolean }> {
  const found = { image: false, video: false };
  let budget = QUICK_SCAN_BUDGET;
  const classify = (name: string) => {
    const kind = mediaKindOf(name);
    if (kind) found[kind] = true;
  };
  const done = () => (found.image && found.video) || budget <= 0;
  async function walk(dir: string, depth: number): Promise<void> {
    if (depth > QUICK_SCAN_DEPTH || done()) return;
    let entries;
    try {
      entries = await fs.readDir(dir);
    } catch {
      return;
    }
    for (const e of entries) {
      if (done()) return;
      budget--;
      if (e.isDirectory) await walk(await path.join(dir, e.name), depth + 1);
      else classify(e.name);
    }
  }
  for (const p of selected) {
    if (done()) break;
    if (folders.has(p)) await walk(p, 0);
    else classify(p.split(/[\\/]/).pop() ?? p);
  }
  return found;
}
