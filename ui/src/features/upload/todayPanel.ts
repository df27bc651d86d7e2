// What the Upload tab's footer says about today's shoots and the files it
// could not place: plain rules, drawn by the components beside this file.
import type { MediaStatus } from '../../services/tracker';
import type { DayEvent, LoadState, ReportFile, TrackedShoot } from '../../services/tracker/tracker';
import { eventMinutes, mediaKindOf, parseImageCounts, type ImageCounts } from '../../services/tracker/rules';

export const BANNER_MIN_IMAGES = 10;

export type ShootProgress = {
  uploaded: number;
  videos: number;
  expected: number;
  saidNo: boolean;
  complete: boolean;
  settled: boolean;
  started: boolean;
  active: boolean;
};

export function progressOf(shoot: TrackedShoot, status: MediaStatus | null, today: string, minuteOfDay: number): ShootProgress {
  const uploaded = status?.imageCount ?? 0;
  const videos = status?.videoCount ?? 0;
  const expected = shoot.expectedImages;
  const saidNo = status?.override === 'no';
  const complete = !saidNo && uploaded >= expected && (!shoot.needsVideo || videos > 0);
  const settled = status?.override === 'yes' || complete;
  const started = shoot.date < today || (shoot.date === today && shoot.startMinutes <= minuteOfDay);
  const active = started || uploaded > 0 || videos > 0 || settled || saidNo;
  return { uploaded, videos, expected, saidNo, complete, settled, started, active };
}

export type Dot = 'idle' | 'no' | 'done' | 'partial' | 'waiting';

export type PanelRow = {
  eventId: string;
  dot: Dot;
  time: string;
  place: string;
  count: string | null;
  tooltip: string;
};

export type PanelModel =
  | { kind: 'empty'; text: string | null }
  | { kind: 'list'; header: string; rows: PanelRow[] };

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function tooltipOf(c: Pick<ImageCounts, 'expectedImages' | 'needsVideo'>): string {
  return `Expecting ${c.expectedImages / 3} images × 3 brackets = ${c.expectedImages} files${c.needsVideo ? ' + video' : ''}`;
}

export type PanelInput = {
  shoots: TrackedShoot[];
  state: LoadState;
  status(id: string): MediaStatus | null;
  waitingFiles: number;
  transferActive: boolean;
  today: string;
  minuteOfDay: number;
};

export function todayPanel(p: PanelInput): PanelModel {
  if (p.shoots.length === 0) {
    if (p.state === 'loading') return { kind: 'empty', text: null };
    const text = {
      error: "Couldn't read today's calendar — retrying",
      'signed-out': "Signed out — sign in to see today's shoots",
      ok: 'No shoots to upload today',
    }[p.state];
    return { kind: 'empty', text };
  }
  let missing = 0;
  let upcoming = 0;
  const rows = p.shoots.map((s): PanelRow => {
    const g = progressOf(s, p.status(s.eventId), p.today, p.minuteOfDay);
    if (!g.settled && (g.started || g.saidNo)) missing++;
    if (!g.started && !g.settled && !g.saidNo) upcoming++;
    const dot: Dot = !g.active ? 'idle' : g.saidNo ? 'no' : g.settled ? 'done' : g.uploaded > 0 ? 'partial' : 'waiting';
    let count: string | null = null;
    if (!p.transferActive) {
      if (!g.active) count = 'upcoming';
      else if (!g.settled) count = `${g.uploaded} of ${g.expected}${s.needsVideo && g.videos === 0 ? ' +video' : ''}`;
    }
    return {
      eventId: s.eventId,
      dot,
      time: s.time,
      place: s.eventLocation || s.eventTitle,
      count,
      tooltip: tooltipOf(s),
    };
  });
  let header =
    missing > 0
      ? `${plural(missing, 'shoot')} missing files for today`
      : upcoming > 0
        ? 'Nothing outstanding yet'
        : 'All shoots uploaded for today';
  if (upcoming > 0) header += ` · ${upcoming} still to come`;
  if (p.waitingFiles > 0) header += ` · ${p.waitingFiles} waiting to sync`;
  return { kind: 'list', header, rows };
}

export const unlinkedImageCount = (files: readonly ReportFile[]) => files.filter((f) => mediaKindOf(f.name) === 'image').length;

export function bannerText(p: { files: readonly ReportFile[]; dismissed: boolean; transferActive: boolean }): string | null {
  const n = unlinkedImageCount(p.files);
  if (p.transferActive || p.dismissed || n < BANNER_MIN_IMAGES) return null;
  return `${n} files uploaded — not linked to a shoot`;
}

// The day the picker offers: the date folder of a shoot folder path, else today.
export function pickerDay(localFolder: string, today: string, folderDate: (path: string) => string | null): string {
  return (localFolder && folderDate(localFolder)) || today;
}

export type PickerChoice = { event: DayEvent; counts: ImageCounts; title: string; detail: string };

export function pickerChoices(events: DayEvent[]): PickerChoice[] {
  const out: PickerChoice[] = [];
  for (const e of events) {
    const counts = parseImageCounts(e.description);
    if (!counts) continue;
    out.push({
      event: e,
      counts,
      title: `${e.time} · ${e.location || e.summary}`,
      detail: `${counts.expectedImages / 3} images → ${counts.expectedImages} files${counts.needsVideo ? ' + video' : ''}`,
    });
  }
  return out;
}

// The shoot a picked event stands for, tied to the folder the files came from.
export function shootFromPick(c: PickerChoice, localFolder: string): TrackedShoot {
  const segs = localFolder.split(/[\\/]/).filter(Boolean);
  return {
    ...c.counts,
    eventId: c.event.id,
    eventTitle: c.event.summary,
    eventLocation: c.event.location ?? '',
    date: c.event.date,
    time: c.event.time,
    startMinutes: eventMinutes(c.event.time) ?? 0,
    shootFolder: segs[segs.length - 1] ?? '',
    shootPath: localFolder,
  };
}
