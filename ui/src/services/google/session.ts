// The photographer's Google session in the page: sign-in through the maker's
// server and the loopback receiver, the page's own token refresh, the
// auth-error rule, refresh-once-and-retry, the start-up upgrade and sign-out.
import { addKnownSecret } from '../console/redact';
import { services } from '../config';
import { commands, errorText, events } from '../native';
import {
  GOOGLE_AUTH_REVOKED,
  GOOGLE_UNREACHABLE,
  NO_QUERY_IN_CALLBACK,
  NO_TOKEN_FOUND,
  SESSION_EXPIRED,
  SIGN_IN_STATE_MISMATCH,
  TOKENS_MISSING,
} from '../native/errors';
import { osTypeOnce } from '../platform/platform';
import { notifyServerLogout, syncReminderSettings } from '../server/account';
import { getMachineId, KEYS } from '../server/identity';
import type { ReminderSettings } from '../settings/keys';
import { fetchRangeText } from '../calendar/range';
import { fetchWithBackoff } from './backoff';
import { parseStoredTokens, readStoredGoogleTokens } from './tokens';

export { readStoredGoogleTokens } from './tokens';

export type RefreshOutcome = 'refreshed' | 'revoked' | 'transient';

const AUTH_WORDS = ['token', 'auth', 'expired', '401', '403', 'forbidden', 'invalid_grant', 'unauthorized', 'unauthenticated'];
// Google's rate limits come as 429 or as a 403 with these reasons: a busy
// service, not a stale sign-in; a refresh would not help and costs a request.
const RATE_LIMIT_WORDS = ['ratelimitexceeded', 'rate limit exceeded', 'resource_exhausted', 'too many requests'];

export function isRateLimited(error: unknown): boolean {
  const lower = errorText(error).toLowerCase();
  return RATE_LIMIT_WORDS.some((w) => lower.includes(w));
}

export function isAuthError(error: unknown): boolean {
  const text = errorText(error);
  if (text.includes(GOOGLE_AUTH_REVOKED)) return true;
  if (isRateLimited(text)) return false;
  const lower = text.toLowerCase();
  return AUTH_WORDS.some((w) => lower.includes(w));
}

export async function refreshGoogleAccess(): Promise<RefreshOutcome> {
  let stored;
  try {
    stored = await readStoredGoogleTokens();
  } catch (error) {
    console.log('[GoogleAuth] Could not read token.json:', errorText(error));
    return 'transient';
  }
  if (!stored) {
    console.log('[GoogleAuth] No refresh token on disk — re-login required.');
    return 'revoked';
  }
  let answer: Record<string, unknown>;
  try {
    const [clientId, clientSecret] = await commands.getGoogleCredentials();
    addKnownSecret(clientSecret);
    const body = new URLSearchParams({
      client_id: clientId,
      client_secret: clientSecret,
      refresh_token: stored.refresh,
      grant_type: 'refresh_token',
    });
    const response = await fetchWithBackoff(services().googleTokenUri, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: body.toString(),
    });
    answer = (await response.json()) as Record<string, unknown>;
  } catch (error) {
    console.log('[GoogleAuth] Refresh request never completed:', errorText(error));
    return 'transient';
  }
  if (typeof answer?.access_token === 'string' && answer.access_token) {
    // Google may rotate the refresh token; keep the new one when it does.
    const refresh = typeof answer.refresh_token === 'string' && answer.refresh_token ? answer.refresh_token : stored.refresh;
    const expiresIn = typeof answer.expires_in === 'number' ? answer.expires_in : null;
    try {
      await commands.saveGoogleToken(refresh, answer.access_token, expiresIn);
    } catch (error) {
      console.log('[GoogleAuth] Refreshed, but saving the token failed:', errorText(error));
      return 'transient';
    }
    console.log('[GoogleAuth] Access token refreshed.');
    return 'refreshed';
  }
  // The answer carries no secret of ours: only Google's error code and text.
  console.log(`[GoogleAuth] Google rejected the refresh: ${JSON.stringify({ error: answer?.error, error_description: answer?.error_description })}`);
  return answer?.error === 'invalid_grant' || answer?.error === 'invalid_client' ? 'revoked' : 'transient';
}

// One refresh and one retry at most; the retry's error reaches the caller as it is.
export async function fetchCalendarWithRefresh(start: string, end: string): Promise<string> {
  try {
    return await fetchRangeText(start, end);
  } catch (error) {
    if (!isAuthError(error)) throw error;
  }
  console.log('🔄 Access token rejected. Attempting silent refresh...');
  const outcome = await refreshGoogleAccess();
  if (outcome === 'refreshed') return fetchRangeText(start, end);
  if (outcome === 'transient') throw GOOGLE_UNREACHABLE;
  await commands.logoutGoogle().catch(() => {});
  throw SESSION_EXPIRED;
}

export async function upgradeTokenFile(): Promise<void> {
  try {
    const list = JSON.parse(await commands.readTokenFile()) as unknown;
    if (!Array.isArray(list) || list.length === 0) return;
    const needs = list.some((e) => {
      const t = (e as { token?: { refresh_token?: unknown; expires_at?: unknown } })?.token;
      return typeof t?.refresh_token === 'string' && t.refresh_token && (t.expires_at === null || t.expires_at === undefined);
    });
    if (!needs) return;
    console.log('[GoogleAuth] Upgrading token.json to the current format…');
    const outcome = await refreshGoogleAccess();
    console.log(`[GoogleAuth] Token upgrade: ${outcome}`);
  } catch (error) {
    console.warn('[GoogleAuth] Token upgrade skipped:', errorText(error));
  }
}

