// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { syncStore } from '../chat/store';
import { FakeNative } from '../native/fake';
import { reportUnread } from '../reports/unread';
import { followWindowBadge } from './badges';

afterEach(() => vi.restoreAllMocks());

describe('the window badge', () => {
  it('counts unread chat with the report replies, with the Sync tab closed, and clears at none', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const native = new FakeNative({ 'plugin:window|set_badge_count': () => null });
    const badge = () => native.callsOf('plugin:window|set_badge_count').map((a) => a.value);
    const stop = followWindowBadge();
    expect(syncStore.syncTabMounted).toBe(false);
    syncStore.setUnreadCount(3);
    reportUnread.unreadCount = 2;
    syncStore.setUnreadCount(4);
    syncStore.setUnreadCount(0);
    reportUnread.unreadCount = 0;
    syncStore.emitChange();
    await vi.waitFor(() => expect(badge()).toEqual([null, 3, 6, 2, null]));
    stop();
    syncStore.setUnreadCount(9);
    await new Promise((r) => setTimeout(r, 0));
    expect(badge()).toHaveLength(5);
  });
});
