// Which chips of the Sorted pane lie in or near its scrolled view. Only those
// take part in a drag (registered with the drag context, measured and rendered
// again as it moves), so a drag step costs what is on screen and not what is
// sorted. Without an IntersectionObserver every chip counts as near.
import { useCallback, useSyncExternalStore } from 'react';

// A few rows of chips above and below the view, so a keyboard step or a
// pointer reaching the edge finds its neighbours already there.
const MARGIN = '240px 0px';

export class NearView {
  private near = new Set<string>();
  private listeners = new Map<string, Set<() => void>>();
  private observer: IntersectionObserver | null = null;
  private watched = new Map<Element, string>();
  private readonly observing = typeof IntersectionObserver !== 'undefined';

  // The scrolled box the chips lie in; a new one observes them all again.
  setRoot = (root: HTMLElement | null) => {
    this.observer?.disconnect();
    this.observer = null;
    if (!root || !this.observing) return;
    this.observer = new IntersectionObserver((entries) => this.seen(entries), { root, rootMargin: MARGIN });
    for (const el of this.watched.keys()) this.observer.observe(el);
  };

  private seen(entries: IntersectionObserverEntry[]) {
    const changed: string[] = [];
    for (const e of entries) {
      const id = this.watched.get(e.target);
      if (id === undefined || e.isIntersecting === this.near.has(id)) continue;
      if (e.isIntersecting) this.near.add(id);
      else this.near.delete(id);
      changed.push(id);
    }
    for (const id of changed) for (const l of this.listeners.get(id) ?? []) l();
  }

  // A chip that moved to another room keeps its last answer until the
  // observer's first report on its new box.
  observe(el: Element, id: string): () => void {
    this.watched.set(el, id);
    this.observer?.observe(el);
    return () => {
      this.watched.delete(el);
      this.observer?.unobserve(el);
    };
  }

  has(id: string) {
    return !this.observing || this.near.has(id);
  }

  // A chip that takes the focus is near before the observer says so.
  mark(id: string) {
    if (this.near.has(id)) return;
    this.near.add(id);
    for (const l of this.listeners.get(id) ?? []) l();
  }

  subscribe(id: string, l: () => void): () => void {
    let set = this.listeners.get(id);
    if (!set) this.listeners.set(id, (set = new Set()));
    set.add(l);
    return () => {
      set.delete(l);
      if (set.size === 0) this.listeners.delete(id);
    };
  }
}

export function useNear(near: NearView, id: string): boolean {
  const subscribe = useCallback((l: () => void) => near.subscribe(id, l), [near, id]);
  return useSyncExternalStore(subscribe, () => near.has(id));
}
