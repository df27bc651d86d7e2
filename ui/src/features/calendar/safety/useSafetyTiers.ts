// The tab's safety map: one runner for the tab's life, a new pass whenever
// the events change while the page is online and idle.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { commands, type CalendarEvent } from '../../../services/native';
import { SafetyRunner, type SafetyMap } from '../../../services/calendar/safety';

export function useSafetyTiers(events: CalendarEvent[], offline: boolean, loading: boolean): SafetyMap {
  const [runner] = useState(
    () =>
      new SafetyRunner({
        calculate: (address) => commands.calculateSafetyTier(address),
        storage: localStorage,
      }),
  );
  const map = useSyncExternalStore(
    (l) => runner.subscribe(l),
    () => runner.snapshot(),
  );
  useEffect(() => {
    if (offline || loading) {
      runner.cancel();
      return;
    }
    void runner.start(events);
  }, [runner, events, offline, loading]);
  useEffect(() => () => runner.cancel(), [runner]);
  return map;
}
