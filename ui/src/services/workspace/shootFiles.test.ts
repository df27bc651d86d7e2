import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { WorkspaceStore } from './workspace';
import { FILES_POLL_MS, ShootFilesStore, type ViewerPort } from './shootFiles';
import { FILES_PATH_KEY } from './filesView';
import type { Item } from './rules';

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
}
const file = (path: string, over: Partial<Item> = {}): Item => ({
  id: `scan-${path}`,
  primary_path: path,
  all_exposures: [path],
  room_label: 'Unsorted',
  timestamp: 1,
  created: 1,
  asset_type: 'Video',
  name: path.split('/').pop()!,
  ...over,
});

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative({ delete_asset: () => null, rename_asset: () => null });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

function viewer(shown: Item | null) {
  const log: string[] = [];
  let current = shown;
  const port: ViewerPort = {
    shownId: () => current?.id ?? null,
    close: () => {
      log.push('close');
      current = null;
    },
    show: (i, e) => {
      log.push(`show ${i.primary_path}${e === undefined ? '' : ` @${e}`}`);
      current = i;
    },
  };
  return { port, log };
}

describe('the Files view store', () => {
  it('opens where it was left, climbing up past a deleted shoot and its date', async () => {
    native.fail('scan_sorted_shoot', 'MISSING_SHOOT');
    native.on('scan_directory', (a) => {
      if (a.folderPath === '/out') return [file('/out/3-6-25', { asset_type: 'Folder' })];
      throw 'No such file or directory (os error 2)';
    });
    const storage = memory({ [FILES_PATH_KEY]: '/out/3-7-25/1_9am_x' });
    const files = new ShootFilesStore({ storage, output: () => '/out', workspace: new WorkspaceStore({ storage: memory() }) });
    await files.loadFilesView();
    expect(files.state).toMatchObject({ path: '/out', error: null, roomItems: [] });
    expect(files.state.folderItems.map((i) => i.name)).toEqual(['3-6-25']);
    expect(storage.getItem(FILES_PATH_KEY)).toBe('/out');
  });

  it('says so without an Output Destination, and reads a shoot into rooms', async () => {
    const none = new ShootFilesStore({ storage: memory(), output: () => '', workspace: new WorkspaceStore({ storage: memory() }) });
    await none.loadFilesView();
    expect(none.state.error).toBe('No Output Destination is set. Choose one in Settings → Files.');

    native.on('scan_sorted_shoot', () => [file('/out/d/s/Videos/1_a.mp4', { room_label: 'Videos' })]);
    const files = new ShootFilesStore({ storage: memory(), output: () => '/out', workspace: new WorkspaceStore({ storage: memory() }) });
    await files.loadFilesView('/out/d/s');
    const id = files.state.roomItems[0].id;
    await files.loadFilesView('/out/d/s');
    expect(files.state.roomItems[0].id).toBe(id);
    expect(files.isFilesItem(id)).toBe(true);
  });

  it('moves shoot items on disk and sends them back to the Unsorted folder', async () => {
    native.on('scan_sorted_shoot', () => [file('/out/d/s/Videos/1_a.mp4', { room_label: 'Videos' })]);
    native.on('move_sorted_asset', () => []).on('unsort_asset', () => []).on('scan_directory', () => []);
    const ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '' });
    const alerts: string[] = [];
    const files = new ShootFilesStore({ storage: memory(), output: () => '/out', media: () => '', workspace: ws, alert: (t) => alerts.push(t) });
    await files.loadFilesView('/out/d/s');
    const clip = files.state.roomItems[0];
    await files.moveFromViewer(clip.id, 'Aerial Videos');
    expect(native.callsOf('move_sorted_asset')).toEqual([{ shootFolder: '/out/d/s', files: [clip.primary_path], targetRoom: 'Aerial Videos' }]);
    await files.moveFromViewer(clip.id, 'Unsorted');
    expect(alerts).toEqual(['No Media Source is set. Choose one in Settings → Files.']);
    expect(native.callsOf('unsort_asset')).toEqual([]);
  });
});

