// Windows and the menu are drawn first and shown a frame later, so their
// transition runs; on closing they stay drawn until the transition is over.
import { useEffect, useRef, useState, type CSSProperties, type TouchEvent } from 'react';

export const SHOW_AFTER_MS = 16;
export const REMOVE_AFTER_MS = 300;
export const SHEET_AWAY_MS = 280;

export function usePresence(open: boolean) {
  const [mounted, setMounted] = useState(open);
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    if (open) {
      setMounted(true);
      const t = setTimeout(() => setVisible(true), SHOW_AFTER_MS);
      return () => clearTimeout(t);
    }
    setVisible(false);
    const t = setTimeout(() => setMounted(false), REMOVE_AFTER_MS);
    return () => clearTimeout(t);
  }, [open]);
  return { mounted, visible };
}

// A phone's bottom sheet follows its header down and closes past `threshold`.
export function useSheetDrag(threshold: number, onClose: () => void) {
  const start = useRef<number | null>(null);
  const [dy, setDy] = useState(0);
  const [away, setAway] = useState(false);
  const [dragging, setDragging] = useState(false);
  const handlers = {
    onTouchStart: (e: TouchEvent) => {
      start.current = e.touches[0].clientY;
      setDragging(true);
    },
    onTouchMove: (e: TouchEvent) => {
      if (start.current === null) return;
      setDy(Math.max(0, e.touches[0].clientY - start.current));
    },
    onTouchEnd: () => {
      start.current = null;
      setDragging(false);
      if (dy > threshold) {
        setAway(true);
        setTimeout(() => {
          onClose();
          setAway(false);
          setDy(0);
        }, SHEET_AWAY_MS);
      } else setDy(0);
    },
  };
  const style: CSSProperties | undefined = away
    ? { transform: 'translateY(100%)', transition: `transform ${SHEET_AWAY_MS}ms ease-in` }
    : dy > 0 || dragging
      ? { transform: `translateY(${dy}px)`, transition: dragging ? 'none' : undefined }
      : undefined;
  return { handlers, style };
}
