import { describe, expect, it } from 'vitest';
import {
  annotatedPath,
  commitPen,
  controlPoints,
  drawShape,
  EMPTY_SKETCH,
  fitMapping,
  hint,
  hitLine,
  move,
  pointerToImage,
  press,
  release,
  revert,
  shapesToSave,
  undo,
  type Ctx,
  type LineShape,
  type SketchState,
} from './geometry';

// A canvas that writes down what it is asked to draw.
function recordingCanvas() {
  const calls: string[] = [];
  const ctx = {
    strokeStyle: '',
    fillStyle: '',
    lineWidth: 0,
    lineCap: 'butt',
    lineJoin: 'miter',
    globalAlpha: 1,
    beginPath: () => calls.push('begin'),
    moveTo: (x: number, y: number) => calls.push(`M${x},${y}`),
    lineTo: (x: number, y: number) => calls.push(`L${x},${y}`),
    bezierCurveTo: (a: number, b: number, c: number, d: number, x: number, y: number) => calls.push(`C${[a, b, c, d, x, y].map((n) => +n.toFixed(3)).join(',')}`),
    stroke: () => calls.push(`stroke ${ctx.strokeStyle} ${ctx.lineWidth}`),
    fill: () => calls.push('fill'),
    arc: (x: number, y: number, r: number) => calls.push(`arc ${x},${y} r${r}`),
    rect: (x: number, y: number, w: number, h: number) => calls.push(`rect ${x},${y} ${w}x${h}`),
  };
  return { ctx: ctx as unknown as Ctx, calls };
}

const RED = '#ff0000';

describe('the display mapping', () => {
  it('fits the picture in the middle and maps a pointer back onto it', () => {
    const m = fitMapping(1000, 500, 2000, 500); // wide picture: scale by width
    expect(m).toEqual({ s: 0.5, ox: 0, oy: 125 });
    // the canvas is shown at half its pixel size
    const rect = { left: 10, top: 20, width: 500, height: 250 };
    expect(pointerToImage({ x: 10 + 250, y: 20 + 125 }, rect, { width: 1000, height: 500 }, m)).toEqual({ x: 1000, y: 250 });
    expect(fitMapping(800, 800, 400, 200)).toEqual({ s: 2, ox: 0, oy: 200 });
  });
});

describe('strokes', () => {
  it('clamps control points at the ends of the path', () => {
    const pts = [
      { x: 0, y: 0 },
      { x: 6, y: 0 },
      { x: 12, y: 6 },
    ];
    // the first segment takes P(-1) as P(0); the last takes P(3) as P(2)
    expect(controlPoints(pts, 0)).toEqual([
      { x: 1, y: 0 },
      { x: 4, y: -1 },
    ]);
    expect(controlPoints(pts, 1)).toEqual([
      { x: 8, y: 1 },
      { x: 11, y: 5 },
    ]);
  });

  it('a two-point stroke is straight, one point draws nothing, more are curves; widths follow the scale', () => {
    const { ctx, calls } = recordingCanvas();
    drawShape(ctx, { type: 'freehand', points: [{ x: 1, y: 2 }], color: RED }, 1);
    expect(calls).toEqual([]);
    drawShape(ctx, { type: 'freehand', points: [{ x: 1, y: 2 }, { x: 5, y: 6 }], color: RED }, 0.5);
    expect(calls).toEqual(['begin', 'M1,2', 'L5,6', `stroke ${RED} 6`]);
    calls.length = 0;
    drawShape(ctx, { type: 'pen', points: [{ x: 0, y: 0 }, { x: 6, y: 0 }, { x: 12, y: 6 }], color: RED }, 1);
    expect(calls).toEqual(['begin', 'M0,0', 'C1,0,4,-1,6,0', 'C8,1,11,5,12,6', `stroke ${RED} 3`]);
  });

  it('a line shows its handles on screen, brighter when selected', () => {
    const { ctx, calls } = recordingCanvas();
    const line: LineShape = { type: 'line', id: 'l1', p1: { x: 0, y: 0 }, p2: { x: 100, y: 0 }, color: RED };
    drawShape(ctx, line, 0.5, { selected: true });
    expect(calls).toContain('arc 0,0 r14');
    expect(calls).toContain('arc 100,0 r14');
    expect(calls).toContain('rect 36,-14 28x28');
    const saved = recordingCanvas();
    drawShape(saved.ctx, line, 0.5);
    expect(saved.calls).toEqual(['begin', 'M0,0', 'L100,0', `stroke ${RED} 6`]);
  });
});

