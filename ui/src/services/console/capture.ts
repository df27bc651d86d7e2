// The page's diagnostic memory: every console call, uncaught error and
// unhandled rejection, kept in a bounded buffer and in console-history.jsonl.
import { formatMessage } from './format';
import { redactSecrets } from './redact';

export type ConsoleLevel = 'log' | 'info' | 'warn' | 'error' | 'debug' | 'system';
export type ConsoleEntry = {
  id: number;
  ts: number;
  level: ConsoleLevel;
  text: string;
  detail?: string;
  repeat: number;
  restored?: boolean;
};

// What the history needs of the shell's file plug-in.
export type HistoryFs = {
  configDir: () => Promise<string>;
  join: (a: string, b: string) => Promise<string>;
  mkdir: (path: string) => Promise<void>;
  exists: (path: string) => Promise<boolean>;
  readText: (path: string) => Promise<string>;
  append: (path: string, text: string) => Promise<void>;
  write: (path: string, text: string) => Promise<void>;
  rename: (from: string, to: string) => Promise<void>;
};

export const BUFFER_SIZE = 1500;
export const WRITE_DELAY_MS = 2000;
export const COMPACT_BYTES = 2 * 1024 * 1024;
export const KEEP_ENTRIES = 1200;
export const HISTORY_FILE = 'console-history.jsonl';
export const NOT_IN_SHELL_NOTE = 'Not saved: the page is not running inside the desktop app';

const LEVELS: ConsoleLevel[] = ['log', 'info', 'warn', 'error', 'debug', 'system'];

const s = {
  buffer: [] as ConsoleEntry[],
  dropped: 0,
  nextId: 1,
  nextRestoredId: -1,
  persist: false,
  writtenId: 0,
  writtenBytes: 0,
  timer: null as ReturnType<typeof setTimeout> | null,
  writing: false,
  again: false,
  listeners: new Set<() => void>(),
  notifyPending: false,
  fs: null as HistoryFs | null,
  path: null as string | null,
};

const encoder = new TextEncoder();

function notify(): void {
  if (s.notifyPending) return;
  s.notifyPending = true;
  const run = () => {
    s.notifyPending = false;
    for (const l of [...s.listeners]) {
      try {
        l();
      } catch {
        // a listener's fault must not stop the others
      }
    }
  };
  if (typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && !document.hidden)
    requestAnimationFrame(run);
  else setTimeout(run, 16);
}

function stackOf(e: Error): string | undefined {
  if (!e.stack) return undefined;
  if (e.stack.startsWith(e.name) || e.stack.includes(e.message)) return e.stack;
  return `${e.name}: ${e.message}\n${e.stack}`;
}

export function appendConsoleEntry(level: ConsoleLevel, values: unknown[], detail?: string): void {
  const text = redactSecrets(formatMessage(values));
  let d = detail;
  if (d === undefined) {
    const err = values.find((v): v is Error => v instanceof Error);
    if (err) d = stackOf(err);
  }
  if (d !== undefined) d = redactSecrets(d);
  const last = s.buffer[s.buffer.length - 1];
  if (last && last.level === level && last.text === text && last.detail === d) {
    last.repeat++;
    last.ts = Date.now();
    notify();
    return;
  }
  const entry: ConsoleEntry = { id: s.nextId++, ts: Date.now(), level, text, repeat: 1 };
  if (d !== undefined) entry.detail = d;
  s.buffer.push(entry);
  trim();
  scheduleWrite();
  notify();
}

function trim(): void {
  const over = s.buffer.length - BUFFER_SIZE;
  if (over > 0) {
    s.buffer.splice(0, over);
    s.dropped += over;
  }
}

function scheduleWrite(): void {
  if (!s.persist || s.timer !== null) return;
  s.timer = setTimeout(() => {
    s.timer = null;
    void writePending();
  }, WRITE_DELAY_MS);
}

