// The sorting workspace's rules, without React: merging a scan into the lists,
// moving items between rooms, reel lanes and their copies, video numbering,
// dragging chips, and the sorted list kept across restarts.
//
// A video's number is always built from the name it had before numbering,
// kept with the item as `base_name` (its file name, or a copy's page-only new
// name), so a file whose own name starts with digits keeps them.
import type { AssetItem } from '../native';

export type Item = AssetItem & { base_name?: string };
export type Rooms = ReadonlyMap<string, string>;

export const UNSORTED = 'Unsorted';
export const LANES = ['Zuvo1', 'Zuvo2', 'Zuvo3'] as const;
export type Lane = (typeof LANES)[number];
export const REEL_GROUP = 'ZuvoReels';
export const VIDEO_ROOMS = new Set(['Videos', 'Aerial Videos', ...LANES]);
export const DRAGGABLE_ROOMS = VIDEO_ROOMS;
// Sorted-pane order; the reel group stands where its lanes are.
export const ROOM_ORDER = ['Main', 'Extras', 'Aerials', 'Videos', 'Aerial Videos', ...LANES, 'Sun Cover', 'Reference'];
export const IMAGE_ROOMS = ['Main', 'Extras', 'Aerials', 'Sun Cover', 'Reference'];
export const VIDEO_ROOM_LIST = ['Extras', 'Videos', 'Aerial Videos', REEL_GROUP, 'Reference'];
export const MIXED_ROOMS = ['Main', 'Extras', 'Aerials', 'Videos', 'Aerial Videos', 'Sun Cover', 'Reference'];

export const isLane = (room: string): room is Lane => (LANES as readonly string[]).includes(room);
export const laneDisplayName = (lane: string) => lane.replace(/^Zuvo(\d)$/, 'Zuvo $1');
export const isCopy = (item: Item) => typeof item.copy_of === 'string' && item.copy_of !== '';

export function roomsFor(kinds: ReadonlySet<string>): string[] {
  if (kinds.size === 1 && kinds.has('Video')) return VIDEO_ROOM_LIST;
  if (kinds.size >= 1 && !kinds.has('Video') && [...kinds].every((k) => k === 'Bracket')) return IMAGE_ROOMS;
  return MIXED_ROOMS;
}

export function sameAsset(a: Item, b: Item): boolean {
  if (a.primary_path === b.primary_path) return true;
  const paths = new Set(a.all_exposures);
  return b.all_exposures.some((p) => paths.has(p));
}

// What numbering builds on; items saved before `base_name` existed lose a
// leading number once.
export const baseNameOf = (item: Item) => item.base_name ?? item.name;
export const legacyBaseName = (name: string) => name.replace(/^\d+_/, '');

// Names every video by its room's running count; answers the new list and the
// changed names by id.
export function renumberVideos(list: readonly Item[]): { list: Item[]; renames: Map<string, string> } {
  const counters = new Map<string, number>();
  const renames = new Map<string, string>();
  const out = list.map((item) => {
    if (item.asset_type !== 'Video') return item;
    const base = baseNameOf(item);
    let name = base;
    if (VIDEO_ROOMS.has(item.room_label)) {
      const n = (counters.get(item.room_label) ?? 0) + 1;
      counters.set(item.room_label, n);
      name = `${n}_${base}`;
    }
    if (name === item.name && item.base_name === base) return item;
    if (name !== item.name) renames.set(item.id, name);
    return { ...item, name, base_name: base };
  });
  return { list: out, renames };
}

export type Workspace = {
  folderList: Item[];
  sorted: Item[];
  exposureRooms: Rooms;
  pendingRooms: Rooms;
  selection: ReadonlySet<string>;
};

function withExposures(rooms: Rooms, item: Item, room: string | null): Map<string, string> {
  const next = new Map(rooms);
  for (const p of item.all_exposures) {
    if (room === null) next.delete(p);
    else next.set(p, room);
  }
  return next;
}

function applyRenames(list: readonly Item[], renames: ReadonlyMap<string, string>, sorted: readonly Item[]): Item[] {
  if (renames.size === 0) return list as Item[];
  const byId = new Map(sorted.map((s) => [s.id, s]));
  return list.map((item) => {
    const name = renames.get(item.id);
    return name === undefined ? item : { ...item, name, base_name: byId.get(item.id)?.base_name ?? item.base_name };
  });
}

