// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import type { RefreshOutcome } from '../google/session';
import { CalendarCycle, FETCH_LIMIT_MS, keepUnchanged, type CycleDeps } from './cycle';

const event = (id: string, date = '2026-01-13') => ({ id, summary: id, date, time: '09:00', endTime: '10:00', location: '', tags: [], description: '', recurrence: null, recurringEventId: null, startTimestamp: 0 });

type Pending = { start: string; end: string; resolve(v: unknown): void; reject(e: unknown): void };

function setup(over: Partial<CycleDeps> = {}) {
  const pending: Pending[] = [];
  const native = new FakeNative({
    check_token_exists: () => true,
    fetch_calendar_json: (a) =>
      new Promise((resolve, reject) => pending.push({ start: String(a.start), end: String(a.end), resolve, reject })),
    logout_google: () => null,
  });
  let week = new Date(2026, 0, 14);
  const refresh = vi.fn<() => Promise<RefreshOutcome>>(async () => 'refreshed');
  const endRevokedSession = vi.fn(async () => {});
  const cycle = new CalendarCycle({
    isMobile: () => false,
    overrideSet: () => false,
    online: () => true,
    view: () => 'Week',
    weekStart: () => week,
    refresh,
    endRevokedSession,
    ...over,
  });
  return { native, pending, cycle, refresh, endRevokedSession, setWeek: (d: Date) => (week = d) };
}

