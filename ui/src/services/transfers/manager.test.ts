// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CONNECTION_KEY,
  LOG_FLUSH_MAX_MS,
  LOG_FLUSH_MS,
  LOG_KEY,
  MAX_LOGS,
  createTransferManager,
  recordTarget,
  remainingCount,
  showsBatchLine,
  type ManagerDeps,
} from './manager';
import type { Login } from '../native/transfers';

class MemoryStorage {
  map = new Map<string, string>();
  writes = 0;
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.writes++;
    this.map.set(k, v);
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

function setup(over: Partial<ManagerDeps> = {}) {
  const storage = new MemoryStorage();
  const connects: Login[] = [];
  const passwordKeys: unknown[] = [];
  const cancels = { n: 0 };
  const deps: ManagerDeps = {
    storage,
    cancelUpload: async () => void cancels.n++,
    connectFtp: async (l) => void connects.push(l),
    password: async (k) => {
      passwordKeys.push(k);
      return 'pw';
    },
    companyHost: () => 'upload.company.test',
    startTracker: async () => {},
    listenProgress: async () => {},
    listenLog: async () => {},
    ...over,
  };
  return { m: createTransferManager(deps), storage, connects, passwordKeys, cancels };
}

const progress = (filename: string, percentage: number) => ({ filename, percentage, speed: '1 MB/s' });

describe('overall percentage', () => {
  const sizes = new Map([
    ['a.jpg', 10],
    ['b.jpg', 20],
    ['c.jpg', 70],
  ]);
  it.each([
    // events, expected percent, expected index
    [[['/x/a.jpg', 100]], 10, 1],
    [[['/x/a.jpg', 100], ['/x/b.jpg', 100], ['/x/c.jpg', 50]], 65, 3],
    [[['/x/a.jpg', 50], ['C:\\x\\b.jpg', 50]], 20, 2],
    // a name not in the table counts nothing
    [[['/x/a.jpg', 100], ['/x/zzz.jpg', 80]], 10, 2],
  ] as [[string, number][], number, number][])('%j gives %d %%', (events, percent, index) => {
    const { m } = setup();
    m.beginBatch(sizes, 100, 3);
    for (const [f, p] of events) m.onProgress(progress(f, p));
    expect(m.state.currentGlobalPercent).toBeCloseTo(percent);
    expect(m.state.batchStatus.currentItemIndex).toBe(index);
    expect(m.state.isActive).toBe(true);
  });

  it('a batch without sizes follows the file and shows no batch line', () => {
    const { m } = setup();
    m.beginBatch(new Map(), 0, 1);
    m.onProgress(progress('/x/a.jpg', 42));
    expect(m.state.currentGlobalPercent).toBe(42);
    expect(showsBatchLine(m.state)).toBe(false);
  });
});

describe('whose events count', () => {
  it('only the followed batch\'s or job\'s events move the progress; an event naming no job counts for whatever runs', () => {
    const { m } = setup();
    m.beginBatch(new Map([['a.jpg', 10]]), 10, 1);
    m.follow({ batch: 4 });
    m.onProgress({ ...progress('a.jpg', 50), job: 7, batch: 4 });
    // a download started beside it, or a stopped upload's last word
    m.onProgress({ ...progress('z.jpg', 90), job: 6, batch: 3 });
    m.onProgress({ ...progress('y.jpg', 90), job: 8 });
    expect(m.state.currentProgress?.filename).toBe('a.jpg');
    m.onProgress(progress('b.jpg', 10));
    expect(m.state.currentProgress?.filename).toBe('b.jpg');
    // a batch still being registered takes no job's events
    m.follow({ batch: null });
    m.onProgress({ ...progress('a.jpg', 60), job: 7, batch: 4 });
    expect(m.state.currentProgress?.filename).toBe('b.jpg');
    m.follow({ job: 9 });
    m.onProgress({ ...progress('c.jpg', 5), job: 9 });
    expect(m.state.currentProgress?.filename).toBe('c.jpg');
    m.follow(null);
    m.onProgress({ ...progress('d.jpg', 5), job: 1 });
    expect(m.state.currentProgress?.filename).toBe('d.jpg');
  });
});

describe('remaining count', () => {
  it.each([
    [false, 5, 2, 0],
    [true, 5, 2, 4],
    [true, 0, 0, 1],
    [true, 3, 9, 1],
  ])('active %s, %d items at %d gives %d', (isActive, totalItems, currentItemIndex, n) => {
    expect(remainingCount({ isActive, batchStatus: { active: isActive, totalItems, currentItemIndex } })).toBe(n);
  });
});

describe('the upload log', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps 999 entries and writes the stored copy once for a burst', () => {
    const { m, storage } = setup();
    for (let i = 0; i < MAX_LOGS + 1; i++) m.log(`line ${i}`);
    expect(m.state.logs).toHaveLength(MAX_LOGS);
    expect(m.state.logs[0].message).toBe('line 1');
    expect(storage.writes).toBe(0);
    vi.advanceTimersByTime(LOG_FLUSH_MS);
    expect(storage.writes).toBe(1);
    const stored = JSON.parse(storage.getItem(LOG_KEY)!) as { message: string }[];
    expect(stored).toHaveLength(MAX_LOGS);
    expect(stored.at(-1)!.message).toBe(`line ${MAX_LOGS}`);
  });

  it.each([
    // a line every so many ms, lines, writes of the stored copy
    [1000, 30, 3],
    [20_000, 3, 3],
    [10, 1000, 10],
  ])('a line every %d ms, %d lines: %d writes, all of them stored', (every, lines, writes) => {
    const { m, storage } = setup();
    for (let i = 0; i < lines; i++) {
      m.log(`line ${i}`);
      vi.advanceTimersByTime(every);
    }
    vi.advanceTimersByTime(LOG_FLUSH_MAX_MS);
    expect(storage.writes).toBe(writes);
    expect(JSON.parse(storage.getItem(LOG_KEY)!)).toEqual(m.state.logs);
  });

  it('a closing page writes a waiting log at once, and nothing when none waits', async () => {
    const { m, storage } = setup();
    await m.startTransferManager();
    m.log('last words', 'error');
    window.dispatchEvent(new Event('pagehide'));
    expect(storage.writes).toBe(1);
    expect(JSON.parse(storage.getItem(LOG_KEY)!)).toMatchObject([{ message: 'last words', type: 'error' }]);
    window.dispatchEvent(new Event('pagehide'));
    vi.advanceTimersByTime(LOG_FLUSH_MS);
    expect(storage.writes).toBe(1);
  });

  it('reads an unreadable stored log as empty, and clearing removes the stored copy', () => {
    const storage = new MemoryStorage();
    storage.setItem(LOG_KEY, '{nope');
    const { m } = setup({ storage });
    expect(m.state.logs).toEqual([]);
    m.log('x', 'error');
    m.flushLogs();
    m.clearLogs();
    vi.advanceTimersByTime(LOG_FLUSH_MS);
    expect(storage.getItem(LOG_KEY)).toBeNull();
    expect(m.state.logs).toEqual([]);
  });

  it('keeps entries in memory when storage refuses', () => {
    const { m } = setup({
      storage: {
        getItem: () => null,
        setItem: () => {
          throw new Error('quota');
        },
        removeItem: () => {},
      },
    });
    m.log('kept');
    expect(() => vi.advanceTimersByTime(LOG_FLUSH_MAX_MS)).not.toThrow();
    expect(m.state.logs.map((e) => e.message)).toEqual(['kept']);
  });
});

