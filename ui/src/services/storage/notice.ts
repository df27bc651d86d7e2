// The cleanup notice's choices for this page's life: a dismissal or a snooze
// holds even when the settings store could not record it.
import { useSyncExternalStore } from 'react';
import type { SettingsStore } from '../settings/store';
import { NOTICE_SNOOZE_MS } from './rules';

type NoticeState = { dismissed: boolean; snoozedUntil: number | null };
let state: NoticeState = { dismissed: false, snoozedUntil: null };
const listeners = new Set<() => void>();
const set = (patch: Partial<NoticeState>) => {
  state = { ...state, ...patch };
  for (const l of [...listeners]) l();
};

async function record(store: SettingsStore | null, key: string, value: unknown) {
  if (!store) throw new Error('the settings store is not open');
  await store.set(key, value);
  await store.save();
}

export const cleanupNotice = {
  subscribe(l: () => void) {
    listeners.add(l);
    return () => void listeners.delete(l);
  },
  get state() {
    return state;
  },
  async dismiss(store: SettingsStore | null) {
    set({ dismissed: true });
    await record(store, 'cleanupNoticeSeen', true).catch((e) => console.error('Failed to record cleanup notice dismissal:', e));
  },
  async snooze(store: SettingsStore | null, now = Date.now()) {
    const until = now + NOTICE_SNOOZE_MS;
    set({ snoozedUntil: until });
    await record(store, 'cleanupNoticeSnoozedUntil', until).catch((e) => console.error('Failed to record cleanup notice snooze:', e));
  },
  // The snooze's time came while the page stayed open.
  clearSnooze() {
    set({ snoozedUntil: 0 });
  },
};

export const useCleanupNotice = () => useSyncExternalStore(cleanupNotice.subscribe, () => cleanupNotice.state);
