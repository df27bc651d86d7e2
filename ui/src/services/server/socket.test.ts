// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LiveSocket, PING_MS, RECONNECT_MS, routeMessage, SILENCE_MS, type LiveRoutes } from './socket';
import { FakeSocket } from './fakeSocket';

function start(routes: LiveRoutes = {}) {
  const socket = new LiveSocket(
    { email: 'me@example.com', machineId: 'm-1', os: 'linux', token: async () => 'ya29.access' },
    routes,
    (url) => new FakeSocket(url),
    'ws://127.0.0.1:9/live',
  );
  socket.start();
  return socket;
}

const last = FakeSocket.last;

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.made = [];
  for (const k of ['log', 'warn', 'error'] as const) vi.spyOn(console, k).mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the live socket', () => {
  it('sends auth with the access token at once after opening, then a ping every 30 s', async () => {
    start();
    expect(last().url).toBe('ws://127.0.0.1:9/live');
    last().open();
    await vi.advanceTimersByTimeAsync(0);
    expect(last().sent[0]).toEqual({ type: 'auth', email: 'me@example.com', machineId: 'm-1', os: 'linux', token: 'ya29.access' });
    last().receive({ type: 'pong' });
    await vi.advanceTimersByTimeAsync(PING_MS);
    last().receive({ type: 'pong' });
    await vi.advanceTimersByTimeAsync(PING_MS);
    expect(last().types()).toEqual(['auth', 'ping', 'ping']);
  });

  it('a socket silent for 65 s is closed at the next ping tick and reopened 5 s later with a fresh auth', async () => {
    start();
    const first = last();
    first.open();
    await vi.advanceTimersByTimeAsync(0);
    // Sending does not count as traffic: only what arrives does.
    await vi.advanceTimersByTimeAsync(PING_MS * 2);
    expect(first.readyState).toBe(1);
    await vi.advanceTimersByTimeAsync(PING_MS);
    expect(first.readyState).toBe(3);
    expect(first.types()).toEqual(['auth', 'ping', 'ping']);
    await vi.advanceTimersByTimeAsync(RECONNECT_MS - 1);
    expect(FakeSocket.made).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.made).toHaveLength(2);
    last().open();
    await vi.advanceTimersByTimeAsync(0);
    expect(last().types()).toEqual(['auth']);
    expect(SILENCE_MS).toBeGreaterThan(PING_MS * 2);
  });

  it('the liveness check on resume closes a silent socket at once', async () => {
    const s = start();
    last().open();
    await vi.advanceTimersByTimeAsync(SILENCE_MS + 1);
    // The ping timer fired at 30 s and 60 s; at 65 s nothing has run yet.
    expect(last().readyState).toBe(1);
    s.checkLiveness();
    expect(last().readyState).toBe(3);
  });

  it('an error closes and reconnects; stopping leaves no reconnect behind', async () => {
    const s = start();
    last().open();
    last().onerror?.({});
    await vi.advanceTimersByTimeAsync(RECONNECT_MS);
    expect(FakeSocket.made).toHaveLength(2);
    last().open();
    s.stop();
    await vi.advanceTimersByTimeAsync(RECONNECT_MS * 3);
    expect(FakeSocket.made).toHaveLength(2);
    expect(last().readyState).toBe(3);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('drops messages sent while not open, and survives malformed input', async () => {
    const calendarRefresh = vi.fn();
    const s = start({ calendarRefresh });
    s.send({ type: 'typing', threadKey: 't' });
    expect(last().sent).toEqual([]);
    last().open();
    last().receive('not json');
    last().receive({ type: 'calendar_refresh', action: 'added', title: 'A' });
    expect(calendarRefresh).toHaveBeenCalledOnce();
    expect(console.warn).toHaveBeenCalledWith('⚠️ WS Parse Error', expect.anything());
    s.stop();
  });

  it('tells the server when the page is hidden and shown', async () => {
    const s = start();
    last().open();
    await vi.advanceTimersByTimeAsync(0);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(last().types()).toEqual(['auth', 'app_backgrounded', 'app_foregrounded']);
    s.stop();
    document.dispatchEvent(new Event('visibilitychange'));
    expect(last().types()).toHaveLength(3);
  });
});

describe('message routing', () => {
  const routes = () => ({
    calendarRefresh: vi.fn(),
    uploadStatusChanged: vi.fn(),
    mediaUploadChanged: vi.fn(),
    chat: vi.fn(),
    reportUnread: vi.fn(),
    typing: vi.fn(),
    desktopNotification: vi.fn(),
  });
  it.each([
    ['calendar_refresh', ['calendarRefresh']],
    ['upload_status_changed', ['uploadStatusChanged']],
    ['media_upload_changed', ['mediaUploadChanged']],
    ['chat_message', ['chat']],
    ['channel_created', ['chat']],
    ['admins_changed', ['chat']],
    ['sync_unread_changed', ['chat', 'reportUnread']],
    ['typing', ['typing']],
    ['desktop_notification', ['desktopNotification']],
    ['pong', []],
  ])('%s goes to %j', (type, want) => {
    const r = routes();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    routeMessage({ type, action: 'x' }, r);
    const called = Object.entries(r)
      .filter(([, f]) => f.mock.calls.length > 0)
      .map(([k]) => k);
    expect(called).toEqual(want);
  });
});
