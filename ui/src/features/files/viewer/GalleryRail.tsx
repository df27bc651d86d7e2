// The film strip under the viewer's top bar: thumbnails made only near the
// visible part, the active one centred.
import { memo, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type WheelEvent } from 'react';
import { Play } from 'lucide-react';
import type { Item } from '../../../services/workspace/rules';
import { centredOffset, followedOffset, lazyRange, RAIL_DEFAULT_WIDTH, RAIL_GAP, railFits, railHeight, railThumb } from '../../../services/viewer/rules';
import { PreviewTile } from '../PreviewTile';

const FORGET_MS = 320;

const Thumb = memo(function Thumb({
  item,
  index,
  active,
  width,
  height,
  left,
  videoPort,
  pick,
}: {
  item: Item;
  index: number;
  active: boolean;
  width: number;
  height: number;
  left: number;
  videoPort: number | null;
  pick(item: Item): void;
}) {
  return (
    <button
      type="button"
      className={`rail-thumb${active ? ' active' : ''}`}
      style={{ left, width, height }}
      aria-label={`${index + 1}: ${item.name}`}
      aria-current={active || undefined}
      data-index={index}
      onClick={() => !active && pick(item)}
    >
      <PreviewTile path={item.primary_path} videoPort={videoPort} />
      <span className="rail-index">{index + 1}</span>
      {item.asset_type === 'Video' && <Play className="thumb-mark" size={12} aria-hidden />}
      {item.asset_type === 'Bracket' && item.all_exposures.length > 1 && width >= 60 && (
        <span className="thumb-count">{item.all_exposures.length}x</span>
      )}
    </button>
  );
});

export function GalleryRail({
  items,
  activeId,
  open,
  phone,
  videoPort,
  pick,
}: {
  items: readonly Item[];
  activeId: string | null;
  open: boolean;
  phone: boolean;
  videoPort: number | null;
  pick(item: Item): void;
}) {
  const strip = useRef<HTMLDivElement>(null);
  const [winH, setWinH] = useState(() => window.innerHeight);
  const [stripW, setStripW] = useState(0);
  const [kept, setKept] = useState(0);
  const [shown, setShown] = useState(open);
  const made = useRef(new Set<string>());
  const positioned = useRef(false);
  const drag = useRef<{ x: number; left: number; moved: boolean } | null>(null);
  const suppress = useRef(false);

  const height = railHeight(winH, phone);
  const width = stripW || RAIL_DEFAULT_WIDTH;
  const thumb = railThumb(height, width);
  const activeIndex = items.findIndex((i) => i.id === activeId);

  useEffect(() => {
    const onResize = () => setWinH(window.innerHeight);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => setStripW(el.clientWidth);
    measure();
    const watcher = new ResizeObserver(measure);
    watcher.observe(el);
    return () => watcher.disconnect();
  }, []);

  // Closing forgets the thumbnails once the strip has folded away.
  useEffect(() => {
    if (open) {
      setShown(true);
      return;
    }
    const t = setTimeout(() => {
      made.current.clear();
      positioned.current = false;
      setShown(false);
    }, FORGET_MS);
    return () => clearTimeout(t);
  }, [open]);

  useEffect(() => {
    const el = strip.current;
    if (!el || !open || activeIndex < 0 || !stripW) return;
    const left = centredOffset(activeIndex, items.length, thumb.stride, thumb.width, stripW);
    el.scrollTo({ left, behavior: positioned.current ? 'smooth' : 'auto' });
    if (!positioned.current) setKept(left);
    positioned.current = true;
  }, [activeIndex, items.length, thumb.stride, thumb.width, stripW, open]);

  const onScroll = () => {
    const el = strip.current;
    if (!el) return;
    if (el.scrollTop) el.scrollTop = 0;
    setKept((k) => followedOffset(k, el.scrollLeft, thumb.stride));
  };
  const onWheel = (e: WheelEvent) => {
    if (!strip.current || Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    strip.current.scrollLeft += e.deltaY;
  };
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0 || !strip.current) return;
    drag.current = { x: e.clientX, left: strip.current.scrollLeft, moved: false };
  };
  const onMove = (e: MouseEvent) => {
    const d = drag.current;
    if (!d || !strip.current) return;
    if (Math.abs(e.clientX - d.x) > 4) d.moved = true;
    if (d.moved) strip.current.scrollLeft = d.left - (e.clientX - d.x);
  };
  const onUp = () => {
    suppress.current = !!drag.current?.moved;
    drag.current = null;
  };
  const onClickCapture = (e: MouseEvent) => {
    if (!suppress.current) return;
    suppress.current = false;
    e.stopPropagation();
    e.preventDefault();
  };

  const range = lazyRange(kept, width, thumb.stride, items.length);
  if (open) {
    for (let i = range.first; i <= range.last; i++) made.current.add(items[i].id);
    if (activeIndex >= 0) made.current.add(items[activeIndex].id);
  }
  const fits = railFits(items.length, thumb.stride, width);
  const inner = items.length * thumb.stride - RAIL_GAP;
  const start = fits ? Math.max(0, (width - inner) / 2) : 0;

  return (
    <div
      className={`gallery-rail${open ? ' open' : ''}`}
      style={{ height: open ? height : 0, opacity: open ? 1 : 0 }}
      aria-hidden={!open}
      role="region"
      aria-label="Gallery"
    >
      <div
        className="rail-strip"
        ref={strip}
        onScroll={onScroll}
        onWheel={onWheel}
        onMouseDown={onDown}
        onMouseMove={onMove}
        onMouseUp={onUp}
        onMouseLeave={onUp}
        onClickCapture={onClickCapture}
      >
        <div className="rail-track" style={{ width: Math.max(inner + start, 0), height: thumb.height }}>
          {shown &&
            items.map((item, i) =>
              made.current.has(item.id) ? (
                <Thumb
                  key={item.id}
                  item={item}
                  index={i}
                  active={i === activeIndex}
                  width={thumb.width}
                  height={thumb.height}
                  left={start + i * thumb.stride}
                  videoPort={videoPort}
                  pick={pick}
                />
              ) : null,
            )}
        </div>
      </div>
    </div>
  );
}
