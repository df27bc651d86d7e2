// What the progress block shows for the manager's state.
import { baseName, showsBatchLine, type TransferState } from './manager';

export function transferLines(s: TransferState) {
  return {
    batch: showsBatchLine(s)
      ? { index: s.batchStatus.currentItemIndex, total: s.batchStatus.totalItems, percent: s.currentGlobalPercent }
      : null,
    file: s.currentProgress
      ? { name: baseName(s.currentProgress.filename), speed: s.currentProgress.speed, percent: s.currentProgress.percentage }
      : null,
  };
}
