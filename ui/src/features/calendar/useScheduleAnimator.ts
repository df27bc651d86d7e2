// Plays the enter and exit animations of booked, moved and cancelled shoots on
// the day cards, only for small changes of cards on screen while the window is
// in front; everything else is taken over silently (services/calendar/animator).
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { CalendarEvent } from '../../services/native';
import {
  DEBUG_KEY,
  ENTER_FALLBACK_MS,
  EXIT_FALLBACK_MS,
  SCROLL_SETTLE_MS,
  EDGE_WAIVER_PX,
  adoptSchedule,
  diffSchedule,
  fullyVisible,
  loadStore,
  placeholderState,
  revealDwellMs,
  saveStore,
  storeAfterEnter,
  storeAfterExit,
  type DayMemory,
  type Diff,
  type PlaceholderState,
  type SeenStore,
  type Snapshot,
} from '../../services/calendar/animator';
import { byTimeOfDay } from '../../services/calendar/eventClasses';

export type LivePhase = 'pending-enter' | 'entering' | 'plain';
export type PhantomPhase = 'waiting' | 'exiting';
export type DayItem =
  | { kind: 'live'; key: string; event: CalendarEvent; phase: LivePhase }
  | { kind: 'phantom'; key: string; snapshot: Snapshot; phase: PhantomPhase };

type Options = {
  events: CalendarEvent[];
  displayedDates: string[];
  enabled: boolean;
  makeSnapshot(e: CalendarEvent): Snapshot;
};

const EXIT_PREFIX = 'exit-';

function log(...args: unknown[]) {
  try {
    if (localStorage.getItem(DEBUG_KEY) === '1') console.log('[cal-anim]', ...args);
  } catch {
    // no storage, no debug lines
  }
}

const ADOPT_SAVE_MS = 100;
const appActive = () => !document.hidden && document.hasFocus();
const THRESHOLDS = Array.from({ length: 21 }, (_, i) => i / 20);

// The period whose visible load last finished: until the shown dates have been
// loaded, the events on screen belong to another period (or to none yet).
export function useLoadedPeriod(loading: boolean, displayedDates: string[]): boolean {
  const key = displayedDates.join(',');
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const wasLoading = useRef(loading);
  useEffect(() => {
    if (wasLoading.current && !loading) setLoadedFor(key);
    wasLoading.current = loading;
  }, [loading, key]);
  return loadedFor === key;
}