function without(set: ReadonlySet<string>, ids: Iterable<string>): Set<string> {
  const next = new Set(set);
  for (const id of ids) next.delete(id);
  return next;
}

// Removes (or, with promote, promotes the first of) the reel copies of an asset.
export function settleReelCopies(
  list: readonly Item[],
  item: Item,
  promote: boolean,
  rooms: Rooms,
): { list: Item[]; rooms: Rooms; promoted: Item | null } {
  const copies = list.filter((c) => isCopy(c) && c.id !== item.id && sameAsset(c, item));
  if (copies.length === 0) return { list: list as Item[], rooms, promoted: null };
  if (!promote) return { list: list.filter((c) => !copies.includes(c)), rooms, promoted: null };
  const first = copies[0];
  const { copy_of: _drop, ...rest } = first;
  const promoted: Item = rest;
  return {
    list: list.map((c) => (c === first ? promoted : c)),
    rooms: withExposures(rooms, promoted, promoted.room_label),
    promoted,
  };
}

function finish(ws: Workspace, sorted: Item[], numbering: boolean): { sorted: Item[]; renames: Map<string, string> } {
  if (!numbering) return { sorted, renames: new Map() };
  const r = renumberVideos(sorted);
  return { sorted: r.list, renames: r.renames };
}

const find = (ws: Workspace, id: string) => ws.folderList.find((i) => i.id === id) ?? ws.sorted.find((i) => i.id === id);

// The single-item move of rows, chips, the lane picker and the viewer.
export function moveItem(ws: Workspace, id: string, room: string, numbering: boolean): Workspace {
  const item = find(ws, id);
  if (!item) return ws;
  const selection = without(ws.selection, [id]);
  if (isCopy(item)) {
    const moved =
      room === UNSORTED ? ws.sorted.filter((s) => s.id !== id) : ws.sorted.map((s) => (s.id === id ? { ...s, room_label: room } : s));
    const { sorted, renames } = finish(ws, moved, numbering);
    return { ...ws, sorted, folderList: applyRenames(ws.folderList, renames, sorted), selection };
  }
  return moveBases(ws, [item], room, numbering, selection);
}

// Moves base items: to "Unsorted" an item keeps living in the lane of its
// first copy, which becomes the base item.
function moveBases(ws: Workspace, items: Item[], room: string, numbering: boolean, selection: Set<string>): Workspace {
  let sorted = ws.sorted;
  let rooms: Rooms = ws.exposureRooms;
  const outcome = new Map<string, { room: string; promotedId: string | null }>();
  const movedIds = new Set(items.map((i) => i.id));
  for (const item of items) {
    if (room === UNSORTED) {
      sorted = sorted.filter((s) => s.id !== item.id);
      const copy = sorted.find((c) => isCopy(c) && !movedIds.has(c.id) && sameAsset(c, item));
      if (copy) {
        const settled = settleReelCopies(sorted, item, true, rooms);
        sorted = settled.list;
        rooms = settled.rooms;
        outcome.set(item.id, { room: copy.room_label, promotedId: copy.id });
      } else {
        rooms = withExposures(rooms, item, null);
        outcome.set(item.id, { room: UNSORTED, promotedId: null });
      }
    } else {
      rooms = withExposures(rooms, item, room);
      const updated = { ...item, room_label: room };
      sorted = sorted.some((s) => s.id === item.id) ? sorted.map((s) => (s.id === item.id ? updated : s)) : [...sorted, updated];
      outcome.set(item.id, { room, promotedId: null });
    }
  }
  const done = finish(ws, sorted, numbering);
  sorted = done.sorted;
  const byId = new Map(sorted.map((s) => [s.id, s]));
  const folderList = applyRenames(ws.folderList, done.renames, sorted).map((f) => {
    const o = outcome.get(f.id);
    if (!o) return f;
    if (o.promotedId) {
      // the promoted copy carries the asset on; the row takes its identity
      const p = byId.get(o.promotedId)!;
      return { ...f, id: p.id, room_label: o.room, name: p.name, base_name: p.base_name };
    }
    if (o.room === UNSORTED) {
      const { base_name: _b, ...rest } = f;
      return { ...rest, room_label: UNSORTED, name: f.asset_type === 'Video' ? baseNameOf(f) : f.name };
    }
    const s = byId.get(f.id)!;
    return { ...f, room_label: o.room, name: s.name, base_name: s.base_name };
  });
  return { ...ws, sorted, exposureRooms: rooms, folderList, selection };
}

