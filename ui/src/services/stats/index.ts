// The statistics screen's store, made once on first use with the real
// calendar command, the process plug-in and the web view's storage.
import { useSyncExternalStore } from 'react';
import { processes } from '../native';
import { fetchRangeText } from '../calendar/range';
import { StatsStore, type StatsState } from './store';

export * from './rules';
export * from './charts';
export { STATS_KEYS, RETRY_DELAY_MS, SYNC_ALERT, StatsStore } from './store';
export type { ChartId, PinnedCard, RefreshCalendar, StatsDeps, StatsState } from './store';

let instance: StatsStore | null = null;

export function statsStore(): StatsStore {
  instance ??= new StatsStore({
    storage: localStorage,
    fetchCalendarJson: (start, end) => fetchRangeText(start, end),
    restart: () => processes.restart(),
    alert: (text) => window.alert(text),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    now: () => new Date(),
    warn: (...args) => console.warn(...args),
    error: (...args) => console.error(...args),
  });
  return instance;
}

export function useStats(): StatsState {
  const store = statsStore();
  return useSyncExternalStore(store.subscribe, () => store.state);
}
