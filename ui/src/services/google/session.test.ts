// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../config';
import { FakeNative } from '../native/fake';
import { resetOsType } from '../platform/platform';
import { defaultSettings, reminderSettings } from '../settings/keys';
import {
  fetchCalendarWithRefresh,
  isAuthError,
  readCallback,
  refreshGoogleAccess,
  signInAddress,
  signInWithGoogle,
  signOut,
  upgradeTokenFile,
} from './session';

const tokenFile = (entries: object[]) => JSON.stringify(entries.map((token) => ({ scopes: [], token })));
const REFRESH = '1//refresh-secret';
const ACCESS = 'ya29.access-secret';

let logged: string[] = [];
let fetchMock: ReturnType<typeof vi.fn>;

function answerFetch(body: unknown) {
  fetchMock.mockImplementation(async () => new Response(JSON.stringify(body), { status: 200 }));
}

beforeEach(() => {
  localStorage.clear();
  resetOsType();
  setServices({ makerServer: 'http://127.0.0.1:7001', googleTokenUri: 'http://127.0.0.1:7002/token' });
  logged = [];
  for (const k of ['log', 'warn', 'error'] as const)
    vi.spyOn(console, k).mockImplementation((...a: unknown[]) => void logged.push(a.map(String).join(' ')));
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  // No token or secret ever reaches the console or local storage.
  for (const line of logged) for (const secret of [REFRESH, ACCESS, 'client-secret']) expect(line).not.toContain(secret);
  for (let i = 0; i < localStorage.length; i++)
    for (const secret of [REFRESH, ACCESS]) expect(localStorage.getItem(localStorage.key(i)!)).not.toContain(secret);
});

describe('the auth-error rule', () => {
  it.each([
    ['GOOGLE_AUTH_REVOKED: gone', true],
    ['Google API Error: 401', true],
    ['HTTP 403', true],
    ['Author field missing', true], // the letters "auth" anywhere
    ['Token has been expired or revoked.', true],
    ['UNAUTHENTICATED', true],
    ['Failed to fetch', false],
    ['SLOW_NETWORK', false],
    ['Google API Error: 500 backendError', false],
    // Rate limits: Google is busy, the token is fine.
    ['Google API Error: Bad Request: {"error":{"code":403,"errors":[{"reason":"rateLimitExceeded"}],"status":"PERMISSION_DENIED"}}', false],
    ['Failed to update event: {"error":{"code":403,"errors":[{"reason":"userRateLimitExceeded"}]}}', false],
    ['Google API Error: Bad Request: {"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}}', false],
    ['HTTP 429 Too Many Requests', false],
    ['GOOGLE_AUTH_REVOKED after rateLimitExceeded', true],
  ])('%j → %s', (text, want) => expect(isAuthError(text)).toBe(want));
  it('reads thrown errors as text', () => expect(isAuthError(new Error('401'))).toBe(true));
});

