// Opening the availability manager from elsewhere on the Calendar tab (its side
// menu) without threading a setter through every component.
import { useCallback, useEffect, useState } from 'react';

const listeners = new Set<() => void>();

// Opens the manager of the shown Calendar tab; ignored in offline mode.
export function openAvailabilityManager(): void {
  for (const l of listeners) l();
}

export function useAvailabilityManager(offline: boolean) {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const l = () => {
      if (!offline) setOpen(true);
    };
    listeners.add(l);
    return () => {
      listeners.delete(l);
    };
  }, [offline]);
  const close = useCallback(() => setOpen(false), []);
  const show = useCallback(() => {
    if (!offline) setOpen(true);
  }, [offline]);
  return { open, show, close };
}
