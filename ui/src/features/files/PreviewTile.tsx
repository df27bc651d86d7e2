// The picture of a row, tile or chip: a video frame from the stream, else the
// back end's preview. A change of input starts over; older answers are dropped.
import { Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { cachedPreview, requestTile } from '../../services/workspace/previews';

export function PreviewTile({ path, highRes = false, videoPort }: { path: string; highRes?: boolean; videoPort?: number | null }) {
  const [src, setSrc] = useState<string | null>(() => cachedPreview(path, highRes) ?? null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    setFailed(false);
    setSrc(cachedPreview(path, highRes) ?? null);
    const job = requestTile(path, highRes, videoPort);
    job.done.then(
      (v) => live && setSrc(v),
      (error) => {
        if (!live) return;
        console.error('Thumbnail error:', error);
        setFailed(true);
      },
    );
    return () => {
      live = false;
      job.cancel();
    };
  }, [path, highRes, videoPort]);

  if (failed) return <span className="preview-tile preview-failed" role="img" aria-label="Preview unavailable">⚠️</span>;
  if (!src)
    return highRes ? (
      <span className="preview-tile preview-loading">
        <Loader2 className="spin" size={22} aria-hidden />
        Loading...
      </span>
    ) : (
      <span className="preview-tile preview-empty" aria-hidden />
    );
  return <img className={`preview-tile ${highRes ? 'fit' : 'cover'}`} src={src} alt="" draggable={false} />;
}
