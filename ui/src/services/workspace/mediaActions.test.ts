import { describe, expect, it } from 'vitest';
import type { Item, Workspace } from './rules';
import { afterExposuresDeleted, afterWorkspaceRename, deleteButtonText, namesFromForm, renameDialogText, renameReelCopy } from './mediaActions';
import { depthOf, loadWithClimb, orderFolderItems, OUTPUT_GONE, parentOf } from './filesView';

const item = (id: string, name: string, over: Partial<Item> = {}): Item => ({
  id,
  primary_path: `/m/${name}`,
  all_exposures: [`/m/${name}`],
  room_label: 'Unsorted',
  timestamp: 1,
  created: 1,
  asset_type: 'Video',
  name,
  ...over,
});
const ws = (over: Partial<Workspace> = {}): Workspace => ({
  folderList: [],
  sorted: [],
  exposureRooms: new Map(),
  pendingRooms: new Map(),
  selection: new Set(),
  ...over,
});

describe('the rename dialog', () => {
  const clip = item('c', 'pan.mp4', { room_label: 'Videos' });
  const copy = (lane: string, n: number) => ({ ...clip, id: `c::copy::${n}`, room_label: lane, copy_of: 'c' });

  it.each([
    [[], null],
    [[copy('Zuvo2', 1)], 'Renaming the file itself drops the copy of this clip in Zuvo 2 — copy it again afterwards to put it back.'],
    [
      [copy('Zuvo3', 1), copy('Zuvo1', 2)],
      'Renaming the file itself drops the 2 copies of this clip in Zuvo 1, Zuvo 3 — copy it again afterwards to put them back.',
    ],
  ])('a base clip with %j copies', (copies, note) => {
    const t = renameDialogText(clip, [clip, ...copies]);
    expect(t.prompt).toBe('Enter a new name for this file.');
    expect(t.fields).toEqual([{ label: 'pan.mp4', value: 'pan.mp4' }]);
    expect(t.note).toBe(note);
  });

  it('a reel copy says only its name changes; a bracket gets one field per exposure without extension', () => {
    expect(renameDialogText(copy('Zuvo2', 1), [clip, copy('Zuvo2', 1)]).note).toBe(
      'This is the copy in Zuvo 2. Only its name in that reel changes — the file keeps its own name, and so does the clip this was copied from.',
    );
    const bracket = item('b', 'A2.ARW', { asset_type: 'Bracket', all_exposures: ['/m/A1.ARW', '/m/A2.ARW', '/m/x.y.JPG'] });
    const t = renameDialogText(bracket, []);
    expect(t.prompt).toBe('Enter a new name for each exposure in this bracket.');
    expect(t.fields.map((f) => [f.label, f.value])).toEqual([
      ['A1.ARW', 'A1'],
      ['A2.ARW', 'A2'],
      ['x.y.JPG', 'x.y'],
    ]);
  });

  it('refuses a blank bracket field and closes on an unchanged single name', () => {
    const bracket = item('b', 'A1.ARW', { asset_type: 'Bracket', all_exposures: ['/m/A1.ARW', '/m/A2.ARW'] });
    expect(namesFromForm(bracket, ['k1', '  '])).toEqual({ error: 'Names cannot be empty.' });
    expect(namesFromForm(bracket, [' k1 ', 'k2'])).toEqual({ names: ['k1', 'k2'] });
    expect(namesFromForm(clip, ['pan.mp4'])).toEqual({ names: [] });
    expect(namesFromForm(clip, [''])).toEqual({ names: [] });
  });

  it('renames a reel copy in its lane only, keeping the extension and its number', () => {
    const a = { ...item('a', 'a.mp4'), room_label: 'Zuvo1' };
    const b = { ...item('b', 'b.mp4'), room_label: 'Zuvo1' };
    const base = { ...clip, room_label: 'Videos', name: '1_pan.mp4', base_name: 'pan.mp4' };
    const third = { ...copy('Zuvo1', 1), name: '3_pan.mp4', base_name: 'pan.mp4' };
    const start = ws({ sorted: [base, a, b, third], folderList: [base] });
    const on = renameReelCopy(start, third.id, 'kitchen', true);
    expect(on.copy?.name).toBe('3_kitchen.mp4');
    expect(on.ws.sorted.map((s) => s.name)).toEqual(['1_pan.mp4', '1_a.mp4', '2_b.mp4', '3_kitchen.mp4']);
    expect(on.ws.folderList[0].name).toBe('1_pan.mp4');
    expect(renameReelCopy(start, third.id, 'kitchen', false).copy?.name).toBe('kitchen.mp4');
    expect(renameReelCopy(start, third.id, 'kitchen.mov', false).copy?.name).toBe('kitchen.mov');
  });

  it('a sorted item renamed on disk waits for its new file under its room and drops its copies', () => {
    const sortedClip = { ...clip, name: '1_pan.mp4' };
    const start = ws({ sorted: [sortedClip, copy('Zuvo1', 1)], exposureRooms: new Map([['/m/pan.mp4', 'Videos']]) });
    const next = afterWorkspaceRename(start, sortedClip, ['kitchen']);
    expect(next.sorted).toEqual([]);
    expect(next.exposureRooms.size).toBe(0);
    expect([...next.pendingRooms]).toEqual([['kitchen.mp4', 'Videos']]);
  });
});

