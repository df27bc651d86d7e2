// The media viewer's rules, without React: which exposure opens, stepping,
// zoom, the keys, the top bar's counts, clock texts and the gallery rail's
// geometry.
import { isBrowserPlayable } from '../workspace/previews';
import { isLane, laneDisplayName, LANES, REEL_GROUP, UNSORTED, type Item } from '../workspace/rules';

export type ExposureSetting = 'dark' | 'medium' | 'bright';

// The exposure a bracket opens on.
export function chooseExposure(item: Item | null, setting: string | undefined): number {
  if (!item || item.asset_type !== 'Bracket') return 0;
  const n = item.all_exposures.length;
  if (n === 0) return 0;
  if (setting === 'dark') return 0;
  if (setting === 'bright') return n - 1;
  return Math.max(0, item.all_exposures.indexOf(item.primary_path));
}

// One step through a list of n, wrapping at both ends.
export const wrapStep = (index: number, n: number, direction: 1 | -1) => (n <= 0 ? 0 : (((index + direction) % n) + n) % n);

// The path the still area shows.
export const shownPath = (item: Item, exposure: number) => item.all_exposures[exposure] ?? item.primary_path;

export const ZOOM_MIN = 1;
export const ZOOM_MAX = 5;
export const ZOOM_STEP = 0.5;
export type View = { zoom: number; pan: { x: number; y: number } };
export const RESET_VIEW: View = { zoom: 1, pan: { x: 0, y: 0 } };

export function zoomIn(v: View): View {
  return { ...v, zoom: Math.min(ZOOM_MAX, v.zoom + ZOOM_STEP) };
}
// Back at 1 the picture returns to the centre.
export function zoomOut(v: View): View {
  const zoom = Math.max(ZOOM_MIN, v.zoom - ZOOM_STEP);
  return zoom === ZOOM_MIN ? RESET_VIEW : { ...v, zoom };
}

export { isBrowserPlayable };

// Two-digit minutes, seconds and tenths: 65.4 s reads "01:05.4".
export function clockText(seconds: number): string {
  const tenths = Math.floor((Number.isFinite(seconds) && seconds > 0 ? seconds : 0) * 10 + 1e-6);
  const m = Math.floor(tenths / 600);
  const s = Math.floor((tenths % 600) / 10);
  return `${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}.${tenths % 10}`;
}

export const nameWithoutExtension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(0, dot);
};

// The list the viewer steps through for an item: the unsorted media of the
// folder list for an unsorted item, else the items of its room in the view.
export function viewerList(item: Item, folderList: readonly Item[], roomView: readonly Item[]): Item[] {
  if (item.room_label === UNSORTED) return folderList.filter((i) => i.room_label === UNSORTED && i.asset_type !== 'Folder');
  return roomView.filter((i) => i.room_label === item.room_label);
}

export type KeyContext = {
  open: boolean;
  blocked: boolean; // a rename dialog or the lane picker is open, busy, or annotating
  inField: boolean;
};
export type KeyAction =
  | { kind: 'step'; direction: 1 | -1 }
  | { kind: 'exposure'; direction: 1 | -1 }
  | { kind: 'zoomIn' }
  | { kind: 'zoomOut' }
  | { kind: 'playPause' }
  | { kind: 'close' };

export function keyAction(key: string, ctx: KeyContext): KeyAction | null {
  if (!ctx.open || ctx.blocked || ctx.inField) return null;
  switch (key) {
    case 'ArrowRight':
      return { kind: 'step', direction: 1 };
    case 'ArrowLeft':
      return { kind: 'step', direction: -1 };
    case 'ArrowUp':
      return { kind: 'exposure', direction: -1 };
    case 'ArrowDown':
      return { kind: 'exposure', direction: 1 };
    case '+':
    case '=':
      return { kind: 'zoomIn' };
    case '-':
    case '_':
      return { kind: 'zoomOut' };
    case ' ':
      return { kind: 'playPause' };
    case 'Escape':
      return { kind: 'close' };
    default:
      return null;
  }
}

export const isTextField = (el: Element | null) =>
  !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || (el as HTMLElement).isContentEditable === true);

// The top bar's room chips: only non-empty rooms, lanes one chip each.
export type RoomChip = { room: string; label: string };
const CHIP_ROOMS = ['Main', 'Extras', 'Aerials', 'Videos', 'Aerial Videos', ...LANES, 'Sun Cover', 'Reference'];
export function roomChips(roomView: readonly Item[]): RoomChip[] {
  const out: RoomChip[] = [];
  for (const room of CHIP_ROOMS) {
    const n = roomView.filter((i) => i.room_label === room).length;
    if (n) out.push({ room, label: `${n} ${isLane(room) ? laneDisplayName(room) : room}` });
  }
  return out;
}

// A room button: the item's own room sends it back to "Unsorted"; the reel
// group always goes to the lane picker, whose "Remove from ZuvoReels" does that
// for a clip in a lane.
export function roomButtonTarget(item: Item, room: string): string {
  if (room === REEL_GROUP) return room;
  return item.room_label === room ? UNSORTED : room;
}
export const isCurrentRoom = (item: Item, room: string) => (room === REEL_GROUP ? isLane(item.room_label) : item.room_label === room);

// ---- the gallery rail ----

export const RAIL_GAP = 6;
export const RAIL_SPARE = 3;
export const RAIL_DEFAULT_WIDTH = 640;

export const railHeight = (windowHeight: number, phone: boolean) => Math.round(Math.min(phone ? 104 : 132, Math.max(52, windowHeight * 0.15)));

export function railThumb(height: number, stripWidth: number) {
  const h = Math.max(34, height - 16);
  const w = Math.round(Math.max(38, Math.min(h * 1.5, Math.max(120, stripWidth) / 2.6)));
  return { height: h, width: w, stride: w + RAIL_GAP };
}

// The left offset that puts the active thumbnail in the middle, within the strip.
export function centredOffset(index: number, count: number, stride: number, thumbWidth: number, stripWidth: number): number {
  const want = index * stride - (stripWidth - thumbWidth) / 2;
  const most = Math.max(0, count * stride - stripWidth);
  return Math.min(most, Math.max(0, want));
}

// The thumbnails to create: the visible ones widened by three on each side.
export function lazyRange(offset: number, stripWidth: number, stride: number, count: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor(offset / stride) - RAIL_SPARE);
  const last = Math.min(count - 1, Math.ceil((offset + stripWidth) / stride) + RAIL_SPARE);
  return { first, last };
}

// The offset the range follows moves only by half a stride or more.
export const followedOffset = (kept: number, now: number, stride: number) => (Math.abs(now - kept) >= stride / 2 ? now : kept);

export const railFits = (count: number, stride: number, stripWidth: number) => count * stride - RAIL_GAP <= stripWidth - 20;
