// Full-screen viewers of the service examples: one photo with zoom and pan, and
// a before/after pair with a divider.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import {
  clampPan,
  dividerPercent,
  doubleTapScale,
  fitBox,
  isDoubleTap,
  LAYER_OPACITY,
  pinchScale,
  pullCloses,
  pullOffset,
  pullOpacity,
  TAP_SLOP_PX,
  wheelScale,
  type Pan,
  type Size,
  type Tap,
} from './viewerMath';

function useEscape(onClose: () => void) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onClose]);
}

function useSize(ref: React.RefObject<HTMLElement>): Size {
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    read();
    const o = new ResizeObserver(read);
    o.observe(el);
    return () => o.disconnect();
  }, [ref]);
  return size;
}

function TitleBar({ name, onClose }: { name: string; onClose(): void }) {
  return (
    <div className="ex-viewer-bar" onClick={(e) => e.stopPropagation()}>
      <span className="ex-viewer-title">{name}</span>
      <button className="ex-viewer-close" title="Close" aria-label="Close" onClick={onClose}>
        <X size={20} />
      </button>
    </div>
  );
}

const distance = (a: React.Touch, b: React.Touch) => Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY);

export function PhotoViewer({ name, image, isMobile, onClose }: { name: string; image: string; isMobile: boolean; onClose(): void }) {
  useEscape(onClose);
  const area = useRef<HTMLDivElement>(null);
  const size = useSize(area);
  const [scale, setScale] = useState(1);
  const [pan, setPan] = useState<Pan>({ x: 0, y: 0 });
  const [pull, setPull] = useState(0);
  const [springing, setSpringing] = useState(false);
  const gesture = useRef<{
    kind: 'none' | 'pan' | 'pinch' | 'pull';
    x: number;
    y: number;
    pan: Pan;
    startScale: number;
    startDistance: number;
    moved: boolean;
  }>({ kind: 'none', x: 0, y: 0, pan: { x: 0, y: 0 }, startScale: 1, startDistance: 0, moved: false });
  const lastTap = useRef<Tap | null>(null);
  const mouse = useRef<{ x: number; y: number; pan: Pan } | null>(null);

  useEffect(() => {
    setScale(1);
    setPan({ x: 0, y: 0 });
    setPull(0);
  }, [image]);

  const zoomTo = (s: number) => {
    setScale(s);
    setPan((p) => clampPan(p, s, size));
  };
  const toggleZoom = () => {
    const s = doubleTapScale(scale);
    setScale(s);
    setPan(s === 1 ? { x: 0, y: 0 } : (p) => clampPan(p, s, size));
  };

  const onTouchStart = (e: React.TouchEvent) => {
    const g = gesture.current;
    if (e.touches.length >= 2) {
      Object.assign(g, { kind: 'pinch', startScale: scale, startDistance: distance(e.touches[0], e.touches[1]), moved: true });
      return;
    }
    const t = e.touches[0];
    Object.assign(g, { kind: scale > 1 ? 'pan' : 'pull', x: t.clientX, y: t.clientY, pan, moved: false });
    setSpringing(false);
  };
  const onTouchMove = (e: React.TouchEvent) => {
    const g = gesture.current;
    if (g.kind === 'pinch' && e.touches.length >= 2) {
      const s = pinchScale(g.startScale, g.startDistance, distance(e.touches[0], e.touches[1]));
      setScale(s);
      setPan((p) => clampPan(p, s, size));
      return;
    }
    const t = e.touches[0];
    const dx = t.clientX - g.x;
    const dy = t.clientY - g.y;
    if (Math.hypot(dx, dy) >= TAP_SLOP_PX) g.moved = true;
    if (g.kind === 'pan') setPan(clampPan({ x: g.pan.x + dx, y: g.pan.y + dy }, scale, size));
    else if (g.kind === 'pull') setPull(pullOffset(dy));
  };
  const onTouchEnd = (e: React.TouchEvent) => {
    const g = gesture.current;
    if (g.kind === 'pinch') {
      if (e.touches.length === 0) {
        g.kind = 'none';
        if (scale <= 1) {
          setScale(1);
          setPan({ x: 0, y: 0 });
        }
      }
      return;
    }
    if (g.kind === 'pull') {
      if (pullCloses(pull)) {
        onClose();
        return;
      }
      if (pull !== 0) {
        setSpringing(true);
        setPull(0);
      }
    }
    const moved = g.moved;
    g.kind = 'none';
    if (moved) {
      lastTap.current = null;
      return;
    }
    const t = e.changedTouches[0];
    const tap = { time: Date.now(), x: t.clientX, y: t.clientY };
    if (isDoubleTap(lastTap.current, tap)) {
      lastTap.current = null;
      toggleZoom();
      e.preventDefault();
    } else lastTap.current = tap;
  };

  const layer: CSSProperties = { background: `rgba(0,0,0,${pull ? pullOpacity(pull) : LAYER_OPACITY})` };
  const picture: CSSProperties = {
    transform: `translate(${pan.x}px, ${pan.y + pull}px) scale(${scale})`,
    transition: springing ? 'transform .25s ease-out' : mouse.current || gesture.current.kind !== 'none' ? 'none' : 'transform .12s',
    cursor: scale > 1 ? 'grab' : 'zoom-in',
  };

  return createPortal(
    <div className="ex-viewer" style={layer} onClick={onClose} role="dialog" aria-label={name} data-viewer="photo">
      <TitleBar name={name} onClose={onClose} />
      <div
        className="ex-viewer-area"
        ref={area}
        onWheel={(e) => zoomTo(wheelScale(scale, e.deltaY))}
        onTouchStart={onTouchStart}
        onTouchMove={onTouchMove}
        onTouchEnd={onTouchEnd}
      >
        <img
          src={image}
          alt={name}
          className="ex-viewer-img"
          style={picture}
          draggable={false}
          onClick={(e) => e.stopPropagation()}
          onDoubleClick={(e) => {
            e.stopPropagation();
            toggleZoom();
          }}
          onMouseDown={(e) => {
            if (scale <= 1 || e.button !== 0) return;
            e.preventDefault();
            mouse.current = { x: e.clientX, y: e.clientY, pan };
            const move = (m: MouseEvent) => {
              const s = mouse.current;
              if (s) setPan(clampPan({ x: s.pan.x + m.clientX - s.x, y: s.pan.y + m.clientY - s.y }, scale, size));
            };
            const up = () => {
              mouse.current = null;
              window.removeEventListener('mousemove', move);
              window.removeEventListener('mouseup', up);
            };
            window.addEventListener('mousemove', move);
            window.addEventListener('mouseup', up);
          }}
        />
      </div>
      {!isMobile && <div className="ex-viewer-hint">Scroll to zoom · drag to pan · double-click to reset</div>}
    </div>,
    document.body,
  );
}

