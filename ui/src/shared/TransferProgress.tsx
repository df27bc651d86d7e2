// The running transfer's two lines: the batch and the file in progress.
import { Square } from 'lucide-react';

export type TransferLines = {
  batch: { index: number; total: number; percent: number } | null;
  file: { name: string; speed: string; percent: number } | null;
};

const Bar = ({ percent, label }: { percent: number; label: string }) => (
  <div className="transfer-bar" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}>
    <div style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
  </div>
);

export function TransferProgress({ lines, stopTitle, onStop }: { lines: TransferLines; stopTitle: string; onStop(): void }) {
  const { batch, file } = lines;
  return (
    <div className="transfer-progress">
      {batch && (
        <div className="transfer-line">
          <div className="transfer-text">
            <span>
              Total Progress ({batch.index} of {batch.total})
            </span>
            <strong>{Math.round(batch.percent)}%</strong>
          </div>
          <Bar percent={batch.percent} label="Total progress" />
        </div>
      )}
      {file && (
        <div className="transfer-line">
          <div className="transfer-text">
            <span className="transfer-name">{file.name}</span>
            <span className="transfer-speed">{file.speed}</span>
            <button className="transfer-stop" title={stopTitle} aria-label={stopTitle} onClick={onStop}>
              <Square size={12} fill="currentColor" />
            </button>
          </div>
          <Bar percent={file.percent} label={`Progress of ${file.name}`} />
        </div>
      )}
    </div>
  );
}
