import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DirectoryStats } from '../native/storage';
import { CLEANUP_EVERY_MS, CleanupSchedule, type CleanupInputs } from './cleanup';
import { StorageCards } from './cards';
import {
  ageLabel,
  ageSeconds,
  cleanupPlan,
  driveWarning,
  failureList,
  formatSize,
  formatSweepSize,
  noticeDue,
  noticeParagraph,
  normaliseAge,
  overlap,
  shortLabel,
  statsLine,
} from './rules';

const stats = (over: Partial<DirectoryStats> = {}): DirectoryStats => ({
  path: '/x',
  exists: true,
  sizeBytes: 0,
  fileCount: 0,
  diskTotalBytes: 0,
  diskFreeBytes: 0,
  volumeId: '',
  ...over,
});

describe('ages and sizes', () => {
  it.each([
    ['2w', 1_209_600, 'After 2 weeks', '2 weeks', '2w'],
    ['never', 0, 'Never', 'Never', 'never'],
    ['10d', 0, 'Never', 'Never', '1w'],
  ])('%s', (code, seconds, label, short, normal) => {
    expect([ageSeconds(code), ageLabel(code), shortLabel(code), normaliseAge(code)]).toEqual([seconds, label, short, normal]);
  });
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [NaN, '0 B'],
    [999, '999 B'],
    [1000, '1.00 KB'],
    [12_345, '12.3 KB'],
    [123_456_789, '123 MB'],
    [1e18, '1000 PB'],
  ])('card size of %d', (bytes, text) => expect(formatSize(bytes)).toBe(text));
  it.each([
    [0, '0 B'],
    [1500, '1.5 KB'],
    [250_000_000, '250 MB'],
  ])('sweep size of %d', (bytes, text) => expect(formatSweepSize(bytes)).toBe(text));
});

describe('which folders the cleanup takes', () => {
  const folders = { output: '/d/Shoots', media: '/d/Media', trash: '/d/Trash' };
  const plan = (f: typeof folders, ages: { output: string; media: string; trash: string }) => {
    const p = cleanupPlan(f, ages);
    return { swept: p.candidates.map((c) => c.kind), refused: p.refused.map((r) => r.kind), trash: p.trashSeconds };
  };
  it.each([
    ['Media only, then the Trash', folders, { output: 'never', media: '2w', trash: '1m' }, { swept: ['media'], refused: [], trash: 2_592_000 }],
    ['nothing at all', folders, { output: 'never', media: 'never', trash: 'never' }, { swept: [], refused: [], trash: 0 }],
    ['Output set to the Trash', { ...folders, output: '/d/Trash' }, { output: '1w', media: '1w', trash: '1w' }, { swept: ['media'], refused: [], trash: 604_800 }],
    ['an unknown age as a week', folders, { output: '10d', media: '10d', trash: '10d' }, { swept: ['output', 'media'], refused: [], trash: 604_800 }],
    ['Media inside Output', { ...folders, media: '/d/Shoots/Media' }, { output: '1w', media: '1w', trash: '1w' }, { swept: [], refused: ['output', 'media'], trash: 604_800 }],
    ['Output inside the Trash, spelt differently', { ...folders, output: '/d//Trash/./old/' }, { output: '1w', media: '1w', trash: '1w' }, { swept: ['media'], refused: ['output'], trash: 604_800 }],
    ['a sibling whose name starts the same', { ...folders, media: '/d/Shoots2' }, { output: '1w', media: '1w', trash: '1w' }, { swept: ['output', 'media'], refused: [], trash: 604_800 }],
  ] as const)('%s', (_, f, ages, expected) => expect(plan(f, ages)).toEqual(expected));

  it.each([
    ['C:\\Shoots', 'c:/Shoots/', 'is'],
    ['/a', '/a/b', 'contains'],
    ['/a/b/../b/c', '/a/b', 'inside'],
    ['/ab', '/a', null],
  ] as const)('%s against %s', (a, b, o) => expect(overlap(a, b)).toBe(o));
});

