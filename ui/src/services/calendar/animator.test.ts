import { describe, expect, it } from 'vitest';
import {
  OLD_STORE_KEY,
  STORE_KEY,
  adoptSchedule,
  diffSchedule,
  fullyVisible,
  loadStore,
  placeholderState,
  storeAfterEnter,
  storeAfterExit,
  type SeenStore,
  type Snapshot,
} from './animator';

const snap = (id: string, date: string, time: string, over: Partial<Snapshot> = {}): Snapshot => ({
  id,
  date,
  time,
  endTime: '',
  summary: `Shoot ${id}`,
  location: '',
  tags: [],
  notesState: 'none',
  ...over,
});

const D1 = '2026-05-04';
const D2 = '2026-05-05';
const D3 = '2026-05-06';

const ids = (d: ReturnType<typeof diffSchedule>) => ({
  enter: [...d.pendingEnterIds].sort(),
  exit: [...d.exitPhantoms.keys()].sort(),
  adopt: [...d.daysToAdopt].sort(),
});

describe('diff', () => {
  it('never-seen days are adopted; an empty list counts as seen', () => {
    const store: SeenStore = { [D2]: [] };
    const d = diffSchedule(store, [snap('a', D1, '9:00am'), snap('b', D2, '9:00am')], [D1, D2]);
    expect(ids(d)).toEqual({ enter: ['b'], exit: [], adopt: [D1] });
  });

  it('a move within a day is an enter and a phantom of the old time; a title change is neither', () => {
    const store: SeenStore = { [D1]: [snap('a', D1, '9:00am'), snap('b', D1, '11:00am')] };
    const now = [snap('a', D1, '2:00pm'), snap('b', D1, '11:00am', { summary: 'Renamed' })];
    const d = diffSchedule(store, now, [D1]);
    expect(ids(d)).toEqual({ enter: ['a'], exit: ['a'], adopt: [] });
    expect(d.exitPhantoms.get('a')?.time).toBe('9:00am');
  });

  it('a move to another displayed day enters there and leaves the old one; a cancel leaves', () => {
    const store: SeenStore = { [D1]: [snap('a', D1, '9:00am'), snap('c', D1, '1:00pm')], [D2]: [] };
    const d = diffSchedule(store, [snap('a', D2, '9:00am')], [D1, D2]);
    expect(ids(d)).toEqual({ enter: ['a'], exit: ['a', 'c'], adopt: [] });
  });

  it('prefers the snapshot at the same date and time when an id was seen on several days', () => {
    const store: SeenStore = { [D1]: [snap('a', D1, '9:00am')], [D2]: [snap('a', D2, '9:00am')] };
    const d = diffSchedule(store, [snap('a', D2, '9:00am')], [D2]);
    expect(ids(d).enter).toEqual([]);
  });

  it('more than 6 changes on a day adopt that day only; 6 still animate', () => {
    const six = Array.from({ length: 6 }, (_, i) => snap(`n${i}`, D1, `${i + 1}:00pm`));
    const seven = Array.from({ length: 7 }, (_, i) => snap(`m${i}`, D2, `${i + 1}:00pm`));
    const d = diffSchedule({ [D1]: [], [D2]: [], [D3]: [] }, [...six, ...seven, snap('x', D3, '9:00am')], [D1, D2, D3]);
    expect(ids(d).adopt).toEqual([D2]);
    expect(d.pendingEnterIds.size).toBe(7);
    // enters and leaves together count
    const leaving = { [D1]: Array.from({ length: 4 }, (_, i) => snap(`o${i}`, D1, `${i + 1}:00am`)) };
    const d2 = diffSchedule(leaving, six.slice(0, 3), [D1]);
    expect(ids(d2).adopt).toEqual([D1]);
  });

  it('more than 16 changes in all adopt every displayed day; 16 still animate', () => {
    const days = ['2026-05-01', '2026-05-02', '2026-05-03', '2026-05-04', '2026-05-05', '2026-05-06'];
    const store = Object.fromEntries(days.map((d) => [d, [] as Snapshot[]]));
    const make = (n: number) => Array.from({ length: n }, (_, i) => snap(`e${i}`, days[i % 6], `${1 + Math.floor(i / 6)}:00pm`));
    const sixteen = diffSchedule(store, make(16), days);
    expect(sixteen.pendingEnterIds.size).toBe(16);
    expect(sixteen.daysToAdopt.size).toBe(0);
    const seventeen = diffSchedule(store, make(17), days);
    expect(ids(seventeen)).toEqual({ enter: [], exit: [], adopt: days });
  });
});