describe('deleting chosen exposures', () => {
  const bracket = item('b', 'A2.ARW', {
    asset_type: 'Bracket',
    room_label: 'Main',
    primary_path: '/m/A2.ARW',
    all_exposures: ['/m/A1.ARW', '/m/A2.ARW', '/m/A3.ARW'],
  });
  const rooms = new Map(bracket.all_exposures.map((p) => [p, 'Main']));

  it('two of three with the primary leave a one-exposure bracket on the remaining file', () => {
    const next = afterExposuresDeleted(ws({ folderList: [bracket], sorted: [bracket], exposureRooms: rooms }), bracket, new Set(['/m/A1.ARW', '/m/A2.ARW']));
    for (const list of [next.folderList, next.sorted]) {
      expect(list).toHaveLength(1);
      expect(list[0]).toMatchObject({ id: 'b', primary_path: '/m/A3.ARW', all_exposures: ['/m/A3.ARW'], name: 'A3.ARW' });
    }
    expect([...next.exposureRooms.keys()]).toEqual(['/m/A3.ARW']);
  });

  it('all of them take the bracket away; the primary kept keeps its name', () => {
    const all = afterExposuresDeleted(ws({ folderList: [bracket], sorted: [bracket] }), bracket, new Set(bracket.all_exposures));
    expect(all.folderList).toEqual([]);
    expect(all.sorted).toEqual([]);
    const one = afterExposuresDeleted(ws({ folderList: [bracket] }), bracket, new Set(['/m/A3.ARW']));
    expect(one.folderList[0]).toMatchObject({ primary_path: '/m/A2.ARW', name: 'A2.ARW', all_exposures: ['/m/A1.ARW', '/m/A2.ARW'] });
  });

  it('names its button by how many are ticked', () => {
    expect([deleteButtonText(3, 3), deleteButtonText(3, 2), deleteButtonText(3, 0)]).toEqual(['Delete All Selected', 'Delete 2 Selected', 'Delete 0 Selected']);
  });
});

describe('the Files view', () => {
  it.each([
    ['/out', '/out', 0],
    ['/out/', '/out', 0],
    ['/out', '/out/3-7-25', 1],
    ['/out', '/out/3-7-25/1_9am_x', 2],
    ['/out', '/out/3-7-25/1_9am_x/Videos/zuvo1', 4],
    ['/out', '/outside', null],
    ['C:\\Out', 'C:\\Out\\3-7-25', 1],
  ])('depth of %s below %s', (root, path, depth) => {
    expect(depthOf(root, path)).toBe(depth);
  });

  it('climbs from a gone shoot to its date, and from a gone date to the root', async () => {
    const gone = new Set(['/out/3-7-25/1_9am_x', '/out/3-7-25']);
    const tried: string[] = [];
    const scan = async (p: string, depth: number) => {
      tried.push(`${depth}:${p}`);
      if (gone.has(p)) throw depth >= 2 ? 'MISSING_SHOOT' : 'Path is not a valid directory';
      return [];
    };
    expect(await loadWithClimb('/out', '/out/3-7-25/1_9am_x', scan)).toMatchObject({ ok: true, path: '/out', depth: 0 });
    expect(tried).toEqual(['2:/out/3-7-25/1_9am_x', '1:/out/3-7-25', '0:/out']);
    expect(parentOf('/out', '/out/3-7-25')).toBe('/out');
  });

  it.each([
    ['No such file or directory (os error 2)', OUTPUT_GONE],
    ['Permission denied (os error 13)', 'Could not read this folder: Permission denied (os error 13)'],
  ])('a root that fails with %s', async (text, error) => {
    const tried: string[] = [];
    const r = await loadWithClimb('/out', '/out/3-7-25', async (p) => {
      tried.push(p);
      throw text;
    });
    expect(r).toEqual({ ok: false, error });
    // another failure inside does not climb
    expect(tried).toEqual(text.includes('os error 2') ? ['/out/3-7-25', '/out'] : ['/out/3-7-25']);
  });

  it('orders date folders newest first at the root and shoots by their number in a date', () => {
    const f = (name: string): Item => item(name, name, { asset_type: 'Folder' });
    const names = (l: Item[]) => l.map((i) => i.name);
    expect(names(orderFolderItems(0, [f('b'), item('z', 'z.jpg', { asset_type: 'Bracket' }), f('12-1-24'), f('3-7-25'), f('a'), f('1-15-25')]))).toEqual([
      '3-7-25',
      '1-15-25',
      '12-1-24',
      'a',
      'b',
      'z.jpg',
    ]);
    expect(names(orderFolderItems(1, [f('10_9am_x'), f('2_8am_y'), f('notes'), f('1_7am_z')]))).toEqual(['1_7am_z', '2_8am_y', '10_9am_x', 'notes']);
  });
});
