import { describe, expect, it } from 'vitest';
import {
  countLine,
  DEFAULT_FILTERS,
  deletedLine,
  filtered,
  isDarkColour,
  listQuery,
  quoteForDelete,
  relativeTime,
  threadOrder,
  timeLine,
  type Comment,
} from './browse';

describe('the report list query', () => {
  it('the defaults send every filter, the limit and no search', () => {
    expect(listQuery(DEFAULT_FILTERS, '', 'me@x.com')).toEqual({
      user: 'me@x.com', by: 'all', status: 'open', kind: 'all', severity: 'all', sort: 'newest', limit: 50,
    });
  });
  it('leaves out an unknown user and puts in the search', () => {
    const q = listQuery({ ...DEFAULT_FILTERS, by: 'you' }, 'upload stalls', null);
    expect(q).not.toHaveProperty('user');
    expect(q).toMatchObject({ by: 'you', q: 'upload stalls' });
  });
  it.each([
    ['defaults', DEFAULT_FILTERS, '', false],
    ['only the order changed', { ...DEFAULT_FILTERS, sort: 'oldest' }, '', false],
    ['a search', DEFAULT_FILTERS, 'x', true],
    ['all statuses', { ...DEFAULT_FILTERS, status: 'all' }, '', true],
    ['a kind', { ...DEFAULT_FILTERS, kind: 'bug' }, '', true],
    ['a severity', { ...DEFAULT_FILTERS, severity: 'unset' }, '', true],
    ['by others', { ...DEFAULT_FILTERS, by: 'others' }, '', true],
  ])('%s: filtered %s', (_n, f, q, want) => expect(filtered(f, q)).toBe(want));
  it('counts in the singular only for one', () => {
    expect([0, 1, 2].map(countLine)).toEqual(['0 reports', '1 report', '2 reports']);
  });
});

describe('relative times', () => {
  const now = Date.UTC(2026, 5, 15, 12, 0, 0);
  const min = 60_000;
  it.each([
    [now - 20_000, 'just now'],
    [now - 29_999, 'just now'],
    [now - 30_000, '1m ago'],
    [now - 59 * min, '59m ago'],
    [now - 60 * min, '1h ago'],
    [now - 90 * min, '2h ago'],
    [now - 1439 * min, '24h ago'],
    [now - 1440 * min, '1d ago'],
    [now - 10079 * min, '7d ago'],
    [now + 5 * min, 'just now'],
  ])('%i reads %s', (t, text) => expect(relativeTime(t, now)).toBe(text));
  it('a week or more gives the local date, and a missing time nothing', () => {
    const t = now - 10080 * min;
    expect(relativeTime(t, now)).toBe(new Date(t).toLocaleDateString());
    expect(relativeTime(null, now)).toBe('');
    expect(relativeTime(undefined, now)).toBe('');
  });
});

describe('chip darkness', () => {
  it.each([
    ['#1e1e1e', true],
    ['#fff', false],
    ['#ffffff', false],
    ['#2d2d30', true],
    ['#7f7f7f', true],
    ['#808080', false],
    ['rgb(255,255,255)', true],
    ['white', true],
  ])('%s dark: %s', (c, dark) => expect(isDarkColour(c)).toBe(dark));
});

describe('the comment thread', () => {
  const c = (id: number, parentId: number | null, extra: Partial<Comment> = {}): Comment => ({ id, parentId, authorName: `a${id}`, body: `b${id}`, ...extra });
  it('puts each reply under its top-level comment and drops replies to replies', () => {
    const order = threadOrder([c(1, null), c(2, null), c(3, 1), c(4, 2), c(5, 3), c(6, 1)]);
    expect(order.map((o) => [o.comment.id, o.reply])).toEqual([[1, false], [3, true], [6, true], [2, false], [4, true]]);
  });
  it('words deletions and edits', () => {
    expect(deletedLine(c(1, null, { deleted: true }))).toBe('Comment deleted.');
    expect(deletedLine(c(1, null, { deleted: true, deletedBy: 'developer' }))).toBe('Comment deleted by a developer.');
    const now = Date.now();
    expect(timeLine(c(1, null, { createdAt: now, editedAt: now }), now)).toBe('just now · edited');
    expect(timeLine(c(1, null, { createdAt: now, editedAt: now, editedByDeveloper: true }), now)).toBe('just now · edited by a developer');
    expect(quoteForDelete('x'.repeat(91))).toBe(`${'x'.repeat(90)}…`);
    expect(quoteForDelete('x'.repeat(90))).toBe('x'.repeat(90));
  });
});