export function CompareViewer(p: { name: string; beforeImage: string; afterImage: string; isMobile: boolean; onClose(): void }) {
  useEscape(p.onClose);
  const area = useRef<HTMLDivElement>(null);
  const size = useSize(area);
  const [natural, setNatural] = useState<Size>({ width: 0, height: 0 });
  const [percent, setPercent] = useState(50);
  const pressed = useRef(false);
  const box = fitBox(size, natural);

  const place = (clientX: number) => {
    const left = area.current?.getBoundingClientRect().left ?? 0;
    setPercent(dividerPercent(clientX, left, box));
  };

  return createPortal(
    <div className="ex-viewer" style={{ background: `rgba(0,0,0,${LAYER_OPACITY})` }} onClick={p.onClose} role="dialog" aria-label={p.name} data-viewer="compare">
      <TitleBar name={p.name} onClose={p.onClose} />
      <div className="ex-viewer-area" ref={area}>
        <div
          className="ex-compare"
          style={{ left: box.left, top: box.top, width: box.width, height: box.height }}
          onClick={(e) => e.stopPropagation()}
          onPointerDown={(e) => {
            e.currentTarget.setPointerCapture(e.pointerId);
            pressed.current = true;
            place(e.clientX);
          }}
          onPointerMove={(e) => pressed.current && place(e.clientX)}
          onPointerUp={() => (pressed.current = false)}
          onPointerCancel={() => (pressed.current = false)}
        >
          <img
            src={p.afterImage}
            alt={`${p.name}: after`}
            draggable={false}
            onLoad={(e) => setNatural({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
          />
          <img
            src={p.beforeImage}
            alt={`${p.name}: before`}
            draggable={false}
            style={{ clipPath: `inset(0 ${100 - percent}% 0 0)` }}
          />
          <span className="ex-compare-label before">Before</span>
          <span className="ex-compare-label after">After</span>
          <div className="ex-compare-divider" style={{ left: `${percent}%` }}>
            <span className="ex-compare-handle" />
          </div>
        </div>
      </div>
      {!p.isMobile && <div className="ex-viewer-hint">Drag or click to compare</div>}
    </div>,
    document.body,
  );
}
