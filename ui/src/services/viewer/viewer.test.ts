import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { WorkspaceStore } from '../workspace/workspace';
import type { Item } from '../workspace/rules';
import type { ViewerPort } from '../workspace/shootFiles';
import { ViewerStore } from './viewer';

const still = (name: string, exposures = 1): Item => {
  const all = Array.from({ length: exposures }, (_, i) => `/m/${name}-${i}.ARW`);
  return { id: name, primary_path: all[0], all_exposures: all, room_label: 'Unsorted', timestamp: 1, created: 1, asset_type: 'Bracket', name: `${name}.ARW` };
};
const clip = (name: string): Item => ({ ...still(name), primary_path: `/m/${name}.mp4`, all_exposures: [`/m/${name}.mp4`], asset_type: 'Video', name: `${name}.mp4` });

function memory() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}

let native: FakeNative;
let ws: WorkspaceStore;
let alerts: string[];
let v: ViewerStore;
let exposure: string;
let files: ReturnType<typeof fakeFiles>;
let notesOpen: boolean[];

function fakeFiles() {
  const moves: string[] = [];
  let shown: ViewerPort | null = null;
  return {
    moves,
    port: () => shown!,
    state: { view: 'active' as 'active' | 'files', roomItems: [] as Item[], rename: null as unknown },
    isFilesItem(id: string) {
      return this.state.roomItems.some((i) => i.id === id);
    },
    moveFromViewer: (id: string, room: string) => moves.push(`${id}>${room}`),
    attachViewer: (p: ViewerPort | null) => void (shown = p),
  };
}

async function withFolder(items: Item[]) {
  native.on('scan_directory', () => items.map((i) => ({ ...i, id: `scan-${i.id}` })));
  await ws.scanUnsorted('/m');
  // ids survive rescans, so tests can name items by the scan's ids
}
const byName = (n: string) => ws.state.folderList.find((i) => i.name.startsWith(n))!;

