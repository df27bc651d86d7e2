import { describe, expect, it } from 'vitest';
import {
  copyId,
  copyToLane,
  dragCancel,
  dragEnd,
  dragOver,
  exposureRoomsOf,
  laneHint,
  loadSorted,
  mergeScan,
  moveItem,
  moveSelection,
  renumberVideos,
  resetSorting,
  roomsFor,
  sortedCounts,
  takenLanes,
  unsortedFooter,
  unsortedRows,
  type Item,
  type Workspace,
} from './rules';

const video = (name: string, extra: Partial<Item> = {}): Item => ({
  id: `id-${name}`,
  primary_path: `/m/${name}`,
  all_exposures: [`/m/${name}`],
  room_label: 'Unsorted',
  timestamp: 1,
  created: 1,
  asset_type: 'Video',
  name,
  ...extra,
});
const bracket = (name: string, n = 3, extra: Partial<Item> = {}): Item => ({
  ...video(name),
  asset_type: 'Bracket',
  all_exposures: Array.from({ length: n }, (_, i) => `/m/${name}_${i}.arw`),
  primary_path: `/m/${name}_0.arw`,
  ...extra,
});
const folder = (name: string): Item => ({ ...video(name), asset_type: 'Folder', all_exposures: [`/m/${name}`] });

const ws = (folderList: Item[], sorted: Item[] = []): Workspace => ({
  folderList,
  sorted,
  exposureRooms: exposureRoomsOf(sorted),
  pendingRooms: new Map(),
  selection: new Set(),
});
const names = (w: Workspace) => w.sorted.map((s) => `${s.room_label}:${s.name}`);
const row = (w: Workspace, id: string) => w.folderList.find((f) => f.id === id)!;

