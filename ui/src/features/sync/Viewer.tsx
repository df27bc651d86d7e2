// The attachment viewer: a dark layer over everything with the message's
// attachments side by side; pictures fitted, videos with controls, other files
// as a card with a download button. Phones pinch, pan, swipe and pull down.
import { ChevronLeft, ChevronRight, Download, Loader2, X } from 'lucide-react';
import { useEffect, useRef, useState, type TouchEvent } from 'react';
import { fileTypeOf, isImageType, isVideoType, type SyncAttachment } from '../../services/chat/model';
import { contained } from '../../services/chat/direction';
import { fileLine, FileIcon } from './MessageRow';
import { useBlobUrl } from './useBlobUrl';

const SWIPE_PX = 80;
const DECIDE_PX = 10;
const TAP_PX = 8;
const BASE_OPACITY = 0.92;

export interface ViewerProps {
  attachments: readonly SyncAttachment[];
  index: number;
  onIndex(i: number): void;
  onClose(): void;
  userEmail: string;
  download(att: SyncAttachment): void;
  downloadingId: number | null;
  isMobile: boolean;
}

function NoPreview({ att, onDownload, busy }: { att: SyncAttachment; onDownload(): void; busy: boolean }) {
  return (
    <div className="sy-view-file">
      <FileIcon type={fileTypeOf(att.fileName, att.mimeType)} size={48} />
      <div className="sy-view-file-name" dir="auto">
        {contained(att.fileName)}
      </div>
      <div>{fileLine(att)}</div>
      <div>This file can&apos;t be previewed here.</div>
      <button className="primary" onClick={onDownload} disabled={busy}>
        {busy ? <Loader2 className="sy-spin" size={14} /> : <Download size={14} />} Download
      </button>
    </div>
  );
}

