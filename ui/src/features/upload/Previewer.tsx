// Local media one at a time: pictures through the preview command, clips
// from the loopback video server.
import { ChevronLeft, ChevronRight, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { transfers } from '../../services/native/transfers';
import { isVideoName } from '../../services/upload/rules';

export type PreviewItem = { name: string; path: string };

export const streamUrl = (port: number, path: string) => `http://127.0.0.1:${port}/stream?path=${encodeURIComponent(path)}`;

export function Previewer({ items, start, videoPort, close }: { items: PreviewItem[]; start: number; videoPort: number | null; close(): void }) {
  const [index, setIndex] = useState(start);
  const [image, setImage] = useState<{ src: string | null; error: string | null; loading: boolean }>({ src: null, error: null, loading: false });
  const item = items[index];
  const video = item ? isVideoName(item.name) : false;
  const move = (step: number) => setIndex((i) => Math.min(items.length - 1, Math.max(0, i + step)));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'ArrowLeft') move(-1);
      else if (e.key === 'ArrowRight') move(1);
      else if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  useEffect(() => {
    if (!item || video) return;
    let alive = true;
    setImage({ src: null, error: null, loading: true });
    transfers
      .getImagePreview(item.path)
      .then((src) => alive && setImage({ src, error: null, loading: false }))
      .catch((e) => alive && setImage({ src: null, error: String(e), loading: false }));
    return () => {
      alive = false;
    };
  }, [item, video]);

  if (!item) return null;
  return (
    <div className="upload-overlay previewer" role="dialog" aria-modal="true" aria-label={`Preview of ${item.name}`} onClick={close}>
      <div className="previewer-frame" onClick={(e) => e.stopPropagation()}>
        <header className="previewer-head">
          <strong className="previewer-name">{item.name}</strong>
          {items.length > 1 && (
            <span className="muted">
              {index + 1} of {items.length}
            </span>
          )}
          <span className="spacer" />
          <button className="icon" aria-label="Close" title="Close" onClick={close}>
            <X size={18} />
          </button>
        </header>
        <div className="previewer-body">
          {items.length > 1 && (
            <button className="icon previewer-nav" aria-label="Previous" title="Previous" disabled={index === 0} onClick={() => move(-1)}>
              <ChevronLeft size={22} />
            </button>
          )}
          <div className="previewer-media">
            {video ? (
              videoPort === null ? (
                <p className="muted">Connecting...</p>
              ) : (
                <video key={item.path} src={streamUrl(videoPort, item.path)} controls autoPlay />
              )
            ) : image.loading ? (
              <p className="muted">Loading preview...</p>
            ) : image.error ? (
              <div className="previewer-error">
                <strong>Preview unavailable</strong>
                <span>{image.error}</span>
              </div>
            ) : image.src ? (
              <img src={image.src} alt={item.name} />
            ) : null}
          </div>
          {items.length > 1 && (
            <button
              className="icon previewer-nav"
              aria-label="Next"
              title="Next"
              disabled={index === items.length - 1}
              onClick={() => move(1)}
            >
              <ChevronRight size={22} />
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
