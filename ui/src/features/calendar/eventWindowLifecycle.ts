// The event window's life: entering, open, closing, with a fallback for a
// missed animation end, and a check that an open window can really be used
// (an overlay left transparent or covered has locked users out before).
import { useCallback, useEffect, useRef, useState, type AnimationEvent } from 'react';
import type { CalendarEvent } from '../../services/native';

export type ModalState = 'closed' | 'entering' | 'open' | 'closing';
export const CLOSE_FALLBACK_MS = 400;
export const USABLE_CHECK_MS = 400;

// What makes an open window unusable; empty when it is fine.
export function usabilityProblems(win: HTMLElement): string[] {
  const out: string[] = [];
  let opacity = 1;
  for (let el: HTMLElement | null = win; el && el !== document.body; el = el.parentElement) {
    const o = Number.parseFloat(getComputedStyle(el).opacity);
    if (!Number.isNaN(o)) opacity *= o;
  }
  const style = getComputedStyle(win);
  if (opacity < 0.9) out.push(`opacity=${Math.round(opacity * 100) / 100}`);
  if (style.pointerEvents === 'none') out.push('pointer-events=none');
  if (style.visibility === 'hidden') out.push('visibility=hidden');
  if (style.display === 'none') out.push('display=none');
  const r = win.getBoundingClientRect();
  const hit = document.elementFromPoint?.(r.left + r.width / 2, r.top + r.height / 2) ?? null;
  if (hit && !win.contains(hit) && !hit.closest('.calendar-modal-overlay')) out.push(`covered by ${hit.tagName.toLowerCase()}`);
  return out;
}

function restoreSelected(): CalendarEvent | null {
  const raw = localStorage.getItem('calendar_selected_event');
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as CalendarEvent | null;
    if (!v || typeof v !== 'object' || Array.isArray(v)) throw new Error('not an event');
    return { ...v, tags: Array.isArray(v.tags) ? v.tags : [] };
  } catch {
    localStorage.removeItem('calendar_selected_event');
    return null;
  }
}

type Options = {
  shellSelected: CalendarEvent | null;
  setShellSelected(e: CalendarEvent | null): void;
  // runs with every close intent (the editor's flags)
  onClose?(): void;
};

export function useEventWindow({ shellSelected, setShellSelected, onClose }: Options) {
  const [event, setEvent] = useState<CalendarEvent | null>(() => restoreSelected() ?? shellSelected);
  const [state, setState] = useState<ModalState>(() => (event ? 'open' : 'closed'));
  const [dragFrom, setDragFrom] = useState(0);
  const openSeq = useRef(0);
  const closing = useRef(false);
  const fallback = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;
  const eventRef = useRef(event);
  eventRef.current = event;
  const dialogRef = useRef<HTMLDivElement | null>(null);

  const finish = useCallback((via: 'animationend' | 'fallback' | 'wake') => {
    if (!closing.current) return;
    closing.current = false;
    if (fallback.current) clearTimeout(fallback.current);
    fallback.current = null;
    console.log('[cal-modal] close finished via', via);
    setEvent(null);
    setState('closed');
    setDragFrom(0);
  }, []);

  const open = useCallback(
    (e: CalendarEvent) => {
      if (fallback.current) clearTimeout(fallback.current);
      fallback.current = null;
      closing.current = false;
      openSeq.current++;
      console.log('[cal-modal] open', e.id);
      setDragFrom(0);
      setEvent(e);
      setShellSelected(e);
      localStorage.setItem('calendar_selected_event', JSON.stringify(e));
      // a window already showing swaps its content and stays open
      setState((s) => (s === 'open' ? 'open' : 'entering'));
    },
    [setShellSelected],
  );

  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const close = useCallback(
    (sheetOffset = 0) => {
      if (closing.current || !eventRef.current) return;
      closing.current = true;
      localStorage.removeItem('calendar_selected_event');
      setShellSelected(null);
      onCloseRef.current?.();
      console.log('[cal-modal] close intent persisted');
      setDragFrom(sheetOffset);
      setState('closing');
      fallback.current = setTimeout(() => finish('fallback'), CLOSE_FALLBACK_MS);
    },
    [finish, setShellSelected],
  );

  // The shell let go of the selection elsewhere (sign-out and the like).
  useEffect(() => {
    if (!shellSelected && eventRef.current && !closing.current && stateRef.current !== 'closed') {
      if (localStorage.getItem('calendar_selected_event') === null) close();
    }
  }, [shellSelected, close]);

  // The window coming back to the front finishes a close its animation missed.
  useEffect(() => {
    const wake = () => {
      if (document.visibilityState !== 'hidden') finish('wake');
    };
    window.addEventListener('focus', wake);
    document.addEventListener('visibilitychange', wake);
    return () => {
      window.removeEventListener('focus', wake);
      document.removeEventListener('visibilitychange', wake);
      if (fallback.current) clearTimeout(fallback.current);
    };
  }, [finish]);

  // An open window must be usable 400 ms later.
  useEffect(() => {
    if (state !== 'open') return;
    const seq = openSeq.current;
    const t = setTimeout(() => {
      if (stateRef.current !== 'open' || closing.current) return;
      const win = dialogRef.current;
      if (!win) return;
      const problems = usabilityProblems(win);
      if (problems.length === 0) return;
      console.warn(
        `[cal-modal] ANOMALY — window is open but unusable: ${problems.join(', ')}`,
        `state=${stateRef.current}`,
        `seq=${seq} latest=${openSeq.current}`,
        `event=${eventRef.current?.id ?? 'none'}`,
        `stored=${localStorage.getItem('calendar_selected_event') !== null}`,
        `editing=${localStorage.getItem('calendar_is_editing')}`,
      );
    }, USABLE_CHECK_MS);
    return () => clearTimeout(t);
  }, [state, event]);

  // The overlay's own animations only; the sheet's and children's bubble up too.
  const onAnimationEnd = useCallback(
    (a: AnimationEvent<HTMLElement>) => {
      if (a.target !== a.currentTarget) return;
      if (a.animationName === 'cal-overlay-in' && stateRef.current === 'entering') setState('open');
      if (a.animationName === 'cal-overlay-out') finish('animationend');
    },
    [finish],
  );

  // A fresher copy of the booking shown: nothing opens or moves.
  const refresh = useCallback(
    (e: CalendarEvent) => {
      if (eventRef.current?.id !== e.id || closing.current) return;
      eventRef.current = e;
      setEvent(e);
      setShellSelected(e);
      localStorage.setItem('calendar_selected_event', JSON.stringify(e));
    },
    [setShellSelected],
  );

  return { event, state, open, close, refresh, onAnimationEnd, dragFrom, dialogRef };
}
