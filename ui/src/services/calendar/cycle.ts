// The calendar's data and its loading cycle: one fetch at a time wins by
// sequence number, each fetch races an 8 s limit, an auth error refreshes the
// session once, and a revoked session is torn down.
import { commands, errorText, type CalendarEvent } from '../native';
import { SLOW_NETWORK } from '../native/errors';
import { isAuthError, isRateLimited, type RefreshOutcome } from '../google/session';
import { dateKey, rangeFor, type CalendarView } from './dates';
import { AnswerReader, fetchRangeText } from './range';

export const FETCH_LIMIT_MS = 8_000;
export const VISIBLE_DELAY_MS = 50;
export const OVERRIDE_RETRY_MS = 600;
export const CACHE_KEY = 'cached_cal_events';
// Whether the page was signed in when it last knew: a page started again
// while it says so is restoring a sign-in until the token check answers.
export const SIGNED_IN_KEY = 'calendar_signed_in';

export type RetryState = 'idle' | 'checking' | 'failed';

export type CycleState = {
  events: CalendarEvent[];
  loading: boolean;
  tokenExists: boolean;
  // The last page was signed in and the token check has not answered yet.
  restoring: boolean;
  sessionExpired: boolean;
  slowNetwork: boolean;
  retry: RetryState;
  online: boolean;
};

export type CycleDeps = {
  isMobile(): boolean;
  overrideSet(): boolean;
  // The web view's online flag, false while the override forces offline.
  online(): boolean;
  view(): CalendarView;
  weekStart(): Date;
  refresh(): Promise<RefreshOutcome>;
  // The server logout notice and token removal of a dead session.
  endRevokedSession(): Promise<void>;
  fetched?(events: CalendarEvent[]): void;
};

function readSignedIn(): boolean {
  try {
    return localStorage.getItem(SIGNED_IN_KEY) === 'true';
  } catch {
    return false;
  }
}

function rememberSignedIn(on: boolean) {
  try {
    if (on) localStorage.setItem(SIGNED_IN_KEY, 'true');
    else localStorage.removeItem(SIGNED_IN_KEY);
  } catch {
    // the next start shows the sign-in until the check answers
  }
}

export function readCachedEvents(reader = new AnswerReader()): CalendarEvent[] {
  try {
    return reader.read(localStorage.getItem(CACHE_KEY) ?? '[]');
  } catch {
    return [];
  }
}

function sameEvent(a: CalendarEvent, b: CalendarEvent): boolean {
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => {
    const x = (a as Record<string, unknown>)[k];
    const y = (b as Record<string, unknown>)[k];
    if (x === y) return true;
    return Array.isArray(x) && Array.isArray(y) && x.length === y.length && x.every((v, i) => v === y[i]);
  });
}

// An event that did not change keeps its object, so the cards of a refreshed
// list that show the same event do not render again.
export function keepUnchanged(previous: CalendarEvent[], next: CalendarEvent[]): CalendarEvent[] {
  if (previous.length === 0) return next;
  const byId = new Map(previous.map((e) => [e.id, e]));
  return next.map((e) => {
    const old = byId.get(e.id);
    return old && (old === e || sameEvent(old, e)) ? old : e;
  });
}

const sameList = (a: CalendarEvent[], b: CalendarEvent[]) => a.length === b.length && a.every((e, i) => e === b[i]);

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

function withLimit<T>(p: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout>;
  const limit = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(SLOW_NETWORK), FETCH_LIMIT_MS)));
  return Promise.race([p, limit]).finally(() => clearTimeout(timer));
}

export class CalendarCycle {
  private s: CycleState;
  private seq = 0;
  // The sequence number of the load under way, if any.
  private running: number | null = null;
  private timeoutHandled = false;
  private listeners = new Set<() => void>();
  // The answers are read against the last one, and the cache holds the
  // answer's own text, written only when it changed.
  private reader = new AnswerReader();
  private cachedText: string | null = null;

  constructor(private deps: CycleDeps) {
    this.cachedText = localStorage.getItem(CACHE_KEY);
    this.s = {
      events: readCachedEvents(this.reader),
      loading: false,
      tokenExists: false,
      restoring: readSignedIn(),
      sessionExpired: false,
      slowNetwork: false,
      retry: 'idle',
      online: deps.online(),
    };
  }