const flush = () => vi.advanceTimersByTimeAsync(60);

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the calendar loading cycle', () => {
  it('fetches the Sunday-to-Saturday week and caches what it shows', async () => {
    const t = setup();
    const load = t.cycle.load(false);
    await flush();
    expect(t.cycle.state.loading).toBe(true);
    expect(t.pending.map((p) => [p.start, p.end])).toEqual([['2026-01-11', '2026-01-17']]);
    t.pending[0].resolve(JSON.stringify([event('a')]));
    await load;
    expect(t.cycle.state).toMatchObject({ loading: false, tokenExists: true, events: [event('a')] });
    expect(JSON.parse(localStorage.getItem('cached_cal_events')!)).toEqual([event('a')]);
  });

  it('drops a reply that a newer fetch overtook', async () => {
    const t = setup();
    const first = t.cycle.load(true);
    await flush();
    t.setWeek(new Date(2026, 0, 21));
    const second = t.cycle.load(true);
    await flush();
    t.pending[1].resolve(JSON.stringify([event('new', '2026-01-20')]));
    await second;
    t.pending[0].resolve(JSON.stringify([event('old')]));
    await first;
    expect(t.cycle.state.events.map((e) => e.id)).toEqual(['new']);
  });

  it('does nothing without a token file', async () => {
    const t = setup();
    t.native.on('check_token_exists', () => false);
    await t.cycle.load(false);
    expect(t.pending).toHaveLength(0);
    expect(t.cycle.state.tokenExists).toBe(false);
  });

  it('a fetch over 8 s sets the slow flag once and diagnoses the time-out once', async () => {
    const t = setup();
    t.refresh.mockResolvedValue('transient');
    const load = t.cycle.load(true);
    await vi.advanceTimersByTimeAsync(FETCH_LIMIT_MS + 1);
    await load;
    expect(t.cycle.state.slowNetwork).toBe(true);
    const again = t.cycle.load(true);
    await vi.advanceTimersByTimeAsync(FETCH_LIMIT_MS + 1);
    await again;
    expect(t.refresh).toHaveBeenCalledTimes(1);
    expect(t.cycle.state.events).toEqual([]);
    // A success clears the flag and lets the next time-out be diagnosed again.
    const ok = t.cycle.load(true);
    await flush();
    t.pending[2].resolve('[]');
    await ok;
    expect(t.cycle.state.slowNetwork).toBe(false);
  });

  it('a time-out whose refresh finds the session dead tears it down', async () => {
    const t = setup();
    t.refresh.mockResolvedValue('revoked');
    const load = t.cycle.load(true);
    await vi.advanceTimersByTimeAsync(FETCH_LIMIT_MS + 1);
    await load;
    await flush();
    expect(t.endRevokedSession).toHaveBeenCalledOnce();
    expect(t.cycle.state).toMatchObject({ slowNetwork: false, sessionExpired: true, tokenExists: false });
  });

  it('an auth error refreshes once and retries once; a second auth error is not retried', async () => {
    const t = setup();
    const load = t.cycle.load(true);
    await flush();
    t.pending[0].reject('Google API Error: 401 Unauthorized');
    await flush();
    expect(t.refresh).toHaveBeenCalledTimes(1);
    expect(t.pending).toHaveLength(2);
    t.pending[1].reject('Google API Error: 401 Unauthorized');
    await load;
    expect(t.refresh).toHaveBeenCalledTimes(1);
    expect(t.pending).toHaveLength(2);
    expect(t.cycle.state.tokenExists).toBe(true);
  });

  it.each<[RefreshOutcome, boolean]>([
    ['revoked', true],
    ['transient', false],
  ])('an auth error whose refresh answers %s ends the session: %s', async (outcome, ends) => {
    const t = setup();
    t.refresh.mockResolvedValue(outcome);
    localStorage.setItem('cached_cal_events', JSON.stringify([event('kept')]));
    const cycle = new CalendarCycle({ ...(t.cycle as unknown as { deps: CycleDeps }).deps });
    const load = cycle.load(true);
    await flush();
    t.pending[0].reject('GOOGLE_AUTH_REVOKED');
    await load;
    expect(t.endRevokedSession).toHaveBeenCalledTimes(ends ? 1 : 0);
    expect(cycle.state.sessionExpired).toBe(ends);
    expect(cycle.state.tokenExists).toBe(!ends);
    expect(cycle.state.events.map((e) => e.id)).toEqual(['kept']);
  });

  it.each([
    'Google API Error: 500 backend',
    // The back end's retries outlasted: a rate limit is no stale sign-in, so no refresh.
    'Google API Error: Bad Request: {"error":{"code":403,"message":"Rate Limit Exceeded","errors":[{"domain":"usageLimits","reason":"rateLimitExceeded"}],"status":"PERMISSION_DENIED"}}',
    'Google API Error: Bad Request: {"error":{"code":429,"message":"Too Many Requests","status":"RESOURCE_EXHAUSTED"}}',
  ])('any other error leaves the events as they were: %s', async (answer) => {
    localStorage.setItem('cached_cal_events', JSON.stringify([event('cached')]));
    const t = setup();
    const load = t.cycle.load(false);
    await flush();
    t.pending[0].reject(answer);
    await load;
    expect(t.refresh).not.toHaveBeenCalled();
    expect(t.cycle.state.events.map((e) => e.id)).toEqual(['cached']);
    expect(t.cycle.state.loading).toBe(false);
  });

  it('does not load on a phone that is offline', async () => {
    const t = setup({ isMobile: () => true, online: () => false });
    await t.cycle.load(false);
    expect(t.native.callsOf('check_token_exists')).toHaveLength(0);
  });
});

describe('connection retry', () => {
  it.each<[string, unknown, 'idle' | 'failed']>([
    ['a success', '[]', 'idle'],
    ['an auth error (Google was reached)', 'Google API Error: 403 Forbidden', 'idle'],
    ['a rate limit (Google was reached)', 'Google API Error: Bad Request: {"error":{"code":403,"errors":[{"reason":"rateLimitExceeded"}]}}', 'idle'],
    ['a network failure', 'Could not resolve host', 'failed'],
  ])('%s ends in %s', async (_, answer, state) => {
    const t = setup();
    const retry = t.cycle.retryConnection(new Date(2026, 0, 14));
    await flush();
    expect([t.pending[0].start, t.pending[0].end]).toEqual(['2026-01-14', '2026-01-14']);
    if (state === 'idle' && answer === '[]') t.pending[0].resolve(answer);
    else t.pending[0].reject(answer);
    await retry;
    expect(t.cycle.state.retry).toBe(state);
  });

  it('a retry that times out fails; with the override set it fails without a fetch', async () => {
    const t = setup();
    const retry = t.cycle.retryConnection();
    await vi.advanceTimersByTimeAsync(FETCH_LIMIT_MS + 1);
    await retry;
    expect(t.cycle.state.retry).toBe('failed');

    const o = setup({ overrideSet: () => true });
    const r2 = o.cycle.retryConnection();
    expect(o.cycle.state.retry).toBe('checking');
    await vi.advanceTimersByTimeAsync(600);
    await r2;
    expect(o.cycle.state.retry).toBe('failed');
    expect(o.pending).toHaveLength(0);
  });
});

