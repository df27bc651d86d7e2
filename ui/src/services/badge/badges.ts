// The counts on the tab buttons and the window's badge, their total: report
// replies on Settings, transfers left on Upload, unread chat on Sync.
import { useSyncExternalStore } from 'react';
import { window_ } from '../native';
import { syncStore } from '../chat/store';
import { reportUnread } from '../reports/unread';
import type { TabKey } from '../settings/keys';
import { remainingCount, transferManager } from '../transfers';

const transfersLeft = () => remainingCount(transferManager.state);
const total = () => reportUnread.unreadCount + transfersLeft() + syncStore.unreadCount;

export function useReportReplies(): number {
  return useSyncExternalStore(
    (l) => reportUnread.subscribe(l),
    () => reportUnread.unreadCount,
  );
}

// Where each tab's count comes from.
const counts: Partial<Record<TabKey, { subscribe(listener: () => void): () => void; count(): number }>> = {
  settings: { subscribe: (l) => reportUnread.subscribe(l), count: () => reportUnread.unreadCount },
  upload: { subscribe: transferManager.subscribe, count: transfersLeft },
  sync: { subscribe: syncStore.subscribe, count: () => syncStore.unreadCount },
};
const noCount = { subscribe: () => () => {}, count: () => 0 };

// One tab button's count. Each button reads its own, so that a batch's count
// going down with every file redraws that badge and not the shell around it.
export function useTabBadge(tab: TabKey): number {
  const c = counts[tab] ?? noCount;
  return useSyncExternalStore(c.subscribe, c.count);
}

// Keeps the window's badge on the total, one update after another; the
// answer stops following.
export function followWindowBadge(): () => void {
  let chain = Promise.resolve();
  let shown: number | null = null;
  const apply = () => {
    const n = total();
    if (n === shown) return;
    shown = n;
    chain = chain
      .then(() => window_.setBadgeCount(n > 0 ? n : null))
      .then(
        () => console.log(`[Badge] set to ${n}`),
        (e) => console.log('[Badge] update failed:', e),
      );
  };
  apply();
  const stops = [reportUnread.subscribe(apply), transferManager.subscribe(apply), syncStore.subscribe(apply)];
  return () => stops.forEach((stop) => stop());
}
