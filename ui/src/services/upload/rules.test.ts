import { describe, expect, it } from 'vitest';
import {
  clickSelection,
  countText,
  localParent,
  MAX_WALK_DEPTH,
  nameRefusal,
  parseSort,
  quickAccessWidth,
  remoteJoin,
  remoteParent,
  sortEntries,
  swipeAxis,
  swipeOutcome,
  todayFolderName,
  todayGroup,
  walkRemote,
  type Entry,
} from './rules';

const f = (name: string, modified = 0, size = 1): Entry => ({ name, is_dir: false, size, modified });
const d = (name: string, modified = 0): Entry => ({ name, is_dir: true, size: 0, modified });

describe('paths', () => {
  it.each([
    ['/', 'a', '/a'],
    ['/a', 'b', '/a/b'],
    ['/a/', 'b', '/a/b'],
  ])('join %s + %s', (dir, name, out) => expect(remoteJoin(dir, name)).toBe(out));
  it.each([
    ['/a/b', '/a'],
    ['/a', '/'],
    ['/', '/'],
    ['/a/b/', '/a'],
  ])('remote parent of %s', (p, out) => expect(remoteParent(p)).toBe(out));
  it.each([
    ['/home/u/x', '/home/u'],
    ['/home', '/'],
    ['/', null],
    ['C:\\Users\\u', 'C:\\Users'],
    ['C:\\Users', 'C:\\'],
    ['C:\\', null],
  ])('local parent of %s', (p, out) => expect(localParent(p)).toBe(out));
});

describe('sorting', () => {
  const entries = [f('img10.jpg', 5), f('img2.jpg', 9), f('Ábc.jpg', 5), d('b'), d('A10'), d('a9')];
  it.each([
    [{ key: 'name', dir: 'asc' }, ['a9', 'A10', 'b', 'Ábc.jpg', 'img2.jpg', 'img10.jpg']],
    [{ key: 'name', dir: 'desc' }, ['b', 'A10', 'a9', 'img10.jpg', 'img2.jpg', 'Ábc.jpg']],
    [{ key: 'date', dir: 'asc' }, ['a9', 'A10', 'b', 'Ábc.jpg', 'img10.jpg', 'img2.jpg']],
  ] as const)('%j', (sort, names) => expect(sortEntries(entries, sort).map((e) => e.name)).toEqual(names));
  it.each([
    ['{bad', { key: 'name', dir: 'desc' }],
    ['{"key":"size","dir":"asc"}', { key: 'name', dir: 'desc' }],
    ['{"key":"date","dir":"asc"}', { key: 'date', dir: 'asc' }],
  ])('reads %s', (text, sort) => expect(parseSort(text)).toEqual(sort));
});

describe('names', () => {
  it.each(['', '.', '..', '../x', 'a/b', 'a\\b', 'a\0b'])('refuses %j', (n) => expect(nameRefusal(n)).not.toBeNull());
  it.each(['x', '..x', 'a.b', 'Kitchen 2'])('takes %j', (n) => expect(nameRefusal(n)).toBeNull());
  it('writes the day without leading zeros', () => expect(todayFolderName(new Date(2025, 2, 7))).toBe('3-7-25'));
  it.each([
    [[f('a'), f('b'), f('c'), d('x')], '3 files and 1 directory'],
    [[f('a'), d('x'), d('y')], '1 file and 2 directories'],
  ])('counts %#', (list, text) => expect(countText(list)).toBe(text));
});

describe('selection clicks', () => {
  const names = ['a', 'b', 'c', 'd', 'e'];
  it('shift without an anchor toggles the row alone', () => {
    const r = clickSelection(names, new Set(), null, 'c', true);
    expect([...r.selected]).toEqual(['c']);
    expect(r.anchor).toBe('c');
  });
  it('shift sets the range to the anchor state, either direction', () => {
    expect([...clickSelection(names, new Set(['d']), 'd', 'b', true).selected].sort()).toEqual(['b', 'c', 'd']);
    expect([...clickSelection(names, new Set(['a', 'b', 'c']), 'e', 'b', true).selected]).toEqual(['a']);
  });
});

describe('quick access and the day folder', () => {
  it.each([
    [600, 44, true],
    [800, 70, true],
    [1280, 130, false],
  ])('width at %d', (w, width, narrow) => expect(quickAccessWidth(w)).toEqual({ width, narrow }));
  it('puts today first only in a managed folder', () => {
    const today = new Date(2025, 2, 7);
    const list = [d('3-6-25'), d('3-7-25'), f('x.jpg')];
    expect(todayGroup(list, 'C:\\Shoots\\', ['C:/Shoots'], today)?.today.map((e) => e.name)).toEqual(['3-7-25']);
    expect(todayGroup(list, '/elsewhere', ['C:/Shoots'], today)).toBeNull();
  });
});

describe('the remote size walk', () => {
  it('sums a tree and counts a failing folder as empty', async () => {
    const tree: Record<string, Entry[]> = { '/s': [d('a'), f('x', 0, 5)], '/s/a': [f('y', 0, 7), d('bad')] };
    const failed: string[] = [];
    const files = await walkRemote(
      '/s',
      async (p) => {
        if (!tree[p]) throw 'no such folder';
        return tree[p];
      },
      (p) => failed.push(p),
    );
    expect(files).toEqual([
      { name: 'y', size: 7 },
      { name: 'x', size: 5 },
    ]);
    expect(failed).toEqual(['/s/a/bad']);
  });

  it('a link loop with two links back up ends after a few listings', async () => {
    // every folder lists itself twice: a path walk alone would grow as 2^depth
    let calls = 0;
    const files = await walkRemote(
      '/loop',
      async () => {
        calls++;
        return [d('up'), d('again'), f('photo.jpg', 1, 3)];
      },
      () => {},
    );
    expect(files).toEqual([{ name: 'photo.jpg', size: 3 }]);
    expect(calls).toBeLessThan(5);
  });

  it('stops at the depth bound on a chain of distinct folders', async () => {
    let calls = 0;
    await walkRemote(
      '/',
      async (p) => {
        calls++;
        return [d(`n${p.length}`)];
      },
      () => {},
    );
    expect(calls).toBe(MAX_WALK_DEPTH + 1);
  });
});

describe('previewer swipes', () => {
  it.each([
    // moves so far, outcome at release
    [[[5, 6], [-60, 10]], 'next'],
    [[[9, 2], [51, 30]], 'previous'],
    [[[7, 7], [-60, 0]], 'next'],
    // the first 8 px fix the axis: a sideways start that then drops stays sideways
    [[[10, 0], [20, 200]], null],
    [[[0, 12], [-90, 81]], 'close'],
    [[[0, 12], [0, 80]], null],
    [[[0, -20], [0, -120]], null],
    [[[3, 3]], null],
  ] as [[number, number][], string | null][])('%j gives %s', (moves, outcome) => {
    let axis: ReturnType<typeof swipeAxis> = null;
    for (const [dx, dy] of moves) axis = swipeAxis(axis, dx, dy);
    const [dx, dy] = moves.at(-1)!;
    expect(swipeOutcome(axis, dx, dy)).toBe(outcome);
  });
});