function Slide({
  att,
  current,
  p,
  zoom,
}: {
  att: SyncAttachment;
  current: boolean;
  p: ViewerProps;
  zoom: { scale: number; x: number; y: number };
}) {
  const ref = useRef<HTMLDivElement>(null);
  const type = fileTypeOf(att.fileName, att.mimeType);
  const media = isImageType(type) || isVideoType(type);
  const url = useBlobUrl(ref, att.id, p.userEmail, media);
  const [broken, setBroken] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    if (current) void v.play().catch(() => undefined);
    else v.pause();
  }, [current, url]);
  const busy = p.downloadingId === att.id;
  let content;
  if (!media || broken) content = <NoPreview att={att} busy={busy} onDownload={() => p.download(att)} />;
  else if (!url) content = <Loader2 className="sy-spin" size={28} />;
  else if (isVideoType(type))
    content = <video ref={video} src={url} controls playsInline preload={current ? 'auto' : 'none'} onError={() => setBroken(true)} onClick={(e) => e.stopPropagation()} />;
  else
    content = (
      <img
        src={url}
        alt={att.fileName}
        onError={() => setBroken(true)}
        onClick={(e) => e.stopPropagation()}
        style={current ? { transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.scale})` } : undefined}
      />
    );
  return (
    <div className="sy-slide" ref={ref}>
      {content}
    </div>
  );
}

type Gesture =
  | { kind: 'none' }
  | { kind: 'undecided'; x: number; y: number }
  | { kind: 'side'; x: number }
  | { kind: 'down'; y: number }
  | { kind: 'pinch'; dist: number; scale: number }
  | { kind: 'pan'; x: number; y: number; ox: number; oy: number; moved: number };

export function Viewer(p: ViewerProps) {
  const n = p.attachments.length;
  const att = p.attachments[p.index];
  const [dx, setDx] = useState(0);
  const [dy, setDy] = useState(0);
  const [zoom, setZoom] = useState({ scale: 1, x: 0, y: 0 });
  const gesture = useRef<Gesture>({ kind: 'none' });
  const area = useRef<HTMLDivElement>(null);
  const pRef = useRef(p);
  pRef.current = p;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const v = pRef.current;
      if (e.key === 'Escape') v.onClose();
      else if (e.key === 'ArrowLeft' && v.index > 0) v.onIndex(v.index - 1);
      else if (e.key === 'ArrowRight' && v.index < v.attachments.length - 1) v.onIndex(v.index + 1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  useEffect(() => setZoom({ scale: 1, x: 0, y: 0 }), [p.index]);

  if (!att) return null;
  const parts = [fileLine(att)];
  if (n > 1) parts.push(`${p.index + 1} of ${n}`);

  const clampPan = (x: number, y: number, scale: number) => {
    const w = area.current?.clientWidth ?? 0;
    const h = area.current?.clientHeight ?? 0;
    const mx = ((scale - 1) * w) / 2;
    const my = ((scale - 1) * h) / 2;
    return { x: Math.max(-mx, Math.min(mx, x)), y: Math.max(-my, Math.min(my, y)) };
  };
  const dist = (e: TouchEvent) => Math.hypot(e.touches[0].clientX - e.touches[1].clientX, e.touches[0].clientY - e.touches[1].clientY);
  const onStart = (e: TouchEvent) => {
    if (e.touches.length === 2) gesture.current = { kind: 'pinch', dist: dist(e), scale: zoom.scale };
    else if (e.touches.length === 1) {
      const t = e.touches[0];
      gesture.current =
        zoom.scale > 1
          ? { kind: 'pan', x: t.clientX, y: t.clientY, ox: zoom.x, oy: zoom.y, moved: 0 }
          : { kind: 'undecided', x: t.clientX, y: t.clientY };
    }
  };
  const onMove = (e: TouchEvent) => {
    const g = gesture.current;
    if (g.kind === 'pinch' && e.touches.length === 2) {
      const scale = Math.max(1, Math.min(4, (g.scale * dist(e)) / g.dist));
      setZoom((z) => ({ scale, ...clampPan(z.x, z.y, scale) }));
      return;
    }
    if (e.touches.length !== 1) return;
    const t = e.touches[0];
    if (g.kind === 'pan') {
      const mx = t.clientX - g.x;
      const my = t.clientY - g.y;
      g.moved = Math.max(g.moved, Math.hypot(mx, my));
      setZoom((z) => ({ scale: z.scale, ...clampPan(g.ox + mx, g.oy + my, z.scale) }));
    } else if (g.kind === 'undecided') {
      const mx = t.clientX - g.x;
      const my = t.clientY - g.y;
      if (Math.hypot(mx, my) <= DECIDE_PX) return;
      gesture.current = Math.abs(mx) > Math.abs(my) ? { kind: 'side', x: g.x } : { kind: 'down', y: g.y };
    } else if (g.kind === 'side') {
      const mx = t.clientX - g.x;
      const edge = (mx > 0 && p.index === 0) || (mx < 0 && p.index === n - 1);
      setDx(edge ? mx * 0.35 : mx);
    } else if (g.kind === 'down') {
      const my = t.clientY - g.y;
      setDy(my > 0 ? my : my * 0.3);
    }
  };
  const onEnd = (e: TouchEvent) => {
    const g = gesture.current;
    if (e.touches.length > 0) return;
    gesture.current = { kind: 'none' };
    if (g.kind === 'pinch' || g.kind === 'pan') {
      if (g.kind === 'pan' && g.moved < TAP_PX) setZoom({ scale: 1, x: 0, y: 0 });
      else setZoom((z) => (z.scale <= 1 ? { scale: 1, x: 0, y: 0 } : z));
    } else if (g.kind === 'side') {
      if (dx <= -SWIPE_PX && p.index < n - 1) p.onIndex(p.index + 1);
      else if (dx >= SWIPE_PX && p.index > 0) p.onIndex(p.index - 1);
      setDx(0);
    } else if (g.kind === 'down') {
      if (dy >= SWIPE_PX) p.onClose();
      setDy(0);
    }
  };

  const pull = Math.min(Math.max(dy, 0) / SWIPE_PX, 1);
  const dragging = gesture.current.kind === 'side' || gesture.current.kind === 'down';
  return (
    <div className="sy-viewer" id="sync-viewer" role="dialog" aria-label="Attachment viewer" style={{ background: `rgba(0,0,0,${BASE_OPACITY - 0.5 * pull})` }}>
      <div className="sy-viewer-head">
        <div className="sy-viewer-title">
          <div className="sy-viewer-name" dir="auto">
            {contained(att.fileName)}
          </div>
          <div className="sy-viewer-line">{parts.join(' · ')}</div>
        </div>
        <button className="sy-viewer-btn" title="Download" aria-label="Download" onClick={() => p.download(att)} disabled={p.downloadingId === att.id}>
          {p.downloadingId === att.id ? <Loader2 className="sy-spin" size={18} /> : <Download size={18} />}
        </button>
        <button className="sy-viewer-btn" title="Close" aria-label="Close" onClick={p.onClose}>
          <X size={20} />
        </button>
      </div>
      <div
        className="sy-viewer-area"
        ref={area}
        onClick={(e) => {
          if (e.target === e.currentTarget || (e.target as HTMLElement).classList.contains('sy-slide')) p.onClose();
        }}
        onTouchStart={p.isMobile ? onStart : undefined}
        onTouchMove={p.isMobile ? onMove : undefined}
        onTouchEnd={p.isMobile ? onEnd : undefined}
      >
        <div
          className="sy-strip"
          style={{
            transform: `translateX(calc(${-p.index * 100}% + ${dx}px)) translateY(${dy}px)`,
            transition: dragging ? 'none' : 'transform 0.3s ease',
          }}
        >
          {p.attachments.map((a, i) => (
            <Slide key={a.id} att={a} current={i === p.index} p={p} zoom={zoom} />
          ))}
        </div>
        {p.index > 0 && (
          <button className="sy-viewer-btn sy-nav prev" title="Previous" aria-label="Previous" onClick={() => p.onIndex(p.index - 1)}>
            <ChevronLeft size={26} />
          </button>
        )}
        {p.index < n - 1 && (
          <button className="sy-viewer-btn sy-nav next" title="Next" aria-label="Next" onClick={() => p.onIndex(p.index + 1)}>
            <ChevronRight size={26} />
          </button>
        )}
      </div>
    </div>
  );
}