const line = (e: ConsoleEntry) =>
  JSON.stringify(e.detail === undefined ? { t: e.ts, l: e.level, m: e.text, r: e.repeat } : { t: e.ts, l: e.level, m: e.text, d: e.detail, r: e.repeat }) + '\n';

function failPersistence(): void {
  s.persist = false;
  if (s.timer !== null) clearTimeout(s.timer);
  s.timer = null;
}

export async function writePending(): Promise<void> {
  if (!s.persist || !s.fs || !s.path) return;
  if (s.writing) {
    // Entries that come during a write are written right after it.
    s.again = true;
    return;
  }
  const fresh = s.buffer.filter((e) => e.id > s.writtenId);
  if (fresh.length === 0) return;
  s.writing = true;
  try {
    const text = fresh.map(line).join('');
    await s.fs.append(s.path, text);
    s.writtenId = fresh[fresh.length - 1].id;
    s.writtenBytes += encoder.encode(text).length;
    if (s.writtenBytes > COMPACT_BYTES) await compact();
  } catch {
    failPersistence();
  } finally {
    s.writing = false;
  }
  if (s.persist && (s.again || s.buffer.some((e) => e.id > s.writtenId))) {
    s.again = false;
    scheduleWrite();
  }
}

async function compact(): Promise<void> {
  const fs = s.fs!;
  const path = s.path!;
  const kept = s.buffer.slice(-KEEP_ENTRIES);
  const text = kept.map(line).join('');
  const temp = `${path}.tmp`;
  await fs.write(temp, text);
  await fs.rename(temp, path);
  s.writtenBytes = encoder.encode(text).length;
  let newest = 0;
  for (const e of kept) if (e.id > newest) newest = e.id;
  if (newest > 0) s.writtenId = Math.max(s.writtenId, newest);
}

function parseLine(text: string): Omit<ConsoleEntry, 'id'> | null {
  try {
    const o = JSON.parse(text) as Record<string, unknown>;
    if (!o || typeof o !== 'object' || typeof o.m !== 'string') return null;
    const level = LEVELS.includes(o.l as ConsoleLevel) ? (o.l as ConsoleLevel) : 'log';
    const e: Omit<ConsoleEntry, 'id'> = {
      ts: typeof o.t === 'number' ? o.t : Date.now(),
      level,
      text: o.m,
      repeat: typeof o.r === 'number' && o.r >= 1 ? Math.floor(o.r) : 1,
      restored: true,
    };
    if (typeof o.d === 'string') e.detail = o.d;
    return e;
  } catch {
    return null;
  }
}

export async function restoreHistory(fs: HistoryFs): Promise<void> {
  s.fs = fs;
  try {
    const dir = await fs.configDir();
    await fs.mkdir(dir);
    const path = await fs.join(dir, HISTORY_FILE);
    s.path = path;
    if (!(await fs.exists(path))) {
      // Created now so that it is ours and private from the first byte.
      await fs.write(path, '');
      s.persist = true;
      scheduleWrite();
      return;
    }
    const text = await fs.readText(path);
    s.writtenBytes = encoder.encode(text).length;
    const lines = text.split('\n').filter((l) => l.trim() !== '');
    const restored: ConsoleEntry[] = [];
    for (const l of lines.slice(-KEEP_ENTRIES)) {
      const e = parseLine(l);
      if (e) restored.push({ id: s.nextRestoredId--, ...e });
    }
    s.buffer = [...restored, ...s.buffer];
    trim();
    s.persist = true;
    if (lines.length > KEEP_ENTRIES || s.writtenBytes > COMPACT_BYTES) {
      s.writing = true;
      try {
        await compact();
      } finally {
        s.writing = false;
      }
    }
    scheduleWrite();
    notify();
  } catch (e) {
    failPersistence();
    appendConsoleEntry('system', [`Console history unavailable: ${e instanceof Error ? e.message : String(e)}`]);
  }
}