describe('moving and numbering', () => {
  it('numbers videos per room and gives the name back in Unsorted', () => {
    let w = ws([video('a.mp4'), video('b.mp4')]);
    w = moveItem(w, 'id-a.mp4', 'Videos', true);
    w = moveItem(w, 'id-b.mp4', 'Videos', true);
    expect(names(w)).toEqual(['Videos:1_a.mp4', 'Videos:2_b.mp4']);
    expect(row(w, 'id-b.mp4').name).toBe('2_b.mp4');
    w = moveItem(w, 'id-a.mp4', 'Unsorted', true);
    expect(names(w)).toEqual(['Videos:1_b.mp4']);
    expect(row(w, 'id-a.mp4')).toMatchObject({ name: 'a.mp4', room_label: 'Unsorted' });
    expect(row(w, 'id-b.mp4').name).toBe('1_b.mp4');
    expect(w.exposureRooms.has('/m/a.mp4')).toBe(false);
  });

  it('a file whose own name starts with digits keeps them, numbered and back', () => {
    let w = ws([video('20250307_141500.mp4')]);
    w = moveItem(w, 'id-20250307_141500.mp4', 'Aerial Videos', true);
    expect(names(w)).toEqual(['Aerial Videos:1_20250307_141500.mp4']);
    w = moveItem(w, 'id-20250307_141500.mp4', 'Videos', true);
    expect(names(w)).toEqual(['Videos:1_20250307_141500.mp4']);
    w = moveItem(w, 'id-20250307_141500.mp4', 'Unsorted', true);
    expect(row(w, 'id-20250307_141500.mp4').name).toBe('20250307_141500.mp4');
    // with numbering off too
    w = moveItem(w, 'id-20250307_141500.mp4', 'Extras', false);
    expect(names(w)).toEqual(['Extras:20250307_141500.mp4']);
  });

  it('a video moved from Videos to Extras loses its number; brackets are never renamed', () => {
    let w = ws([video('a.mp4'), bracket('k')]);
    w = moveItem(w, 'id-a.mp4', 'Videos', true);
    w = moveItem(w, 'id-k', 'Main', true);
    w = moveItem(w, 'id-a.mp4', 'Extras', true);
    expect(names(w)).toEqual(['Extras:a.mp4', 'Main:k']);
    expect(w.exposureRooms.get('/m/k_2.arw')).toBe('Main');
  });

  it('unknown ids change nothing', () => {
    const w = ws([video('a.mp4')]);
    expect(moveItem(w, 'nope', 'Videos', true)).toBe(w);
  });

  it('a clip with a reel copy sent to Unsorted lives on in the copy’s lane under its name', () => {
    let w = ws([video('a.mp4'), video('b.mp4')]);
    w = moveItem(w, 'id-a.mp4', 'Zuvo1', true);
    w = moveItem(w, 'id-b.mp4', 'Zuvo2', true);
    w = copyToLane(w, w.sorted[0], 'Zuvo2', copyId('id-a.mp4', 1000, 1), true);
    expect(names(w)).toEqual(['Zuvo1:1_a.mp4', 'Zuvo2:1_b.mp4', 'Zuvo2:2_a.mp4']);
    w = moveItem(w, 'id-a.mp4', 'Unsorted', true);
    expect(names(w)).toEqual(['Zuvo2:1_b.mp4', 'Zuvo2:2_a.mp4']);
    expect(w.sorted[1].copy_of).toBeUndefined();
    expect(row(w, w.sorted[1].id)).toMatchObject({ room_label: 'Zuvo2', name: '2_a.mp4' });
    expect(w.exposureRooms.get('/m/a.mp4')).toBe('Zuvo2');
    // the row now is the promoted item: moving it again does not double it
    w = moveItem(w, w.sorted[1].id, 'Videos', true);
    expect(names(w)).toEqual(['Zuvo2:1_b.mp4', 'Videos:1_a.mp4']);
  });

  it('a copy sent to Unsorted only leaves the sorted list', () => {
    let w = ws([video('a.mp4')]);
    w = moveItem(w, 'id-a.mp4', 'Zuvo1', true);
    w = copyToLane(w, w.sorted[0], 'Zuvo3', 'c1', true);
    w = moveItem(w, 'c1', 'Unsorted', true);
    expect(names(w)).toEqual(['Zuvo1:1_a.mp4']);
    expect(row(w, 'id-a.mp4').room_label).toBe('Zuvo1');
  });

  it('the selection moves together; to Unsorted a base item follows its unselected copy', () => {
    let w = ws([video('a.mp4'), video('b.mp4'), bracket('k')]);
    w = { ...w, selection: new Set(['id-a.mp4', 'id-b.mp4']) };
    w = moveSelection(w, 'Videos', true);
    expect(names(w)).toEqual(['Videos:1_a.mp4', 'Videos:2_b.mp4']);
    expect(w.selection.size).toBe(0);
    w = moveItem(w, 'id-a.mp4', 'Zuvo1', true);
    w = copyToLane(w, w.sorted.find((s) => s.id === 'id-a.mp4')!, 'Zuvo2', 'c1', true);
    w = moveSelection({ ...w, selection: new Set(['id-a.mp4', 'id-b.mp4']) }, 'Unsorted', true);
    expect(names(w)).toEqual(['Zuvo2:1_a.mp4']);
    expect(row(w, 'id-b.mp4')).toMatchObject({ room_label: 'Unsorted', name: 'b.mp4' });
  });

  it('Reset All sends everything back with its own names', () => {
    let w = ws([video('a.mp4'), bracket('k')]);
    w = moveItem(w, 'id-a.mp4', 'Videos', true);
    w = moveItem(w, 'id-k', 'Main', true);
    w = resetSorting(w);
    expect(w.sorted).toEqual([]);
    expect(w.folderList.map((f) => `${f.room_label}:${f.name}`)).toEqual(['Unsorted:a.mp4', 'Unsorted:k']);
    expect(w.exposureRooms.size).toBe(0);
  });

  it('renumbering reports only the names that changed', () => {
    const list = [video('a.mp4', { room_label: 'Videos', name: '1_a.mp4', base_name: 'a.mp4' }), video('b.mp4', { room_label: 'Videos' })];
    const { renames } = renumberVideos(list);
    expect([...renames]).toEqual([['id-b.mp4', '2_b.mp4']]);
  });
});

