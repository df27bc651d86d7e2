// The counts on the tab buttons and the window's badge, their total: report
// replies on Settings, transfers left on Upload, unread chat on Sync.
import { useSyncExternalStore } from 'react';
import { window_ } from '../native';
import { syncStore, useSyncUnread } from '../chat/store';
import { reportUnread } from '../reports/unread';
import type { TabKey } from '../settings/keys';
import { remainingCount, transferManager } from '../transfers';

export type TabBadges = Partial<Record<TabKey, number>>;

const transfersLeft = () => remainingCount(transferManager.state);
const total = () => reportUnread.unreadCount + transfersLeft() + syncStore.unreadCount;

export function useReportReplies(): number {
  return useSyncExternalStore(
    (l) => reportUnread.subscribe(l),
    () => reportUnread.unreadCount,
  );
}

export function useTabBadges(): TabBadges {
  const left = useSyncExternalStore(transferManager.subscribe, transfersLeft);
  return { settings: useReportReplies(), upload: left, sync: useSyncUnread() };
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