describe('deleting and renaming workspace items', () => {
  const bracket = file('/m/A2.ARW', { id: 'b', asset_type: 'Bracket', name: 'A2.ARW', all_exposures: ['/m/A1.ARW', '/m/A2.ARW', '/m/A3.ARW'] });
  const other = file('/m/B1.ARW', { id: 'o', asset_type: 'Bracket' });

  async function workspaceWith(items: Item[]) {
    native.on('scan_directory', () => items);
    const ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '/m' });
    ws.openUnsortedFolder('/m', true);
    await ws.scanUnsorted('/m');
    return ws;
  }

  it('deletes two of three exposures with the primary, and the viewer shows what is left', async () => {
    const ws = await workspaceWith([bracket, other]);
    const files = new ShootFilesStore({ storage: memory(), output: () => '/out', workspace: ws });
    const v = viewer(ws.state.folderList[0]);
    files.attachViewer(v.port);
    await files.askDelete(ws.state.folderList[0]);
    files.toggleExposure('/m/A3.ARW');
    await files.deleteChosenExposures();
    expect(native.callsOf('delete_asset')).toHaveLength(1);
    expect((native.callsOf('delete_asset')[0].stack as Item).all_exposures).toEqual(['/m/A1.ARW', '/m/A2.ARW']);
    expect(ws.state.folderList.map((i) => [i.primary_path, i.all_exposures])).toEqual([
      ['/m/A3.ARW', ['/m/A3.ARW']],
      ['/m/B1.ARW', ['/m/B1.ARW']],
    ]);
    expect(files.state.deletion).toBeNull();
    expect(v.log).toEqual(['show /m/A3.ARW @0']);
    // the deleted files stay hidden from a scan that still sees them
    await ws.scanUnsorted('/m', false);
    expect(ws.state.folderList.map((i) => i.primary_path)).toEqual(['/m/B1.ARW']);
  });

  it('a whole item deleted after the question moves the viewer on; a refusal keeps everything', async () => {
    const clip = file('/m/c.mp4');
    const ws = await workspaceWith([clip, other]);
    const asked: string[] = [];
    let answer = false;
    const files = new ShootFilesStore({
      storage: memory(),
      output: () => '/out',
      workspace: ws,
      ask: async (m, title) => (asked.push(`${title}: ${m}`), answer),
    });
    const v = viewer(ws.state.folderList[0]);
    files.attachViewer(v.port);
    await files.askDelete(ws.state.folderList[0]);
    expect(asked).toEqual(['Confirm Deletion: Are you sure you want to permanently delete "c.mp4" from your device? This action cannot be undone.']);
    expect(native.callsOf('delete_asset')).toEqual([]);
    answer = true;
    await files.askDelete(ws.state.folderList[0]);
    expect(ws.state.folderList.map((i) => i.name)).toEqual(['B1.ARW']);
    expect(v.log).toEqual(['show /m/B1.ARW']);
  });

  // A folder holding one bracket of three raw exposures, scanned as the back end
  // does: stills in byte order of their names, the bracket named by the first
  // of them, its primary the middle exposure time, whatever its name.
  function bracketFolder() {
    let files = [
      { path: '/m/RAW_1.DNG', shutter: 1 / 250 },
      { path: '/m/RAW_2.DNG', shutter: 1 / 60 },
      { path: '/m/RAW_3.DNG', shutter: 1 / 15 },
    ];
    const bytes = (p: string) => [...new TextEncoder().encode(p)];
    const byBytes = (a: string, b: string) => {
      const x = bytes(a);
      const y = bytes(b);
      for (let i = 0; i < x.length && i < y.length; i++) if (x[i] !== y[i]) return x[i] - y[i];
      return x.length - y.length;
    };
    native.on('scan_directory', () => {
      const inOrder = [...files].sort((a, b) => byBytes(a.path, b.path));
      const primary = [...files].sort((a, b) => a.shutter - b.shutter)[1].path;
      return [file(primary, { asset_type: 'Bracket', all_exposures: inOrder.map((f) => f.path), name: inOrder[0].path.slice(3) })];
    });
    native.on('rename_asset', (a) => {
      const stack = a.stack as Item;
      const names = a.newNames as string[];
      files = files.map((f) => {
        const typed = names[stack.all_exposures.indexOf(f.path)];
        return { ...f, path: `/m/${typed.lastIndexOf('.') > 0 ? typed : `${typed}.DNG`}` };
      });
      return null;
    });
  }

  it.each([
    ['in the same order', ['Kitchen_1', 'Kitchen_2', 'Kitchen_3'], 'Kitchen_1.DNG'],
    ['in the opposite order', ['Kitchen_c', 'Kitchen_b', 'Kitchen_a'], 'Kitchen_a.DNG'],
    ['with its own extension, one keeping its name', ['Kitchen_1.dng', 'RAW_2', 'Kitchen_3'], 'Kitchen_1.dng'],
    // "ﬁ" (U+FB01) comes before "😀" in bytes, after it in UTF-16 units
    ['beyond the first plane', ['😀_1', '😀_2', 'ﬁ_3'], 'ﬁ_3.DNG'],
  ])('a sorted bracket of three renamed %s keeps its room at the next scans', async (_, names, shown) => {
    bracketFolder();
    const storage = memory();
    const ws = new WorkspaceStore({ storage, mediaSource: () => '/m' });
    ws.openUnsortedFolder('/m', true);
    await ws.scanUnsorted('/m');
    ws.moveItem(ws.state.folderList[0].id, 'Main');
    const files = new ShootFilesStore({ storage: memory(), output: () => '/out', workspace: ws });
    files.openRename(ws.state.sorted[0]);
    names.forEach((n, i) => files.setRenameValue(i, n));
    await files.confirmRename();
    expect(native.callsOf('rename_asset')).toHaveLength(1);
    for (let scan = 0; scan < 2; scan++) {
      expect(ws.state.sorted.map((s) => [s.room_label, s.name])).toEqual([['Main', shown]]);
      expect(ws.state.folderList.map((i) => [i.room_label, i.name])).toEqual([['Main', shown]]);
      await ws.scanUnsorted('/m', false);
    }
    expect(ws.state.pendingRooms.size).toBe(0);
    ws.flush();
    expect(JSON.parse(storage.getItem('sorter_global_sorted')!).map((s: Item) => s.name)).toEqual([shown]);
  });

  it('a failed rename is reported and changes nothing', async () => {
    native.fail('rename_asset', "A file named 'k.mp4' already exists.");
    const ws = await workspaceWith([file('/m/c.mp4')]);
    const alerts: string[] = [];
    const files = new ShootFilesStore({ storage: memory(), output: () => '/out', workspace: ws, alert: (t) => alerts.push(t) });
    files.openRename(ws.state.folderList[0]);
    files.setRenameValue(0, 'k');
    await files.confirmRename();
    expect(alerts).toEqual(["Rename failed: A file named 'k.mp4' already exists."]);
    expect(ws.state.busy).toBe(false);
    expect(files.state.rename).not.toBeNull();
  });
});

