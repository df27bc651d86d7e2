// Which tabs exist where, and the rules that pick the one shown.
import type { TabKey } from '../services/settings/keys';
import { pageSession } from '../shared/pageSession';

export { pageSession };

export type { TabKey };

export const TAB_LABELS: Record<TabKey, string> = {
  calendar: 'Calendar',
  sorter: 'Files',
  generator: 'Folders',
  upload: 'Upload',
  sync: 'Sync',
  settings: 'Settings',
  stats: 'Stats',
  console: 'Dev Console',
};

export const DESKTOP_TABS: TabKey[] = ['calendar', 'sorter', 'upload', 'sync', 'settings'];
export const MOBILE_TABS: TabKey[] = ['calendar', 'generator', 'upload', 'sync', 'settings'];
const KNOWN = new Set<string>([...DESKTOP_TABS, ...MOBILE_TABS, 'stats', 'console']);

// A stored tab key on this platform: phones have Folders where desktops have Files.
export function forPlatform(tab: string | null | undefined, isMobile: boolean): TabKey {
  const key = (tab && KNOWN.has(tab) ? tab : 'calendar') as TabKey;
  if (isMobile && key === 'sorter') return 'generator';
  if (!isMobile && key === 'generator') return 'sorter';
  return key;
}

export const STORAGE = {
  startTab: 'default_startup_tab',
  lastTab: 'last_active_tab',
} as const;

export function firstTab(isMobile: boolean, storage: Pick<Storage, 'getItem'>): TabKey {
  if (isMobile) return (storage.getItem(STORAGE.lastTab) as TabKey | null) ?? 'calendar';
  return forPlatform(storage.getItem(STORAGE.startTab), false);
}

// The tab shown, kept for the page's session only: a reload of the page (its
// web process died, or the window reloaded it) comes back on it, a new
// program run opens on the start tab.
export const SHOWN_TAB_KEY = 'shown_tab';
type Session = Pick<Storage, 'getItem' | 'setItem'> | null;

export function reloadedTab(session: Session): TabKey | null {
  try {
    const t = session?.getItem(SHOWN_TAB_KEY);
    return t && KNOWN.has(t) ? (t as TabKey) : null;
  } catch {
    return null;
  }
}

export function rememberShownTab(session: Session, tab: TabKey) {
  try {
    session?.setItem(SHOWN_TAB_KEY, tab);
  } catch {
    // the next reload opens on the start tab
  }
}

// The shown tab once the store's `defaultTab` is known.
export function tabAfterStoredDefault(
  stored: string | null | undefined,
  shown: TabKey,
  userChangedTab: boolean,
  isMobile: boolean,
): { preference: TabKey; shown: TabKey } {
  const preference = forPlatform(stored ?? 'calendar', isMobile);
  if (isMobile) return { preference, shown: shown === 'sorter' ? 'generator' : shown };
  return { preference, shown: userChangedTab ? shown : preference };
}

export { offlineMode } from '../services/platform/platform';

const OFFLINE_TABS = new Set<TabKey>(['calendar', 'sync', 'settings', 'console', 'stats']);

export function tabWhileOffline(tab: TabKey, offline: boolean): TabKey {
  return offline && !OFFLINE_TABS.has(tab) ? 'calendar' : tab;
}