beforeEach(() => {
  native = new FakeNative();
  ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '/m' });
  alerts = [];
  exposure = 'medium';
  files = fakeFiles();
  notesOpen = [];
  const notes = { state: { viewerNotesOpen: false }, setViewerNotesOpen: (o: boolean) => void (notes.state.viewerNotesOpen = o, notesOpen.push(o)) };
  v = new ViewerStore({ workspace: ws, files, notes, exposureSetting: () => exposure, alert: (t) => alerts.push(t) });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('the viewer', () => {
  it('steps through the unsorted media with wrap, and not while busy, renaming or annotating', async () => {
    await withFolder([still('a'), still('b'), clip('c')]);
    v.open(byName('c'));
    v.step(1);
    expect(v.viewed()?.name).toBe('a.ARW');
    v.step(-1);
    expect(v.viewed()?.name).toBe('c.mp4');
    files.state.rename = { item: byName('c') };
    v.step(1);
    expect(v.viewed()?.name).toBe('c.mp4');
    files.state.rename = null;
    v.open(byName('a'));
    v.startAnnotating();
    v.step(1);
    expect(v.viewed()?.name).toBe('a.ARW');
  });

  it('opens a bracket on the chosen exposure, wraps exposures, and a new item or exposure resets zoom', async () => {
    await withFolder([still('a', 3), still('b')]);
    exposure = 'bright';
    v.open(byName('a'));
    expect(v.state.exposure).toBe(2);
    v.stepExposure(1);
    expect(v.state.exposure).toBe(0);
    v.zoomIn();
    v.panStart(100, 100);
    v.panMove(130, 90);
    expect(v.state.view).toEqual({ zoom: 1.5, pan: { x: 30, y: -10 } });
    v.stepExposure(-1);
    expect(v.state).toMatchObject({ exposure: 2, view: { zoom: 1, pan: { x: 0, y: 0 } } });
    exposure = 'dark';
    v.exposureSettingChanged();
    expect(v.state.exposure).toBe(0);
    v.zoomIn();
    v.step(1);
    expect(v.state.view.zoom).toBe(1);
  });

  it('a room button sorts the item and goes on to the next unsorted one; the last one closes it', async () => {
    await withFolder([still('a'), still('b')]);
    v.open(byName('b'));
    v.moveViewed('Main');
    expect(ws.state.sorted.map((s) => s.name)).toEqual(['b.ARW']);
    expect(v.viewed()?.name).toBe('a.ARW'); // wrapped to the first
    v.moveViewed('Extras');
    expect(v.state.item).toBeNull();
    expect(ws.state.sorted.map((s) => s.room_label)).toEqual(['Main', 'Extras']);
  });

  it('in a sorted item the own room’s button sends it back, and the viewer goes on within that room', async () => {
    await withFolder([still('a'), still('b'), still('c')]);
    ws.moveItem(byName('a').id, 'Main');
    ws.moveItem(byName('b').id, 'Main');
    v.open(byName('a'));
    v.moveViewed('Main');
    expect(byName('a').room_label).toBe('Unsorted');
    expect(v.viewed()?.name).toBe('b.ARW');
  });

  it('the reel group asks for a lane first, and the picked lane numbers the clip', async () => {
    await withFolder([clip('c'), clip('d')]);
    v.open(byName('c'));
    v.moveViewed('ZuvoReels');
    expect(ws.state.laneRequest).toMatchObject({ mode: 'move', current: null, subject: 'c.mp4' });
    ws.applyLane('Zuvo2');
    expect(ws.state.sorted.map((s) => [s.room_label, s.name])).toEqual([['Zuvo2', '1_c.mp4']]);
    expect(v.viewed()?.name).toBe('d.mp4');
  });

  it('moves of a Files-view item go to that view’s own move; the media actions show and close through the port', async () => {
    const shootItem = { ...still('s'), room_label: 'Main' };
    files.state = { view: 'files', roomItems: [shootItem, { ...still('t'), room_label: 'Main' }], rename: null };
    v.open(shootItem);
    expect(v.listOf(shootItem).map((i) => i.id)).toEqual(['s', 't']);
    v.moveViewed('Aerials');
    v.moveViewed('Main');
    expect(files.moves).toEqual(['s>Aerials', 's>Unsorted']);
    expect(ws.state.sorted).toEqual([]);
    expect(files.port().shownId()).toBe('s');
    files.port().show(files.state.roomItems[1], 0);
    expect(v.viewed()?.id).toBe('t');
    v.toggleNotes();
    files.port().close();
    expect(v.state.item).toBeNull();
    expect(notesOpen).toEqual([true, false]); // closing the viewer closes its notes
  });

  it('"Trim & Save" refuses an empty cut, and a cut rescans the folder afresh and closes', async () => {
    await withFolder([clip('c')]);
    v.open(byName('c'));
    v.videoLoaded(12.5);
    v.setIn(5);
    v.setOut(5);
    await v.trimCurrentVideo();
    expect(alerts).toEqual(['Invalid Trim: Out point must be after In point.']);
    v.setOut(9.3);
    native.on('trim_video', () => '/m/c_trimmed.mp4');
    await withFolder([clip('c'), clip('c_trimmed')]);
    await v.trimCurrentVideo();
    expect(native.calls.find((c) => c.cmd === 'trim_video')?.args).toEqual({ inputPath: '/m/c.mp4', startTime: 5, endTime: 9.3 });
    expect(v.state.item).toBeNull();
    await vi.waitFor(() => expect(ws.state.folderList.map((i) => i.name)).toContain('c_trimmed.mp4'));
  });

  it('a failed cut says why and keeps the viewer', async () => {
    await withFolder([clip('c')]);
    v.open(byName('c'));
    v.videoLoaded(4);
    native.fail('trim_video', 'Failed to run FFmpeg: boom');
    await v.trimCurrentVideo();
    expect(alerts).toEqual(['Trim failed: Failed to run FFmpeg: boom']);
    expect(v.state.trim.trimming).toBe(false);
    expect(v.viewed()?.name).toBe('c.mp4');
  });

  it('the Unsorted chip goes back to the last unsorted item seen', async () => {
    await withFolder([still('a'), still('b'), still('m')]);
    ws.moveItem(byName('m').id, 'Main');
    v.open(byName('b'));
    v.openRoom('Main');
    expect(v.viewed()?.name).toBe('m.ARW');
    v.openUnsorted();
    expect(v.viewed()?.name).toBe('b.ARW');
  });
});