describe("the page's own token refresh", () => {
  function native(file = tokenFile([{ access_token: 'old', refresh_token: REFRESH, expires_at: null }])) {
    return new FakeNative({
      read_token_file: () => file,
      get_google_credentials: () => ['client-id', 'client-secret'],
      save_google_token: () => null,
    });
  }

  it('posts the form to the token endpoint and stores the new token with its lifetime', async () => {
    const n = native();
    answerFetch({ access_token: ACCESS, expires_in: 3599 });
    expect(await refreshGoogleAccess()).toBe('refreshed');
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:7002/token');
    expect(init.headers).toEqual({ 'Content-Type': 'application/x-www-form-urlencoded' });
    expect(Object.fromEntries(new URLSearchParams(init.body))).toEqual({
      client_id: 'client-id',
      client_secret: 'client-secret',
      refresh_token: REFRESH,
      grant_type: 'refresh_token',
    });
    expect(n.callsOf('save_google_token')).toEqual([{ refresh: REFRESH, access: ACCESS, expiresIn: 3599 }]);
  });

  it('keeps a rotated refresh token, and sends a null lifetime when Google gives none', async () => {
    const n = native();
    answerFetch({ access_token: ACCESS, refresh_token: '1//rotated' });
    expect(await refreshGoogleAccess()).toBe('refreshed');
    expect(n.callsOf('save_google_token')).toEqual([{ refresh: '1//rotated', access: ACCESS, expiresIn: null }]);
  });

  it.each([
    ['invalid_grant', 'revoked'],
    ['invalid_client', 'revoked'],
    ['temporarily_unavailable', 'transient'],
  ])('Google answering %s is %s', async (error, outcome) => {
    native();
    answerFetch({ error, error_description: 'x' });
    expect(await refreshGoogleAccess()).toBe(outcome);
  });

  it('maps every other failure to an outcome and never throws', async () => {
    native(tokenFile([{ access_token: 'a', refresh_token: null }]));
    expect(await refreshGoogleAccess()).toBe('revoked');
    new FakeNative().fail('read_token_file', 'os error 2');
    expect(await refreshGoogleAccess()).toBe('transient');
    native();
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    expect(await refreshGoogleAccess()).toBe('transient');
    native().fail('save_google_token', 'disk full');
    answerFetch({ access_token: ACCESS });
    expect(await refreshGoogleAccess()).toBe('transient');
  });

  // Google's token endpoint, busy: tried again after growing waits, as long as it asks.
  describe('a busy token endpoint', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());
    const busy = (status: number, headers: Record<string, string> = {}, body: unknown = { error: 'busy' }) =>
      new Response(JSON.stringify(body), { status, headers });
    const ok = () => new Response(JSON.stringify({ access_token: ACCESS, expires_in: 3599 }), { status: 200 });

    it.each([
      ['429 with Retry-After', busy(429, { 'Retry-After': '3' }), 3000],
      ['503', busy(503), 500],
      ['403 rate limit', busy(403, {}, { error: { code: 403, errors: [{ reason: 'userRateLimitExceeded' }] } }), 500],
    ])('%s, then an answer: refreshed', async (_, first, atLeast) => {
      native();
      fetchMock.mockResolvedValueOnce(first).mockResolvedValueOnce(ok());
      const outcome = refreshGoogleAccess();
      await vi.advanceTimersByTimeAsync(atLeast - 1);
      expect(fetchMock).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(8000);
      expect(await outcome).toBe('refreshed');
      expect(fetchMock).toHaveBeenCalledTimes(2);
    });

    it('a failure that outlasts the retries is transient; a refusal is not tried again', async () => {
      native();
      fetchMock.mockImplementation(async () => busy(503));
      const outcome = refreshGoogleAccess();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(await outcome).toBe('transient');
      expect(fetchMock).toHaveBeenCalledTimes(5);

      fetchMock.mockReset();
      fetchMock.mockImplementation(async () => busy(429, { 'Retry-After': '120' }));
      const later = refreshGoogleAccess();
      await vi.advanceTimersByTimeAsync(0);
      expect(await later).toBe('transient');
      expect(fetchMock).toHaveBeenCalledTimes(1);

      fetchMock.mockReset();
      fetchMock.mockImplementation(async () => busy(403, {}, { error: 'forbidden' }));
      expect(await refreshGoogleAccess()).toBe('transient');
      fetchMock.mockImplementation(async () => busy(400, {}, { error: 'invalid_grant' }));
      expect(await refreshGoogleAccess()).toBe('revoked');
      expect(fetchMock).toHaveBeenCalledTimes(2);
    });
  });

  it('the start-up upgrade refreshes only an entry without an expiry time', async () => {
    const n = native(tokenFile([{ access_token: 'a', refresh_token: REFRESH, expires_at: 1_800_000_000 }]));
    await upgradeTokenFile();
    expect(fetchMock).not.toHaveBeenCalled();
    native();
    answerFetch({ access_token: ACCESS });
    await upgradeTokenFile();
    expect(fetchMock).toHaveBeenCalledOnce();
    void n;
  });
});