// "Move to:" of the selection bar.
export function moveSelection(ws: Workspace, room: string, numbering: boolean): Workspace {
  const items = [...ws.selection].map((id) => find(ws, id)).filter((i): i is Item => !!i);
  const copies = new Set(items.filter(isCopy).map((i) => i.id));
  let next: Workspace = { ...ws, sorted: ws.sorted };
  if (copies.size > 0) {
    const sorted =
      room === UNSORTED
        ? ws.sorted.filter((s) => !copies.has(s.id))
        : ws.sorted.map((s) => (copies.has(s.id) ? { ...s, room_label: room } : s));
    next = { ...next, sorted };
  }
  const bases = items.filter((i) => !isCopy(i));
  next = moveBases(next, bases, room, numbering, new Set());
  if (bases.length === 0) {
    const done = finish(next, next.sorted, numbering);
    next = { ...next, sorted: done.sorted, folderList: applyRenames(next.folderList, done.renames, done.sorted) };
  }
  return { ...next, selection: new Set() };
}

export const takenLanes = (sorted: readonly Item[], item: Item): Lane[] =>
  LANES.filter((lane) => sorted.some((s) => s.room_label === lane && sameAsset(s, item)));

// The lane picker's footer hint from the lanes still free.
export function laneHint(taken: readonly string[]): string {
  const free = LANES.map((l, i) => (taken.includes(l) ? null : String(i + 1))).filter((k): k is string => !!k);
  if (free.length === 0) return 'Nowhere left to copy this clip to';
  if (free.length === 1) return `Press ${free[0]}`;
  return `Press ${free.slice(0, -1).join(', ')} or ${free[free.length - 1]}`;
}

export const copyId = (baseId: string, nowMs: number, counter: number) => `${baseId}::copy::${nowMs.toString(36)}-${counter}`;

// A reel copy of an item into another lane, right after that lane's last item.
export function copyToLane(ws: Workspace, item: Item, lane: string, id: string, numbering: boolean): Workspace {
  if (!isLane(lane) || takenLanes(ws.sorted, item).includes(lane)) return ws;
  const baseId = isCopy(item) ? item.copy_of! : item.id;
  const copy: Item = { ...item, id, room_label: lane, copy_of: baseId };
  let last = -1;
  ws.sorted.forEach((s, i) => {
    if (s.room_label === lane) last = i;
  });
  const list = last < 0 ? [...ws.sorted, copy] : [...ws.sorted.slice(0, last + 1), copy, ...ws.sorted.slice(last + 1)];
  const { sorted, renames } = finish(ws, list, numbering);
  return { ...ws, sorted, folderList: applyRenames(ws.folderList, renames, sorted) };
}

// "Reset All": everything back to "Unsorted"; files on disk are not touched.
export function resetSorting(ws: Workspace): Workspace {
  if (ws.sorted.length === 0) return ws;
  const sortedIds = new Set(ws.sorted.map((s) => s.id));
  const folderList = ws.folderList.map((f) => {
    if (!sortedIds.has(f.id)) return f;
    const { base_name: _b, ...rest } = f;
    return { ...rest, room_label: UNSORTED, name: f.asset_type === 'Video' ? baseNameOf(f) : f.name };
  });
  return { ...ws, folderList, sorted: [], exposureRooms: new Map(), selection: new Set() };
}

// ---- dragging chips ----

export type DragTarget = { kind: 'lane'; lane: string } | { kind: 'chip'; id: string };

const targetRoom = (sorted: readonly Item[], t: DragTarget | null) =>
  !t ? null : t.kind === 'lane' ? t.lane : (sorted.find((s) => s.id === t.id)?.room_label ?? null);

