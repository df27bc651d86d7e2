// Background update checks, the shared install flow, release-note parsing and
// the once-per-version What's New decision.
import type { Changelog, UpdateProgress } from '../native';

export type UpdateInterval = 'daily' | 'weekly' | 'monthly' | 'never' | '30s' | string;
export type UpdateOffer = { version: string; body?: string | null };
export type ProgressEvent = UpdateProgress;

const DAY = 86_400_000;
const HOUR = 3_600_000;

export function intervalTiming(code: UpdateInterval): { minimum: number; tick: number } | null {
  switch (code) {
    case '30s':
      return { minimum: 30_000, tick: 10_000 };
    case 'daily':
      return { minimum: DAY, tick: HOUR };
    case 'weekly':
      return { minimum: 7 * DAY, tick: HOUR };
    case 'monthly':
      return { minimum: 30 * DAY, tick: HOUR };
    default:
      return null;
  }
}

export type BackgroundDeps = {
  lastCheck: () => Promise<number>;
  storeLastCheck: (when: number) => Promise<void>;
  check: () => Promise<UpdateOffer | null>;
  install: (offer: UpdateOffer) => Promise<void>;
  now?: () => number;
};

// One tick: checks only once the minimum time has passed, storing the time
// first so that a failing check is not retried before the next period.
export async function updateTick(minimum: number, deps: BackgroundDeps): Promise<boolean> {
  const now = (deps.now ?? Date.now)();
  try {
    const last = (await deps.lastCheck()) || 0;
    if (now - last < minimum) return false;
    await deps.storeLastCheck(now);
    const offer = await deps.check();
    if (offer) await deps.install(offer);
    return true;
  } catch (e) {
    console.error('Background update check failed:', e);
    return true;
  }
}

// Starts the ticks; returns the stop function.
export function startBackgroundChecks(code: UpdateInterval, deps: BackgroundDeps): () => void {
  const timing = intervalTiming(code);
  if (!timing) return () => {};
  let running = false;
  const tick = () => {
    if (running) return;
    running = true;
    void updateTick(timing.minimum, deps).finally(() => (running = false));
  };
  tick();
  const id = setInterval(tick, timing.tick);
  return () => clearInterval(id);
}

export type InstallDeps = {
  ask: (text: string, options: { title: string; kind: string }) => Promise<boolean>;
  message: (text: string, options: { title: string }) => Promise<unknown>;
  downloadAndInstall: (onEvent: (e: ProgressEvent) => void) => Promise<void>;
  restart: () => Promise<unknown>;
};

export function updateQuestion(offer: UpdateOffer): string {
  return `A new version (${offer.version}) is available! \nNotes: ${offer.body || 'No release notes provided.'} \nWould you like to install it now?`;
}

// Returns whether the update was installed (the program then restarts).
export async function installUpdate(
  offer: UpdateOffer,
  onProgress: ((percent: number) => void) | null,
  deps: InstallDeps,
): Promise<boolean> {
  if (!(await deps.ask(updateQuestion(offer), { title: 'Update Available', kind: 'info' }))) return false;
  let total = 0;
  let done = 0;
  await deps.downloadAndInstall((e) => {
    if (e.event === 'Started') total = e.data.contentLength ?? 0;
    else if (e.event === 'Progress') {
      done += e.data.chunkLength;
      if (total > 0) onProgress?.(Math.round((done / total) * 100));
    }
  });
  await deps.message('Update installed successfully! The app will now restart.', { title: 'Success' });
  await deps.restart();
  return true;
}

// Release-note sections: an emoji line opens one, other lines are its items.
export type NoteSection = { emoji: string; title: string; items: string[] };

export function parseChangelog(text: string): NoteSection[] {
  const sections: NoteSection[] = [];
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    if (!line.startsWith('-') && line.codePointAt(0)! > 127) {
      const m = /^(\S+)\s*(.*)$/.exec(line)!;
      sections.push({ emoji: m[1], title: m[2], items: [] });
      continue;
    }
    if (sections.length === 0) sections.push({ emoji: '', title: '', items: [] });
    sections[sections.length - 1].items.push(line.replace(/^-\s*/, ''));
  }
  return sections;
}

export function sectionColour(title: string, c: { accent: string; highlight: string; safe: string }): string {
  const t = title.toLowerCase();
  if (t.includes('major')) return c.accent;
  if (t.includes('feature')) return '#8b5cf6';
  if (t.includes('improve')) return c.highlight;
  if (t.includes('fix') || t.includes('bug')) return c.safe;
  return c.accent;
}

const parseVersion = (v: string): number[] | null =>
  /^v?\d+(\.\d+)*$/.test(v) ? v.replace(/^v/, '').split('.').map(Number) : null;

// Newest first by version number; versions that do not parse come after, by text.
export function compareVersionsDesc(a: string, b: string): number {
  const pa = parseVersion(a);
  const pb = parseVersion(b);
  if (pa && pb) {
    for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
      const d = (pb[i] ?? 0) - (pa[i] ?? 0);
      if (d !== 0) return d;
    }
    return 0;
  }
  if (pa) return -1;
  if (pb) return 1;
  return a < b ? 1 : a > b ? -1 : 0;
}

export const sortChangelogs = (list: Changelog[]) => [...list].sort((x, y) => compareVersionsDesc(x.version, y.version));

export const SEEN_KEY = 'last_seen_changelog_version';

export function isFreshInstall(storage: Pick<Storage, 'getItem'>): boolean {
  return ['last_seen_changelog_version', 'last_active_tab', 'user_email_cache'].every((k) => storage.getItem(k) === null);
}

// The content to show for this version, or null (then it is marked seen).
export async function whatsNewContent(
  version: string | null,
  storage: Pick<Storage, 'getItem' | 'setItem'>,
  changelogs: () => Promise<Changelog[]>,
): Promise<string | null> {
  if (!version || version === '?.?.?' || storage.getItem(SEEN_KEY) === version) return null;
  let list: Changelog[];
  try {
    list = await changelogs();
  } catch (e) {
    console.error('Failed to load release notes for this version:', e);
    return null;
  }
  const record = list.find((c) => c.version === version);
  if (record && record.content.trim()) return record.content;
  storage.setItem(SEEN_KEY, version);
  return null;
}

// Release-notes viewer rules.
export const filterChangelogs = (list: Changelog[], search: string) => {
  const q = search.toLowerCase();
  return q ? list.filter((c) => c.version.toLowerCase().includes(q) || c.content.toLowerCase().includes(q)) : list;
};

// Splits text into plain and marked pieces, matching the search literally.
export function highlightPieces(text: string, search: string): Array<{ text: string; mark: boolean }> {
  if (!search) return [{ text, mark: false }];
  const lower = text.toLowerCase();
  const q = search.toLowerCase();
  const out: Array<{ text: string; mark: boolean }> = [];
  let at = 0;
  for (let i = lower.indexOf(q); i !== -1; i = lower.indexOf(q, i + q.length)) {
    if (i > at) out.push({ text: text.slice(at, i), mark: false });
    out.push({ text: text.slice(i, i + q.length), mark: true });
    at = i + q.length;
  }
  if (at < text.length) out.push({ text: text.slice(at), mark: false });
  return out;
}