// Two shoots of one day behind the fake shell. `holdNext` keeps the next call
// of a command for a folder open until the test lets it go.
function twoShoots() {
  const A = '/out/3-7-25/1_9am_a';
  const B = '/out/3-7-25/2_10am_b';
  const inShoot = (shoot: string, names: string[]) => names.map((n) => file(`${shoot}/Videos/${n}`, { room_label: 'Videos' }));
  const shoots: Record<string, Item[]> = { [A]: inShoot(A, ['a1.mp4', 'a2.mp4', 'a3.mp4']), [B]: inShoot(B, ['b1.mp4', 'b2.mp4']) };
  const held = new Map<string, Promise<void>>();
  const releases: (() => void)[] = [];
  const holdNext = (key: string) => {
    let release!: () => void;
    held.set(key, new Promise<void>((r) => (release = r)));
    releases.push(() => release());
    return () => release();
  };
  const wait = async (key: string) => {
    const h = held.get(key);
    held.delete(key);
    await h;
  };
  native.on('scan_sorted_shoot', async (a) => {
    await wait(`scan ${a.shootFolder}`);
    return shoots[a.shootFolder as string];
  });
  native.on('move_sorted_asset', async (a) => {
    await wait(`move ${(a.files as string[])[0]}`);
    return [];
  });
  const ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '' });
  const files = new ShootFilesStore({ storage: memory({ [FILES_PATH_KEY]: A }), output: () => '/out', workspace: ws, alert: () => {} });
  const names = () => files.state.roomItems.map((i) => i.name);
  const selected = () => files.selectedItems().map((i) => i.name);
  return { A, B, shoots, files, ws, holdNext, names, selected, releaseAll: () => releases.forEach((r) => r()) };
}

