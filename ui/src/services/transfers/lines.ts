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

export type TransferLines = ReturnType<typeof transferLines>;

// The lines of a store's state, worked out once per state: every part of the
// progress block asks for them on each change.
export function linesSource(store: { readonly state: TransferState; subscribe(listener: () => void): () => void }) {
  let seen: TransferState | null = null;
  let lines: TransferLines = { batch: null, file: null };
  return {
    subscribe: (listener: () => void) => store.subscribe(listener),
    lines(): TransferLines {
      if (store.state !== seen) {
        seen = store.state;
        lines = transferLines(seen);
      }
      return lines;
    },
  };
}
