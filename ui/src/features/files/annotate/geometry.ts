// The annotation canvas without the DOM: mapping between the screen and the
// picture, smooth strokes, line handles, and the drawing's state with undo.
export type Point = { x: number; y: number };
export type Shape =
  | { type: 'freehand'; points: Point[]; color: string }
  | { type: 'pen'; points: Point[]; color: string }
  | { type: 'line'; id: string; p1: Point; p2: Point; color: string };
export type LineShape = Extract<Shape, { type: 'line' }>;
export type Tool = 'freehand' | 'pen' | 'line';
export type Handle = 'p1' | 'p2' | 'mid';

export const STROKE_WIDTH = 3;
export const HANDLE_RADIUS = 7;
export const LINE_HIT_RADIUS = 14;
export const NEW_LINE_LENGTH = 160;

export type Mapping = { s: number; ox: number; oy: number };

// The picture fitted into the canvas, centred.
export function fitMapping(canvasW: number, canvasH: number, w: number, h: number): Mapping {
  if (!(w > 0 && h > 0 && canvasW > 0 && canvasH > 0)) return { s: 1, ox: 0, oy: 0 };
  const s = Math.min(canvasW / w, canvasH / h);
  return { s, ox: (canvasW - w * s) / 2, oy: (canvasH - h * s) / 2 };
}

// A pointer over the displayed canvas, in canvas pixels, then in the picture's.
export function pointerToImage(
  client: Point,
  rect: { left: number; top: number; width: number; height: number },
  canvasSize: { width: number; height: number },
  m: Mapping,
): Point {
  const cx = ((client.x - rect.left) * canvasSize.width) / (rect.width || 1);
  const cy = ((client.y - rect.top) * canvasSize.height) / (rect.height || 1);
  return { x: (cx - m.ox) / m.s, y: (cy - m.oy) / m.s };
}

// The two control points of the curve from points[i] to points[i + 1].
export function controlPoints(points: readonly Point[], i: number): [Point, Point] {
  const at = (k: number) => points[Math.max(0, Math.min(points.length - 1, k))];
  const p0 = at(i - 1);
  const p1 = at(i);
  const p2 = at(i + 1);
  const p3 = at(i + 2);
  return [
    { x: p1.x + (p2.x - p0.x) / 6, y: p1.y + (p2.y - p0.y) / 6 },
    { x: p2.x - (p3.x - p1.x) / 6, y: p2.y - (p3.y - p1.y) / 6 },
  ];
}

export type Ctx = Pick<
  CanvasRenderingContext2D,
  | 'beginPath'
  | 'moveTo'
  | 'lineTo'
  | 'bezierCurveTo'
  | 'stroke'
  | 'fill'
  | 'arc'
  | 'rect'
  | 'strokeStyle'
  | 'fillStyle'
  | 'lineWidth'
  | 'lineCap'
  | 'lineJoin'
  | 'globalAlpha'
>;

// One shape in picture units; `scale` is the display scale the widths are divided by.
export function drawShape(ctx: Ctx, shape: Shape, scale: number, handles: { selected: boolean } | null = null) {
  ctx.strokeStyle = shape.color;
  ctx.lineWidth = STROKE_WIDTH / scale;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  if (shape.type === 'line') {
    ctx.beginPath();
    ctx.moveTo(shape.p1.x, shape.p1.y);
    ctx.lineTo(shape.p2.x, shape.p2.y);
    ctx.stroke();
    if (handles) drawHandles(ctx, shape, scale, handles.selected);
    return;
  }
  const pts = shape.points;
  if (pts.length < 2) return;
  ctx.beginPath();
  ctx.moveTo(pts[0].x, pts[0].y);
  if (pts.length === 2) ctx.lineTo(pts[1].x, pts[1].y);
  else
    for (let i = 0; i < pts.length - 1; i++) {
      const [c1, c2] = controlPoints(pts, i);
      ctx.bezierCurveTo(c1.x, c1.y, c2.x, c2.y, pts[i + 1].x, pts[i + 1].y);
    }
  ctx.stroke();
}

function drawHandles(ctx: Ctx, line: LineShape, scale: number, selected: boolean) {
  const r = HANDLE_RADIUS / scale;
  const side = LINE_HIT_RADIUS / scale;
  const mid = midpoint(line);
  ctx.lineWidth = 2 / scale;
  ctx.fillStyle = '#ffffff';
  for (const p of [line.p1, line.p2]) {
    ctx.beginPath();
    ctx.arc(p.x, p.y, r, 0, Math.PI * 2);
    ctx.globalAlpha = selected ? 0.9 : 0.55;
    ctx.fill();
    ctx.globalAlpha = 1;
    ctx.stroke();
  }
  ctx.beginPath();
  ctx.rect(mid.x - side / 2, mid.y - side / 2, side, side);
  ctx.globalAlpha = selected ? 0.9 : 0.55;
  ctx.fill();
  ctx.globalAlpha = 1;
  ctx.stroke();
}

export const midpoint = (l: LineShape): Point => ({ x: (l.p1.x + l.p2.x) / 2, y: (l.p1.y + l.p2.y) / 2 });
const near = (a: Point, b: Point, r: number) => Math.hypot(a.x - b.x, a.y - b.y) <= r;