describe('reel lanes', () => {
  it.each([
    [[], 'Press 1, 2 or 3'],
    [['Zuvo1'], 'Press 2 or 3'],
    [['Zuvo1', 'Zuvo3'], 'Press 2'],
    [['Zuvo1', 'Zuvo2', 'Zuvo3'], 'Nowhere left to copy this clip to'],
  ])('taken %j: %s', (taken, hint) => {
    expect(laneHint(taken)).toBe(hint);
  });

  it('copies get their id, go after the lane’s last item and never twice into a lane', () => {
    expect(copyId('id-a', 1700000000000, 3)).toBe('id-a::copy::loyw3v28-3');
    let w = ws([video('a.mp4'), video('b.mp4'), video('c.mp4')]);
    w = moveItem(w, 'id-a.mp4', 'Zuvo1', true);
    w = moveItem(w, 'id-b.mp4', 'Zuvo2', true);
    w = moveItem(w, 'id-c.mp4', 'Videos', true);
    w = copyToLane(w, w.sorted[0], 'Zuvo2', 'c1', true);
    expect(w.sorted.map((s) => s.id)).toEqual(['id-a.mp4', 'id-b.mp4', 'c1', 'id-c.mp4']);
    expect(w.sorted[2]).toMatchObject({ copy_of: 'id-a.mp4', room_label: 'Zuvo2' });
    expect(takenLanes(w.sorted, w.sorted[0])).toEqual(['Zuvo1', 'Zuvo2']);
    expect(copyToLane(w, w.sorted[0], 'Zuvo2', 'c2', true)).toBe(w);
    expect(copyToLane(w, w.sorted[0], 'Videos', 'c2', true)).toBe(w);
    // a copy of a copy names the base item
    expect(copyToLane(w, w.sorted[2], 'Zuvo3', 'c3', true).sorted.at(-1)).toMatchObject({ copy_of: 'id-a.mp4' });
  });

  it.each([
    [['Bracket'], ['Main', 'Extras', 'Aerials', 'Sun Cover', 'Reference']],
    [['Video'], ['Extras', 'Videos', 'Aerial Videos', 'ZuvoReels', 'Reference']],
    [['Video', 'Bracket'], ['Main', 'Extras', 'Aerials', 'Videos', 'Aerial Videos', 'Sun Cover', 'Reference']],
    [[], ['Main', 'Extras', 'Aerials', 'Videos', 'Aerial Videos', 'Sun Cover', 'Reference']],
  ])('rooms offered for %j', (kinds, rooms) => {
    expect(roomsFor(new Set(kinds))).toEqual(rooms);
  });
});