describe('card texts', () => {
  it('lists five failures and how many more', () => {
    expect(failureList(['1', '2', '3', '4', '5', '6', '7'])).toEqual(['1', '2', '3', '4', '5', '…and 2 more']);
    expect(failureList(['1'])).toEqual(['1']);
  });
  it.each([
    [{ trash: 'D', output: 'C', media: 'D' }, 'from the Output Destination.', 'that folder'],
    [{ trash: 'D', output: 'C', media: 'E' }, 'from the Output Destination and the Media Source.', 'those folders'],
  ])('warns about the other drive %#', (ids, names, those) => {
    const text = driveWarning({
      trash: stats({ volumeId: ids.trash }),
      output: stats({ volumeId: ids.output }),
      media: stats({ volumeId: ids.media }),
    });
    expect(text).toContain(names);
    expect(text).toContain(`clearing ${those}`);
  });
  it('no warning on one drive or without the Trash volume', () => {
    expect(driveWarning({ trash: stats({ volumeId: 'D' }), output: stats({ volumeId: 'D' }) })).toBeNull();
    expect(driveWarning({ trash: stats(), output: stats({ volumeId: 'C' }) })).toBeNull();
  });
  it('draws a small folder at least 0.8 % wide', () => {
    const line = statsLine(stats({ sizeBytes: 1, fileCount: 1, diskTotalBytes: 1000, diskFreeBytes: 500 }), true, 'en-US');
    expect(line).toMatchObject({ kind: 'bar', share: 0.8, files: 'in 1 file', free: '· 500 B free of 1.00 KB', refreshing: true });
    expect(statsLine(null, true)).toEqual({ kind: 'text', text: 'Measuring folder…' });
    expect(statsLine(stats({ exists: false }), false)).toMatchObject({ text: 'This folder no longer exists on disk.', warn: true });
  });
});

describe('the cleanup notice', () => {
  const text = (ages: { output: string; media: string; trash: string }) => noticeParagraph(ages).map((r) => r.text).join('');
  it.each([
    [{ output: 'never', media: 'never', trash: '1w' }, 'It is currently set to Never for both folders, so nothing is being moved.'],
    [{ output: '1w', media: '1w', trash: '1m' }, 'that goes untouched for 1 week is moved to a Trash folder — not deleted. They stay there for 1 month,'],
    [{ output: 'never', media: '2w', trash: 'never' }, 'from the Output Destination after never, and from the Media Source after 2 weeks. Nothing in the Trash is ever deleted'],
  ])('%j', (ages, part) => expect(text(ages)).toContain(part));
  it.each([
    [false, 0, true],
    [true, 0, false],
    [false, 2000, false],
    [false, 1000, true],
  ])('seen %s, snoozed to %d at 1000: due %s', (seen, until, due) => expect(noticeDue(seen, until, 1000)).toBe(due));
});

