// @vitest-environment jsdom
// The loads a shown Calendar tab asks for: one fetch at start, one after a sign-in.
import { act, createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { testRoot } from '../../shared/testRoot';

beforeEach(() => {
  vi.useFakeTimers();
  vi.resetModules();
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const t = testRoot();

async function mount(tokenFile: { exists: boolean }) {
  const { FakeNative } = await import('../native/fake');
  const native = new FakeNative({
    check_token_exists: () => tokenFile.exists,
    fetch_calendar_json: () => '[]',
    get_upload_status: () => ({}),
  });
  const schedule = await import('./schedule');
  const Tab = () => {
    schedule.useCalendarLoading(true);
    return null;
  };
  await act(async () => t.root.render(createElement(Tab)));
  const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(500)));
  await settle();
  return { native, schedule, settle, fetches: () => native.callsOf('fetch_calendar_json').length };
}

describe('the Calendar tab’s loads', () => {
  it('fetches the week once when the start finds a sign-in', async () => {
    const t = await mount({ exists: true });
    expect(t.schedule.calendarCycle().state.tokenExists).toBe(true);
    expect(t.fetches()).toBe(1);
  });

  it('fetches when a sign-in comes later, and not while signed out', async () => {
    const file = { exists: false };
    const t = await mount(file);
    expect(t.fetches()).toBe(0);
    file.exists = true;
    await act(async () => t.schedule.calendarCycle().setTokenExists(true));
    await t.settle();
    expect(t.fetches()).toBe(1);
  });
});