// The handle under the pointer: lines from the last drawn, each by p2, p1, then its middle.
export function hitLine(shapes: readonly Shape[], p: Point, radius: number): { id: string; handle: Handle } | null {
  for (let i = shapes.length - 1; i >= 0; i--) {
    const s = shapes[i];
    if (s.type !== 'line') continue;
    if (near(p, s.p2, radius)) return { id: s.id, handle: 'p2' };
    if (near(p, s.p1, radius)) return { id: s.id, handle: 'p1' };
    if (near(p, midpoint(s), radius)) return { id: s.id, handle: 'mid' };
  }
  return null;
}

export function dragHandle(line: LineShape, handle: Handle, p: Point): LineShape {
  if (handle === 'p1') return { ...line, p1: p };
  if (handle === 'p2') return { ...line, p2: p };
  const m = midpoint(line);
  const dx = p.x - m.x;
  const dy = p.y - m.y;
  return { ...line, p1: { x: line.p1.x + dx, y: line.p1.y + dy }, p2: { x: line.p2.x + dx, y: line.p2.y + dy } };
}

// "{stem}_annotated.jpg" beside the exposure.
export function annotatedPath(path: string): string {
  const sep = path.includes('/') ? '/' : '\\';
  const cut = path.lastIndexOf(sep);
  const folder = cut >= 0 ? path.slice(0, cut + 1) : '';
  const name = cut >= 0 ? path.slice(cut + 1) : path;
  const dot = name.lastIndexOf('.');
  return `${folder}${dot < 0 ? name : name.slice(0, dot)}_annotated.jpg`;
}

export type SketchState = {
  shapes: Shape[];
  current: Shape | null;
  anchors: Point[];
  selected: string | null;
  dragging: Handle | null;
  drawing: boolean;
  undo: Shape[][];
};
export const EMPTY_SKETCH: SketchState = { shapes: [], current: null, anchors: [], selected: null, dragging: null, drawing: false, undo: [] };

const pushUndo = (s: SketchState) => [...s.undo, s.shapes];

// A press in picture units; `scale` turns screen pixels into picture units.
export function press(s: SketchState, p: Point, tool: Tool, color: string, scale: number, nowMs: number): SketchState {
  if (tool === 'line') {
    const hit = hitLine(s.shapes, p, LINE_HIT_RADIUS / scale);
    if (hit) return { ...s, undo: pushUndo(s), selected: hit.id, dragging: hit.handle };
    const half = NEW_LINE_LENGTH / 2 / scale;
    const line: LineShape = { type: 'line', id: `l${nowMs}`, p1: { x: p.x - half, y: p.y }, p2: { x: p.x + half, y: p.y }, color };
    return { ...s, undo: pushUndo(s), shapes: [...s.shapes, line], selected: line.id, dragging: null };
  }
  if (tool === 'freehand') return { ...s, drawing: true, current: { type: 'freehand', points: [p], color } };
  const anchors = [...s.anchors, p];
  return { ...s, anchors, current: { type: 'pen', points: anchors, color } };
}

export function move(s: SketchState, p: Point, color: string): SketchState {
  if (s.dragging && s.selected) {
    const handle = s.dragging;
    return { ...s, shapes: s.shapes.map((sh) => (sh.type === 'line' && sh.id === s.selected ? dragHandle(sh, handle, p) : sh)) };
  }
  if (s.drawing && s.current?.type === 'freehand') return { ...s, current: { ...s.current, points: [...s.current.points, p] } };
  if (s.anchors.length > 0) return { ...s, current: { type: 'pen', points: [...s.anchors, p], color } };
  return s;
}

export function release(s: SketchState): SketchState {
  let next: SketchState = { ...s, dragging: null, drawing: false };
  if (s.current?.type === 'freehand') next = { ...next, undo: pushUndo(s), shapes: [...s.shapes, s.current], current: null };
  return next;
}

export function commitPen(s: SketchState, color: string): SketchState {
  if (s.anchors.length < 2) return s;
  return { ...s, undo: pushUndo(s), shapes: [...s.shapes, { type: 'pen', points: s.anchors, color }], anchors: [], current: null };
}

export function undo(s: SketchState, color: string): SketchState {
  if (s.anchors.length > 0) {
    const anchors = s.anchors.slice(0, -1);
    return { ...s, anchors, current: anchors.length ? { type: 'pen', points: anchors, color } : null };
  }
  if (s.undo.length === 0) return s;
  return { ...s, shapes: s.undo[s.undo.length - 1], undo: s.undo.slice(0, -1), selected: null, dragging: null };
}

export const revert = (): SketchState => EMPTY_SKETCH;

// What a save draws: the committed shapes and a pending path of two anchors or more.
export function shapesToSave(s: SketchState, color: string): Shape[] {
  return s.anchors.length > 1 ? [...s.shapes, { type: 'pen', points: s.anchors, color }] : s.shapes;
}

export const canSave = (s: SketchState) => s.shapes.length > 0 || s.anchors.length > 0;

export function hint(tool: Tool, anchors: number): string {
  if (tool === 'freehand') return 'Click and drag to draw';
  if (tool === 'line') return 'Click to place a line · Drag endpoints or center handle to adjust';
  if (anchors === 0) return 'Click to place anchor points';
  return `${anchors} ${anchors === 1 ? 'point' : 'points'} — click to add more, press Finish Path to commit`;
}