describe('Files view answers that end after the user moved on', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const settle = () => vi.advanceTimersByTimeAsync(0);

  it.each([
    ['the 3 s poll', (_: EventTarget) => vi.advanceTimersByTimeAsync(FILES_POLL_MS)],
    ['a focus', (win: EventTarget) => win.dispatchEvent(new Event('focus'))],
  ])('%s that ends after another folder was opened keeps that folder and its selection', async (_, silentLoad) => {
    const t = twoShoots();
    const win = new EventTarget();
    const stop = t.files.startRefresh(win as unknown as Window);
    await settle();
    expect(t.files.state.path).toBe(t.A);
    const poll = t.holdNext(`scan ${t.A}`);
    await silentLoad(win);
    await settle();
    expect(native.callsOf('scan_sorted_shoot')).toHaveLength(2);

    t.files.openFolder(t.B);
    await settle();
    t.files.toggleSelected(t.files.state.roomItems[1].id);
    poll();
    await settle();
    expect(t.files.state).toMatchObject({ path: t.B, reading: false, error: null });
    expect(t.names()).toEqual(['b1.mp4', 'b2.mp4']);
    expect(t.selected()).toEqual(['b2.mp4']);
    stop();
  });

  it('a move of several items moves what was chosen from its shoot while the user opens another', async () => {
    const t = twoShoots();
    await t.files.loadFilesView();
    const [a1, , a3] = t.files.state.roomItems;
    t.files.setSelection([a1.id, a3.id]);
    const first = t.holdNext(`move ${a1.primary_path}`);
    t.files.chooseRoomForSelection('Aerial Videos');
    await settle();

    t.files.openFolder(t.B);
    await settle();
    expect(t.names()).toEqual(['b1.mp4', 'b2.mp4']);
    t.files.toggleSelected(t.files.state.roomItems[0].id);
    first();
    await settle();
    expect(native.callsOf('move_sorted_asset')).toEqual([
      { shootFolder: t.A, files: [a1.primary_path], targetRoom: 'Aerial Videos' },
      { shootFolder: t.A, files: [a3.primary_path], targetRoom: 'Aerial Videos' },
    ]);
    expect(t.files.state).toMatchObject({ path: t.B, reading: false });
    expect(t.names()).toEqual(['b1.mp4', 'b2.mp4']);
    expect(t.selected()).toEqual(['b1.mp4']);
  });

  it('the re-read after a move opens the folder the user asked for, though it has not answered yet', async () => {
    const t = twoShoots();
    await t.files.loadFilesView();
    const [a1, a2] = t.files.state.roomItems;
    t.files.setSelection([a1.id, a2.id]);
    const move = t.holdNext(`move ${a1.primary_path}`);
    t.files.chooseRoomForSelection('Aerial Videos');
    await settle();
    const openB = t.holdNext(`scan ${t.B}`);
    t.files.openFolder(t.B);
    await settle();
    // a re-read of the old shoot would be held here
    t.holdNext(`scan ${t.A}`);
    move();
    await settle();
    openB();
    await settle();
    t.releaseAll();
    await settle();
    expect(native.callsOf('move_sorted_asset').map((a) => a.shootFolder)).toEqual([t.A, t.A]);
    expect(t.files.state).toMatchObject({ path: t.B, reading: false, error: null });
    expect(t.names()).toEqual(['b1.mp4', 'b2.mp4']);
  });

  it('a reel lane picked after another folder was opened moves the items of the shoot they were chosen in', async () => {
    const t = twoShoots();
    await t.files.loadFilesView();
    const a2 = t.files.state.roomItems[1];
    t.files.chooseRoomFor(a2, 'ZuvoReels');
    t.files.openFolder(t.B);
    await settle();
    t.ws.applyLane('Zuvo2');
    await settle();
    expect(native.callsOf('move_sorted_asset')).toEqual([{ shootFolder: t.A, files: [a2.primary_path], targetRoom: 'Zuvo2' }]);
    expect(t.files.state.path).toBe(t.B);
  });
});