describe('dragging chips', () => {
  function lanes() {
    let w = ws([video('a.mp4'), video('b.mp4'), video('c.mp4'), video('v.mp4'), video('x.mp4')]);
    for (const [id, room] of [
      ['id-a.mp4', 'Zuvo1'],
      ['id-b.mp4', 'Zuvo2'],
      ['id-c.mp4', 'Zuvo2'],
      ['id-v.mp4', 'Videos'],
      ['id-x.mp4', 'Aerial Videos'],
    ])
      w = moveItem(w, id, room, true);
    return w;
  }
  const snap = (w: Workspace) => ({ sorted: w.sorted, exposureRooms: w.exposureRooms });

  it('a lane clip follows the pointer into another lane and is numbered there at the end', () => {
    const start = lanes();
    const over = dragOver(start, 'id-a.mp4', { kind: 'chip', id: 'id-c.mp4' });
    expect(over.highlight).toBe('Zuvo2');
    expect(over.ws.sorted.map((s) => s.id).slice(0, 3)).toEqual(['id-b.mp4', 'id-a.mp4', 'id-c.mp4']);
    expect(over.ws.exposureRooms.get('/m/a.mp4')).toBe('Zuvo2');
    const end = dragEnd(over.ws, snap(start), 'id-a.mp4', { kind: 'chip', id: 'id-a.mp4' }, true);
    expect(names(end).slice(0, 3)).toEqual(['Zuvo2:1_b.mp4', 'Zuvo2:2_a.mp4', 'Zuvo2:3_c.mp4']);
    expect(row(end, 'id-a.mp4').name).toBe('2_a.mp4');
  });

  it('an empty lane takes the clip at its old place', () => {
    const start = lanes();
    const over = dragOver(start, 'id-b.mp4', { kind: 'lane', lane: 'Zuvo3' });
    expect(over.ws.sorted.map((s) => `${s.id}@${s.room_label}`)[1]).toBe('id-b.mp4@Zuvo3');
  });

  it('reorders within a room', () => {
    const start = lanes();
    const end = dragEnd(start, snap(start), 'id-c.mp4', { kind: 'chip', id: 'id-b.mp4' }, true);
    expect(names(end).slice(1, 3)).toEqual(['Zuvo2:1_c.mp4', 'Zuvo2:2_b.mp4']);
  });

  it('snaps back across rooms that are not lanes, with no target and on cancel', () => {
    const start = lanes();
    for (const target of [{ kind: 'chip' as const, id: 'id-x.mp4' }, null]) {
      const over = dragOver(start, 'id-v.mp4', target);
      expect(over.highlight).toBeNull();
      expect(dragEnd(over.ws, snap(start), 'id-v.mp4', target, true).sorted).toBe(start.sorted);
    }
    const moved = dragOver(start, 'id-a.mp4', { kind: 'lane', lane: 'Zuvo3' }).ws;
    const back = dragCancel(moved, snap(start));
    expect(back.sorted).toBe(start.sorted);
    expect(back.exposureRooms.get('/m/a.mp4')).toBe('Zuvo1');
  });

  it('a lane that already holds the same clip does nothing', () => {
    let w = lanes();
    w = copyToLane(w, w.sorted[0], 'Zuvo2', 'c1', true);
    const over = dragOver(w, 'id-a.mp4', { kind: 'lane', lane: 'Zuvo2' });
    expect(over).toEqual({ ws: w, highlight: null });
  });
});

