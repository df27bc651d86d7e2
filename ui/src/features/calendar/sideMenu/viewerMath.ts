// Zoom, pan and pull rules of the example viewers, apart from the DOM.
export const MIN_SCALE = 1;
export const MAX_SCALE = 4;
export const DOUBLE_TAP_SCALE = 2.5;
export const DOUBLE_TAP_MS = 300;
export const TAP_SLOP_PX = 8;
export const PULL_CLOSE_PX = 100;
export const LAYER_OPACITY = 0.92;

export type Pan = { x: number; y: number };
export type Size = { width: number; height: number };

export const clampScale = (s: number) => Math.min(MAX_SCALE, Math.max(MIN_SCALE, s));

// At most half the area times (scale - 1) either way; none at scale 1.
export function clampPan(pan: Pan, scale: number, area: Size): Pan {
  const mx = (area.width / 2) * (scale - 1);
  const my = (area.height / 2) * (scale - 1);
  const c = (v: number, m: number) => (m <= 0 ? 0 : Math.min(m, Math.max(-m, v)));
  return { x: c(pan.x, mx), y: c(pan.y, my) };
}

export const doubleTapScale = (scale: number) => (scale > 1 ? 1 : DOUBLE_TAP_SCALE);
export const wheelScale = (scale: number, deltaY: number) => clampScale(scale - 0.0015 * deltaY);
export const pinchScale = (startScale: number, startDistance: number, distance: number) =>
  clampScale(startDistance > 0 ? (startScale * distance) / startDistance : startScale);

export type Tap = { time: number; x: number; y: number };
// Two taps that each stayed put, close enough in time.
export function isDoubleTap(previous: Tap | null, now: Tap): boolean {
  return !!previous && now.time - previous.time < DOUBLE_TAP_MS;
}

// An unzoomed picture follows a downward pull 1:1 and an upward one at 0.3.
export const pullOffset = (dy: number) => (dy >= 0 ? dy : dy * 0.3);
export const pullOpacity = (offset: number) => LAYER_OPACITY - 0.5 * Math.min(1, Math.abs(offset) / PULL_CLOSE_PX);
export const pullCloses = (dy: number) => dy >= PULL_CLOSE_PX;

// The box the whole image takes inside the area, centred.
export function fitBox(area: Size, image: Size): { left: number; top: number; width: number; height: number } {
  if (image.width <= 0 || image.height <= 0) return { left: 0, top: 0, width: area.width, height: area.height };
  const scale = Math.min(area.width / image.width, area.height / image.height);
  const width = image.width * scale;
  const height = image.height * scale;
  return { left: (area.width - width) / 2, top: (area.height - height) / 2, width, height };
}

// The divider's place for a pointer at `x` (page coordinates).
export function dividerPercent(x: number, areaLeft: number, box: { left: number; width: number }): number {
  if (box.width <= 0) return 50;
  return Math.min(100, Math.max(0, ((x - areaLeft - box.left) / box.width) * 100));
}
