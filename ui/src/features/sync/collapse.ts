// The sidebar's collapse state, kept in local storage across visits.

export const COLLAPSE_KEY = 'sync_sidebar_collapsed_v1';

export interface Collapsed {
  channels: boolean;
  dms: boolean;
  sidebar: boolean;
}

export function readCollapsed(): Collapsed {
  try {
    const v = JSON.parse(localStorage.getItem(COLLAPSE_KEY) ?? 'null') as Partial<Collapsed> | null;
    if (v && typeof v === 'object') return { channels: v.channels === true, dms: v.dms === true, sidebar: v.sidebar === true };
  } catch {
    // unreadable: the default
  }
  return { channels: false, dms: false, sidebar: false };
}

export function writeCollapsed(c: Collapsed): void {
  try {
    localStorage.setItem(COLLAPSE_KEY, JSON.stringify(c));
  } catch (error) {
    console.error('Failed to persist sidebar collapse state:', error);
  }
}