describe('scans', () => {
  const scan = (w: Workspace, scanned: Item[], hidden: string[] = [], folder = '/m/3-7-25/x') =>
    mergeScan(w, { scanned, folder, mediaSource: '/m', hidden: new Set(hidden) });

  it('carries ids over by path, finds rooms again and keeps numbered names', () => {
    let w = ws([video('a.mp4'), bracket('k')]);
    w = moveItem(w, 'id-a.mp4', 'Videos', true);
    const fresh = [video('a.mp4', { id: 'new1' }), bracket('k', 3, { id: 'new2' })];
    const { ws: next } = scan(w, fresh);
    expect(next.folderList.map((f) => [f.id, f.room_label, f.name])).toEqual([
      ['id-a.mp4', 'Videos', '1_a.mp4'],
      ['id-k', 'Unsorted', 'k'],
    ]);
    // nothing a row shows changed: the folder list keeps its identity
    expect(scan(next, fresh).ws.folderList).toBe(next.folderList);
    expect(scan(next, fresh).ws.sorted).toBe(next.sorted);
  });

  it('a bracket renamed outside keeps its room only while one exposure path is unchanged', () => {
    let w = ws([bracket('k')]);
    w = moveItem(w, 'id-k', 'Main', true);
    const partly = bracket('k', 3, { id: 'n', all_exposures: ['/m/k_0.arw', '/m/z_1.arw', '/m/z_2.arw'] });
    expect(scan(w, [partly]).ws.folderList[0]).toMatchObject({ id: 'id-k', room_label: 'Main' });
    const all = bracket('z', 3, { id: 'n2' });
    expect(scan(w, [all]).ws.folderList[0]).toMatchObject({ id: 'n2', room_label: 'Unsorted' });
  });

  it('drops hidden paths and bare names; a pending room is used once', () => {
    const w = { ...ws([]), pendingRooms: new Map([['r.mp4', 'Videos']]) };
    const { ws: next } = scan(w, [video('gone.mp4'), video('byname.mp4'), video('r.mp4')], ['/m/gone.mp4', 'byname.mp4']);
    expect(next.folderList.map((f) => `${f.name}:${f.room_label}`)).toEqual(['r.mp4:Videos']);
    expect(next.pendingRooms.size).toBe(0);
    expect(next.exposureRooms.get('/m/r.mp4')).toBe('Videos');
    expect(names(next)).toEqual(['Videos:r.mp4']);
  });

  it('repairs a sorted item whose file changed and orders the Media Source root by date', () => {
    let w = ws([video('a.mp4')]);
    w = moveItem(w, 'id-a.mp4', 'Videos', true);
    const { ws: next } = scan(w, [video('a.mp4', { timestamp: 9 })]);
    expect(next.sorted[0]).toMatchObject({ timestamp: 9, room_label: 'Videos', name: '1_a.mp4' });
    const root = mergeScan(ws([]), {
      scanned: [folder('x'), folder('3-7-25'), folder('12-31-24'), folder('3-10-25'), video('v.mp4', { created: 5 })],
      folder: '/m/',
      mediaSource: '/m',
      hidden: new Set(),
    });
    expect(root.ordered.map((i) => i.name)).toEqual(['3-10-25', '3-7-25', '12-31-24', 'v.mp4', 'x']);
  });

  it('the pane orders shoot folders by time and heads today’s date folder', () => {
    const list = [folder('b'), folder('a'), folder('c'), video('v.mp4')];
    const times = new Map([
      ['c', '8:00am'],
      ['b', '1:00pm'],
    ]);
    const minute = (t: string) => (t === '8:00am' ? 480 : 780);
    expect(unsortedRows(list, times, false, '', minute).map((r) => (r.kind === 'item' ? r.item.name : r.text))).toEqual([
      'c',
      'b',
      'a',
      'v.mp4',
    ]);
    const rows = unsortedRows([folder('3-7-25'), folder('3-6-25')], new Map(), true, '3-7-25', minute);
    expect(rows.map((r) => (r.kind === 'item' ? r.item.name : r.text))).toEqual(['Today', '3-7-25', 'Earlier', '3-6-25']);
  });
});

describe('persistence and counts', () => {
  it('migrates the older key, keeping sorted non-folder items', () => {
    const m = new Map<string, string>([
      ['sorter_stacks', JSON.stringify([video('a.mp4', { room_label: 'Videos', name: '1_a.mp4' }), video('u.mp4'), folder('f')])],
    ]);
    const storage = { getItem: (k: string) => m.get(k) ?? null, removeItem: (k: string) => void m.delete(k) };
    const list = loadSorted(storage);
    expect(list.map((i) => [i.name, i.base_name])).toEqual([['1_a.mp4', 'a.mp4']]);
    expect(m.has('sorter_stacks')).toBe(false);
    m.set('sorter_global_sorted', 'not json');
    expect(loadSorted(storage)).toEqual([]);
  });

  it('footer and header counts', () => {
    expect(unsortedFooter([])).toBe('Empty');
    expect(unsortedFooter([bracket('k'), video('a'), video('b'), folder('f')])).toBe('1 Image · 2 Videos · 1 Directory');
    const sorted = [bracket('k', 3, { room_label: 'Main' }), bracket('j', 5, { room_label: 'Aerials' }), video('a', { room_label: 'Videos' })];
    expect(sortedCounts(sorted)).toEqual(['1 Main', '1 Aerials', '1 Videos', '8 Total Raw']);
  });
});
