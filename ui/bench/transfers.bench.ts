// The upload log of a 2,000-file batch (three lines a file, as the engine and
// the tab write them, into a log already holding 999 entries): written late in
// one piece, against rewriting the stored copy on every entry. Progress events
// of that batch through the manager. Not part of the tests: npx vitest bench --run bench/
import { bench, describe, vi } from 'vitest';
import { LOG_KEY, MAX_LOGS, createTransferManager, type ManagerDeps } from '../src/services/transfers/manager';

class CountingStorage {
  map = new Map<string, string>();
  bytes = 0;
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => {
    this.bytes += v.length;
    this.map.set(k, v);
  };
  removeItem = (k: string) => void this.map.delete(k);
}

const deps = (storage: CountingStorage): ManagerDeps => ({
  storage,
  cancelUpload: async () => {},
  connectFtp: async () => {},
  password: async () => null,
  companyHost: () => 'h',
  startTracker: async () => {},
  listenProgress: async () => {},
  listenLog: async () => {},
});

const full = JSON.stringify(Array.from({ length: MAX_LOGS }, (_, i) => ({ timestamp: '10:00:00', message: `old line ${i}`, type: 'info' })));
const lines = Array.from({ length: 2000 }, (_, i) => [`Uploading DSC_${i}.jpg`, `Uploaded: DSC_${i}.jpg`, `Done DSC_${i}.jpg`]).flat();

describe('a 2,000-file batch log', () => {
  bench('rewrite the stored log on every entry', () => {
    const storage = new CountingStorage();
    storage.setItem(LOG_KEY, full);
    let logs = JSON.parse(full) as unknown[];
    for (const message of lines) {
      logs = [...logs, { timestamp: '10:00:00', message, type: 'info' }];
      if (logs.length > MAX_LOGS) logs = logs.slice(logs.length - MAX_LOGS);
      storage.setItem(LOG_KEY, JSON.stringify(logs));
    }
  });
  bench('the manager: written late, in one piece', () => {
    vi.useFakeTimers();
    const storage = new CountingStorage();
    storage.setItem(LOG_KEY, full);
    const m = createTransferManager(deps(storage));
    for (const message of lines) m.log(message);
    m.flushLogs();
    vi.useRealTimers();
  });
});

describe('progress events of a 2,000-file batch', () => {
  const sizes = new Map(Array.from({ length: 2000 }, (_, i) => [`DSC_${i}.jpg`, 10_000_000]));
  bench('20 events a file through the manager', () => {
    const m = createTransferManager(deps(new CountingStorage()));
    m.beginBatch(sizes, 2000 * 10_000_000, 2000);
    let listened = 0;
    m.subscribe(() => listened++);
    for (let i = 0; i < 2000; i++) for (let p = 5; p <= 100; p += 5) m.onProgress({ filename: `/s/DSC_${i}.jpg`, percentage: p, speed: '10 MB/s' });
  });
});
