// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startTodayScroll } from './scrollToToday';

// A scroll area 500 px high over 3000 px of content, with today's card at
// `cardTop` (content coordinates) and `cardHeight` high.
function layout(cardTop: number, cardHeight: number) {
  const area = document.createElement('div');
  area.style.overflowY = 'auto';
  const card = document.createElement('div');
  area.appendChild(card);
  document.body.appendChild(area);
  const box = { cardTop, cardHeight, scrollTop: 0 };
  Object.defineProperty(area, 'scrollHeight', { get: () => 3000 });
  Object.defineProperty(area, 'clientHeight', { get: () => 500 });
  Object.defineProperty(area, 'scrollTop', { get: () => box.scrollTop });
  area.getBoundingClientRect = () => ({ top: 100, bottom: 600, left: 0, right: 800, width: 800, height: 500 }) as DOMRect;
  card.getBoundingClientRect = () => {
    const top = 100 + box.cardTop - box.scrollTop;
    return { top, bottom: top + box.cardHeight, left: 0, right: 200, width: 200, height: box.cardHeight } as DOMRect;
  };
  const scrolls: number[] = [];
  area.scrollTo = ((o: ScrollToOptions) => {
    expect(o.behavior).toBe('smooth');
    scrolls.push(o.top!);
    box.scrollTop = o.top!;
  }) as typeof area.scrollTo;
  return { area, card, box, scrolls };
}

// A size watcher the test fires by hand.
function manualWatch() {
  const w = { fire: () => {}, watching: false };
  return {
    w,
    watch: (cb: () => void) => {
      w.fire = cb;
      return {
        observe: () => void (w.watching = true),
        disconnect: () => void (w.watching = false),
      };
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('scroll to today', () => {
  it('looks every 50 ms while nothing loads, then scrolls the card to the top', () => {
    const { card, scrolls } = layout(1200, 300);
    let found: HTMLElement | null = null;
    let loading = true;
    const find = vi.fn(() => found);
    const { watch } = manualWatch();
    startTodayScroll({ find, loading: () => loading, watch });
    vi.advanceTimersByTime(500);
    expect(find).not.toHaveBeenCalled(); // loading: no looks
    loading = false;
    vi.advanceTimersByTime(150);
    expect(find).toHaveBeenCalledTimes(3);
    found = card;
    vi.advanceTimersByTime(50);
    expect(scrolls).toEqual([1200]);
    vi.advanceTimersByTime(1000);
    expect(find).toHaveBeenCalledTimes(4);
  });

  it('gives up after 40 looks', () => {
    const find = vi.fn(() => null);
    startTodayScroll({ find, loading: () => false, watch: manualWatch().watch });
    vi.advanceTimersByTime(10_000);
    expect(find).toHaveBeenCalledTimes(40);
  });

  it('clamps the first scroll at the end of the content', () => {
    const { card, scrolls } = layout(2900, 80);
    startTodayScroll({ find: () => card, loading: () => false, watch: manualWatch().watch });
    vi.advanceTimersByTime(50);
    expect(scrolls).toEqual([2500]);
  });

  it.each([
    // grown past the bottom margin: down by the difference
    { name: 'grown past the bottom', height: 600, expected: [1000, 1000 + 600 - 500 + 24] },
    // still fits: the top comes down to the top margin
    { name: 'still fits', height: 320, expected: [1000, 1000 - 24] },
  ])('keeps the card in view 100 ms after its size settles ($name)', ({ height, expected }) => {
    const { card, box, scrolls } = layout(1000, 300);
    const { w, watch } = manualWatch();
    startTodayScroll({ find: () => card, loading: () => false, watch });
    vi.advanceTimersByTime(50);
    w.fire(); // the watcher's first report: no change
    vi.advanceTimersByTime(500);
    expect(scrolls).toEqual([1000]);
    box.cardHeight = height - 10;
    w.fire();
    vi.advanceTimersByTime(60);
    box.cardHeight = height;
    w.fire();
    vi.advanceTimersByTime(99);
    expect(scrolls).toEqual([1000]);
    vi.advanceTimersByTime(1);
    expect(scrolls).toEqual(expected);
  });

  it('scrolls up no further than 0 and stops watching after 3 s', () => {
    const { card, box, scrolls } = layout(10, 100);
    const { w, watch } = manualWatch();
    startTodayScroll({ find: () => card, loading: () => false, watch });
    vi.advanceTimersByTime(50);
    expect(scrolls).toEqual([10]);
    box.cardHeight = 120;
    w.fire();
    vi.advanceTimersByTime(100);
    expect(scrolls).toEqual([10, 0]);
    vi.advanceTimersByTime(3000);
    expect(w.watching).toBe(false);
  });

  it('stops when asked', () => {
    const find = vi.fn(() => null);
    const stop = startTodayScroll({ find, loading: () => false, watch: manualWatch().watch });
    vi.advanceTimersByTime(100);
    stop();
    vi.advanceTimersByTime(1000);
    expect(find).toHaveBeenCalledTimes(2);
  });
});
