// Rules of the Sorted pane's Files view: where a path lies below the Output
// Destination, how its lists are ordered, and where a load that meets a
// missing folder goes next.
import { normalisePath, type Item } from './rules';

export const NO_OUTPUT = 'No Output Destination is set. Choose one in Settings → Files.';
export const OUTPUT_GONE = 'The Output Destination is no longer there. Choose one in Settings → Files.';
export const FILES_PATH_KEY = 'sorter_file_path';
export const FILES_VIEW_KEY = 'sorter_file_view';

// 0 for the root, 1 for a date folder, 2 or more below; null outside.
export function depthOf(root: string, path: string): number | null {
  const r = normalisePath(root);
  const p = normalisePath(path);
  if (!r) return null;
  if (p === r) return 0;
  if (!p.startsWith(`${r}/`)) return null;
  return p.slice(r.length + 1).split('/').filter(Boolean).length;
}

// The parent in the path's own separator; the root when there is none.
export function parentOf(root: string, path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut <= 0) return root;
  const parent = trimmed.slice(0, cut);
  return depthOf(root, parent) === null ? root : parent;
}

export const isMissingText = (text: string) =>
  text.includes('MISSING_SHOOT') || text.includes('os error 2') || text.includes('Path is not a valid directory');

function dateValue(name: string): number | null {
  const m = /^(\d{1,2})-(\d{1,2})-(\d{2})$/.exec(name);
  return m ? (2000 + Number(m[3])) * 10000 + Number(m[1]) * 100 + Number(m[2]) : null;
}
const leadingNumber = (name: string) => {
  const m = /^(\d+)_/.exec(name);
  return m ? Number(m[1]) : null;
};
const byName = (a: Item, b: Item) => a.name.localeCompare(b.name);

// Folders first, then files, as each depth orders them.
export function orderFolderItems(depth: number, items: readonly Item[]): Item[] {
  const folders = items.filter((i) => i.asset_type === 'Folder');
  const files = items.filter((i) => i.asset_type !== 'Folder').sort(byName);
  if (depth === 0) {
    const dated = folders.filter((f) => dateValue(f.name) !== null).sort((a, b) => dateValue(b.name)! - dateValue(a.name)!);
    const rest = folders.filter((f) => dateValue(f.name) === null).sort(byName);
    return [...dated, ...rest, ...files];
  }
  folders.sort((a, b) => {
    const x = leadingNumber(a.name);
    const y = leadingNumber(b.name);
    return x !== null && y !== null && x !== y ? x - y : byName(a, b);
  });
  return [...folders, ...files];
}

// New items keep the ids of old ones with the same path; the old list stays
// when nothing a row shows changed.
export function carryIds(old: readonly Item[], fresh: readonly Item[]): Item[] {
  const byPath = new Map(old.map((o) => [o.primary_path, o]));
  const next = fresh.map((f) => {
    const o = byPath.get(f.primary_path);
    return o ? { ...f, id: o.id } : f;
  });
  const same =
    old.length === next.length &&
    next.every((n, i) => {
      const o = old[i];
      return o.id === n.id && o.name === n.name && o.room_label === n.room_label && o.all_exposures.length === n.all_exposures.length;
    });
  return same ? (old as Item[]) : next;
}

export type LoadResult =
  | { ok: true; path: string; depth: number; items: Item[] }
  | { ok: false; error: string };

// One load with the climb: a missing folder at depth 1 or more goes one
// folder up until a load succeeds.
export async function loadWithClimb(
  root: string,
  start: string,
  scan: (path: string, depth: number) => Promise<Item[]>,
): Promise<LoadResult> {
  let path = depthOf(root, start) === null ? root : start;
  for (;;) {
    const depth = depthOf(root, path) ?? 0;
    try {
      return { ok: true, path, depth, items: await scan(path, depth) };
    } catch (error) {
      const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
      if (isMissingText(text) && depth >= 1) {
        path = parentOf(root, path);
        continue;
      }
      return { ok: false, error: isMissingText(text) ? OUTPUT_GONE : `Could not read this folder: ${text}` };
    }
  }
}
