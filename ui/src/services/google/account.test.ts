// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../config';
import { FakeNative } from '../native/fake';
import { resetOsType } from '../platform/platform';
import { account, cancelSignIn, signInWithGoogle } from './account';

const CANCELLED = 'Sign-in cancelled.';

// A back end whose receiver waits until it is cancelled or answered.
function waitingReceiver() {
  let end: { ok(target: string): void; fail(text: string): void } | null = null;
  let waiting = false;
  const n = new FakeNative({
    'plugin:os|os_type': () => 'linux',
    start_oauth_loopback: () =>
      new Promise<string>((ok, fail) => {
        end = { ok, fail };
      }),
    cancel_oauth_loopback: () => {
      // a cancel before the wait has begun reaches nothing
      if (waiting) end?.fail(CANCELLED);
      return null;
    },
  });
  return { n, begin: () => (waiting = true), answer: (target: string) => end?.ok(target) };
}

beforeEach(() => {
  vi.useFakeTimers();
  resetOsType();
  setServices({ makerServer: 'http://127.0.0.1:7001' });
  localStorage.setItem('machine_id', 'm-1');
  account.patch({ authorizing: false, cancelling: false, problem: null });
  for (const k of ['log', 'warn', 'error'] as const) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('cancelling a running sign-in', () => {
  it('with no browser: the address shows, Cancel ends the wait, and no failure is shown', async () => {
    const r = waitingReceiver();
    signInWithGoogle();
    await vi.waitFor(() => expect(r.n.callsOf('start_oauth_loopback')).toHaveLength(1));
    r.begin();
    r.n.deliver('sign-in-browser-failed', { reason: 'no handler' });
    expect(account.get()).toMatchObject({
      authorizing: true,
      problem: { reason: 'no handler', address: expect.stringContaining('/auth/google?user=m-1&flow=loopback&state=') },
    });

    cancelSignIn();
    expect(account.get()).toMatchObject({ authorizing: true, cancelling: true, problem: null });
    await vi.waitFor(() => expect(account.get().authorizing).toBe(false));
    expect(account.get()).toMatchObject({ cancelling: false, problem: null });
    // a late event of the given-up sign-in shows nothing
    r.n.deliver('sign-in-browser-failed', { reason: 'late' });
    expect(account.get().problem).toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.n.callsOf('cancel_oauth_loopback')).toHaveLength(1);
  });

  it('a cancel sent before the receiver began waiting is sent again until the sign-in ends', async () => {
    const r = waitingReceiver();
    signInWithGoogle();
    await vi.waitFor(() => expect(r.n.callsOf('start_oauth_loopback')).toHaveLength(1));
    cancelSignIn();
    await vi.advanceTimersByTimeAsync(0);
    expect(account.get().authorizing).toBe(true);
    r.begin();
    await vi.advanceTimersByTimeAsync(1000);
    await vi.waitFor(() => expect(account.get().authorizing).toBe(false));
    const sent = r.n.callsOf('cancel_oauth_loopback').length;
    expect(sent).toBe(2);
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.n.callsOf('cancel_oauth_loopback')).toHaveLength(sent);

    // the next sign-in runs as any other, and its failure is shown
    signInWithGoogle();
    await vi.waitFor(() => expect(r.n.callsOf('start_oauth_loopback')).toHaveLength(2));
    expect(account.get()).toMatchObject({ authorizing: true, cancelling: false });
    r.answer('/callback?error=access_denied');
    await vi.waitFor(() => expect(account.get().authorizing).toBe(false));
    expect(account.get().problem).toEqual({ reason: 'Sign-in answer does not match this sign-in', address: null });
  });
});
