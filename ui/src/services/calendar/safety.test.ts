import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { commands } from '../native';
import { BOOKING, withBlock } from './fixtures';
import { readSafetyMap, SAFETY_CACHE_KEY, SAFETY_DRAW_MS, safetyDot, SafetyRunner, type SafetyEvent } from './safety';

const DONE =
  '<b>PHOTOG ONLY</b><br><br>Images shot: 30<br><br>Total raw files: 90<br><br>Reviewed on site: Yes<br><br>' +
  'Completion time: 2:05 PM<br><br>FO notes: none<br><br>Processing instructions: <b>*ProcReq sky</b><br>*';

const ev = (id: string, location: string, description = BOOKING): SafetyEvent => ({ id, location, description });

function memoryStorage(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), map: m };
}

// The back end answers each address after `ms`, from a table of tiers; "!" fails.
function fakeBackEnd(tiers: Record<string, string>, ms = 100) {
  const native = new FakeNative();
  native.on('calculate_safety_tier', ({ address }) =>
    new Promise((res, rej) =>
      setTimeout(() => (tiers[address as string] === '!' ? rej('Geocode connection error: refused') : res({ tier: tiers[address as string] })), ms),
    ),
  );
  return native;
}

const addresses = (n: FakeNative) => n.callsOf('calculate_safety_tier').map((a) => a.address);

