// The storage cards' and the automatic cleanup's pure rules: ages, sizes,
// which folders may be swept, and the texts the cards and the notice show.
import type { DirectoryStats } from '../native/storage';

export type FolderKind = 'output' | 'media' | 'trash';
export type Folders = Record<FolderKind, string>;
export const LABELS: Record<FolderKind, string> = { output: 'Output Destination', media: 'Media Source', trash: 'Trash' };

const DAY = 86_400;
export const CLEANUP_AGES = [
  { value: '1d', label: 'After 1 day', seconds: DAY },
  { value: '3d', label: 'After 3 days', seconds: 3 * DAY },
  { value: '5d', label: 'After 5 days', seconds: 5 * DAY },
  { value: '1w', label: 'After 1 week', seconds: 7 * DAY },
  { value: '2w', label: 'After 2 weeks', seconds: 14 * DAY },
  { value: '1m', label: 'After 1 month', seconds: 30 * DAY },
  { value: '3m', label: 'After 3 months', seconds: 90 * DAY },
  { value: '6m', label: 'After 6 months', seconds: 180 * DAY },
  { value: '1y', label: 'After 1 year', seconds: 365 * DAY },
  { value: '2y', label: 'After 2 years', seconds: 730 * DAY },
  { value: 'never', label: 'Never', seconds: 0 },
] as const;
export const DEFAULT_AGE = '1w';
const byCode = new Map<string, (typeof CLEANUP_AGES)[number]>(CLEANUP_AGES.map((a) => [a.value, a]));

export const ageSeconds = (code: string) => byCode.get(code)?.seconds ?? 0;
export const ageLabel = (code: string) => byCode.get(code)?.label ?? 'Never';
export const shortLabel = (code: string) => ageLabel(code).replace(/^After /, '');
export const normaliseAge = (code: string) => (byCode.has(code) ? code : DEFAULT_AGE);

function units(bytes: number, names: string[], decimals: (v: number) => number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const i = Math.min(names.length - 1, Math.floor(Math.log10(bytes) / 3));
  const v = bytes / 1000 ** i;
  return `${v.toFixed(i === 0 ? 0 : decimals(v))} ${names[i]}`;
}

// Card sizes: base 1000 up to PB.
export const formatSize = (bytes: number) =>
  units(bytes, ['B', 'KB', 'MB', 'GB', 'TB', 'PB'], (v) => (v >= 100 ? 0 : v >= 10 ? 1 : 2));
// The cleanup's console lines.
export const formatSweepSize = (bytes: number) => units(bytes, ['B', 'KB', 'MB', 'GB', 'TB'], (v) => (v >= 100 ? 0 : 1));

// A path as its components, for comparing folders rather than texts.
export function components(p: string): string[] {
  const parts: string[] = [];
  const drive = /^([A-Za-z]):[\\/]?/.exec(p);
  const rest = drive ? p.slice(drive[0].length) : p;
  for (const part of rest.split(/[\\/]+/)) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return drive ? [drive[1].toLowerCase() + ':', ...parts] : parts;
}

