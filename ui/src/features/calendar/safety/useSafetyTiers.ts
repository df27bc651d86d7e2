// The tab's safety map: one runner for the tab's life, a new pass whenever
// the events change while the page is online and idle. Each card reads its own
// entry, so a look-up's answer draws that card's dot and nothing else.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import { commands, type CalendarEvent } from '../../../services/native';
import { SafetyRunner } from '../../../services/calendar/safety';

export function useSafetyTiers(events: CalendarEvent[], offline: boolean, loading: boolean): SafetyRunner {
  const [runner] = useState(
    () =>
      new SafetyRunner({
        calculate: (address) => commands.calculateSafetyTier(address),
        storage: localStorage,
      }),
  );
  useEffect(() => {
    if (offline || loading) {
      runner.cancel();
      return;
    }
    void runner.start(events);
  }, [runner, events, offline, loading]);
  useEffect(() => () => runner.cancel(), [runner]);
  return runner;
}

export function useSafetyTier(runner: SafetyRunner, id: string): string | undefined {
  const subscribe = useCallback((l: () => void) => runner.subscribe(l), [runner]);
  return useSyncExternalStore(subscribe, () => runner.snapshot()[id]);
}
