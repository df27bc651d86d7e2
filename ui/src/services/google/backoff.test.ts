import { describe, expect, it } from 'vitest';
import { retryAfterMs } from './backoff';

describe('Retry-After', () => {
  const now = Date.parse('2026-01-14T10:00:00Z');
  it.each<[string | null, number | null]>([
    ['3', 3000],
    [' 0 ', 0],
    ['Wed, 14 Jan 2026 10:00:05 GMT', 5000],
    ['Wed, 14 Jan 2026 09:00:00 GMT', 0],
    [null, null],
    ['', null],
    ['soon', null],
    ['-1', null],
    ['1.5', null],
  ])('%j → %j', (value, want) => expect(retryAfterMs(value, now)).toBe(want));
});
