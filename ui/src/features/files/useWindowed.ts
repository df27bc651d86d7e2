// Rows of one fixed height drawn only while they are in view (with a margin).
import { useEffect, useRef, useState, type RefObject } from 'react';

export function useWindowed(count: number, rowHeight: number, perRow = 1, resetKey: unknown = null) {
  const ref = useRef<HTMLDivElement>(null) as RefObject<HTMLDivElement>;
  const [view, setView] = useState({ top: 0, height: 800 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight || 800 }));
    read();
    el.addEventListener('scroll', read, { passive: true });
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(read);
    ro?.observe(el);
    return () => {
      el.removeEventListener('scroll', read);
      ro?.disconnect();
    };
  }, []);
  useEffect(() => {
    if (ref.current) ref.current.scrollTop = 0;
  }, [resetKey]);
  const rows = Math.ceil(count / perRow);
  const first = Math.max(0, Math.floor(view.top / rowHeight) - 4);
  const last = Math.min(rows, Math.ceil((view.top + view.height) / rowHeight) + 4);
  return { ref, first: first * perRow, last: Math.min(count, last * perRow), total: rows * rowHeight, offset: first * rowHeight };
}
