// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { testRoot } from '../../shared/testRoot';
import { syncStore } from '../chat/store';
import { FakeNative } from '../native/fake';
import { reportUnread } from '../reports/unread';
import { transferManager } from '../transfers';
import { followWindowBadge, useTabBadge } from './badges';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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

describe('the tab buttons', () => {
  const t = testRoot();

  it('each button follows its own count, and a batch step redraws only the Upload one', () => {
    const renders: Record<string, number> = {};
    function Count({ tab }: { tab: 'upload' | 'sync' | 'settings' | 'calendar' }) {
      renders[tab] = (renders[tab] ?? 0) + 1;
      return <i data-tab={tab}>{useTabBadge(tab)}</i>;
    }
    syncStore.setUnreadCount(0);
    const shown = () => [...t.host.querySelectorAll('i')].map((i) => `${i.dataset.tab}=${i.textContent}`);
    act(() =>
      t.root.render(
        <>
          {(['upload', 'sync', 'settings', 'calendar'] as const).map((tab) => (
            <Count key={tab} tab={tab} />
          ))}
        </>,
      ),
    );
    expect(shown()).toEqual(['upload=0', 'sync=0', 'settings=0', 'calendar=0']);

    act(() => transferManager.beginBatch(new Map([['a.jpg', 1], ['b.jpg', 1], ['c.jpg', 1]]), 3, 3));
    act(() => transferManager.onProgress({ filename: 'a.jpg', percentage: 50, speed: '1 MB/s' }));
    act(() => transferManager.onProgress({ filename: 'b.jpg', percentage: 10, speed: '1 MB/s' }));
    act(() => syncStore.setUnreadCount(4));
    expect(shown()).toEqual(['upload=2', 'sync=4', 'settings=0', 'calendar=0']);
    expect(renders).toEqual({ upload: 3, sync: 2, settings: 1, calendar: 1 });
    act(() => {
      transferManager.reset();
      syncStore.setUnreadCount(0);
    });
    expect(shown()).toEqual(['upload=0', 'sync=0', 'settings=0', 'calendar=0']);
  });
});
