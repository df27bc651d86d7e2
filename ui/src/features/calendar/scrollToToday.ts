// Bringing today's card into view after "Today" or a view change: the card may
// not be drawn yet (the new period is still loading), and its size changes as
// its shoots arrive, so it is looked for a while and then kept in view.
import { useEffect, useRef } from 'react';

export const POLL_MS = 50;
export const POLL_TIMES = 40;
export const WATCH_MS = 3000;
export const SETTLE_MS = 100;
export const MARGIN_PX = 24;

type Watcher = { observe(el: Element): void; disconnect(): void };
export type TodayScrollDeps = {
  find(): HTMLElement | null;
  loading(): boolean;
  // a size watcher; ResizeObserver where the web view has one
  watch?(onChange: () => void): Watcher;
};

// The nearest ancestor that scrolls, else the document's scroller.
export function scrollAreaOf(el: HTMLElement): HTMLElement {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if ((o === 'auto' || o === 'scroll') && p.scrollHeight > p.clientHeight) return p;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

function areaRect(area: HTMLElement) {
  if (area === document.scrollingElement || area === document.documentElement) return { top: 0, bottom: window.innerHeight };
  const r = area.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom };
}

function scrollAreaTo(area: HTMLElement, top: number) {
  const max = Math.max(0, area.scrollHeight - area.clientHeight);
  area.scrollTo({ top: Math.min(max, Math.max(0, top)), behavior: 'smooth' });
}

// The card's top to the area's top.
export function scrollCardToTop(card: HTMLElement, area = scrollAreaOf(card)) {
  const r = card.getBoundingClientRect();
  scrollAreaTo(area, area.scrollTop + (r.top - areaRect(area).top));
}

// Once settled after a size change: the bottom back above the area's bottom
// margin, else the top below its top margin.
export function keepCardInView(card: HTMLElement, area = scrollAreaOf(card)) {
  const r = card.getBoundingClientRect();
  const a = areaRect(area);
  if (r.bottom > a.bottom - MARGIN_PX) scrollAreaTo(area, area.scrollTop + (r.bottom - (a.bottom - MARGIN_PX)));
  else if (r.top < a.top + MARGIN_PX) scrollAreaTo(area, area.scrollTop - (a.top + MARGIN_PX - r.top));
}

const defaultWatch = (onChange: () => void): Watcher => {
  if (typeof ResizeObserver === 'undefined') return { observe() {}, disconnect() {} };
  return new ResizeObserver(onChange);
};

// Starts one scroll to today; the returned function stops it.
export function startTodayScroll(deps: TodayScrollDeps): () => void {
  const watch = deps.watch ?? defaultWatch;
  let looks = 0;
  let poll: ReturnType<typeof setInterval> | null = null;
  let settle: ReturnType<typeof setTimeout> | null = null;
  let watchEnd: ReturnType<typeof setTimeout> | null = null;
  let watcher: Watcher | null = null;

  const stop = () => {
    if (poll) clearInterval(poll);
    if (settle) clearTimeout(settle);
    if (watchEnd) clearTimeout(watchEnd);
    watcher?.disconnect();
    poll = settle = watchEnd = null;
    watcher = null;
  };

  const follow = (card: HTMLElement) => {
    const size = () => {
      const r = card.getBoundingClientRect();
      return `${r.width}x${r.height}`;
    };
    let last = size();
    watcher = watch(() => {
      // the watcher's first report is the size it started with
      const now = size();
      if (now === last) return;
      last = now;
      if (settle) clearTimeout(settle);
      settle = setTimeout(() => {
        settle = null;
        if (card.isConnected) keepCardInView(card);
      }, SETTLE_MS);
    });
    watcher.observe(card);
    watchEnd = setTimeout(stop, WATCH_MS);
  };

  poll = setInterval(() => {
    if (deps.loading()) return;
    looks++;
    const card = deps.find();
    if (card) {
      if (poll) clearInterval(poll);
      poll = null;
      scrollCardToTop(card);
      follow(card);
    } else if (looks >= POLL_TIMES) stop();
  }, POLL_MS);
  return stop;
}

// The tab's scroll to today: `start()` after "Today" or a view change; does
// nothing while the setting is off. One scroll at a time.
export function useTodayScroll(loading: boolean, autoScroll: boolean) {
  const loadingRef = useRef(loading);
  loadingRef.current = loading;
  const stopRef = useRef<(() => void) | null>(null);
  useEffect(() => () => stopRef.current?.(), []);
  const api = useRef({
    start(enabled: boolean) {
      stopRef.current?.();
      stopRef.current = null;
      if (!enabled) return;
      stopRef.current = startTodayScroll({
        find: () => document.getElementById('today-card'),
        loading: () => loadingRef.current,
      });
    },
  });
  return { start: () => api.current.start(autoScroll) };
}