  get state(): CycleState {
    return this.s;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(patch: Partial<CycleState>) {
    if (patch.tokenExists !== undefined) {
      // an answer, or a sign-out: what the next page start assumes
      rememberSignedIn(patch.tokenExists);
      patch = { ...patch, restoring: false };
    }
    this.s = { ...this.s, ...patch };
    for (const l of this.listeners) l();
  }

  setTokenExists(on: boolean) {
    if (on !== this.s.tokenExists || this.s.restoring) this.set({ tokenExists: on });
  }

  readOnline() {
    const online = this.deps.online();
    if (online !== this.s.online) this.set({ online });
  }

  // Sign-out empties what the calendar shows.
  clearEvents() {
    localStorage.setItem(CACHE_KEY, '[]');
    this.cachedText = '[]';
    this.set({ events: [], tokenExists: false });
  }

  markOfflineModeEnded() {
    if (this.s.retry !== 'idle') this.set({ retry: 'idle' });
  }

  private blocked() {
    return !this.s.online && (this.deps.isMobile() || this.deps.overrideSet());
  }

  // Whether the latest load is still under way: it reads the token file and the
  // period itself, so a sign-in found meanwhile needs no second fetch.
  get latestLoadRunning(): boolean {
    return this.running !== null && this.running === this.seq;
  }

  async load(silent = false): Promise<void> {
    if (this.blocked()) return;
    const mine = ++this.seq;
    this.running = mine;
    try {
      await this.loadStep(mine, silent);
    } finally {
      if (this.running === mine) this.running = null;
    }
  }

  private async loadStep(mine: number, silent: boolean): Promise<void> {
    let exists: boolean;
    try {
      exists = await commands.checkTokenExists();
    } catch {
      exists = false;
    }
    this.setTokenExists(exists);
    if (!exists) return;
    if (!silent || this.s.sessionExpired) this.set({ ...(silent ? {} : { loading: true }), sessionExpired: false });
    try {
      await this.fetchStep(mine, silent);
    } finally {
      if (!silent) this.set({ loading: false });
    }
  }

  private async fetchStep(mine: number, silent: boolean, retried = false): Promise<void> {
    if (!silent) await sleep(VISIBLE_DELAY_MS);
    const { start, end } = rangeFor(this.deps.view(), this.deps.weekStart());
    if (!silent) console.log(`[Frontend] Fetching calendar: ${start} -> ${end}`);
    let text: string;
    try {
      text = await withLimit(fetchRangeText(start, end));
    } catch (error) {
      console.error('Failed to fetch calendar:', errorText(error));
      await this.failed(error, mine, silent, retried);
      return;
    }
    this.timeoutHandled = false;
    if (this.s.slowNetwork) this.set({ slowNetwork: false });
    let events: CalendarEvent[];
    try {
      events = this.reader.read(text);
    } catch (error) {
      console.error('Failed to fetch calendar:', errorText(error));
      return;
    }
    if (mine !== this.seq) {
      if (!silent) console.log(`[Frontend] Discarding stale calendar response (seq ${mine}, latest ${this.seq})`);
      return;
    }
    if (text !== this.cachedText) {
      localStorage.setItem(CACHE_KEY, text);
      this.cachedText = text;
    }
    events = keepUnchanged(this.s.events, events);
    // An unchanged answer draws nothing again.
    if (!sameList(events, this.s.events) || this.s.sessionExpired) this.set({ events, sessionExpired: false });
    this.deps.fetched?.(events);
  }

  private async failed(error: unknown, mine: number, silent: boolean, retried: boolean) {
    if (errorText(error) === SLOW_NETWORK) {
      console.warn('⏱️ Network is too slow. Snapping to offline mode.');
      this.set({ slowNetwork: true });
      if (!this.timeoutHandled) {
        this.timeoutHandled = true;
        void this.diagnoseTimeout();
      }
      return;
    }
    // The refresh runs once per load; a second auth error is like any other.
    if (!isAuthError(error) || retried) return;
    console.log('🔄 Access token rejected. Attempting silent refresh...');
    const outcome = await this.deps.refresh();
    if (outcome === 'refreshed') return this.fetchStep(mine, silent, true);
    if (outcome === 'transient') {
      console.warn('⚠️ Refresh failed for now — keeping the session and retrying later.');
      return;
    }
    console.error('🚨 Credentials revoked by Google. Clearing the session.');
    await this.deps.endRevokedSession().catch(() => {});
    this.set({ sessionExpired: true, tokenExists: false });
  }

  private async diagnoseTimeout() {
    const outcome = await this.deps.refresh();
    if (outcome === 'revoked') {
      console.error('🚨 Timed out because the Google session is dead, not because the network is slow.');
      await this.deps.endRevokedSession().catch(() => {});
      this.set({ slowNetwork: false, sessionExpired: true, tokenExists: false });
    } else if (outcome === 'refreshed') {
      console.log('🔑 Token renewed after a timeout — leaving offline mode.');
      this.set({ slowNetwork: false });
      void this.load(false);
    } else {
      console.warn("⏱️ Timed out and couldn't reach Google to check why — treating it as a bad connection.");
    }
  }

  async retryConnection(now = new Date()): Promise<void> {
    if (this.s.retry === 'checking') return;
    this.set({ retry: 'checking' });
    this.readOnline();
    if (this.deps.overrideSet()) {
      console.warn('🚧 Connection retry is a no-op while the network override is on — run "offline off" in the Dev Console.');
      await sleep(OVERRIDE_RETRY_MS);
      this.set({ retry: 'failed' });
      return;
    }
    const today = dateKey(now);
    let reached = true;
    try {
      await withLimit(fetchRangeText(today, today));
    } catch (error) {
      // Google answered: refused the token, or asked to slow down.
      reached = errorText(error) !== SLOW_NETWORK && (isAuthError(error) || isRateLimited(error));
    }
    if (!reached) {
      console.warn('🔌 Connection retry failed — still offline.');
      this.set({ retry: 'failed' });
      return;
    }
    console.log('🔌 Connection retry succeeded — leaving offline mode.');
    this.set({ online: true, slowNetwork: false, retry: 'idle' });
    void this.load(false);
  }
}
