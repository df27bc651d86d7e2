import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { WorkspaceStore } from './workspace';
import type { Item } from './rules';

const clip = (dir: string, name: string): Item => ({
  id: `scan-${Math.random()}`,
  primary_path: `${dir}/${name}`,
  all_exposures: [`${dir}/${name}`],
  room_label: 'Unsorted',
  timestamp: 1,
  created: 1,
  asset_type: 'Video',
  name,
});

function memory() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
}

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative({ scan_directory: (a) => [clip(a.folderPath as string, 'a.mp4')] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the workspace store', () => {
  it('drops a scan answer that arrives after another folder was opened', async () => {
    const answers: Array<(v: Item[]) => void> = [];
    native.on('scan_directory', () => new Promise<Item[]>((r) => answers.push(r)));
    const ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '/m' });
    const first = ws.scanUnsorted('/m/old');
    ws.openUnsortedFolder('/m/new', true);
    const second = ws.scanUnsorted('/m/new');
    answers[1]([clip('/m/new', 'new.mp4')]);
    await second;
    answers[0]([clip('/m/old', 'old.mp4')]);
    await first;
    expect(ws.state.folderList.map((i) => i.name)).toEqual(['new.mp4']);
    expect(ws.state.busy).toBe(false);
  });

  it('writes the sorted list coalesced, and a refused write keeps it in memory', async () => {
    vi.useFakeTimers();
    const storage = memory();
    const ws = new WorkspaceStore({ storage, mediaSource: () => '/m' });
    ws.openUnsortedFolder('/m/x', true);
    await ws.scanUnsorted('/m/x');
    const writes = vi.spyOn(storage, 'setItem');
    ws.moveItem(ws.state.folderList[0].id, 'Videos');
    ws.moveItem(ws.state.folderList[0].id, 'Aerial Videos');
    expect(writes.mock.calls.filter((c) => c[0] === 'sorter_global_sorted')).toHaveLength(0);
    vi.advanceTimersByTime(250);
    const saved = writes.mock.calls.filter((c) => c[0] === 'sorter_global_sorted');
    expect(saved).toHaveLength(1);
    expect(JSON.parse(saved[0][1] as string)[0]).toMatchObject({ room_label: 'Aerial Videos', name: '1_a.mp4' });
    writes.mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    ws.moveItem(ws.state.folderList[0].id, 'Videos');
    expect(() => vi.advanceTimersByTime(250)).not.toThrow();
    expect(ws.state.sorted[0].room_label).toBe('Videos');
    expect(console.error).toHaveBeenCalledWith('Failed to save the sorted list:', expect.anything());
  });

  it('the shown folder is rescanned every 3 s, on focus and 500 ms after a watch call, until stopped', async () => {
    vi.useFakeTimers();
    let onWatch: (() => void) | null = null;
    native
      .on('plugin:fs|watch', (a) => {
        onWatch = () => native.deliver(a.event as string, { paths: ['/m/x/new.mp4'] });
        return 7;
      })
      .on('plugin:resources|close', () => null);
    const win = new EventTarget() as unknown as Window;
    const ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '/m' });
    ws.openUnsortedFolder('/m/x', true);
    const stop = ws.startRefresh(win);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.callsOf('plugin:fs|watch')[0]).toMatchObject({ paths: ['/m/x'], options: { recursive: true } });
    const scans = () => native.callsOf('scan_directory').length;
    expect(scans()).toBe(1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(scans()).toBe(2);
    win.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(0);
    expect(scans()).toBe(3);
    onWatch!();
    await vi.advanceTimersByTimeAsync(499);
    expect(scans()).toBe(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(scans()).toBe(4);
    stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.callsOf('plugin:resources|close')).toEqual([{ rid: 7 }]);
    await vi.advanceTimersByTimeAsync(9000);
    expect(scans()).toBe(4);
  });

  it('a silent scan that finds the folder as it was notifies no screen; one that finds a change does', async () => {
    let names = ['a.mp4', 'b.mp4'];
    native.on('scan_directory', (a) => names.map((n) => clip(a.folderPath as string, n)));
    const ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '/m' });
    ws.openUnsortedFolder('/m/x', true);
    await ws.scanUnsorted('/m/x');
    ws.moveItem(ws.state.folderList[0].id, 'Videos');
    const shown = ws.state;
    const notified = vi.fn();
    ws.subscribe(notified);
    await ws.scanUnsorted('/m/x', false);
    expect(notified).not.toHaveBeenCalled();
    expect(ws.state.folderList).toBe(shown.folderList);
    names = ['a.mp4', 'b.mp4', 'c.mp4'];
    await ws.scanUnsorted('/m/x', false);
    expect(notified).toHaveBeenCalled();
    expect(ws.state.folderList.map((i) => [i.name, i.room_label])).toEqual([
      ['1_a.mp4', 'Videos'],
      ['b.mp4', 'Unsorted'],
      ['c.mp4', 'Unsorted'],
    ]);
  });

  it('a lane choice goes through the picker; taken lanes are refused', async () => {
    const ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '/m', now: () => 36 });
    ws.openUnsortedFolder('/m/x', true);
    await ws.scanUnsorted('/m/x');
    const item = ws.state.folderList[0];
    ws.chooseRoomFor(item, 'ZuvoReels');
    expect(ws.state.laneRequest).toMatchObject({ mode: 'move', subject: 'a.mp4', count: 1, current: null });
    ws.applyLane('Zuvo2');
    expect(ws.state.sorted.map((s) => s.room_label)).toEqual(['Zuvo2']);
    ws.offerLaneCopy(ws.state.sorted[0]);
    expect(ws.state.laneRequest).toMatchObject({ mode: 'copy', taken: ['Zuvo2'] });
    ws.applyLane('Zuvo2');
    expect(ws.state.laneRequest).not.toBeNull();
    ws.applyLane('Zuvo3');
    expect(ws.state.sorted.map((s) => s.id)).toEqual([item.id, `${item.id}::copy::10-1`]);
  });
});
