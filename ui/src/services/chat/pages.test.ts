import { afterAll, describe, expect, it, vi } from 'vitest';
import { dayLabel, followsCompactly, mergeLatestPage, ordinal, snippet } from './pages';
import type { SyncMessage } from './model';

// A zone with clock changes; set before any table below computes its times.
vi.stubEnv('TZ', 'Europe/Berlin');
afterAll(() => {
  vi.unstubAllEnvs();
});

const msg = (id: number, createdAt = id, senderEmail = 'a@x'): SyncMessage => ({
  id,
  senderEmail,
  body: '',
  createdAt,
  editedAt: null,
  deletedAt: null,
});
const ids = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => msg(from + i));

describe('latest page with the cache', () => {
  it.each([
    ['no cache, short page', null, ids(1, 49), [1, 49, 49], false],
    ['no cache, full page', null, ids(1, 50), [1, 50, 50], true],
    ['cache overlaps the page', ids(1, 50), ids(40, 60), [1, 60, 60], false],
    ['cache older than the page: gap, page alone', ids(1, 50), ids(200, 249), [200, 249, 50], true],
    ['cache all newer than the page start', ids(30, 40), ids(10, 40), [10, 40, 31], false],
    ['empty page drops the cache', ids(1, 50), [], null, false],
  ])('%s', (_name, cached, page, shape, more) => {
    const r = mergeLatestPage(cached, page);
    expect(r.moreHistory).toBe(more);
    if (shape === null) expect(r.messages).toEqual([]);
    else expect([r.messages[0].id, r.messages.at(-1)!.id, r.messages.length]).toEqual(shape);
  });
});

describe('days and grouping', () => {
  const at = (y: number, mo: number, d: number, h = 12, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

  it('gives ordinals', () => {
    expect([1, 2, 3, 4, 11, 12, 13, 21, 22, 23, 31, 111].map(ordinal)).toEqual([
      '1st', '2nd', '3rd', '4th', '11th', '12th', '13th', '21st', '22nd', '23rd', '31st', '111th',
    ]);
  });

  it.each([
    ['same day, just after midnight', at(2026, 3, 10, 0, 1), at(2026, 3, 10, 23, 59), 'Today'],
    ['yesterday late', at(2026, 3, 9, 23, 59), at(2026, 3, 10, 0, 1), 'Yesterday'],
    ['across the spring clock change', at(2026, 3, 29, 12), at(2026, 3, 30, 1), 'Yesterday'],
    ['across the autumn clock change', at(2026, 10, 25, 23), at(2026, 10, 26, 1), 'Yesterday'],
    ['older', at(2026, 3, 3), at(2026, 3, 10), 'Tuesday, March 3rd'],
  ])('%s', (_name, when, now, expected) => {
    expect(new Date(at(2026, 3, 29, 12)).getTimezoneOffset()).toBe(-120);
    expect(dayLabel(when, now)).toBe(expected);
  });

  it.each([
    ['4 min 59.999 s apart', msg(1, at(2026, 5, 1, 10)), msg(2, at(2026, 5, 1, 10) + 299_999), true],
    ['5 minutes apart', msg(1, at(2026, 5, 1, 10)), msg(2, at(2026, 5, 1, 10) + 300_000), false],
    ['another sender', msg(1, at(2026, 5, 1, 10)), msg(2, at(2026, 5, 1, 10, 1), 'b@x'), false],
    ['over midnight', msg(1, at(2026, 5, 1, 23, 59)), msg(2, at(2026, 5, 2, 0, 1)), false],
    ['first message', undefined, msg(2), false],
  ])('groups %s: %s', (_name, prev, next, expected) => {
    expect(followsCompactly(prev, next)).toBe(expected);
  });
});

describe('snippets', () => {
  const long = 'a'.repeat(100) + 'Kitchen' + 'b'.repeat(100);
  it.each([
    ['short body whole', 'short kitchen', ['kitchen'], 'short kitchen'],
    ['no term: the start', long, ['zzz'], `${long.slice(0, 140)}…`],
    ['window 40 before the term', long, ['kitchen'], `…${long.slice(60, 200)}…`],
    ['term near the start', 'Kitchen' + 'c'.repeat(200), ['kitchen'], `${('Kitchen' + 'c'.repeat(200)).slice(0, 140)}…`],
    ['window reaching the end', 'd'.repeat(200) + 'deck', ['deck'], `…${('d'.repeat(200) + 'deck').slice(160)}`],
  ])('%s', (_name, body, terms, expected) => {
    expect(snippet(body, terms)).toBe(expected);
  });
});
