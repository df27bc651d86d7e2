// Local media one at a time: pictures through the preview command, clips
// from the loopback video server.
import { ChevronLeft, ChevronRight, X } from 'lucide-react';
import { useEffect, useRef, useState, type TouchEvent } from 'react';
import { transfers } from '../../services/native/transfers';
import { isVideoName, SLIDE_MS, swipeAxis, swipeOutcome, type SwipeAxis } from '../../services/upload/rules';
import { Backdrop } from '../../shared/Backdrop';

export type PreviewItem = { name: string; path: string };

export const streamUrl = (port: number, path: string) => `http://127.0.0.1:${port}/stream?path=${encodeURIComponent(path)}`;

type Props = { items: PreviewItem[]; start: number; videoPort: number | null; isMobile?: boolean; close(): void };

// A phone's swipes: the picture follows the finger, then slides out or back.
function useSwipes(enabled: boolean, canMove: (step: number) => boolean, move: (step: number) => void, close: () => void) {
  const touch = useRef<{ x: number; y: number; axis: SwipeAxis } | null>(null);
  const [offset, setOffset] = useState({ x: 0, y: 0, animate: false });
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  if (!enabled) return { handlers: {}, style: undefined };
  const delta = (e: TouchEvent) => {
    const t = e.changedTouches[0];
    return { dx: t.clientX - touch.current!.x, dy: t.clientY - touch.current!.y };
  };
  const handlers = {
    onTouchStart: (e: TouchEvent) => {
      const t = e.touches[0];
      touch.current = { x: t.clientX, y: t.clientY, axis: null };
    },
    onTouchMove: (e: TouchEvent) => {
      if (!touch.current) return;
      const { dx, dy } = delta(e);
      const axis = (touch.current.axis = swipeAxis(touch.current.axis, dx, dy));
      if (axis) setOffset({ x: axis === 'x' ? dx : 0, y: axis === 'y' ? Math.max(0, dy) : 0, animate: false });
    },
    onTouchEnd: (e: TouchEvent) => {
      if (!touch.current) return;
      const { dx, dy } = delta(e);
      const outcome = swipeOutcome(touch.current.axis, dx, dy);
      touch.current = null;
      const step = outcome === 'next' ? 1 : outcome === 'previous' ? -1 : 0;
      if (outcome === 'close' || (step !== 0 && canMove(step))) {
        const w = window.innerWidth;
        setOffset(outcome === 'close' ? { x: 0, y: window.innerHeight, animate: true } : { x: -step * w, y: 0, animate: true });
        timer.current = setTimeout(() => {
          if (outcome === 'close') return close();
          move(step);
          setOffset({ x: 0, y: 0, animate: false });
        }, SLIDE_MS);
      } else setOffset({ x: 0, y: 0, animate: true });
    },
  };
  const style = {
    transform: `translate(${offset.x}px, ${offset.y}px)`,
    transition: offset.animate ? `transform ${SLIDE_MS}ms ease-out` : 'none',
  };
  return { handlers, style };
}

export function Previewer({ items, start, videoPort, isMobile = false, close }: Props) {
  const [index, setIndex] = useState(start);
  const [image, setImage] = useState<{ src: string | null; error: string | null; loading: boolean }>({ src: null, error: null, loading: false });
  const item = items[index];
  const video = item ? isVideoName(item.name) : false;
  const move = (step: number) => setIndex((i) => Math.min(items.length - 1, Math.max(0, i + step)));
  const swipes = useSwipes(isMobile, (step) => index + step >= 0 && index + step < items.length, move, close);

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
    <Backdrop className="upload-overlay previewer" role="dialog" aria-modal="true" aria-label={`Preview of ${item.name}`} onOutside={close}>
      <div className="previewer-frame" onClick={(e) => e.stopPropagation()} {...swipes.handlers}>
        <header className="previewer-head">
          <strong className="previewer-name">{item.name}</strong>
          {items.length > 1 && (
            <span className="muted">
              {index + 1} of {items.length}
            </span>
          )}
          <span className="spacer" />
          {isMobile ? (
            <button onClick={close}>Close</button>
          ) : (
            <button className="icon" aria-label="Close" title="Close" onClick={close}>
              <X size={18} />
            </button>
          )}
        </header>
        <div className="previewer-body">
          {items.length > 1 && (
            <button className="icon previewer-nav" aria-label="Previous" title="Previous" disabled={index === 0} onClick={() => move(-1)}>
              <ChevronLeft size={22} />
            </button>
          )}
          <div className="previewer-media" style={swipes.style}>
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
    </Backdrop>
  );
}
