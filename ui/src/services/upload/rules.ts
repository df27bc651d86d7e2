// The Upload tab's pure rules: remote paths, sorting, names, selection ranges
// and the texts the panes show.
import type { FileEntry } from '../native/transfers';

export type Entry = FileEntry;
export type SortKey = 'name' | 'date';
export type SortDir = 'asc' | 'desc';
export type SortSetting = { key: SortKey; dir: SortDir };
export const DEFAULT_SORT: SortSetting = { key: 'name', dir: 'desc' };

export const remoteJoin = (dir: string, name: string) => (dir === '/' || dir === '' ? `/${name}` : `${dir.replace(/\/+$/, '')}/${name}`);

export function remoteParent(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut <= 0 ? '/' : trimmed.slice(0, cut);
}

// Local paths keep the separator the folder already uses.
export function localJoin(dir: string, name: string): string {
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return dir.endsWith(sep) ? dir + name : dir + sep + name;
}

export function localParent(path: string): string | null {
  const norm = path.replace(/[\\/]+$/, '');
  if (norm === '' || /^[A-Za-z]:$/.test(norm)) return null;
  const cut = Math.max(norm.lastIndexOf('/'), norm.lastIndexOf('\\'));
  if (cut < 0) return null;
  if (cut === 0) return '/';
  const parent = norm.slice(0, cut);
  return /^[A-Za-z]:$/.test(parent) ? parent + '\\' : parent;
}

export const normalisePath = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
export const naturalCompare = (a: string, b: string) => collator.compare(a, b);

export function sortEntries<T extends Entry>(entries: readonly T[], sort: SortSetting): T[] {
  const within = (a: T, b: T) => {
    const c = sort.key === 'date' ? a.modified - b.modified || naturalCompare(a.name, b.name) : naturalCompare(a.name, b.name);
    return sort.dir === 'desc' ? -c : c;
  };
  return [...entries].sort((a, b) => (a.is_dir === b.is_dir ? within(a, b) : a.is_dir ? -1 : 1));
}

export function parseSort(text: string | null): SortSetting {
  try {
    const v = JSON.parse(text ?? '') as Partial<SortSetting>;
    if ((v.key === 'name' || v.key === 'date') && (v.dir === 'asc' || v.dir === 'desc')) return { key: v.key, dir: v.dir };
  } catch {
    // the default stands
  }
  return { ...DEFAULT_SORT };
}

// Names a rename or a new folder may take: one entry in the current folder,
// never a way into another.
export function nameRefusal(name: string): string | null {
  if (name === '' || name === '.' || name === '..') return `"${name}" is not a usable name.`;
  if (/[/\\\0]/.test(name)) return 'A name cannot hold "/", "\\" or a NUL character.';
  return null;
}

// Shift-click: every row between the anchor and the clicked one takes the
// anchor's state; without an anchor it is a plain toggle.
export function clickSelection(
  names: readonly string[],
  selected: ReadonlySet<string>,
  anchor: string | null,
  clicked: string,
  shift: boolean,
): { selected: Set<string>; anchor: string } {
  const next = new Set(selected);
  const from = anchor === null ? -1 : names.indexOf(anchor);
  const to = names.indexOf(clicked);
  if (shift && from >= 0 && to >= 0) {
    const on = selected.has(anchor!);
    for (let i = Math.min(from, to); i <= Math.max(from, to); i++) {
      if (on) next.add(names[i]);
      else next.delete(names[i]);
    }
    return { selected: next, anchor: clicked };
  }
  if (next.has(clicked)) next.delete(clicked);
  else next.add(clicked);
  return { selected: next, anchor: clicked };
}

// 3-7-25 for 7 March 2025.
export const todayFolderName = (d: Date) => `${d.getMonth() + 1}-${d.getDate()}-${String(d.getFullYear() % 100).padStart(2, '0')}`;

const IMAGE = new Set(
  'jpg jpeg png gif webp bmp tif tiff arw cr2 cr3 nef dng orf raf rw2 pef srw x3f erf'.split(' '),
);
const VIDEO = new Set('mp4 mov avi mkv webm m4v'.split(' '));
const extOf = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');
export const isImageName = (name: string) => IMAGE.has(extOf(name));
export const isVideoName = (name: string) => VIDEO.has(extOf(name));
export const isMediaName = (name: string) => isImageName(name) || isVideoName(name);

