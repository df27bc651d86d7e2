// Building the day's folders from the calendar: one date folder per day, one
// shoot folder per eligible booking, and in the Files tab a media folder too.
import { commands, fs, path } from '../native';
import { fetchCalendarWithRefresh } from '../google/session';
import type { CalendarEvent } from '../native';
import {
  dateFolderName,
  isFolderEvent,
  markedShootFolderName,
  shootFolderName,
  shootMediaFolderName,
  stripMarkers,
} from './naming';

export const FETCH_RETRY_MS = 800;
export const MOBILE_ROOT = 'MOBILE_SANDBOX';

export type GenerateOptions = { includeExtras: boolean; autoAerials: boolean; autoVideos: boolean };
export type ShootOutcome = { line: string; status: 'created' | 'failed' | 'existing'; error?: unknown };

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

async function fetchRange(start: string, end: string): Promise<string> {
  try {
    return await fetchCalendarWithRefresh(start, end);
  } catch {
    await sleep(FETCH_RETRY_MS);
    return fetchCalendarWithRefresh(start, end);
  }
}

async function folderNames(dir: string): Promise<string[]> {
  try {
    return (await fs.readDir(dir)).filter((e) => e.isDirectory).map((e) => e.name);
  } catch {
    return [];
  }
}

// A folder this booking already got under another index on an earlier run.
function earlierFolder(existing: string[], index: number, event: CalendarEvent): string | undefined {
  const own = shootFolderName(index, event);
  return existing.find((name) => {
    if (name === own) return false;
    const m = /^(\d+)_/.exec(name);
    return !!m && shootFolderName(Number(m[1]), event) === name;
  });
}

// The outcome of every eligible booking in calendar order; empty when none is.
export async function generateShootFolders(
  range: { start: string; end: string },
  root: string,
  options: GenerateOptions,
  mediaRoot: string | null = null,
): Promise<ShootOutcome[]> {
  const events = (JSON.parse(await fetchRange(range.start, range.end)) as CalendarEvent[]).filter(isFolderEvent);
  const byDate = new Map<string, CalendarEvent[]>();
  for (const e of events) {
    const list = byDate.get(e.date) ?? [];
    list.push(e);
    byDate.set(e.date, list);
  }
  const outcomes: ShootOutcome[] = [];
  for (const [date, list] of byDate) {
    const dateFolder = dateFolderName(date);
    const datePath = await path.join(root, dateFolder);
    const existing = await folderNames(datePath);
    for (const [i, event] of list.entries()) {
      const marked = markedShootFolderName(i + 1, event);
      const earlier = earlierFolder(existing, i + 1, event);
      if (earlier) {
        outcomes.push({ line: `${dateFolder} / ${earlier} (already there)`, status: 'existing' });
      } else {
        const line = `${dateFolder} / ${stripMarkers(marked)}`;
        try {
          await commands.generateFolders(await path.join(datePath, marked), options.includeExtras, options.autoAerials, options.autoVideos);
          outcomes.push({ line, status: 'created' });
        } catch (error) {
          console.error(`Failed to generate folder for ${marked}:`, error);
          outcomes.push({ line, status: 'failed', error });
        }
      }
      if (mediaRoot) {
        const name = shootMediaFolderName(event, marked);
        try {
          await fs.mkdir(await path.join(mediaRoot, dateFolder, name), { recursive: true });
        } catch (error) {
          console.error(`Failed to create media folder for ${name}:`, error);
        }
      }
    }
  }
  return outcomes;
}

const messageOf = (error: unknown) =>
  typeof error === 'string' ? error : error instanceof Error ? error.message : error ? String(error) : 'Unknown error';

export type FlowEffects = { alert(text: string): void; isMobile: boolean };

// "Generate Folders" of the Folders tab; answers the lines to show.
export async function generateFromFoldersTab(
  input: { outputFolder: string | null; start: string; end: string; options: GenerateOptions },
  fx: FlowEffects,
): Promise<string[] | null> {
  if (!fx.isMobile && !input.outputFolder) {
    fx.alert('Please select an output folder first.');
    return null;
  }
  if (!input.start || !input.end) {
    fx.alert('Please select both a start and end date.');
    return null;
  }
  try {
    const outcomes = await generateShootFolders(input, input.outputFolder || MOBILE_ROOT, input.options);
    if (outcomes.length === 0) {
      fx.alert('No suitable events found with the selected dates.');
      return [];
    }
    const created = outcomes.filter((o) => o.status !== 'failed').map((o) => o.line);
    const failed = outcomes.filter((o) => o.status === 'failed').map((o) => o.line);
    if (failed.length > 0)
      fx.alert(
        `⚠️ ${created.length} folder${created.length === 1 ? '' : 's'} synced, ${failed.length} failed:\n${failed.join('\n')}`,
      );
    return created;
  } catch (error) {
    console.error('Folder generation failed:', error);
    const message = messageOf(error);
    fx.alert(
      message.toLowerCase().includes('token') || message.includes('expired')
        ? '🔑 Login expired. Please re-authenticate.'
        : `❌ Error:\n${message}`,
    );
    return [];
  }
}

// "Create" of the Files tab: shoot folders plus their media folders. Answers
// whether folders were made, so the caller can reload and say "Created!".
export async function createFromFilesTab(
  input: { output: string; media: string; start: string; end: string; options: GenerateOptions },
  fx: FlowEffects,
): Promise<boolean> {
  if (!fx.isMobile && !input.output) {
    fx.alert('No Output Destination is set. Choose one in Settings → Files.');
    return false;
  }
  if (!input.start || !input.end) {
    fx.alert('Please select a start and end date.');
    return false;
  }
  try {
    const outcomes = await generateShootFolders(input, input.output || MOBILE_ROOT, input.options, input.media || null);
    if (outcomes.length === 0) {
      fx.alert('No suitable events found in that date range.');
      return false;
    }
    return true;
  } catch (error) {
    console.error('Folder generation failed:', error);
    fx.alert(`❌ Generation Error: ${messageOf(error)}`);
    return false;
  }
}