// While a lane clip hovers another lane that holds no other copy of it, it
// moves there at once. Answers the highlighted lane too.
export function dragOver(ws: Workspace, draggedId: string, target: DragTarget | null): { ws: Workspace; highlight: string | null } {
  const item = ws.sorted.find((s) => s.id === draggedId);
  const room = targetRoom(ws.sorted, target);
  if (!item || !room || !isLane(item.room_label) || !isLane(room)) return { ws, highlight: null };
  if (ws.sorted.some((s) => s.id !== item.id && s.room_label === room && sameAsset(s, item))) return { ws, highlight: null };
  if (room === item.room_label) return { ws, highlight: room };
  const oldIndex = ws.sorted.indexOf(item);
  const rest = ws.sorted.filter((s) => s.id !== draggedId);
  const moved = { ...item, room_label: room };
  let at: number;
  const chipIndex = target!.kind === 'chip' ? rest.findIndex((s) => s.id === target!.id) : -1;
  if (chipIndex >= 0) at = chipIndex;
  else {
    let last = -1;
    rest.forEach((s, i) => {
      if (s.room_label === room) last = i;
    });
    at = last >= 0 ? last + 1 : Math.min(oldIndex, rest.length);
  }
  const sorted = [...rest.slice(0, at), moved, ...rest.slice(at)];
  const exposureRooms = isCopy(item) ? ws.exposureRooms : withExposures(ws.exposureRooms, item, room);
  return { ws: { ...ws, sorted, exposureRooms }, highlight: room };
}

// Snapshot of the sorted list taken when a drag starts, with the rooms it implies.
export type DragSnapshot = { sorted: Item[]; exposureRooms: Rooms };

export function dragEnd(ws: Workspace, snapshot: DragSnapshot, draggedId: string, target: DragTarget | null, numbering: boolean): Workspace {
  const item = ws.sorted.find((s) => s.id === draggedId);
  const room = targetRoom(ws.sorted, target);
  if (!item || !room || room !== item.room_label) return dragCancel(ws, snapshot);
  let sorted = ws.sorted;
  if (target!.kind === 'chip' && target!.id !== draggedId) {
    const from = sorted.indexOf(item);
    const to = sorted.findIndex((s) => s.id === target!.id);
    sorted = [...sorted];
    sorted.splice(from, 1);
    sorted.splice(to, 0, item);
  }
  const done = finish(ws, sorted, numbering);
  return { ...ws, sorted: done.sorted, folderList: applyRenames(ws.folderList, done.renames, done.sorted) };
}

export function dragCancel(ws: Workspace, snapshot: DragSnapshot): Workspace {
  // The folder list shows the snapshot's rooms and names again.
  const byId = new Map(snapshot.sorted.map((s) => [s.id, s]));
  const folderList = ws.folderList.map((f) => {
    const s = byId.get(f.id);
    return s && (s.room_label !== f.room_label || s.name !== f.name) ? { ...f, room_label: s.room_label, name: s.name } : f;
  });
  return { ...ws, sorted: snapshot.sorted, exposureRooms: snapshot.exposureRooms, folderList };
}

// ---- scans ----

export const normalisePath = (p: string) => p.replace(/\\/g, '/').replace(/\/+$/, '');
const baseOf = (p: string) => p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);

function roomOfExposures(rooms: Rooms, item: Item): string | undefined {
  const own = rooms.get(item.primary_path);
  if (own !== undefined) return own;
  for (const p of item.all_exposures) {
    const r = rooms.get(p);
    if (r !== undefined) return r;
  }
  return undefined;
}

// Every old row has a new twin by id showing the same room, name and exposures.
function sameRows(old: readonly Item[], ordered: readonly Item[]): boolean {
  const orderedById = new Map<string, Item>();
  for (const i of ordered) if (!orderedById.has(i.id)) orderedById.set(i.id, i);
  return old.every((o) => {
    const n = orderedById.get(o.id);
    return !!n && n.room_label === o.room_label && n.name === o.name && n.all_exposures.length === o.all_exposures.length;
  });
}

function dateValue(name: string): number | null {
  const m = /^(\d{1,2})-(\d{1,2})-(\d{2})$/.exec(name);
  return m ? (2000 + Number(m[3])) * 10000 + Number(m[1]) * 100 + Number(m[2]) : null;
}

export type ScanInput = {
  scanned: readonly Item[];
  folder: string;
  mediaSource: string;
  hidden: ReadonlySet<string>;
};