// "is", "contains" or "lies inside" when one folder is or holds the other.
export function overlap(a: string, b: string): 'is' | 'contains' | 'inside' | null {
  const x = components(a);
  const y = components(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return null;
  return x.length === y.length ? 'is' : x.length < y.length ? 'contains' : 'inside';
}

// Why a folder must not be swept or emptied, or null when it may be.
export function sweepRefusal(kind: 'output' | 'media', folders: Folders): string | null {
  const path = folders[kind];
  for (const other of ['output', 'media', 'trash'] as FolderKind[]) {
    if (other === kind || !folders[other]) continue;
    const o = overlap(path, folders[other]);
    if (!o) continue;
    const what = o === 'is' ? 'is the same folder as' : o === 'contains' ? 'contains' : 'lies inside';
    return `The ${LABELS[kind]} ${what} the ${LABELS[other]}, so it is not cleared.`;
  }
  return null;
}

export type Ages = { output: string; media: string; trash: string };
export type Candidate = { kind: 'output' | 'media'; label: string; path: string; age: string; seconds: number };

export function cleanupPlan(folders: Folders, ages: Ages) {
  const candidates: Candidate[] = [];
  const refused: { kind: 'output' | 'media'; reason: string }[] = [];
  for (const kind of ['output', 'media'] as const) {
    const path = folders[kind];
    const age = normaliseAge(ages[kind]);
    const seconds = ageSeconds(age);
    if (!path || path === folders.trash || seconds <= 0) continue;
    const reason = sweepRefusal(kind, folders);
    if (reason) refused.push({ kind, reason });
    else candidates.push({ kind, label: LABELS[kind], path, age, seconds });
  }
  const trashAge = normaliseAge(ages.trash);
  return { candidates, refused, trashAge, trashSeconds: ageSeconds(trashAge) };
}

// The list under a partly failed empty: five names, then how many more.
export function failureList(failed: readonly string[]): string[] {
  const shown = failed.slice(0, 5);
  return failed.length > 5 ? [...shown, `…and ${failed.length - 5} more`] : shown;
}

export function driveWarning(stats: Partial<Record<FolderKind, DirectoryStats | null>>): string | null {
  const trash = stats.trash?.volumeId;
  if (!trash) return null;
  const names = (['output', 'media'] as const)
    .filter((k) => stats[k]?.volumeId && stats[k]!.volumeId !== trash)
    .map((k) => LABELS[k]);
  if (names.length === 0) return null;
  return (
    `The Trash is on a different drive from the ${names.join(' and the ')}. Moving files between drives copies them, ` +
    `so clearing ${names.length === 2 ? 'those folders' : 'that folder'} will use space on the Trash's drive instead of ` +
    `freeing it where the files are now. Keeping the Trash on the same drive avoids this.`
  );
}

export type StatsLine =
  | { kind: 'text'; text: string; warn?: boolean }
  | { kind: 'bar'; share: number; rest: number | null; size: string; files: string; free: string | null; refreshing: boolean };

export function statsLine(stats: DirectoryStats | null, measuring: boolean, locale?: string): StatsLine {
  if (!stats) return { kind: 'text', text: measuring ? 'Measuring folder…' : 'Folder size unavailable' };
  if (!stats.exists) return { kind: 'text', text: 'This folder no longer exists on disk.', warn: true };
  const total = stats.diskTotalBytes;
  const share = total > 0 ? Math.max(stats.sizeBytes > 0 ? 0.8 : 0, (stats.sizeBytes / total) * 100) : 0;
  const rest = total > 0 ? Math.max(0, ((total - stats.diskFreeBytes - stats.sizeBytes) / total) * 100) : null;
  const n = stats.fileCount;
  return {
    kind: 'bar',
    share,
    rest,
    size: formatSize(stats.sizeBytes),
    files: `in ${n.toLocaleString(locale)} ${n === 1 ? 'file' : 'files'}`,
    free: total > 0 ? `· ${formatSize(stats.diskFreeBytes)} free of ${formatSize(total)}` : null,
    refreshing: measuring,
  };
}

export const emptyWhat = (stats: DirectoryStats | null) =>
  stats ? `${stats.fileCount} ${stats.fileCount === 1 ? 'file' : 'files'} (${formatSize(stats.sizeBytes)})` : 'everything';

export const hasContent = (stats: DirectoryStats | null) => !!stats && stats.exists && (stats.fileCount > 0 || stats.sizeBytes > 0);

export function cleanupHint(kind: FolderKind, age: string): string {
  const code = normaliseAge(age);
  if (kind === 'trash') {
    return code === 'never'
      ? 'Nothing in the Trash is ever deleted automatically — it only empties when you empty it.'
      : `Items moved here are permanently deleted ${shortLabel(code)} after they arrive, not after they were last used. Anything you put in this folder yourself is left alone.`;
  }
  return code === 'never'
    ? 'Nothing in this folder is ever moved to the Trash automatically.'
    : `Checked when the app opens and every few hours while it's running. A shoot folder moves to the Trash ${shortLabel(code)} after the last time anything inside it changed, so work in progress is left alone. Anything that was already here before automatic cleanup was switched on is never touched.`;
}

// The notice's first paragraph as runs of plain and bold text.
export type Run = { text: string; bold?: boolean };
export function noticeParagraph(ages: Ages): Run[] {
  const out = normaliseAge(ages.output);
  const media = normaliseAge(ages.media);
  const trash = normaliseAge(ages.trash);
  const b = (text: string): Run => ({ text, bold: true });
  const t = (text: string): Run => ({ text });
  if (out === 'never' && media === 'never') {
    return [
      t('Kestrelbay can clear old shoots out of your Output Destination and Media Source on its own to free space, moving them to a '),
      b('Trash'),
      t(' folder first. It is currently set to '),
      b('Never'),
      t(' for both folders, so nothing is being moved.'),
    ];
  }
  const read = (code: string) => (code === 'never' ? 'never' : shortLabel(code));
  const runs: Run[] =
    out === media
      ? [t('Anything in your '), b('Output Destination'), t(' or '), b('Media Source'), t(' that goes untouched for '), b(shortLabel(out)), t(' is moved to a '), b('Trash'), t(' folder — not deleted.')]
      : [
          t('Untouched files are moved to a '),
          b('Trash'),
          t(' folder rather than deleted: from the '),
          b('Output Destination'),
          t(' after '),
          b(read(out)),
          t(', and from the '),
          b('Media Source'),
          t(' after '),
          b(read(media)),
          t('.'),
        ];
  runs.push(
    trash === 'never'
      ? t(' Nothing in the Trash is ever deleted automatically — it stays until you empty it yourself.')
      : t(`They stay there for ${shortLabel(trash)}, so you can drag anything back, and are only then deleted for good.`),
  );
  if (trash !== 'never') runs[runs.length - 1] = { text: ' ' + runs[runs.length - 1].text };
  return runs;
}

export const NOTICE_SNOOZE_MS = 259_200_000;
export const noticeDue = (seen: boolean, snoozedUntil: number, now: number) => !seen && !(snoozedUntil > now);