export async function clearConsole(): Promise<void> {
  s.buffer = [];
  s.dropped = 0;
  s.writtenId = 0;
  s.writtenBytes = 0;
  if (s.persist && s.fs && s.path) {
    try {
      await s.fs.write(s.path, '');
      // Nothing older than the clear is written again.
      s.writtenId = s.nextId - 1;
    } catch {
      failPersistence();
    }
  }
  notify();
}

export const consoleEntries = (): readonly ConsoleEntry[] => s.buffer;
export const droppedCount = () => s.dropped;
export const restoredCount = () => s.buffer.filter((e) => e.restored).length;
export const persistenceOn = () => s.persist;
export const historyPath = () => s.path ?? NOT_IN_SHELL_NOTE;

export function levelCounts(): Record<ConsoleLevel, number> {
  const out = { log: 0, info: 0, warn: 0, error: 0, debug: 0, system: 0 };
  for (const e of s.buffer) out[e.level] += e.repeat;
  return out;
}

export function subscribeConsole(listener: () => void): () => void {
  s.listeners.add(listener);
  return () => s.listeners.delete(listener);
}

export function formatConsoleExport(entries: readonly ConsoleEntry[] = s.buffer): string {
  const head = [
    `Kestrelbay console log — ${new Date().toISOString()}`,
    `${entries.length} entries${s.dropped > 0 ? ` (${s.dropped} older entries dropped)` : ''}`,
    `UA: ${typeof navigator !== 'undefined' && navigator.userAgent ? navigator.userAgent : 'n/a'}`,
    '-'.repeat(60),
  ].join('\n');
  const lines = entries.map((e) => {
    let out = `[${new Date(e.ts).toISOString()}] ${e.level.toUpperCase()}${e.repeat > 1 ? ` (x${e.repeat})` : ''}: ${e.text}`;
    if (e.detail && e.detail !== e.text) out += `\n${e.detail}`;
    return out;
  });
  return `${head}\n${lines.join('\n')}`;
}

type Win = Window & { __kbyConsoleInstalled?: boolean };

export function installConsoleCapture(fs: HistoryFs | null): void {
  const w = window as Win;
  if (w.__kbyConsoleInstalled) return;
  w.__kbyConsoleInstalled = true;
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      try {
        appendConsoleEntry(level, args);
      } catch {
        // the console keeps working whatever the capture does
      }
      original(...args);
    };
  }
  window.addEventListener('error', (ev) => {
    try {
      const where = ev.filename ? ` (${ev.filename}:${ev.lineno}:${ev.colno})` : '';
      const stack = ev.error instanceof Error ? ev.error.stack : undefined;
      appendConsoleEntry('error', [`Uncaught: ${ev.message}${where}`], stack);
    } catch {
      /* swallowed */
    }
  });
  window.addEventListener('unhandledrejection', (ev) => {
    try {
      const reason = ev.reason;
      appendConsoleEntry('error', ['Unhandled promise rejection:', reason], reason instanceof Error ? reason.stack ?? undefined : undefined);
    } catch {
      /* swallowed */
    }
  });
  appendConsoleEntry('system', [`Console capture started — ${new Date().toLocaleString()}`]);
  if (!fs) return;
  void restoreHistory(fs);
  const flush = () => {
    if (s.timer !== null) clearTimeout(s.timer);
    s.timer = null;
    void writePending();
  };
  window.addEventListener('pagehide', flush);
  window.addEventListener('beforeunload', flush);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
}

// Tests start from an empty capture.
export function resetConsoleForTests(fs: HistoryFs | null = null, path: string | null = null): void {
  if (s.timer !== null) clearTimeout(s.timer);
  Object.assign(s, {
    buffer: [], dropped: 0, nextId: 1, nextRestoredId: -1, persist: false, writtenId: 0, writtenBytes: 0,
    timer: null, writing: false, again: false, notifyPending: false, fs, path,
  });
  s.listeners.clear();
}