describe('the cleanup schedule', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const inputs = (over: Partial<CleanupInputs> = {}): CleanupInputs => ({
    isMobile: false,
    loaded: true,
    armedAt: 1_700_000_000,
    folders: { output: '/d/Shoots', media: '/d/Media', trash: '/d/Trash' },
    ages: { output: 'never', media: '2w', trash: '1m' },
    ...over,
  });
  function setup() {
    const calls: string[] = [];
    const quiet = { log: () => {}, warn: () => {}, error: () => {} };
    const s = new CleanupSchedule({
      osType: async () => 'linux',
      sweep: async (p, _t, age, armed) => {
        calls.push(`sweep ${p} ${age} ${armed}`);
        return { moved: [], movedCount: 0, movedBytes: 0, failed: [], kept: [] };
      },
      purge: async (t, age) => {
        calls.push(`purge ${t} ${age}`);
        return { removed: 0, failed: [] };
      },
      console: quiet,
    });
    return { s, calls };
  }

  it('runs at once, then every 6 hours, and a changed age restarts it with a run at once', async () => {
    const { s, calls } = setup();
    s.update(inputs());
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(['sweep /d/Media 1209600 1700000000', 'purge /d/Trash 2592000']);
    await vi.advanceTimersByTimeAsync(CLEANUP_EVERY_MS);
    expect(calls).toHaveLength(4);
    s.update(inputs({ ages: { output: 'never', media: '2w', trash: '1w' } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.slice(4)).toEqual(['sweep /d/Media 1209600 1700000000', 'purge /d/Trash 604800']);
    s.update(inputs({ ages: { output: 'never', media: '2w', trash: '1w' } }));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(6);
    s.stop();
  });

  it.each([
    ['nothing to do', { ages: { output: 'never', media: 'never', trash: 'never' } }],
    ['not armed', { armedAt: 0 }],
    ['no Trash', { folders: { output: '/a', media: '/b', trash: '' } }],
    ['a phone', { isMobile: true }],
    ['settings not loaded', { loaded: false }],
  ])('schedules nothing: %s', async (_, over) => {
    const { s, calls } = setup();
    s.update(inputs(over as Partial<CleanupInputs>));
    await vi.advanceTimersByTimeAsync(CLEANUP_EVERY_MS);
    expect(s.scheduled).toBe(false);
    expect(calls).toEqual([]);
  });
});

describe('storage cards', () => {
  it('drops a late answer, and keeps a partly failed empty open with its list', async () => {
    let resolveFirst: (s: DirectoryStats) => void = () => {};
    let n = 0;
    const cards = new StorageCards({
      stats: (p) =>
        p === '/old' ? new Promise((r) => (resolveFirst = r)) : Promise.resolve(stats({ path: p, fileCount: ++n, exists: true })),
      emptyToTrash: async () => ({ moved: ['a'], movedCount: 1, movedBytes: 1, failed: ['1', '2', '3', '4', '5', '6', '7'], kept: [] }),
      emptyTrash: async () => ({ removed: 0, failed: [] }),
    });
    cards.show({ output: '/old', media: '/m', trash: '/t' });
    cards.show({ output: '/new', media: '/m', trash: '/t' });
    await Promise.resolve();
    resolveFirst(stats({ path: '/old', fileCount: 99 }));
    await new Promise((r) => setTimeout(r, 0));
    expect(cards.state.stats.output?.path).toBe('/new');
    cards.requestEmpty('output');
    await cards.confirmEmpty();
    expect(cards.state.pending).not.toBeNull();
    expect(cards.state.error?.split('\n')).toEqual([
      'Moved 1 item(s) to the Trash, but 7 could not be moved:',
      '1',
      '2',
      '3',
      '4',
      '5',
      '…and 2 more',
    ]);
  });

  it.each([
    { kind: 'trash' as const, emptied: [['/d/Trash']] },
    { kind: 'output' as const, emptied: [['/d/Shoots', '/d/Trash']] },
  ])('empties the folders the $kind dialog was opened on, once, whatever changed meanwhile', async ({ kind, emptied }) => {
    const calls: string[][] = [];
    let done!: () => void;
    const hold = () => new Promise<void>((r) => (done = r));
    const cards = new StorageCards({
      stats: async (p) => stats({ path: p, fileCount: 3 }),
      emptyToTrash: async (p, t) => {
        calls.push([p, t]);
        await hold();
        return { moved: [], movedCount: 0, movedBytes: 0, failed: [], kept: [] };
      },
      emptyTrash: async (t) => {
        calls.push([t]);
        await hold();
        return { removed: 0, failed: [] };
      },
    });
    cards.show({ output: '/d/Shoots', media: '/d/Media', trash: '/d/Trash' });
    cards.requestEmpty(kind);
    expect(cards.state.pending?.path).toBe(kind === 'trash' ? '/d/Trash' : '/d/Shoots');
    // the Trash setting moves while the dialog is open
    cards.show({ output: '/d/Shoots', media: '/d/Media', trash: '/d/Keep' });
    const first = cards.confirmEmpty();
    const second = cards.confirmEmpty();
    await Promise.resolve();
    done();
    await Promise.all([first, second]);
    expect(calls).toEqual(emptied);
    expect(cards.state.pending).toBeNull();
  });

  it('refuses to empty a folder that holds another managed one', () => {
    const cards = new StorageCards({
      stats: async (p) => stats({ path: p }),
      emptyToTrash: async () => {
        throw new Error('must not run');
      },
      emptyTrash: async () => ({ removed: 0, failed: [] }),
    });
    cards.show({ output: '/d/Shoots', media: '/d/Shoots/Media', trash: '/d/Trash' });
    cards.requestEmpty('output');
    expect(cards.state.pending).toBeNull();
    expect(cards.state.error).toBe('The Output Destination contains the Media Source, so it is not cleared.');
    cards.show({ output: '/d/Shoots', media: '/d/Media', trash: '' });
    cards.requestEmpty('media');
    expect(cards.state.error).toBe('No Trash folder is set, so there is nowhere to move these to.');
  });
});
