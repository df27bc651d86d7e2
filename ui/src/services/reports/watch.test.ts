import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ReportWatch, WATCH_RECONNECT_MS } from './watch';
import { FakeSocket } from '../server/fakeSocket';

const last = FakeSocket.last;
const make = () =>
  new ReportWatch(
    (u) => new FakeSocket(u),
    () => 'ws://127.0.0.1:9/live',
    async () => ({ email: 'me@x.com', machineId: 'm', token: 'ya29.t' }),
  );
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  FakeSocket.made = [];
});
afterEach(() => vi.useRealTimers());

describe('the report watch socket', () => {
  it('on open names the user, watches the report and asks for one catch-up', async () => {
    const w = make();
    const heard: string[] = [];
    w.watch('KB-1', (c) => heard.push(c));
    expect(last().sent).toEqual([]);
    last().open();
    await flush();
    expect(last().sent).toEqual([{ type: 'auth', email: 'me@x.com', machineId: 'm', token: 'ya29.t' }, { type: 'watch_report', ref: 'KB-1' }]);
    expect(heard).toEqual(['report']);
    last().receive({ type: 'report_changed', ref: 'KB-2', change: 'comments' });
    last().receive({ type: 'chat_message', ref: 'KB-1' });
    last().receive('not json');
    last().receive({ type: 'report_changed', ref: 'KB-1', change: 'comments' });
    last().receive({ type: 'report_changed', ref: 'KB-1', change: 'deleted' });
    expect(heard).toEqual(['report', 'comments', 'deleted']);
  });

  it('switching reports unwatches the old one on the same socket; the last stop closes it', async () => {
    const w = make();
    const stop1 = w.watch('KB-1', () => {});
    last().open();
    await flush();
    stop1();
    expect(last().sent.slice(-1)).toEqual([{ type: 'unwatch_report' }]);
    expect(last().readyState).toBe(3);
    const stop2 = w.watch('KB-2', () => {});
    const s = last();
    s.open();
    await flush();
    const stop3 = w.watch('KB-3', () => {});
    expect(FakeSocket.made).toHaveLength(2);
    expect(s.sent.slice(-2)).toEqual([{ type: 'unwatch_report' }, { type: 'watch_report', ref: 'KB-3' }]);
    stop2();
    expect(s.readyState).toBe(1);
    stop3();
    expect(s.readyState).toBe(3);
  });

  it('reconnects 4 s after a close while watching, and not after the last stop', async () => {
    vi.useFakeTimers();
    const w = make();
    const stop = w.watch('KB-1', () => {});
    last().open();
    last().close();
    vi.advanceTimersByTime(WATCH_RECONNECT_MS - 1);
    expect(FakeSocket.made).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.made).toHaveLength(2);
    last().close();
    stop();
    vi.advanceTimersByTime(WATCH_RECONNECT_MS * 3);
    expect(FakeSocket.made).toHaveLength(2);
  });

  it('a socket that cannot be made is given up silently', () => {
    const w = new ReportWatch(() => {
      throw new Error('CSP');
    });
    expect(() => w.watch('KB-1', () => {})()).not.toThrow();
  });
});
