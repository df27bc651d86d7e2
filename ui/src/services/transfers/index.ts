// The page's one transfer manager, wired to the shell.
import { useSyncExternalStore } from 'react';
import { credentials } from '../native';
import { transfers } from '../native/transfers';
import { services } from '../config';
import { tracker } from '../tracker';
import { createTransferManager, type TransferState } from './manager';

export const transferManager = createTransferManager({
  storage: localStorage,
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

export { remainingCount, showsBatchLine, transferVisible } from './manager';
export type { LogEntry, LogType, TransferState } from './manager';
