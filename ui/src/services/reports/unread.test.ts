import { describe, expect, it, vi } from 'vitest';
import { ReportUnreadStore } from './unread';

const ok = (body: unknown) => new Response(JSON.stringify(body), { status: 200 });

describe('the unread store', () => {
  it('refresh takes the counts; without a user it resets and tells only on a change', async () => {
    const get = vi.fn(async () => ok({ total: 4, byRef: { 'KB-1': 3, 'KB-2': 1 } }));
    const store = new ReportUnreadStore(get, vi.fn());
    const told = vi.fn();
    store.subscribe(told);
    store.setUser('me@x.com');
    await store.refresh();
    expect(get).toHaveBeenCalledWith('/reports/unread', { user: 'me@x.com' });
    expect([store.unreadCount, store.countFor('KB-1'), store.countFor('KB-9')]).toEqual([4, 3, 0]);
    expect(told).toHaveBeenCalledTimes(1);
    store.setUser(null);
    await store.refresh();
    await store.refresh();
    expect([store.unreadCount, store.byRef]).toEqual([0, {}]);
    expect(told).toHaveBeenCalledTimes(2);
  });

  it('a failure or a refusal keeps the last counts; odd answers count as none', async () => {
    const get = vi.fn().mockResolvedValueOnce(ok({ total: 2, byRef: { a: 2 } })).mockRejectedValueOnce(new TypeError('Failed to fetch')).mockResolvedValueOnce(new Response('', { status: 500 })).mockResolvedValueOnce(ok({ total: 'many' }));
    const store = new ReportUnreadStore(get, vi.fn());
    store.setUser('me@x.com');
    await store.refresh();
    await store.refresh();
    await store.refresh();
    expect(store.unreadCount).toBe(2);
    await store.refresh();
    expect([store.unreadCount, store.byRef]).toEqual([0, {}]);
  });

  it('opening a report with three unread replies lowers the badge by three before the server answers', async () => {
    let answer!: (r: Response) => void;
    const post = vi.fn(() => new Promise<Response>((r) => (answer = r)));
    const store = new ReportUnreadStore(async () => ok({ total: 5, byRef: { 'KB-1': 3, 'KB-2': 2 } }), post);
    store.setUser('me@x.com');
    await store.refresh();
    const reading = store.markRead('KB-1');
    expect([store.unreadCount, store.countFor('KB-1')]).toEqual([2, 0]);
    expect(post).toHaveBeenCalledWith('/reports/public/KB-1/read', { user: 'me@x.com' });
    answer(ok({ total: 1, byRef: { 'KB-2': 1 } }));
    await reading;
    expect(store.unreadCount).toBe(1);
  });

  it('mark read without a user does nothing; never below zero', async () => {
    const post = vi.fn(async () => new Response('', { status: 500 }));
    const store = new ReportUnreadStore(async () => ok({ total: 1, byRef: { a: 3 } }), post);
    await store.markRead('a');
    expect(post).not.toHaveBeenCalled();
    store.setUser('me@x.com');
    await store.refresh();
    await store.markRead('a');
    expect(store.unreadCount).toBe(0);
  });
});
