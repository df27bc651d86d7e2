// The page's one transfer manager, wired to the shell.
import { useSyncExternalStore } from 'react';
import { credentials } from '../native';
import { power, transfers } from '../native/transfers';
import { holdWakeLockDuringBatches } from './wakeLock';
import { services } from '../config';
import { tracker } from '../tracker';
import { createTransferManager, type TransferState } from './manager';
import { linesSource } from './lines';
import { pageSession } from '../../shared/pageSession';

export const transferManager = createTransferManager({
  storage: localStorage,
  session: pageSession(),
  cancelUpload: () => transfers.cancelUpload(),
  connectFtp: (login) => transfers.connectFtp(login),
  password: (key) => credentials.get(key),
  companyHost: () => services().uploadHost,
  startTracker: () => tracker.startTracker(),
  listenProgress: (h) => transfers.onProgress(h),
  listenLog: (h) => transfers.onLog(h),
});

export function useTransfers(): TransferState {
  return useSyncExternalStore(transferManager.subscribe, () => transferManager.state);
}

// One value of the state; a part reading it redraws only when it changes, not
// on every progress event. `pick` gives a plain value or a part of the state.
export function useTransferValue<T>(pick: (s: TransferState) => T): T {
  return useSyncExternalStore(transferManager.subscribe, () => pick(transferManager.state));
}

// The progress block's lines, for the card and the Upload tab's footer.
export const transferSource = linesSource(transferManager);

export { remainingCount, showsBatchLine, transferVisible } from './manager';
export type { LogEntry, LogType, TransferState } from './manager';
export { linesSource, transferLines } from './lines';
export { holdWakeLockDuringBatches };

// The shell's start: the manager, and the wake lock beside every batch.
export function startTransfers(): () => void {
  void transferManager.startTransferManager().catch((e) => console.warn('[Transfers] could not start', e));
  const wake = (navigator as Navigator & { wakeLock?: { request(type: 'screen'): Promise<{ release(): Promise<void> }> } }).wakeLock;
  return holdWakeLockDuringBatches(transferManager, {
    request: wake ? () => wake.request('screen') : undefined,
    inhibit: (reason) => power.inhibit(reason),
    release: (id) => power.release(id),
  });
}
