// @vitest-environment jsdom
// A page started again while signed in shows its week loading until the token
// check answers, never the sign-in card in between.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testRoot } from '../../shared/testRoot';

const t = testRoot();
beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const shown = () => ({
  card: t.host.querySelector('.cal-signin h2')?.textContent ?? null,
  loading: t.host.querySelector('.cal-loading') !== null,
  week: t.host.querySelector('#calendar-events') !== null,
});

describe('a page started again', () => {
  it.each([
    // signed in last time, the check's answer, then: the card, the week
    [true, true],
    [true, false],
    [false, true],
    [false, false],
  ])('signed in last time: %s; the token check answers %s', async (before, answer) => {
    const { SIGNED_IN_KEY } = await import('../../services/calendar/cycle');
    if (before) localStorage.setItem(SIGNED_IN_KEY, 'true');
    let check!: (on: boolean) => void;
    // the shell's door of the modules loaded afresh
    const { FakeNative } = await import('../../services/native/fake');
    new FakeNative({
      check_token_exists: () => new Promise<boolean>((r) => (check = r)),
      fetch_calendar_json: () => '[]',
    });
    const { CalendarTab } = await import('./CalendarTab');
    const { loadCalendar } = await import('../../services/calendar/schedule');
    act(() => t.root.render(<CalendarTab onNavigateToUpload={() => {}} />));
    const load = loadCalendar(false);
    await act(async () => {});

    // while the check runs: the week loading, or (never signed in) the sign-in card
    expect(shown()).toEqual(before ? { card: null, loading: true, week: true } : { card: 'Connect Your Calendar', loading: false, week: false });

    await act(async () => {
      check(answer);
      await load;
    });
    expect(shown()).toEqual(answer ? { card: null, loading: false, week: true } : { card: 'Connect Your Calendar', loading: false, week: false });
    expect(localStorage.getItem(SIGNED_IN_KEY)).toBe(answer ? 'true' : null);
  });
});
