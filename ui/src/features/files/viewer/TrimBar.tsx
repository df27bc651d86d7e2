// The trim bar under a clip: in and out points from the play position, and a
// lossless cut saved beside it.
import { X } from 'lucide-react';
import { viewer, type Trim } from '../../../services/viewer/viewer';
import { clockText } from '../../../services/viewer/rules';

export function TrimBar({ trim, currentTime }: { trim: Trim; currentTime(): number }) {
  const ready = !trim.trimming && trim.inPoint < trim.outPoint && trim.duration > 0;
  return (
    <div className="trim-bar" role="group" aria-label="Trim">
      <span className="trim-point">
        <span className="muted">IN</span> <strong>{clockText(trim.inPoint)}</strong>
      </span>
      <button type="button" onClick={() => viewer.setIn(currentTime())}>
        [ Set In
      </button>
      <button type="button" className="primary" disabled={!ready} onClick={() => void viewer.trimCurrentVideo()}>
        {trim.trimming ? 'Processing...' : 'Trim & Save'}
      </button>
      <span className="trim-keeps muted">Keeps {clockText(Math.max(0, trim.outPoint - trim.inPoint))}</span>
      <button type="button" onClick={() => viewer.setOut(currentTime())}>
        Set Out ]
      </button>
      <span className="trim-point">
        <span className="muted">OUT</span> <strong>{clockText(trim.outPoint)}</strong>
      </span>
      <button type="button" onClick={() => viewer.closeTrim()} aria-label="Close trim bar" title="Close">
        <X size={15} aria-hidden />
      </button>
    </div>
  );
}
