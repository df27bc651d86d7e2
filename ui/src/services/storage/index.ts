// The page's storage cards and automatic cleanup, wired to the shell.
import { useSyncExternalStore } from 'react';
import { storage } from '../native/storage';
import { osTypeOnce } from '../platform/platform';
import { CleanupSchedule } from './cleanup';
import { StorageCards, type CardsState } from './cards';

export const storageCards = new StorageCards({
  stats: (p) => storage.getDirectoryStats(p),
  emptyToTrash: (p, t) => storage.emptyDirectoryToTrash(p, t),
  emptyTrash: (t) => storage.emptyTrash(t),
});

export const cleanupSchedule = new CleanupSchedule({
  osType: osTypeOnce,
  sweep: (p, t, age, armed) => storage.sweepDirectoryToTrash(p, t, age, armed),
  purge: (t, age) => storage.purgeTrashByAge(t, age),
});

export function useStorageCards(): CardsState {
  return useSyncExternalStore(storageCards.subscribe, () => storageCards.state);
}

export type { CleanupInputs } from './cleanup';
