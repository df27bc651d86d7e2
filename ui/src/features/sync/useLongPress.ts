// Phones: holding for 450 ms opens a sheet; the tap that ends the hold is ignored.
import { useEffect, useRef, type PointerEvent, type MouseEvent } from 'react';

export const HOLD_MS = 450;
const MOVE_PX = 10;

export function useLongPress(enabled: boolean, onHold: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const held = useRef(false);
  const holdRef = useRef(onHold);
  holdRef.current = onHold;
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);
  if (!enabled) return {};
  return {
    onPointerDown: (e: PointerEvent) => {
      held.current = false;
      start.current = { x: e.clientX, y: e.clientY };
      cancel();
      timer.current = setTimeout(() => {
        timer.current = null;
        held.current = true;
        holdRef.current();
      }, HOLD_MS);
    },
    onPointerMove: (e: PointerEvent) => {
      const s = start.current;
      if (s && Math.hypot(e.clientX - s.x, e.clientY - s.y) > MOVE_PX) cancel();
    },
    onPointerUp: cancel,
    onPointerCancel: cancel,
    onClickCapture: (e: MouseEvent) => {
      if (held.current) {
        held.current = false;
        e.stopPropagation();
        e.preventDefault();
      }
    },
    onContextMenu: (e: MouseEvent) => e.preventDefault(),
  };
}
