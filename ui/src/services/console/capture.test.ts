import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  appendConsoleEntry,
  clearConsole,
  consoleEntries,
  droppedCount,
  formatConsoleExport,
  historyPath,
  levelCounts,
  NOT_IN_SHELL_NOTE,
  persistenceOn,
  resetConsoleForTests,
  restoreHistory,
  writePending,
  type HistoryFs,
} from './capture';
import { formatMessage, formatValue } from './format';
import { addKnownSecret } from './redact';

// An in-memory file plug-in; `gate` holds appends until released.
function fakeFs(initial?: string) {
  const files = new Map<string, string>();
  if (initial !== undefined) files.set('/cfg/console-history.jsonl', initial);
  const calls: string[] = [];
  let gate: Promise<void> | null = null;
  let failAppend = false;
  const fs: HistoryFs = {
    configDir: async () => '/cfg',
    join: async (a, b) => `${a}/${b}`,
    mkdir: async () => {},
    exists: async (p) => files.has(p),
    readText: async (p) => files.get(p) ?? '',
    append: async (p, t) => {
      calls.push('append');
      if (gate) await gate;
      if (failAppend) throw new Error('disk full');
      files.set(p, (files.get(p) ?? '') + t);
    },
    write: async (p, t) => {
      calls.push(`write ${p}`);
      files.set(p, t);
    },
    rename: async (a, b) => {
      calls.push(`rename ${a} ${b}`);
      files.set(b, files.get(a)!);
      files.delete(a);
    },
  };
  return {
    fs,
    files,
    calls,
    lines: () => (files.get('/cfg/console-history.jsonl') ?? '').split('\n').filter(Boolean),
    hold: () => {
      let release!: () => void;
      gate = new Promise((r) => (release = r));
      return () => {
        gate = null;
        release();
      };
    },
    failAppends: () => (failAppend = true),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  resetConsoleForTests();
});
afterEach(() => vi.useRealTimers());

describe('formatting', () => {
  class Point {
    x = 1;
  }
  it.each([
    [null, 'null'],
    [undefined, 'undefined'],
    [42n, '42'],
    [Symbol('tag'), 'tag'],
    [function named() {}, 'ƒ named()'],
    [new TypeError('bad'), 'TypeError: bad'],
    [new Date(0), '1970-01-01T00:00:00.000Z'],
    [{ a: 'x', b: [1, 'y'] }, '{ a: "x", b: [1, "y"] }'],
    [new Point(), 'Point { x: 1 }'],
    [new Map([['k', 1]]), 'Map(1) { k: 1 }'],
    [new Set([1, 2]), 'Set(2) [1, 2]'],
    [{ a: { b: { c: { d: { e: { f: 1 } } } } } }, '{ a: { b: { c: { d: { e: [Object] } } } } }'],
  ])('%s', (value, text) => {
    expect(formatValue(value)).toBe(text);
  });

  it('marks cycles, long lists and many keys', () => {
    const self: Record<string, unknown> = { name: 'me' };
    self.self = self;
    expect(formatValue(self)).toBe('{ name: "me", self: [Circular] }');
    const list = Array.from({ length: 150 }, (_, i) => i);
    expect(formatValue(list).endsWith(', 99, …50 more]')).toBe(true);
    const wide = Object.fromEntries(Array.from({ length: 60 }, (_, i) => [`k${i}`, i]));
    expect(formatValue(wide).endsWith('k49: 49, …10 more }')).toBe(true);
  });

  it('survives a throwing getter and the same object twice (not a cycle)', () => {
    const bad = {
      get boom() {
        throw new Error('nope');
      },
    };
    expect(formatValue(bad)).toBe('[Unserializable: nope]');
    const shared = { v: 1 };
    expect(formatValue([shared, shared])).toBe('[{ v: 1 }, { v: 1 }]');
  });

  it('clips long text with a note', () => {
    const text = formatMessage(['x'.repeat(10_000)]);
    expect(text).toBe('x'.repeat(4000) + '… (6000 chars clipped)');
  });
});

describe('buffer', () => {
  it('folds identical entries and counts repeats per level', () => {
    for (let i = 0; i < 500; i++) appendConsoleEntry('warn', ['same warning']);
    appendConsoleEntry('log', ['other']);
    expect(consoleEntries()).toHaveLength(2);
    expect(consoleEntries()[0].repeat).toBe(500);
    expect(levelCounts().warn).toBe(500);
  });

  it('drops the oldest past 1,500 entries', () => {
    for (let i = 1; i <= 1501; i++) appendConsoleEntry('log', [`n${i}`]);
    expect(consoleEntries()).toHaveLength(1500);
    expect(consoleEntries()[0].text).toBe('n2');
    expect(droppedCount()).toBe(1);
  });

  it('redacts before anything is kept, detail included', () => {
    addKnownSecret('ftp-pass-123');
    const err = new Error('login ftp-pass-123 failed');
    appendConsoleEntry('error', ['header Authorization: Bearer abcdefghijk', err]);
    const e = consoleEntries()[0];
    expect(e.text).not.toContain('abcdefghijk');
    expect(e.text).not.toContain('ftp-pass-123');
    expect(e.detail).not.toContain('ftp-pass-123');
  });

  it('exports with the header, repeats and details', () => {
    appendConsoleEntry('info', ['hello']);
    appendConsoleEntry('info', ['hello']);
    appendConsoleEntry('error', ['bad'], 'stack line');
    const text = formatConsoleExport();
    const lines = text.split('\n');
    expect(lines[0]).toMatch(/^Kestrelbay console log — \d{4}-/);
    expect(lines[1]).toBe('2 entries');
    expect(lines[3]).toBe('-'.repeat(60));
    expect(lines[4]).toMatch(/\] INFO \(x2\): hello$/);
    expect(lines[5]).toMatch(/\] ERROR: bad$/);
    expect(lines[6]).toBe('stack line');
  });

  it('outside the shell writes nothing and names the note', () => {
    appendConsoleEntry('log', ['x']);
    expect(persistenceOn()).toBe(false);
    expect(historyPath()).toBe(NOT_IN_SHELL_NOTE);
  });
});