export function useScheduleAnimator({ events, displayedDates, enabled, makeSnapshot }: Options) {
  const store = useRef<SeenStore | null>(null);
  if (store.current === null) store.current = loadStore(localStorage);
  const [version, setVersion] = useState(0);
  const [entering, setEntering] = useState<ReadonlySet<string>>(new Set());
  const [exiting, setExiting] = useState<ReadonlySet<string>>(new Set());
  const enteringRef = useRef(entering);
  enteringRef.current = entering;
  const exitingRef = useRef(exiting);
  exitingRef.current = exiting;

  const snapshots = useMemo(() => events.map(makeSnapshot), [events, makeSnapshot]);
  const lastDiff = useRef<Diff>({ pendingEnterIds: new Set(), exitPhantoms: new Map(), daysToAdopt: new Set() });
  const datesKey = displayedDates.join(',');
  const diff = useMemo(() => {
    if (!enabled) return lastDiff.current;
    const d = diffSchedule(store.current!, snapshots, displayedDates);
    lastDiff.current = d;
    log('diff', JSON.stringify({ enters: [...d.pendingEnterIds], phantoms: [...d.exitPhantoms.keys()], adopted: [...d.daysToAdopt] }));
    return d;
    // displayedDates by content
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, snapshots, datesKey, version]);
  const diffRef = useRef(diff);
  diffRef.current = diff;
  const snapsRef = useRef(snapshots);
  snapsRef.current = snapshots;

  // What a refresh took over silently is saved just after the frame that
  // shows it; the animations' own steps save at once.
  const pendingSave = useRef<ReturnType<typeof setTimeout> | null>(null);
  const flushSave = useCallback(() => {
    if (pendingSave.current === null) return;
    clearTimeout(pendingSave.current);
    pendingSave.current = null;
    saveStore(localStorage, store.current!);
  }, []);
  useEffect(() => {
    if (!enabled) return;
    const next = adoptSchedule(store.current!, snapshots, displayedDates, diff);
    if (next) {
      store.current = next;
      pendingSave.current ??= setTimeout(flushSave, ADOPT_SAVE_MS);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [diff, enabled]);
  useEffect(() => {
    window.addEventListener('pagehide', flushSave);
    return () => {
      window.removeEventListener('pagehide', flushSave);
      flushSave();
    };
  }, [flushSave]);

  // ---- nodes, watcher and timers ----
  const nodes = useRef(new Map<string, HTMLElement>());
  const callbacks = useRef(new Map<string, (el: HTMLElement | null) => void>());
  const observer = useRef<IntersectionObserver | null>(null);
  const watched = useRef(new Set<string>());
  const visible = useRef(new Set<string>());
  const dwell = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const fallback = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const deferred = useRef(new Set<string>());
  const parked = useRef(new Set<string>());
  const active = useRef(true);

  const bump = useCallback(() => setVersion((v) => v + 1), []);
  // The scroll area appears only once signed in; the watcher follows it, told
  // by the area's ref as it comes and goes.
  const scrollRootRef = useRef<HTMLElement | null>(null);
  const [rootEl, setRootEl] = useState<HTMLElement | null>(null);
  const scrollRoot = useCallback((el: HTMLElement | null) => {
    scrollRootRef.current = el;
    setRootEl(el);
  }, []);

  const isWaiting = useCallback((key: string) => {
    const d = diffRef.current;
    if (key.startsWith(EXIT_PREFIX)) {
      const id = key.slice(EXIT_PREFIX.length);
      return d.exitPhantoms.has(id) && !exitingRef.current.has(id);
    }
    return d.pendingEnterIds.has(key) && !enteringRef.current.has(key);
  }, []);

  const isFullyVisible = useCallback((el: HTMLElement) => {
    const root = scrollRootRef.current;
    if (!root) return false;
    const r = root.getBoundingClientRect();
    const e = el.getBoundingClientRect();
    return fullyVisible(
      { top: e.top, bottom: e.bottom },
      { top: r.top, bottom: r.bottom, scrollTop: root.scrollTop, scrollHeight: root.scrollHeight, clientHeight: root.clientHeight },
    );
  }, []);

  const stopWatching = useCallback((key: string) => {
    const t = dwell.current.get(key);
    if (t) clearTimeout(t);
    dwell.current.delete(key);
    visible.current.delete(key);
    watched.current.delete(key);
    const el = nodes.current.get(key);
    if (el) observer.current?.unobserve(el);
  }, []);

  const completeEnter = useRef<(id: string, via: string) => void>(() => {});
  const completeExit = useRef<(id: string, via: string) => void>(() => {});

  const activateEnter = useCallback(
    (id: string) => {
      stopWatching(id);
      log('activate-enter', id);
      setEntering((s) => new Set(s).add(id));
      enteringRef.current = new Set(enteringRef.current).add(id);
      clearTimeout(fallback.current.get(id));
      fallback.current.set(id, setTimeout(() => completeEnter.current(id, 'fallback'), ENTER_FALLBACK_MS));
    },
    [stopWatching],
  );

  const activateExit = useCallback(
    (id: string) => {
      const key = EXIT_PREFIX + id;
      stopWatching(key);
      log('activate-exit', id);
      setExiting((s) => new Set(s).add(id));
      exitingRef.current = new Set(exitingRef.current).add(id);
      clearTimeout(fallback.current.get(key));
      fallback.current.set(key, setTimeout(() => completeExit.current(id, 'fallback'), EXIT_FALLBACK_MS));
    },
    [stopWatching],
  );

  const reveal = useCallback(
    (key: string) => {
      dwell.current.delete(key);
      if (!appActive()) {
        log('park-reveal (app not focused/visible)', key);
        parked.current.add(key);
        return;
      }
      const d = diffRef.current;
      if (key.startsWith(EXIT_PREFIX)) {
        const id = key.slice(EXIT_PREFIX.length);
        if (d.exitPhantoms.has(id) && !exitingRef.current.has(id)) activateExit(id);
        return;
      }
      if (!d.pendingEnterIds.has(key) || enteringRef.current.has(key)) return;
      if (exitingRef.current.has(key)) {
        log('defer-enter (exit already playing)', key);
        deferred.current.add(key);
        stopWatching(key);
        return;
      }
      const phantomEl = nodes.current.get(EXIT_PREFIX + key);
      if (d.exitPhantoms.has(key) && phantomEl && isFullyVisible(phantomEl)) {
        log('defer-enter (pairing with visible exit)', key);
        deferred.current.add(key);
        stopWatching(key);
        activateExit(key);
        return;
      }
      activateEnter(key);
    },
    [activateEnter, activateExit, isFullyVisible, stopWatching],
  );

  const becameVisible = useCallback(
    (key: string) => {
      if (visible.current.has(key)) return;
      visible.current.add(key);
      if (!dwell.current.has(key)) dwell.current.set(key, setTimeout(() => reveal(key), revealDwellMs));
    },
    [reveal],
  );
  const stoppedBeingVisible = useCallback((key: string) => {
    visible.current.delete(key);
    const t = dwell.current.get(key);
    if (t) clearTimeout(t);
    dwell.current.delete(key);
  }, []);

  completeEnter.current = (id, via) => {
    if (!enteringRef.current.has(id)) return;
    log('complete-enter', id, 'via', via);
    clearTimeout(fallback.current.get(id));
    fallback.current.delete(id);
    const e = snapsRef.current.find((s) => s.id === id);
    if (e) {
      store.current = storeAfterEnter(store.current!, e, diffRef.current.exitPhantoms.get(id));
      saveStore(localStorage, store.current);
    }
    const next = new Set(enteringRef.current);
    next.delete(id);
    enteringRef.current = next;
    setEntering(next);
    bump();
  };

  completeExit.current = (id, via) => {
    if (!exitingRef.current.has(id)) return;
    log('complete-exit', id, 'via', via);
    const key = EXIT_PREFIX + id;
    clearTimeout(fallback.current.get(key));
    fallback.current.delete(key);
    const phantom = diffRef.current.exitPhantoms.get(id);
    if (phantom) {
      store.current = storeAfterExit(store.current!, phantom);
      saveStore(localStorage, store.current);
    }
    const next = new Set(exitingRef.current);
    next.delete(id);
    exitingRef.current = next;
    setExiting(next);
    bump();
    if (deferred.current.delete(id) && diffRef.current.pendingEnterIds.has(id)) {
      if (appActive()) activateEnter(id);
      else {
        log('park-reveal (deferred enter, app not focused)', id);
        parked.current.add(id);
      }
    }
  };

  // The watcher over the scroll area.
  useEffect(() => {
    const root = rootEl;
    if (!root || typeof IntersectionObserver === 'undefined') return;
    const keyOf = new Map<Element, string>();
    const obs = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          let key: string | undefined;
          for (const [k, el] of nodes.current) if (el === entry.target) key = k;
          if (!key || !isWaiting(key)) continue;
          if (entry.isIntersecting && isFullyVisible(entry.target as HTMLElement)) becameVisible(key);
          else stoppedBeingVisible(key);
        }
      },
      { root, threshold: THRESHOLDS },
    );
    observer.current = obs;
    for (const key of watched.current) {
      const el = nodes.current.get(key);
      if (el) obs.observe(el);
    }
    let settle: ReturnType<typeof setTimeout> | null = null;
    const onScroll = () => {
      if (settle) clearTimeout(settle);
      settle = setTimeout(() => {
        const atEdge = root.scrollTop <= EDGE_WAIVER_PX || root.scrollHeight - root.clientHeight - root.scrollTop <= EDGE_WAIVER_PX;
        if (!atEdge) return;
        for (const key of watched.current) {
          const el = nodes.current.get(key);
          if (el && isWaiting(key) && isFullyVisible(el)) becameVisible(key);
        }
      }, SCROLL_SETTLE_MS);
    };
    root.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      keyOf.clear();
      obs.disconnect();
      observer.current = null;
      if (settle) clearTimeout(settle);
      root.removeEventListener('scroll', onScroll);
    };
  }, [rootEl, isWaiting, isFullyVisible, becameVisible, stoppedBeingVisible]);

  // Watch exactly the elements that wait to be revealed.
  useEffect(() => {
    const want = new Set<string>();
    for (const id of diff.pendingEnterIds) if (!entering.has(id) && !deferred.current.has(id)) want.add(id);
    for (const id of diff.exitPhantoms.keys()) if (!exiting.has(id)) want.add(EXIT_PREFIX + id);
    for (const key of [...watched.current]) if (!want.has(key)) stopWatching(key);
    for (const key of want) {
      if (watched.current.has(key) || parked.current.has(key) || !observer.current) continue;
      const el = nodes.current.get(key);
      if (!el) continue;
      watched.current.add(key);
      observer.current?.observe(el);
    }
    for (const key of [...parked.current]) if (!want.has(key) && !diff.pendingEnterIds.has(key)) parked.current.delete(key);
  });

  // Activity of the application; parked keys are looked at afresh when it comes back.
  useEffect(() => {
    const update = () => {
      const now = appActive();
      if (now === active.current) return;
      active.current = now;
      if (!now) return;
      for (const key of [...parked.current]) {
        parked.current.delete(key);
        log('unpark-reveal', key);
        const el = nodes.current.get(key);
        if (!el) continue;
        observer.current?.unobserve(el);
        watched.current.add(key);
        visible.current.delete(key);
        observer.current?.observe(el);
      }
    };
    window.addEventListener('focus', update);
    window.addEventListener('blur', update);
    document.addEventListener('visibilitychange', update);
    return () => {
      window.removeEventListener('focus', update);
      window.removeEventListener('blur', update);
      document.removeEventListener('visibilitychange', update);
    };
  }, []);

  // The end of the controller.
  useEffect(
    () => () => {
      observer.current?.disconnect();
      for (const t of dwell.current.values()) clearTimeout(t);
      for (const t of fallback.current.values()) clearTimeout(t);
      dwell.current.clear();
      fallback.current.clear();
      deferred.current.clear();
      parked.current.clear();
    },
    [],
  );

  const registerNode = useCallback((key: string) => {
    let cb = callbacks.current.get(key);
    if (!cb) {
      cb = (el: HTMLElement | null) => {
        const old = nodes.current.get(key);
        if (old && old !== el) {
          observer.current?.unobserve(old);
          watched.current.delete(key);
        }
        if (el) nodes.current.set(key, el);
        else nodes.current.delete(key);
      };
      callbacks.current.set(key, cb);
    }
    return cb;
  }, []);

  const onEnterCardAnimationEnd = useCallback((id: string, animationName: string) => {
    if (animationName === 'calCardIn') completeEnter.current(id, 'animationend');
  }, []);
  const onExitWrapperAnimationEnd = useCallback((id: string, animationName: string) => {
    if (animationName === 'calSlotCollapse') completeExit.current(id, 'animationend');
  }, []);

  // Per-day memory of the last render.
  const memory = useRef(new Map<string, DayMemory>());
  const nextMemory = useRef(new Map<string, DayMemory>());
  useEffect(() => {
    const shown = new Set(displayedDates);
    for (const [date, m] of nextMemory.current) memory.current.set(date, m);
    for (const date of [...memory.current.keys()]) if (!shown.has(date)) memory.current.delete(date);
    nextMemory.current = new Map();
  });

  const decorateDay = (date: string, live: CalendarEvent[]): { items: DayItem[]; placeholder: PlaceholderState } => {
    const items: DayItem[] = [];
    const counts = { plain: 0, entering: 0, pending: 0, phantoms: 0 };
    for (const e of live) {
      let phase: LivePhase = 'plain';
      if (enabled || entering.has(e.id)) {
        if (entering.has(e.id)) phase = 'entering';
        else if (diff.pendingEnterIds.has(e.id)) phase = 'pending-enter';
      }
      if (!enabled && phase === 'pending-enter') phase = 'plain';
      counts[phase === 'pending-enter' ? 'pending' : phase]++;
      items.push({ kind: 'live', key: e.id, event: e, phase });
    }
    if (enabled)
      for (const s of diff.exitPhantoms.values()) {
        if (s.date !== date) continue;
        counts.phantoms++;
        items.push({ kind: 'phantom', key: EXIT_PREFIX + s.id, snapshot: s, phase: exiting.has(s.id) ? 'exiting' : 'waiting' });
      }
    const ordered = byTimeOfDay(items.map((it) => ({ it, time: it.kind === 'live' ? it.event.time : it.snapshot.time }))).map(
      (x) => x.it,
    );
    const p = placeholderState(enabled, counts, memory.current.get(date));
    nextMemory.current.set(date, {
      visible: counts.plain + counts.phantoms > 0 || (counts.entering > 0 && p.state !== 'leaving'),
      entering: p.state === 'entering',
      holding: p.holding,
    });
    return { items: ordered, placeholder: p.state };
  };

  return { scrollRoot, decorateDay, registerNode, onEnterCardAnimationEnd, onExitWrapperAnimationEnd };
}
