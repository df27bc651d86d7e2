// Marking up one exposure: the canvas over the high-resolution preview and its
// toolbar, which takes the place of the viewer's room buttons.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { Check, Pen, Redo2, Slash, Spline, Undo2, X } from 'lucide-react';
import { commands, errorText } from '../../../services/native';
import { drawColor, setDrawColor, writeAnnotated } from '../../../services/viewer/annotation';
import {
  annotatedPath,
  canSave,
  commitPen,
  drawShape,
  EMPTY_SKETCH,
  fitMapping,
  hint,
  move,
  pointerToImage,
  press,
  release,
  revert,
  shapesToSave,
  undo,
  type SketchState,
  type Tool,
} from './geometry';

const TOOLS: { tool: Tool; label: string; Icon: typeof Pen }[] = [
  { tool: 'freehand', label: 'Free', Icon: Pen },
  { tool: 'pen', label: 'Pen', Icon: Spline },
  { tool: 'line', label: 'Line', Icon: Slash },
];

function decodeJpeg(dataUri: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('Could not decode the preview'));
    img.src = `data:image/jpeg;base64,${dataUri.slice(dataUri.indexOf(',') + 1)}`;
  });
}

export function Annotator({ path, onSaved, onCancel }: { path: string; onSaved(target: string): void; onCancel(): void }) {
  const [tool, setTool] = useState<Tool>('freehand');
  const [color, setColor] = useState(drawColor);
  const [sketch, setSketch] = useState<SketchState>(EMPTY_SKETCH);
  const [preview, setPreview] = useState<string | null>(null);
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [saving, setSaving] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const mapping = useMemo(() => (natural ? fitMapping(size.width, size.height, natural.w, natural.h) : null), [natural, size]);

  useEffect(() => {
    let live = true;
    setPreview(null);
    setNatural(null);
    commands.getImagePreview(path, true).then(
      (uri) => live && setPreview(uri),
      (error) => console.error('Failed to load the picture to annotate:', error),
    );
    return () => {
      live = false;
    };
  }, [path]);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => setSize({ width: Math.round(el.clientWidth), height: Math.round(el.clientHeight) });
    measure();
    const watcher = new ResizeObserver(measure);
    watcher.observe(el);
    return () => watcher.disconnect();
  }, []);

  useEffect(() => {
    const ctx = canvas.current?.getContext('2d');
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, size.width, size.height);
    if (!mapping) return;
    ctx.setTransform(mapping.s, 0, 0, mapping.s, mapping.ox, mapping.oy);
    for (const s of sketch.shapes) drawShape(ctx, s, mapping.s, s.type === 'line' ? { selected: s.id === sketch.selected } : null);
    if (sketch.current) drawShape(ctx, sketch.current, mapping.s);
  }, [sketch, size, mapping]);

  const at = (e: MouseEvent) => {
    const el = canvas.current!;
    return pointerToImage({ x: e.clientX, y: e.clientY }, el.getBoundingClientRect(), { width: el.width, height: el.height }, mapping!);
  };
  const onDown = (e: MouseEvent) => {
    e.stopPropagation();
    if (!mapping || e.button !== 0) return;
    setSketch((s) => press(s, at(e), tool, color, mapping.s, Date.now()));
  };
  const onMove = (e: MouseEvent) => {
    if (!mapping) return;
    const p = at(e);
    setSketch((s) => move(s, p, color));
  };
  const onUp = () => setSketch((s) => release(s));

  const pickColor = (c: string) => {
    setColor(c);
    setDrawColor(c);
  };

  async function save() {
    setSaving(true);
    try {
      if (!preview || !natural || !mapping) throw new Error('Image not loaded');
      const img = await decodeJpeg(preview);
      const out = document.createElement('canvas');
      out.width = img.naturalWidth;
      out.height = img.naturalHeight;
      const ctx = out.getContext('2d')!;
      ctx.fillStyle = '#000000';
      ctx.fillRect(0, 0, out.width, out.height);
      ctx.drawImage(img, 0, 0);
      for (const s of shapesToSave(sketch, color)) drawShape(ctx, s, mapping.s);
      const blob = await new Promise<Blob>((resolve, reject) =>
        out.toBlob((b) => (b ? resolve(b) : reject(new Error('toBlob failed'))), 'image/jpeg', 0.95),
      );
      onSaved(await writeAnnotated(annotatedPath(path), blob));
    } catch (error) {
      window.alert(`Save failed: ${error instanceof Error ? error.message : errorText(error)}`);
    } finally {
      setSaving(false);
    }
  }

  const loaded = !!natural;
  return (
    <div className="annotator">
      <div className="annotate-area" ref={area}>
        {preview && (
          <img
            className="annotate-picture"
            src={preview}
            alt=""
            draggable={false}
            onLoad={(e) => setNatural({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
          />
        )}
        <canvas
          ref={canvas}
          className={`annotate-canvas tool-${tool}`}
          width={size.width}
          height={size.height}
          aria-label="Annotation canvas"
          onMouseDown={onDown}
          onMouseMove={onMove}
          onMouseUp={onUp}
          onMouseLeave={onUp}
        />
        {!loaded && (
          <div className="annotate-loading">
            <span className="spinner" aria-hidden /> Loading image…
          </div>
        )}
        <div className="annotate-hint">{hint(tool, sketch.anchors.length)}</div>
      </div>
      <div className="annotate-toolbar" role="toolbar" aria-label="Annotation tools">
        {TOOLS.map(({ tool: t, label, Icon }) => (
          <button key={t} type="button" className={tool === t ? 'active' : ''} aria-pressed={tool === t} onClick={() => setTool(t)}>
            <Icon size={15} aria-hidden /> {label}
          </button>
        ))}
        {tool === 'pen' && sketch.anchors.length > 1 && (
          <button type="button" onClick={() => setSketch((s) => commitPen(s, color))}>
            <Check size={15} aria-hidden /> Finish Path
          </button>
        )}
        <input type="color" value={color} onChange={(e) => pickColor(e.target.value)} title="Stroke color" aria-label="Stroke color" />
        <span className="spacer" />
        <button type="button" onClick={() => setSketch((s) => undo(s, color))} disabled={sketch.undo.length === 0 && sketch.anchors.length === 0}>
          <Undo2 size={15} aria-hidden /> Undo
        </button>
        <button type="button" onClick={() => setSketch(revert())} disabled={!canSave(sketch)}>
          <Redo2 size={15} aria-hidden /> Revert
        </button>
        <button type="button" onClick={onCancel}>
          <X size={15} aria-hidden /> Cancel
        </button>
        <button type="button" className="primary" onClick={() => void save()} disabled={saving || !loaded || !canSave(sketch)}>
          {saving ? 'Saving…' : 'Save'}
        </button>
      </div>
    </div>
  );
}