describe('stop and reconnect', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('two presses share one reconnect to the record\'s own server', async () => {
    const { m, storage, connects, passwordKeys, cancels } = setup();
    storage.setItem(CONNECTION_KEY, JSON.stringify({ host: 'ftp.own.test', port: 2121, username: 'sam', tlsMode: 'sftp' }));
    m.beginBatch(new Map([['a', 1]]), 1, 1);
    const first = m.stopAndReconnect();
    const second = m.stopAndReconnect();
    expect(second).toBe(first);
    expect(m.state.reconnecting).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(await first).toBe(true);
    expect(cancels.n).toBe(1);
    expect(connects).toEqual([{ host: 'ftp.own.test', port: 2121, username: 'sam', tlsMode: 'sftp', password: 'pw' }]);
    expect(passwordKeys).toEqual([{ host: 'ftp.own.test', port: 2121, username: 'sam' }]);
    expect(m.state.reconnecting).toBe(false);
    expect(m.state.batchStatus.active).toBe(false);
    expect(m.state.logs.map((e) => e.message)).toEqual(['Cancelled. Reconnecting...', 'Session restored.']);
  });

  it('restores the live connection from memory: not the record, not the keyring', async () => {
    const { m, storage, connects, passwordKeys } = setup({
      password: async () => {
        throw 'The system credential store is not available';
      },
    });
    // the form since saved another server
    storage.setItem(CONNECTION_KEY, JSON.stringify({ host: 'b.test', port: 21, username: 'bob', tlsMode: 'plain' }));
    const live = { host: 'a.test', port: 2121, username: 'sam', password: 'pw-of-a', tlsMode: 'explicit' };
    m.setLiveLogin(live);
    live.password = 'changed later';
    const step = m.stopAndReconnect();
    await vi.advanceTimersByTimeAsync(500);
    expect(await step).toBe(true);
    expect(connects).toEqual([{ host: 'a.test', port: 2121, username: 'sam', password: 'pw-of-a', tlsMode: 'explicit' }]);
    expect(passwordKeys).toEqual([]);
    expect(m.state.logs.map((e) => e.message)).toEqual(['Cancelled. Reconnecting...', 'Session restored.']);
    expect(JSON.stringify(m.state)).not.toContain('pw-of-a');
  });

  it('a failed reconnect yields false and says so', async () => {
    const { m } = setup({
      connectFtp: async () => {
        throw 'refused';
      },
    });
    const step = m.stopAndReconnect();
    await vi.advanceTimersByTimeAsync(500);
    expect(await step).toBe(false);
    expect(m.state.logs.at(-1)).toMatchObject({ message: 'Could not auto-reconnect.', type: 'error' });
  });

  it.each([
    [{}, { host: 'upload.company.test', port: 4001, tlsMode: 'explicit', username: '' }],
    [{ port: 0, host: ' ', username: 'u' }, { host: 'upload.company.test', port: 4001, tlsMode: 'explicit', username: 'u' }],
    [{ port: '22', host: 'h', tlsMode: 'sftp' }, { host: 'h', port: 22, tlsMode: 'sftp', username: '' }],
  ])('record %j targets %j', (record, target) => {
    expect(recordTarget(record, 'upload.company.test')).toEqual(target);
  });
});

describe('the remote listing across a reload of the page', () => {
  const entry = (name: string) => ({ name, is_dir: true, size: 0, modified: 0 });
  it('a page of the same session finds the listing of its folder; another folder, a reset or a bad value gives none', () => {
    const session = new MemoryStorage();
    const first = setup({ session });
    first.m.setRemote('/shoots', [entry('Big Shoot')]);
    const again = setup({ session, storage: first.storage });
    expect(again.m.state.cachedRemoteFiles.map((f) => f.name)).toEqual(['Big Shoot']);
    first.storage.setItem('uploadTab_lastRemotePath', '/elsewhere');
    expect(setup({ session, storage: first.storage }).m.state.cachedRemoteFiles).toEqual([]);
    first.storage.setItem('uploadTab_lastRemotePath', '/shoots');
    session.setItem('uploadTab_remoteListing', '{"path":"/shoots","files":[{"nope":1}]');
    expect(setup({ session, storage: first.storage }).m.state.cachedRemoteFiles).toEqual([]);
    again.m.resetRemote();
    expect(session.getItem('uploadTab_remoteListing')).toBe(null);
  });
});