describe('adopt', () => {
  it('takes adopted days whole, sorted by time, and refreshes unchanged cards elsewhere', () => {
    const store: SeenStore = { [D2]: [snap('b', D2, '9:00am'), snap('c', D2, '1:00pm')] };
    const now = [snap('a2', D1, '3:00pm'), snap('a1', D1, '10:00am'), snap('b', D2, '9:00am', { notesState: 'missing', tags: ['Video'] }), snap('c', D2, '4:00pm')];
    const diff = diffSchedule(store, now, [D1, D2]);
    const next = adoptSchedule(store, now, [D1, D2], diff)!;
    expect(next[D1].map((s) => s.id)).toEqual(['a1', 'a2']);
    // b refreshed in place; c moved, so its old snapshot stays until its exit completes
    expect(next[D2]).toEqual([now[2], store[D2][1]]);
    expect(adoptSchedule(next, now, [D1, D2], diffSchedule(next, now, [D1, D2]))).toBeNull();
  });

  it('after the animations the store holds the new places only', () => {
    const store: SeenStore = { [D1]: [snap('a', D1, '9:00am')] };
    const moved = snap('a', D1, '2:00pm');
    const phantom = store[D1][0];
    const entered = storeAfterEnter(store, moved, phantom);
    expect(entered[D1].map((s) => s.time)).toEqual(['9:00am', '2:00pm']);
    expect(storeAfterExit(entered, phantom)[D1]).toEqual([moved]);
    // without a phantom every other copy goes
    expect(storeAfterEnter({ [D1]: [phantom], [D2]: [] }, snap('a', D2, '9:00am'), undefined)).toEqual({ [D1]: [], [D2]: [snap('a', D2, '9:00am')] });
  });
});

describe('store', () => {
  const memory = (value: string | null) => {
    const m = new Map<string, string>(value === null ? [] : [[STORE_KEY, value]]);
    m.set(OLD_STORE_KEY, 'x');
    return { getItem: (k: string) => m.get(k) ?? null, removeItem: (k: string) => void m.delete(k), m };
  };

  it('drops days older than 45 days, broken snapshots and the old key', () => {
    const today = new Date(2026, 4, 20);
    const s = memory(
      JSON.stringify({
        '2026-04-04': [snap('old', '2026-04-04', '9:00am')],
        '2026-04-05': [snap('kept', '2026-04-05', '9:00am'), { id: 1 }, { id: 'x', date: 'd', time: 't', summary: 's' }],
        '2026-05-20': 'nope',
      }),
    );
    const store = loadStore(s, today);
    expect(Object.keys(store)).toEqual(['2026-04-05']);
    expect(store['2026-04-05'].map((x) => x.id)).toEqual(['kept']);
    expect(s.m.has(OLD_STORE_KEY)).toBe(false);
  });

  it.each(['[]', '"text"', '{broken', null])('%s gives an empty store', (v) => expect(loadStore(memory(v))).toEqual({}));
});

describe('placeholder', () => {
  const none = { plain: 0, entering: 0, pending: 0, phantoms: 0 };
  it.each([
    ['not enabled, empty', false, none, undefined, 'shown'],
    ['not enabled, cards', false, { ...none, plain: 1 }, undefined, 'hidden'],
    ['cards', true, { ...none, plain: 1 }, undefined, 'hidden'],
    ['first card entering an empty day', true, { ...none, entering: 1 }, { visible: false, entering: false, holding: false }, 'leaving'],
    ['entering after a card was visible', true, { ...none, entering: 1 }, { visible: true, entering: false, holding: false }, 'hidden'],
    ['pending on an empty day', true, { ...none, pending: 1 }, { visible: false, entering: false, holding: false }, 'shown'],
    ['pending after the last card left', true, { ...none, pending: 1 }, { visible: true, entering: false, holding: false }, 'hidden'],
    ['last card gone', true, none, { visible: true, entering: false, holding: false }, 'entering'],
    ['still coming in', true, none, { visible: false, entering: true, holding: false }, 'entering'],
    ['empty all along', true, none, { visible: false, entering: false, holding: false }, 'shown'],
  ] as const)('%s: %s', (_, enabled, counts, before, state) => {
    expect(placeholderState(enabled, counts, before).state).toBe(state);
  });
});

describe('fully visible', () => {
  const area = { top: 100, bottom: 500, scrollTop: 200, scrollHeight: 2000, clientHeight: 400 };
  it.each([
    ['inside the margins', { top: 120, bottom: 480 }, area, true],
    ['within 12 px of the bottom', { top: 300, bottom: 495 }, area, false],
    ['within 12 px of the bottom, scrolled to the very bottom', { top: 300, bottom: 500 }, { ...area, scrollTop: 1600 }, true],
    ['within 12 px of the top, scrolled near the top', { top: 101, bottom: 200 }, { ...area, scrollTop: 30 }, true],
    ['cut off', { top: 450, bottom: 560 }, { ...area, scrollTop: 1600 }, false],
  ])('%s', (_, el, a, want) => expect(fullyVisible(el, a)).toBe(want));
});