describe('line handles', () => {
  const a: LineShape = { type: 'line', id: 'a', p1: { x: 0, y: 0 }, p2: { x: 20, y: 0 }, color: RED };
  const b: LineShape = { type: 'line', id: 'b', p1: { x: 0, y: 10 }, p2: { x: 100, y: 10 }, color: RED };
  it('looks from the last drawn line, at p2, then p1, then the middle', () => {
    // (5, 5) is near a's p1 and b's p1; the last drawn, b, wins
    expect(hitLine([a, b], { x: 5, y: 5 }, 14)).toEqual({ id: 'b', handle: 'p1' });
    // a's p2 and p1 both lie within reach: p2 first
    expect(hitLine([a], { x: 10, y: 0 }, 14)).toEqual({ id: 'a', handle: 'p2' });
    expect(hitLine([a], { x: 1, y: 1 }, 5)).toEqual({ id: 'a', handle: 'p1' });
    expect(hitLine([b], { x: 50, y: 12 }, 5)).toEqual({ id: 'b', handle: 'mid' });
    expect(hitLine([a, b], { x: 300, y: 300 }, 14)).toBeNull();
  });

  it('dragging the middle moves the line without changing its length or angle', () => {
    let s: SketchState = { ...EMPTY_SKETCH, shapes: [{ type: 'line', id: 'l', p1: { x: 0, y: 0 }, p2: { x: 30, y: 40 }, color: RED }] };
    s = press(s, { x: 15, y: 20 }, 'line', RED, 1, 1);
    expect(s).toMatchObject({ selected: 'l', dragging: 'mid' });
    s = release(move(s, { x: 115, y: 70 }, RED));
    const l = s.shapes[0] as LineShape;
    expect(l.p1).toEqual({ x: 100, y: 50 });
    expect(Math.hypot(l.p2.x - l.p1.x, l.p2.y - l.p1.y)).toBe(50);
    expect((l.p2.y - l.p1.y) / (l.p2.x - l.p1.x)).toBeCloseTo(40 / 30);
    expect(s.selected).toBe('l');
    expect(undo(s, RED).shapes[0]).toEqual({ type: 'line', id: 'l', p1: { x: 0, y: 0 }, p2: { x: 30, y: 40 }, color: RED });
  });

  it('a press elsewhere adds a horizontal line 160 screen pixels long', () => {
    const s = press(EMPTY_SKETCH, { x: 500, y: 300 }, 'line', RED, 0.5, 1700000000000);
    expect(s.shapes).toEqual([{ type: 'line', id: 'l1700000000000', p1: { x: 340, y: 300 }, p2: { x: 660, y: 300 }, color: RED }]);
    expect(s.selected).toBe('l1700000000000');
    expect(s.undo).toEqual([[]]);
  });
});

describe('drawing, undo and revert', () => {
  it('a freehand stroke is committed on release and undone whole', () => {
    let s = press(EMPTY_SKETCH, { x: 0, y: 0 }, 'freehand', RED, 1, 0);
    s = move(move(s, { x: 5, y: 5 }, RED), { x: 9, y: 2 }, RED);
    s = release(s);
    expect(s.shapes).toEqual([{ type: 'freehand', points: [{ x: 0, y: 0 }, { x: 5, y: 5 }, { x: 9, y: 2 }], color: RED }]);
    expect(s.current).toBeNull();
    expect(undo(s, RED).shapes).toEqual([]);
  });

  it('pen anchors: undo takes back one anchor; after Finish Path it takes the whole path', () => {
    let s = EMPTY_SKETCH;
    for (const x of [0, 10, 20]) s = press(s, { x, y: 0 }, 'pen', RED, 1, 0);
    s = move(s, { x: 30, y: 5 }, RED); // the rubber band
    expect(s.current).toMatchObject({ type: 'pen', points: [{ x: 0, y: 0 }, { x: 10, y: 0 }, { x: 20, y: 0 }, { x: 30, y: 5 }] });
    const less = undo(s, RED);
    expect(less.anchors).toHaveLength(2);
    expect(less.current).toMatchObject({ points: [{ x: 0, y: 0 }, { x: 10, y: 0 }] });
    // three pending anchors and nothing committed: the save draws the path
    expect(shapesToSave(s, RED)).toEqual([{ type: 'pen', points: s.anchors, color: RED }]);
    s = commitPen(s, RED);
    expect(s.shapes).toHaveLength(1);
    expect(s.anchors).toEqual([]);
    expect(undo(s, RED).shapes).toEqual([]);
    expect(commitPen(press(EMPTY_SKETCH, { x: 0, y: 0 }, 'pen', RED, 1, 0), RED).shapes).toEqual([]);
  });

  it('revert clears everything, undo history included', () => {
    let s = release(press(EMPTY_SKETCH, { x: 0, y: 0 }, 'freehand', RED, 1, 0));
    s = press(s, { x: 1, y: 1 }, 'pen', RED, 1, 0);
    expect(revert()).toEqual(EMPTY_SKETCH);
    expect(undo(revert(), RED)).toEqual(EMPTY_SKETCH);
  });
});

describe('the saved file and the hints', () => {
  it.each([
    ['/shoots/m/IMG_0042.ARW', '/shoots/m/IMG_0042_annotated.jpg'],
    ['C:\\m\\IMG_7.dng', 'C:\\m\\IMG_7_annotated.jpg'],
    ['/m/a.b.jpg', '/m/a.b_annotated.jpg'],
    ['/m/noext', '/m/noext_annotated.jpg'],
  ])('%s is saved as %s', (path, want) => {
    expect(annotatedPath(path)).toBe(want);
  });
  it.each([
    ['freehand', 0, 'Click and drag to draw'],
    ['pen', 0, 'Click to place anchor points'],
    ['pen', 1, '1 point — click to add more, press Finish Path to commit'],
    ['pen', 3, '3 points — click to add more, press Finish Path to commit'],
    ['line', 0, 'Click to place a line · Drag endpoints or center handle to adjust'],
  ] as const)('%s with %i anchors reads %s', (tool, n, want) => {
    expect(hint(tool, n)).toBe(want);
  });
});