export const kbText = (bytes: number) => `${(bytes / 1024).toFixed(1)} KB`;

export function countText(entries: readonly Entry[]): string {
  const dirs = entries.filter((e) => e.is_dir).length;
  const files = entries.length - dirs;
  return `${files} ${files === 1 ? 'file' : 'files'} and ${dirs} ${dirs === 1 ? 'directory' : 'directories'}`;
}

export const deleteTitle = (n: number) => `Delete ${n} item${n > 1 ? 's' : ''}?`;

export function cutText(names: readonly string[]): string {
  return `Cut ${names.length === 1 ? `"${names[0]}"` : `${names.length} items`}. Navigate to destination and paste.`;
}

// Quick access: the user's folders, then drive roots and volumes.
export function isDriveEntry(p: string): boolean {
  return /^[A-Za-z]:\\$/.test(p) || p === '/' || p.startsWith('/Volumes') || /^\/(media|run\/media|mnt)\//.test(p);
}

export function quickAccessWidth(windowWidth: number): { width: number; narrow: boolean } {
  const width = Math.min(130, Math.max(44, Math.round(windowWidth / 2 - 330)));
  return { width, narrow: width < 80 };
}

// The day's folder heads the listing in the Output or Media folder.
export function todayGroup(
  entries: readonly Entry[],
  folder: string,
  managed: readonly string[],
  today: Date,
): { today: Entry[]; earlier: Entry[] } | null {
  const here = normalisePath(folder);
  if (!managed.some((m) => m && normalisePath(m) === here)) return null;
  const name = todayFolderName(today);
  const hit = entries.find((e) => e.is_dir && e.name === name);
  if (!hit) return null;
  return { today: [hit], earlier: entries.filter((e) => e !== hit) };
}

export const MAX_WALK_DEPTH = 64;

const fingerprint = (entries: readonly Entry[]) =>
  entries
    .map((e) => `${e.is_dir ? 'd' : 'f'}:${e.name}:${e.size}:${e.modified}`)
    .sort()
    .join('\n');

// Sizes of every file under a remote folder, for a download batch. Stops at
// the back end's depth bound, lists no path twice, and takes a folder whose
// listing equals one of its ancestors' for a link back up, so a link loop on
// an SFTP server cannot keep the batch from starting.
export async function walkRemote(
  root: string,
  list: (path: string) => Promise<Entry[]>,
  onFailure: (path: string, error: unknown) => void,
): Promise<{ name: string; size: number }[]> {
  const seen = new Set<string>();
  const files: { name: string; size: number }[] = [];
  const visit = async (dir: string, depth: number, ancestors: string[]) => {
    if (depth > MAX_WALK_DEPTH || seen.has(dir)) return;
    seen.add(dir);
    let entries: Entry[];
    try {
      entries = await list(dir);
    } catch (error) {
      onFailure(dir, error);
      return;
    }
    const print = fingerprint(entries);
    if (ancestors.includes(print)) return;
    const below = [...ancestors, print];
    for (const e of entries) {
      if (e.name === '.' || e.name === '..') continue;
      if (e.is_dir) await visit(remoteJoin(dir, e.name), depth + 1, below);
      else files.push({ name: e.name, size: e.size });
    }
  };
  await visit(root, 0, []);
  return files;
}

// The previewer's swipes on a phone: the direction is fixed once the finger
// has travelled 8 px; a sideways swipe past 50 px moves one file, a downward
// one past 80 px closes.
export const SWIPE_LOCK_PX = 8;
export const SWIPE_MOVE_PX = 50;
export const SWIPE_CLOSE_PX = 80;
export const SLIDE_MS = 280;
export type SwipeAxis = 'x' | 'y' | null;

export function swipeAxis(axis: SwipeAxis, dx: number, dy: number): SwipeAxis {
  if (axis) return axis;
  if (Math.max(Math.abs(dx), Math.abs(dy)) <= SWIPE_LOCK_PX) return null;
  return Math.abs(dx) > Math.abs(dy) ? 'x' : 'y';
}

export function swipeOutcome(axis: SwipeAxis, dx: number, dy: number): 'next' | 'previous' | 'close' | null {
  if (axis === 'x' && dx < -SWIPE_MOVE_PX) return 'next';
  if (axis === 'x' && dx > SWIPE_MOVE_PX) return 'previous';
  if (axis === 'y' && dy > SWIPE_CLOSE_PX) return 'close';
  return null;
}