// A fresh scan merged into the workspace: hidden files dropped, ids carried
// over by path, rooms found again, the sorted list repaired. The folder list
// keeps its identity when nothing a row shows changed.
export function mergeScan(ws: Workspace, input: ScanInput): { ws: Workspace; ordered: Item[] } {
  const hidden = input.hidden;
  // a scan of thousands runs every few seconds: nothing is split or looked up
  // when nothing is hidden
  const isHidden = hidden.size === 0 ? () => false : (p: string) => hidden.has(p) || hidden.has(baseOf(p));
  let rooms: Rooms = ws.exposureRooms;
  let pending: Rooms = ws.pendingRooms;
  const sortedByPrimary = new Map<string, Item>();
  for (const s of ws.sorted) if (!isCopy(s) && !sortedByPrimary.has(s.primary_path)) sortedByPrimary.set(s.primary_path, s);
  // The first earlier row that is the same asset, found by path rather than by
  // comparing every row with every scanned item (a folder of thousands).
  const byPrimary = new Map<string, number>();
  const byExposure = new Map<string, number>();
  ws.folderList.forEach((f, i) => {
    if (!byPrimary.has(f.primary_path)) byPrimary.set(f.primary_path, i);
    for (const p of f.all_exposures) if (!byExposure.has(p)) byExposure.set(p, i);
  });
  const twinOf = (item: Item): Item | undefined => {
    let at = byPrimary.get(item.primary_path) ?? Infinity;
    for (const p of item.all_exposures) at = Math.min(at, byExposure.get(p) ?? Infinity);
    return at === Infinity ? undefined : ws.folderList[at];
  };
  const items: Item[] = [];
  for (const raw of input.scanned) {
    if (isHidden(raw.primary_path) || raw.all_exposures.some(isHidden)) continue;
    let item: Item = { ...raw };
    const twin = twinOf(item);
    if (twin) item.id = twin.id;
    let room = rooms.size === 0 ? undefined : roomOfExposures(rooms, item);
    if (room === undefined && pending.has(item.name)) {
      room = pending.get(item.name)!;
      const nextPending = new Map(pending);
      nextPending.delete(item.name);
      pending = nextPending;
      rooms = withExposures(rooms, item, room);
    }
    if (room !== undefined) {
      item.room_label = room;
      const sortedTwin = sortedByPrimary.get(item.primary_path);
      if (sortedTwin) item = { ...item, name: sortedTwin.name, base_name: sortedTwin.base_name };
    }
    items.push(item);
  }

  let ordered: Item[];
  if (normalisePath(input.folder) === normalisePath(input.mediaSource)) {
    const dated: Array<{ item: Item; date: number }> = [];
    const rest: Item[] = [];
    for (const i of items) {
      const date = dateValue(i.name);
      if (date === null) rest.push(i);
      else dated.push({ item: i, date });
    }
    dated.sort((a, b) => b.date - a.date);
    rest.sort((a, b) => (b.created ?? b.timestamp) - (a.created ?? a.timestamp));
    ordered = [...dated.map((d) => d.item), ...rest];
  } else {
    ordered = [...items.filter((i) => i.asset_type === 'Folder'), ...items.filter((i) => i.asset_type !== 'Folder')];
  }

  let sorted = ws.sorted;
  let changed = false;
  // the first scanned item with the id, else with the path, as a search in order would find
  const firstAt = new Map<string, number>();
  const firstPathAt = new Map<string, number>();
  if (sorted.length > 0)
    ordered.forEach((i, at) => {
      if (!firstAt.has(i.id)) firstAt.set(i.id, at);
      if (!firstPathAt.has(i.primary_path)) firstPathAt.set(i.primary_path, at);
    });
  const repaired = sorted.map((s) => {
    if (isCopy(s)) return s;
    const at = Math.min(firstAt.get(s.id) ?? Infinity, firstPathAt.get(s.primary_path) ?? Infinity);
    const t = at === Infinity ? undefined : ordered[at];
    if (!t || t.timestamp === s.timestamp) return s;
    changed = true;
    return { ...t, room_label: s.room_label, name: s.name, base_name: s.base_name };
  });
  const sortedIds = new Set<string>();
  const sortedPaths = new Set<string>();
  for (const s of repaired) {
    if (isCopy(s)) continue;
    sortedIds.add(s.id);
    sortedPaths.add(s.primary_path);
  }
  const appended = ordered.filter((i) => i.room_label !== UNSORTED && !sortedIds.has(i.id) && !sortedPaths.has(i.primary_path));
  if (changed || appended.length > 0) sorted = [...repaired, ...appended];

  const old = ws.folderList;
  const same = old.length === ordered.length && sameRows(old, ordered);
  return {
    ws: { ...ws, folderList: same ? old : ordered, sorted, exposureRooms: rooms, pendingRooms: pending },
    ordered,
  };
}

