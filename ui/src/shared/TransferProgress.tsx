// The running transfer's two lines: the batch and the file in progress.
//
// Progress events come many a second. Each part reads only the value it shows
// from the source, so an event redraws the texts and bars that changed and
// nothing else; the lines themselves redraw only when one comes or goes or the
// file changes.
import { Square } from 'lucide-react';
import { useSyncExternalStore } from 'react';

export type TransferLines = {
  batch: { index: number; total: number; percent: number } | null;
  file: { name: string; speed: string; percent: number } | null;
};

// Where the lines come from: `lines` gives the same object while nothing changed.
export type TransferSource = { subscribe(listener: () => void): () => void; lines(): TransferLines };

function useLine<T>(source: TransferSource, pick: (lines: TransferLines) => T): T {
  return useSyncExternalStore(source.subscribe, () => pick(source.lines()));
}

const clamp = (percent: number) => Math.min(100, Math.max(0, percent));
// The bar moves in steps of a tenth of a percent: finer ones are not seen.
const step = (percent: number) => Math.round(clamp(percent) * 10) / 10;

function Bar({ source, which, label }: { source: TransferSource; which: 'batch' | 'file'; label: string }) {
  const percent = useLine(source, (l) => step(l[which]?.percent ?? 0));
  return (
    <div className="transfer-bar" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}>
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}

function BatchCount({ source }: { source: TransferSource }) {
  const text = useLine(source, (l) => (l.batch ? `Total Progress (${l.batch.index} of ${l.batch.total})` : ''));
  return <span>{text}</span>;
}

function BatchPercent({ source }: { source: TransferSource }) {
  const percent = useLine(source, (l) => Math.round(l.batch?.percent ?? 0));
  return <strong className="transfer-percent">{`${percent}%`}</strong>;
}

function Speed({ source }: { source: TransferSource }) {
  const speed = useLine(source, (l) => l.file?.speed ?? '');
  return <span className="transfer-speed">{speed}</span>;
}

export function TransferProgress({ source, stopTitle, onStop }: { source: TransferSource; stopTitle: string; onStop(): void }) {
  const batch = useLine(source, (l) => l.batch !== null);
  const name = useLine(source, (l) => l.file?.name ?? null);
  return (
    <div className="transfer-progress" data-lines={Number(batch) + Number(name !== null)}>
      {batch && (
        <div className="transfer-line">
          <div className="transfer-text">
            <BatchCount source={source} />
            <BatchPercent source={source} />
          </div>
          <Bar source={source} which="batch" label="Total progress" />
        </div>
      )}
      {name !== null && (
        <div className="transfer-line">
          <div className="transfer-text">
            <span className="transfer-name">{name}</span>
            <Speed source={source} />
            <button className="transfer-stop" title={stopTitle} aria-label={stopTitle} onClick={onStop}>
              <Square size={12} fill="currentColor" />
            </button>
          </div>
          <Bar source={source} which="file" label={`Progress of ${name}`} />
        </div>
      )}
    </div>
  );
}
