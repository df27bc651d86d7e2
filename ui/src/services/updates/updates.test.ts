import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  compareVersionsDesc,
  filterChangelogs,
  highlightPieces,
  installUpdate,
  parseChangelog,
  sortChangelogs,
  startBackgroundChecks,
  updateQuestion,
  whatsNewContent,
  type BackgroundDeps,
} from './updates';

const HOUR = 3_600_000;

function memoryStorage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

describe('background checks', () => {
  afterEach(() => vi.useRealTimers());

  function deps(last: number, checkFails = false) {
    let stored = last;
    const checks: number[] = [];
    const d: BackgroundDeps = {
      lastCheck: async () => stored,
      storeLastCheck: async (n) => void (stored = n),
      check: async () => {
        checks.push(Date.now());
        if (checkFails) throw new Error('offline');
        return null;
      },
      install: async () => {},
    };
    return { d, checks };
  }

  it('daily, last check 23 hours ago: none at start, one at the first tick past 24 hours', async () => {
    vi.useFakeTimers();
    const start = Date.now();
    const { d, checks } = deps(start - 23 * HOUR);
    const stop = startBackgroundChecks('daily', d);
    await vi.advanceTimersByTimeAsync(0);
    expect(checks).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(HOUR);
    expect(checks).toEqual([start + HOUR]);
    await vi.advanceTimersByTimeAsync(5 * HOUR);
    expect(checks).toHaveLength(1);
    stop();
  });

  it('weekly with no check yet runs at once; never runs nothing', async () => {
    vi.useFakeTimers();
    const weekly = deps(0);
    const stop = startBackgroundChecks('weekly', weekly.d);
    await vi.advanceTimersByTimeAsync(0);
    expect(weekly.checks).toHaveLength(1);
    stop();
    const never = deps(0);
    startBackgroundChecks('never', never.d);
    await vi.advanceTimersByTimeAsync(10 * HOUR);
    expect(never.checks).toHaveLength(0);
  });

  it('a failing check is logged and not retried before the minimum time', async () => {
    vi.useFakeTimers();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { d, checks } = deps(0, true);
    const stop = startBackgroundChecks('30s', d);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(checks).toHaveLength(1);
    expect(err).toHaveBeenCalledWith('Background update check failed:', expect.any(Error));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(checks).toHaveLength(2);
    stop();
    err.mockRestore();
  });
});

describe('installUpdate', () => {
  it('asks, reports whole percentages, confirms and restarts', async () => {
    const calls: string[] = [];
    const percents: number[] = [];
    const ok = await installUpdate({ version: '4.4.0', body: 'Fixes' }, (p) => percents.push(p), {
      ask: async (text, o) => (calls.push(`ask ${o.title} ${text}`), true),
      message: async (text) => calls.push(`message ${text}`),
      downloadAndInstall: async (on) => {
        on({ event: 'Started', data: { contentLength: 3 } });
        on({ event: 'Progress', data: { chunkLength: 1 } });
        on({ event: 'Progress', data: { chunkLength: 2 } });
        on({ event: 'Finished' });
      },
      restart: async () => calls.push('restart'),
    });
    expect(ok).toBe(true);
    expect(percents).toEqual([33, 100]);
    expect(calls).toEqual([
      'ask Update Available A new version (4.4.0) is available! \nNotes: Fixes \nWould you like to install it now?',
      'message Update installed successfully! The app will now restart.',
      'restart',
    ]);
  });

  it('stops on no, and a failed install does not restart', async () => {
    const restart = vi.fn();
    const base = { message: async () => {}, restart };
    expect(await installUpdate({ version: '5' }, null, { ...base, ask: async () => false, downloadAndInstall: async () => {} })).toBe(false);
    await expect(
      installUpdate({ version: '5' }, null, {
        ...base,
        ask: async () => true,
        downloadAndInstall: async () => {
          throw new Error('bad signature');
        },
      }),
    ).rejects.toThrow('bad signature');
    expect(restart).not.toHaveBeenCalled();
    expect(updateQuestion({ version: '5', body: '' })).toContain('Notes: No release notes provided.');
  });
});

describe('release notes', () => {
  it('parses sections, items and an item before any section', () => {
    expect(parseChangelog('- early\r\n\n✨ New Features\n- one\n-two\n🐛 Bug Fixes\nplain item\n')).toEqual([
      { emoji: '', title: '', items: ['early'] },
      { emoji: '✨', title: 'New Features', items: ['one', 'two'] },
      { emoji: '🐛', title: 'Bug Fixes', items: ['plain item'] },
    ]);
  });

  it('orders by version number, unparsable versions after by text', () => {
    const list = ['4.9.0', '4.10.0', 'beta', '4.9.1', 'alpha', '10.0'].map((version) => ({ version, content: '' }));
    expect(sortChangelogs(list).map((c) => c.version)).toEqual(['10.0', '4.10.0', '4.9.1', '4.9.0', 'beta', 'alpha']);
    expect(compareVersionsDesc('4.3', '4.3.0')).toBe(0);
  });

  it('filters ignoring case and highlights literally', () => {
    const list = [
      { version: '4.3.0', content: 'Fix (calendar)' },
      { version: '4.2.0', content: 'Nothing' },
    ];
    expect(filterChangelogs(list, '(').map((c) => c.version)).toEqual(['4.3.0']);
    expect(filterChangelogs(list, '').length).toBe(2);
    expect(highlightPieces('Fix (calendar) (x)', '(')).toEqual([
      { text: 'Fix ', mark: false },
      { text: '(', mark: true },
      { text: 'calendar) ', mark: false },
      { text: '(', mark: true },
      { text: 'x)', mark: false },
    ]);
  });

  it("shows What's New once per version and marks blank notes seen", async () => {
    const s = memoryStorage();
    const logs = async () => [
      { version: '4.3.0', content: '✨ New\n- a' },
      { version: '4.4.0', content: '\n  \n' },
    ];
    expect(await whatsNewContent('4.3.0', s, logs)).toBe('✨ New\n- a');
    s.setItem('last_seen_changelog_version', '4.3.0');
    expect(await whatsNewContent('4.3.0', s, logs)).toBeNull();
    expect(await whatsNewContent('4.4.0', s, logs)).toBeNull();
    expect(s.m.get('last_seen_changelog_version')).toBe('4.4.0');
    expect(await whatsNewContent('?.?.?', s, logs)).toBeNull();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = memoryStorage();
    expect(await whatsNewContent('4.3.0', t, async () => Promise.reject(new Error('x')))).toBeNull();
    expect(t.m.size).toBe(0);
    err.mockRestore();
  });
});
