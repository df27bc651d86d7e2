// The date range the folders are generated for; kept at today while the
// "maintain current date" preference is on.
import { useSyncExternalStore } from 'react';
import { dateKey } from '../calendar/dates';

type Range = { start: string; end: string };

class GenerateRange {
  private listeners = new Set<() => void>();
  private value: Range = { start: dateKey(new Date()), end: dateKey(new Date()) };
  get current() {
    return this.value;
  }
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  set(patch: Partial<Range>) {
    this.value = { ...this.value, ...patch };
    for (const l of this.listeners) l();
  }
  keepToday(on: boolean, today = dateKey(new Date())) {
    if (on && (this.value.start !== today || this.value.end !== today)) this.set({ start: today, end: today });
  }
}

export const generateRange = new GenerateRange();
export const useGenerateRange = () => useSyncExternalStore(generateRange.subscribe, () => generateRange.current);