describe('a refresh costs what it changed', () => {
  const month = (changed: string) =>
    Array.from({ length: 30 }, (_, i) => ({ ...event(`e${i}`, `2026-01-${String(i + 1).padStart(2, '0')}`), description: i === 7 ? changed : `booking ${i}` }));

  it('parses only the changed event, stores the answer as it came, and leaves an unchanged answer alone', async () => {
    const t = setup();
    const load = async (text: string) => {
      const l = t.cycle.load(true);
      await flush();
      t.pending[t.pending.length - 1].resolve(text);
      await l;
    };
    await load(JSON.stringify(month('first')));
    const before = t.cycle.state.events;
    const changed = JSON.stringify(month('second'));
    const parse = vi.spyOn(JSON, 'parse');
    const stringify = vi.spyOn(JSON, 'stringify');
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    const drawn = vi.fn();
    t.cycle.subscribe(drawn);

    await load(changed);
    // The shell's reply is read once; of the events only the changed one.
    const eventsParsed = parse.mock.calls.map(([text]) => String(text)).filter((text) => text.startsWith('{"id":'));
    expect(eventsParsed).toHaveLength(1);
    expect(JSON.parse(eventsParsed[0]).id).toBe('e7');
    expect(stringify.mock.calls.some(([v]) => Array.isArray(v))).toBe(false);
    expect(setItem.mock.calls).toEqual([['cached_cal_events', changed]]);
    const after = t.cycle.state.events;
    expect(after.filter((e, i) => e !== before[i]).map((e) => e.id)).toEqual(['e7']);
    expect(after[7].description).toBe('second');
    expect(drawn).toHaveBeenCalledTimes(1);

    parse.mockClear();
    setItem.mockClear();
    drawn.mockClear();
    await load(changed);
    expect(parse.mock.calls.filter(([text]) => String(text).startsWith('{"id":'))).toHaveLength(0);
    expect(setItem).not.toHaveBeenCalled();
    expect(drawn).not.toHaveBeenCalled();
    expect(t.cycle.state.events).toBe(after);
  });

  it('starts from the stored answer, so the first refresh after a restart parses only what changed', async () => {
    localStorage.setItem('cached_cal_events', JSON.stringify(month('first')));
    const t = setup();
    const cached = t.cycle.state.events;
    const parse = vi.spyOn(JSON, 'parse');
    const l = t.cycle.load(true);
    await flush();
    t.pending[0].resolve(JSON.stringify(month('second')));
    await l;
    expect(parse.mock.calls.filter(([text]) => String(text).startsWith('{"id":'))).toHaveLength(1);
    expect(t.cycle.state.events.filter((e, i) => e === cached[i])).toHaveLength(29);
  });
});

describe('a refreshed list keeps the events that did not change', () => {
  const ev = (id: string, description = '', tags: string[] = []) =>
    ({ id, summary: id, date: '2026-03-07', time: '9:00am', endTime: '', location: '', tags, description, recurrence: null, recurringEventId: null, startTimestamp: 0 });
  it('keeps equal events by id and takes changed, new and reordered ones as they come', () => {
    const old = [ev('a', 'x', ['Video']), ev('b', 'y'), ev('c')];
    const next = [ev('c'), ev('a', 'x', ['Video']), ev('b', 'y changed'), ev('d')];
    const out = keepUnchanged(old, next);
    expect(out).toEqual(next);
    expect(out[0]).toBe(old[2]);
    expect(out[1]).toBe(old[0]); // equal tag lists count as the same
    expect(out[2]).toBe(next[2]);
    expect(out[3]).toBe(next[3]);
    expect(keepUnchanged(old, [ev('a', 'x', ['Video', 'Zillow'])])[0]).not.toBe(old[0]);
  });
});
