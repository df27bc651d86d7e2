// Phone gestures of the calendar: the swipe across the schedule that moves one
// period, and the drag that pulls a bottom sheet down.
import { useRef, useState, type TouchEvent } from 'react';

export const SWIPE_MIN_PX = 60;
export const SWIPE_RATIO = 1.5;
export const SHEET_CLOSE_PX = 80;

// +1 (forward, a leftward swipe), -1 (back) or 0 (not a swipe).
export function swipeStep(dx: number, dy: number): -1 | 0 | 1 {
  if (Math.abs(dx) <= SWIPE_MIN_PX || Math.abs(dx) <= SWIPE_RATIO * Math.abs(dy)) return 0;
  return dx < 0 ? 1 : -1;
}

type SwipeOptions = { enabled: boolean; blocked(): boolean; step(n: number): void };

// Touch handlers for the schedule; none on desktops.
export function useSwipe({ enabled, blocked, step }: SwipeOptions) {
  const start = useRef<{ x: number; y: number } | null>(null);
  if (!enabled) return {};
  return {
    onTouchStart(t: TouchEvent) {
      const p = t.touches[0];
      start.current = t.touches.length === 1 && p ? { x: p.clientX, y: p.clientY } : null;
    },
    onTouchEnd(t: TouchEvent) {
      const s = start.current;
      start.current = null;
      const p = t.changedTouches[0];
      if (!s || !p || blocked()) return;
      const n = swipeStep(p.clientX - s.x, p.clientY - s.y);
      if (n !== 0) step(n);
    },
    onTouchCancel() {
      start.current = null;
    },
  };
}

// What a released downward drag of `dy` px does to a sheet.
export function sheetRelease(dy: number, threshold = SHEET_CLOSE_PX): 'close' | 'spring' {
  return dy > threshold ? 'close' : 'spring';
}

// The sheet's header drag: the offset follows the finger downward; a release
// past the threshold closes (from where the sheet is), a shorter one springs back.
export function useSheetDrag(close: (offset: number) => void, threshold = SHEET_CLOSE_PX) {
  const [offset, setOffset] = useState(0);
  const [dragging, setDragging] = useState(false);
  const startY = useRef<number | null>(null);
  const handlers = {
    onTouchStart(t: TouchEvent) {
      startY.current = t.touches[0]?.clientY ?? null;
      setDragging(true);
    },
    onTouchMove(t: TouchEvent) {
      const y = t.touches[0]?.clientY;
      if (startY.current === null || y === undefined) return;
      setOffset(Math.max(0, y - startY.current));
    },
    onTouchEnd() {
      startY.current = null;
      setDragging(false);
      if (sheetRelease(offset, threshold) === 'close') close(offset);
      else setOffset(0);
    },
    onTouchCancel() {
      startY.current = null;
      setDragging(false);
      setOffset(0);
    },
  };
  return { offset, dragging, handlers };
}