describe('calendar reads with one refresh', () => {
  function native(answers: unknown[]) {
    return new FakeNative({
      fetch_calendar_json: () => {
        const a = answers.shift();
        if (a instanceof Error) throw a.message;
        return a;
      },
      read_token_file: () => tokenFile([{ access_token: 'a', refresh_token: REFRESH }]),
      get_google_credentials: () => ['id', 'client-secret'],
      save_google_token: () => null,
      logout_google: () => null,
    });
  }

  it('retries once after a refresh; a second auth error reaches the caller unchanged', async () => {
    native([new Error('401 Unauthorized'), '[1]']);
    answerFetch({ access_token: ACCESS });
    expect(await fetchCalendarWithRefresh('2026-01-01', '2026-01-01')).toBe('[1]');
    const n = native([new Error('401 Unauthorized'), new Error('401 again')]);
    await expect(fetchCalendarWithRefresh('a', 'b')).rejects.toBe('401 again');
    expect(n.callsOf('fetch_calendar_json')).toHaveLength(2);
  });

  it('gives its own two texts when the refresh fails, and signs out a revoked session', async () => {
    native([new Error('token expired')]);
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(fetchCalendarWithRefresh('a', 'b')).rejects.toBe("Couldn't reach Google just now. Please try again.");
    const n = native([new Error('token expired')]);
    answerFetch({ error: 'invalid_grant' });
    await expect(fetchCalendarWithRefresh('a', 'b')).rejects.toBe('Session expired. Please sign in again.');
    expect(n.callsOf('logout_google')).toHaveLength(1);
  });

  it.each([
    'Google API Error: 500',
    'Google API Error: Bad Request: {"error":{"code":403,"message":"Rate Limit Exceeded","errors":[{"domain":"usageLimits","reason":"rateLimitExceeded"}],"status":"PERMISSION_DENIED"}}\n',
  ])('throws other errors, a rate limit too, unchanged without a refresh: %j', async (text) => {
    const n = native([new Error(text)]);
    await expect(fetchCalendarWithRefresh('a', 'b')).rejects.toBe(text);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(n.callsOf('read_token_file')).toHaveLength(0);
  });
});