// Exposure rooms of every base item in the sorted list.
export function exposureRoomsOf(sorted: readonly Item[]): Map<string, string> {
  const rooms = new Map<string, string>();
  for (const s of sorted) if (!isCopy(s)) for (const p of s.all_exposures) rooms.set(p, s.room_label);
  return rooms;
}

export const SORTED_KEY = 'sorter_global_sorted';
export const LEGACY_KEY = 'sorter_stacks';

function readList(text: string | null): Item[] | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text) as unknown;
    return Array.isArray(v) ? (v.filter((i) => i && typeof i === 'object' && typeof i.id === 'string') as Item[]) : null;
  } catch {
    return null;
  }
}

// The sorted list at start, from the current key or the older one, which is then removed.
export function loadSorted(storage: Pick<Storage, 'getItem' | 'removeItem'>): Item[] {
  let list = readList(storage.getItem(SORTED_KEY));
  if (list === null) {
    list = (readList(storage.getItem(LEGACY_KEY)) ?? []).filter((i) => i.room_label !== UNSORTED && i.asset_type !== 'Folder');
  }
  storage.removeItem(LEGACY_KEY);
  return list.map((i) => (i.asset_type === 'Video' && i.base_name === undefined ? { ...i, base_name: legacyBaseName(i.name) } : i));
}

// ---- what the panes show ----

export type PaneRow = { kind: 'heading'; text: 'Today' | 'Earlier' } | { kind: 'item'; item: Item };

export function unsortedRows(
  folderList: readonly Item[],
  shootTimes: ReadonlyMap<string, string>,
  atMediaRoot: boolean,
  todayFolder: string,
  startMinute: (time: string) => number,
): PaneRow[] {
  const listed = folderList.filter((i) => i.room_label === UNSORTED);
  let folders = listed.filter((i) => i.asset_type === 'Folder');
  const files = listed.filter((i) => i.asset_type !== 'Folder');
  if (shootTimes.size > 0 && folders.length >= 2) {
    const timed = folders.filter((f) => shootTimes.has(f.name));
    const untimed = folders.filter((f) => !shootTimes.has(f.name));
    timed.sort((a, b) => startMinute(shootTimes.get(a.name)!) - startMinute(shootTimes.get(b.name)!) || a.name.localeCompare(b.name));
    untimed.sort((a, b) => a.name.localeCompare(b.name));
    folders = [...timed, ...untimed];
  }
  const rows: PaneRow[] = [];
  const today = atMediaRoot ? folders.find((f) => f.name === todayFolder) : undefined;
  if (today) {
    folders = folders.filter((f) => f !== today);
    rows.push({ kind: 'heading', text: 'Today' }, { kind: 'item', item: today });
    // an "Earlier" heading over nothing says nothing
    if (folders.length + files.length > 0) rows.push({ kind: 'heading', text: 'Earlier' });
  }
  for (const f of [...folders, ...files]) rows.push({ kind: 'item', item: f });
  return rows;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function unsortedFooter(folderList: readonly Item[]): string {
  return mediaCounts(folderList.filter((i) => i.room_label === UNSORTED));
}

// "{n} Images · {n} Videos · {n} Directories", the non-zero ones, or "Empty".
export function mediaCounts(listed: readonly Item[]): string {
  const count: Record<string, number> = { Bracket: 0, Video: 0, Folder: 0 };
  for (const i of listed) if (i.asset_type in count) count[i.asset_type]++;
  const parts = [
    count.Bracket && plural(count.Bracket, 'Image', 'Images'),
    count.Video && plural(count.Video, 'Video', 'Videos'),
    count.Folder && plural(count.Folder, 'Directory', 'Directories'),
  ].filter(Boolean);
  return parts.length ? parts.join(' · ') : 'Empty';
}

export function sortedCounts(sorted: readonly Item[]): string[] {
  const count = (room: string) => sorted.filter((s) => s.room_label === room).length;
  const out: string[] = [];
  for (const room of ['Main', 'Extras', 'Aerials', 'Videos', 'Aerial Videos', 'Sun Cover', 'Reference']) {
    const n = count(room);
    if (n) out.push(`${n} ${room}`);
  }
  const raw = sorted
    .filter((s) => s.asset_type === 'Bracket' && (s.room_label === 'Main' || s.room_label === 'Aerials'))
    .reduce((sum, s) => sum + s.all_exposures.length, 0);
  if (raw) out.push(`${raw} Total Raw`);
  return out;
}