export type WatchChange = { refreshToken?: string | null; accessToken?: string | null; clear?: boolean };

export async function syncWatch(change: WatchChange = {}): Promise<void> {
  try {
    let refreshToken = change.refreshToken ?? null;
    let accessToken = change.accessToken ?? null;
    if (!refreshToken && !change.clear) {
      const stored = await readStoredGoogleTokens().catch(() => null);
      refreshToken = stored?.refresh ?? null;
      accessToken = stored?.access ?? null;
    }
    const payload = JSON.stringify({
      refreshToken: change.clear ? null : refreshToken,
      accessToken: change.clear ? null : accessToken,
      clearGoogleToken: change.clear ? true : null,
      syncedAt: Date.now(),
    });
    await commands.pairWatch(payload);
  } catch (error) {
    console.warn('⌚ Watch pairing sync skipped:', errorText(error));
  }
}

export type SignInHooks = {
  setAuthorizing(on: boolean): void;
  // Tokens are stored; the shell sets its token-exists flag.
  signedIn(names: { first: string; last: string } | null): void;
  reminderSettings(): ReminderSettings;
  // The random value that ties the answer to this sign-in.
  newState?(): string;
  // No browser opened: the address to open by hand, and why.
  browserFailed?(reason: string, address: string): void;
  // The sign-in ended without one, and why.
  failed?(reason: string): void;
};

function randomState(): string {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
}

export function signInAddress(machineId: string, state: string, loopback: boolean): string {
  return (
    `${services().makerServer}/auth/google?user=${encodeURIComponent(machineId)}` +
    (loopback ? '&flow=loopback' : '') +
    `&state=${encodeURIComponent(state)}`
  );
}

// What the browser brought back, or the failure text.
export function readCallback(callbackUrl: string, state: string) {
  const q = callbackUrl.indexOf('?');
  if (q < 0) throw NO_QUERY_IN_CALLBACK;
  const params = new URLSearchParams(callbackUrl.slice(q + 1).split('#')[0]);
  if (params.get('state') !== state) throw SIGN_IN_STATE_MISMATCH;
  const refresh = params.get('token');
  const access = params.get('access');
  const email = params.get('email');
  if (!refresh || !access || !email) throw TOKENS_MISSING;
  return { refresh, access, email, first: params.get('firstName') ?? '', last: params.get('lastName') ?? '' };
}

export async function signInWithGoogle(hooks: SignInHooks): Promise<void> {
  hooks.setAuthorizing(true);
  try {
    const machineId = getMachineId();
    const type = await osTypeOnce();
    const state = hooks.newState?.() ?? randomState();
    let callbackUrl: string;
    if (type === 'windows' || type === 'linux') {
      console.log('Starting Loopback Auth on Port 3456...');
      const address = signInAddress(machineId, state, true);
      const stop = await events.onSignInBrowserFailed((reason) => hooks.browserFailed?.(reason, address)).catch(() => null);
      try {
        callbackUrl = 'http://localhost' + (await commands.startOauthLoopback(address));
      } finally {
        void Promise.resolve(stop?.()).catch(() => {});
      }
    } else {
      console.log(`Opening secure native modal for session: ${machineId}`);
      throw 'The in-app sign-in window is not available on this system';
    }
    console.log('✅ Auth finished! URL Caught:', callbackUrl.split('?')[0]);
    const got = readCallback(callbackUrl, state);
    localStorage.setItem(KEYS.email, got.email);
    let names: { first: string; last: string } | null = null;
    if (got.first || got.last) {
      localStorage.setItem(KEYS.firstName, got.first);
      localStorage.setItem(KEYS.lastName, got.last);
      names = { first: got.first, last: got.last };
    }
    await commands.saveGoogleToken(got.refresh, got.access);
    hooks.setAuthorizing(false);
    hooks.signedIn(names);
    void syncWatch({ refreshToken: got.refresh, accessToken: got.access });
    void syncReminderSettings(hooks.reminderSettings(), '❌ Failed to sync settings on login:');
  } catch (error) {
    console.error('❌ Login cancelled or failed:', errorText(error));
    hooks.setAuthorizing(false);
    hooks.failed?.(errorText(error));
  }
}

// Throws the back end's error when the token file could not be removed; a file
// that is already gone is a finished sign-out.
export async function signOut(signedOut: () => void): Promise<void> {
  await notifyServerLogout();
  try {
    await commands.logoutGoogle();
  } catch (error) {
    if (errorText(error) !== NO_TOKEN_FOUND) {
      console.error('Logout failed:', error);
      throw error;
    }
  }
  signedOut();
  await syncWatch({ clear: true });
}

// A session Google no longer accepts: tell the server, drop the token file.
export async function endRevokedSession(): Promise<void> {
  await notifyServerLogout();
  await commands.logoutGoogle().catch(() => {});
}

export { parseStoredTokens };