describe('sign-in', () => {
  const callback = (q: string) => `http://localhost/callback?${q}`;

  it('the start address carries the machine, the loopback flow and the state', () => {
    expect(signInAddress('m 1', 'st', true)).toBe('http://127.0.0.1:7001/auth/google?user=m%201&flow=loopback&state=st');
  });

  it.each([
    ['http://localhost/callback', 'No query string in callback URL'],
    [callback(`state=s&token=${REFRESH}&email=a@b.c`), 'Tokens missing from callback URL'],
    [callback(`state=other&token=r&access=a&email=a@b.c`), 'Sign-in answer does not match this sign-in'],
    [callback(`token=r&access=a&email=a@b.c`), 'Sign-in answer does not match this sign-in'],
    [callback(`state=s&error=access_denied`), 'Tokens missing from callback URL'],
  ])('%s fails with %j', (url, text) => {
    expect(() => readCallback(url, 's')).toThrow(text);
  });

  function signInNative(target: string) {
    return new FakeNative({
      'plugin:os|os_type': () => 'linux',
      start_oauth_loopback: () => target,
      save_google_token: () => null,
      pair_watch: () => {
        throw 'Watch pairing is only available on iOS';
      },
    });
  }
  const hooks = () => ({
    setAuthorizing: vi.fn(),
    signedIn: vi.fn(),
    reminderSettings: () => reminderSettings(defaultSettings()),
    newState: () => 'st-1',
  });

  it('stores the tokens and the address, keeps names that come back empty, and syncs the reminders', async () => {
    localStorage.setItem('user_first_name', 'Ann');
    localStorage.setItem('machine_id', 'm-1');
    fetchMock.mockImplementation(async () => new Response('{}', { status: 200 }));
    const n = signInNative(`/callback?state=st-1&token=${encodeURIComponent(REFRESH)}&access=${ACCESS}&email=me%40x.com&firstName=&lastName=`);
    const h = hooks();
    await signInWithGoogle(h);
    expect(n.callsOf('start_oauth_loopback')[0].authUrl).toBe(
      'http://127.0.0.1:7001/auth/google?user=m-1&flow=loopback&state=st-1',
    );
    expect(n.callsOf('save_google_token')).toEqual([{ refresh: REFRESH, access: ACCESS, expiresIn: null }]);
    expect(localStorage.getItem('user_email_cache')).toBe('me@x.com');
    expect(localStorage.getItem('user_first_name')).toBe('Ann');
    expect(h.signedIn).toHaveBeenCalledWith(null);
    expect(h.setAuthorizing.mock.calls).toEqual([[true], [false]]);
    await vi.waitFor(() => expect(fetchMock).toHaveBeenCalled(), { timeout: 30_000 });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:7001/update-settings');
    expect(init.headers.Authorization).toBeUndefined(); // the token file is faked empty here
    expect(JSON.parse(init.body)).toEqual({ calendarId: 'me@x.com', machineId: 'm-1', ...reminderSettings(defaultSettings()) });
  });

  it('a refused sign-in stores nothing and gives the button back', async () => {
    const n = signInNative('/callback?state=st-1&error=access_denied');
    const h = hooks();
    await signInWithGoogle(h);
    expect(n.callsOf('save_google_token')).toEqual([]);
    expect(localStorage.getItem('user_email_cache')).toBeNull();
    expect(h.signedIn).not.toHaveBeenCalled();
    expect(h.setAuthorizing.mock.calls).toEqual([[true], [false]]);
    expect(logged.some((l) => l.includes('❌ Login cancelled or failed: Tokens missing from callback URL'))).toBe(true);
  });

  it('without a browser hands over the address to open by hand, and a failure its reason', async () => {
    localStorage.setItem('machine_id', 'm-1');
    const n = signInNative('');
    let finish: (target: string) => void = () => {};
    n.on('start_oauth_loopback', () => new Promise<string>((r) => (finish = r)));
    const h = { ...hooks(), browserFailed: vi.fn(), failed: vi.fn() };
    const run = signInWithGoogle(h);
    await vi.waitFor(() => expect(n.callsOf('start_oauth_loopback')).toHaveLength(1));
    n.deliver('sign-in-browser-failed', { reason: 'Operation not supported' });
    expect(h.browserFailed).toHaveBeenCalledWith('Operation not supported', 'http://127.0.0.1:7001/auth/google?user=m-1&flow=loopback&state=st-1');
    finish('/callback?state=st-1&error=access_denied');
    await run;
    expect(h.failed).toHaveBeenCalledWith('Tokens missing from callback URL');
    // the listener went with the sign-in
    n.deliver('sign-in-browser-failed', { reason: 'late' });
    expect(h.browserFailed).toHaveBeenCalledTimes(1);
  });
});

describe('sign-out', () => {
  it.each([
    ['a deleted token file', null, true],
    ['no token file any more', 'No token found.', true],
    ['a file that cannot be removed', 'Permission denied (os error 13)', false],
  ])('%s: signed out = %s', async (_, failure, out) => {
    localStorage.setItem('user_email_cache', 'me@x.com');
    localStorage.setItem('machine_id', 'm-1');
    fetchMock.mockImplementation(async () => new Response('{}', { status: 200 }));
    const n = new FakeNative({ logout_google: () => (failure ? Promise.reject(failure) : null), pair_watch: () => null, read_token_file: () => tokenFile([{ access_token: ACCESS, refresh_token: REFRESH }]) });
    const done = vi.fn();
    const run = signOut(done);
    if (out) await run;
    else await expect(run).rejects.toBe(failure);
    expect(done).toHaveBeenCalledTimes(out ? 1 : 0);
    // The server heard of it first, with the session's bearer.
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('http://127.0.0.1:7001/logout');
    expect(init.headers.Authorization).toBe(`Bearer ${ACCESS}`);
    expect(n.callsOf('pair_watch').length).toBe(out ? 1 : 0);
    expect(localStorage.getItem('user_email_cache')).toBe('me@x.com');
  });
});