describe('history file', () => {
  it('creates the file, appends new entries after the delay, never folds twice', async () => {
    const f = fakeFs();
    await restoreHistory(f.fs);
    expect(f.files.get('/cfg/console-history.jsonl')).toBe('');
    appendConsoleEntry('log', ['one']);
    appendConsoleEntry('log', ['one']);
    appendConsoleEntry('warn', ['two'], 'at x');
    await vi.advanceTimersByTimeAsync(1999);
    expect(f.lines()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(f.lines().map((l) => JSON.parse(l))).toEqual([
      expect.objectContaining({ l: 'log', m: 'one', r: 2 }),
      expect.objectContaining({ l: 'warn', m: 'two', d: 'at x', r: 1 }),
    ]);
    expect(f.calls.filter((c) => c === 'append')).toHaveLength(1);
  });

  it('writes entries added during a write by a rescheduled write', async () => {
    const f = fakeFs();
    await restoreHistory(f.fs);
    appendConsoleEntry('log', ['first']);
    const release = f.hold();
    await vi.advanceTimersByTimeAsync(2000);
    appendConsoleEntry('log', ['during']);
    release();
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.lines().map((l) => JSON.parse(l).m)).toEqual(['first', 'during']);
  });

  it('restores the last 1,200 valid lines with negative ids and compacts a long file', async () => {
    const lines = Array.from({ length: 3000 }, (_, i) => JSON.stringify({ t: i, l: 'info', m: `old${i}`, r: 1 }));
    lines.splice(2990, 0, 'not json', JSON.stringify({ l: 'log', m: 5 }));
    const f = fakeFs(lines.join('\n') + '\n');
    appendConsoleEntry('log', ['live']);
    await restoreHistory(f.fs);
    const entries = consoleEntries();
    expect(entries[0]).toMatchObject({ id: -1, restored: true, level: 'info' });
    expect(entries.at(-1)).toMatchObject({ id: 1, text: 'live' });
    expect(entries.filter((e) => e.restored)).toHaveLength(1198);
    expect(f.calls).toContain('rename /cfg/console-history.jsonl.tmp /cfg/console-history.jsonl');
    expect(f.lines()).toHaveLength(1199);
    expect(f.lines().at(-1)).toContain('"live"');
  });

  it('reads a sparse line with defaults', async () => {
    const f = fakeFs('{"m":"bare"}\n');
    await restoreHistory(f.fs);
    expect(consoleEntries()[0]).toMatchObject({ level: 'log', text: 'bare', repeat: 1, restored: true });
    expect(consoleEntries()[0].detail).toBeUndefined();
  });

  it('compacts through a temporary file once 2 MiB are written', async () => {
    const f = fakeFs();
    await restoreHistory(f.fs);
    for (let i = 0; i < 400; i++) appendConsoleEntry('log', [`${i} ${'y'.repeat(3990)}`]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.calls).not.toContain('rename /cfg/console-history.jsonl.tmp /cfg/console-history.jsonl');
    for (let i = 400; i < 1400; i++) appendConsoleEntry('log', [`${i} ${'y'.repeat(3990)}`]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.calls).toContain('rename /cfg/console-history.jsonl.tmp /cfg/console-history.jsonl');
    expect(f.lines()).toHaveLength(1200);
    expect(JSON.parse(f.lines()[0]).m.startsWith('200 ')).toBe(true);
  });

  it('turns memory-only after a failed write and keeps capturing', async () => {
    const f = fakeFs();
    await restoreHistory(f.fs);
    f.failAppends();
    appendConsoleEntry('log', ['a']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(persistenceOn()).toBe(false);
    appendConsoleEntry('log', ['b']);
    expect(consoleEntries().map((e) => e.text)).toEqual(['a', 'b']);
  });

  it('notes an unreadable history and clears the file on clear', async () => {
    const broken = fakeFs();
    broken.fs.configDir = async () => {
      throw new Error('no folder');
    };
    await restoreHistory(broken.fs);
    expect(consoleEntries()[0]).toMatchObject({ level: 'system', text: 'Console history unavailable: no folder' });

    resetConsoleForTests();
    const f = fakeFs('{"m":"old"}\n');
    await restoreHistory(f.fs);
    await clearConsole();
    expect(consoleEntries()).toHaveLength(0);
    expect(f.files.get('/cfg/console-history.jsonl')).toBe('');
    appendConsoleEntry('log', ['new']);
    await writePending();
    expect(f.lines().map((l) => JSON.parse(l).m)).toEqual(['new']);
  });
});