describe('the safety run', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const runner = (storage = memoryStorage(), log = vi.fn()) =>
    new SafetyRunner({ calculate: (address) => commands.calculateSafetyTier(address), storage, log });

  it('asks one address at a time in list order, pausing 350 ms, and skips what it need not ask', async () => {
    const native = fakeBackEnd({ 'A St': 'green', 'B St': 'red', 'C St': 'yellow' });
    const storage = memoryStorage({ [SAFETY_CACHE_KEY]: JSON.stringify({ known: 'yellow', old: 'unknown' }) });
    const r = runner(storage);
    const done = r.start([
      ev('a', 'A St'),
      ev('noloc', ''),
      ev('notes-done', 'D St', withBlock(DONE)),
      ev('no-block', 'E St', 'Services: Photos'),
      ev('known', 'K St'),
      ev('old', 'O St'),
      ev('b', 'B St'),
      ev('c', 'C St'),
    ]);
    await vi.advanceTimersByTimeAsync(50);
    expect(addresses(native)).toEqual(['A St']);
    expect(r.snapshot().a).toBe('loading');
    await vi.advanceTimersByTimeAsync(50); // the answer
    expect(r.snapshot().a).toBe('green');
    await vi.advanceTimersByTimeAsync(349);
    expect(addresses(native)).toEqual(['A St']);
    await vi.advanceTimersByTimeAsync(1); // the pause is over; skipped events cost no wait
    expect(addresses(native)).toEqual(['A St', 'B St']);
    await vi.advanceTimersByTimeAsync(450);
    expect(addresses(native)).toEqual(['A St', 'B St', 'C St']);
    await vi.advanceTimersByTimeAsync(450);
    await done;
    expect(readSafetyMap(storage)).toEqual({ known: 'yellow', old: 'unknown', a: 'green', b: 'red', c: 'yellow' });
  });

  it('marks a failure "error", logs it, and asks again on the next run; "loading" left by a cut-off run is asked again', async () => {
    const tiers: Record<string, string> = { 'A St': '!', 'B St': 'green' };
    const native = fakeBackEnd(tiers);
    const log = vi.fn();
    const storage = memoryStorage({ [SAFETY_CACHE_KEY]: JSON.stringify({ b: 'loading' }) });
    const r = runner(storage, log);
    const first = r.start([ev('a', 'A St'), ev('b', 'B St')]);
    await vi.advanceTimersByTimeAsync(2000);
    await first;
    expect(addresses(native)).toEqual(['A St', 'B St']);
    expect(r.snapshot()).toEqual({ a: 'error', b: 'green' });
    expect(log).toHaveBeenCalledWith('Safety API dropped request for A St:', expect.anything());

    tiers['A St'] = 'red';
    const second = r.start([ev('a', 'A St'), ev('b', 'B St')]);
    await vi.advanceTimersByTimeAsync(2000);
    await second;
    expect(addresses(native)).toEqual(['A St', 'B St', 'A St']);
    expect(readSafetyMap(storage)).toEqual({ a: 'red', b: 'green' });
  });

  it('a new run stops the old one between events and repeats its cut-off request', async () => {
    const native = fakeBackEnd({ 'A St': 'green', 'B St': 'red', 'C St': 'yellow' });
    const r = runner();
    const events = [ev('a', 'A St'), ev('b', 'B St'), ev('c', 'C St')];
    const old = r.start(events);
    await vi.advanceTimersByTimeAsync(150); // a answered, in the pause
    const fresh = r.start([ev('c', 'C St'), ...events]);
    await vi.advanceTimersByTimeAsync(5000);
    await Promise.all([old, fresh]);
    // The old run never asked for b; the new one went in its own order.
    expect(addresses(native)).toEqual(['A St', 'C St', 'B St']);
    expect(r.snapshot()).toEqual({ a: 'green', b: 'red', c: 'yellow' });

    // Cut off while its request is out: the answer is dropped and the new run asks again.
    const n2 = fakeBackEnd({ 'D St': 'green' });
    const r2 = runner();
    void r2.start([ev('d', 'D St')]);
    await vi.advanceTimersByTimeAsync(50);
    const again = r2.start([ev('d', 'D St')]);
    await vi.advanceTimersByTimeAsync(1000);
    await again;
    expect(addresses(n2)).toEqual(['D St', 'D St']);
    expect(r2.snapshot()).toEqual({ d: 'green' });
  });

  it('cancel stops the run and tells every change to its listeners', async () => {
    const native = fakeBackEnd({ 'A St': 'green', 'B St': 'red' });
    const r = runner();
    const seen: string[] = [];
    r.subscribe(() => seen.push(JSON.stringify(r.snapshot())));
    const run = r.start([ev('a', 'A St'), ev('b', 'B St')]);
    await vi.advanceTimersByTimeAsync(150);
    r.cancel();
    await vi.advanceTimersByTimeAsync(SAFETY_DRAW_MS + 1000);
    await run;
    expect(addresses(native)).toEqual(['A St']);
    expect(seen).toEqual(['{"a":"loading"}', '{"a":"green"}']);
  });

  it('writes every change at once but draws a long run at most once in SAFETY_DRAW_MS, its last state included', async () => {
    const names = 'ABCDEFGHIJKLMNOP'.split('');
    fakeBackEnd(Object.fromEntries(names.map((n) => [`${n} St`, 'green'])));
    const storage = memoryStorage();
    const setItem = vi.spyOn(storage, 'setItem');
    const r = runner(storage);
    const draws: { at: number; map: string }[] = [];
    r.subscribe(() => draws.push({ at: Date.now(), map: JSON.stringify(r.snapshot()) }));
    const start = Date.now();
    const run = r.start(names.map((n) => ev(n.toLowerCase(), `${n} St`)));
    await vi.advanceTimersByTimeAsync(50);
    // The first change is drawn at once.
    expect(draws.map((d) => d.map)).toEqual(['{"a":"loading"}']);
    await vi.advanceTimersByTimeAsync(20_000);
    await run;
    // "loading" and the answer of each look-up, each written when made.
    expect(setItem).toHaveBeenCalledTimes(2 * names.length);
    const gaps = draws.slice(1).map((d, i) => d.at - draws[i].at);
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(SAFETY_DRAW_MS);
    expect(draws.length).toBeLessThanOrEqual(Math.ceil((draws.at(-1)!.at - start) / SAFETY_DRAW_MS) + 1);
    expect(draws.length).toBeLessThan(names.length);
    expect(JSON.parse(draws.at(-1)!.map)).toEqual(Object.fromEntries(names.map((n) => [n.toLowerCase(), 'green'])));
  });
});

describe('the stored map and the dot', () => {
  it.each([
    ['nothing', null, {}],
    ['unreadable', '{nope', {}],
    ['a list', '["green"]', {}],
    ['an object', '{"a":"red","b":3}', { a: 'red' }],
  ])('%s', (_, text, want) => {
    expect(readSafetyMap(memoryStorage(text === null ? {} : { [SAFETY_CACHE_KEY]: text }))).toEqual(want);
  });

  it.each([
    ['green', 'var(--status-safe)', true],
    ['yellow', 'var(--status-warning)', true],
    ['red', 'var(--status-danger)', true],
    ['unknown', 'var(--cal-safety-unknown)', false],
    ['loading', 'var(--cal-safety-unknown)', false],
    ['error', 'var(--cal-safety-unknown)', false],
    ['purple', 'var(--status-safe)', true],
  ])('%s', (tier, colour, glow) => expect(safetyDot(tier)).toEqual({ colour, glow }));
});
