// What the calendar has already shown, per day, and which cards a refresh
// should animate in or out. Pure rules; the timers and watchers live in the tab.
import type { CalendarEvent } from '../native';
import { dateKey } from './dates';
import { byTimeOfDay } from './eventClasses';
import type { NotesState } from './notes';

export const slotExpandMs = 300;
export const cardInDelayMs = 200;
export const cardInMs = 450;
export const cardOutMs = 240;
export const slotCollapseMs = 300;
export const placeholderMs = 260;
export const revealDwellMs = 450;
export const FALLBACK_EXTRA_MS = 600;
export const ENTER_FALLBACK_MS = cardInDelayMs + cardInMs + FALLBACK_EXTRA_MS;
export const EXIT_FALLBACK_MS = cardOutMs + slotCollapseMs + FALLBACK_EXTRA_MS;
export const MAX_DAY_CHANGES = 6;
export const MAX_TOTAL_CHANGES = 16;
export const KEEP_DAYS = 45;
export const VISIBLE_MARGIN_PX = 12;
export const EDGE_WAIVER_PX = 40;
export const SCROLL_SETTLE_MS = 120;

export const STORE_KEY = 'cal_seen_schedule_v1';
export const OLD_STORE_KEY = 'calendar_anim_baseline';
export const DEBUG_KEY = 'cal_anim_debug';

export type Snapshot = {
  id: string;
  date: string;
  time: string;
  endTime: string;
  summary: string;
  location: string;
  tags: string[];
  notesState: NotesState;
};

export type SeenStore = Record<string, Snapshot[]>;

export type Diff = {
  pendingEnterIds: Set<string>;
  exitPhantoms: Map<string, Snapshot>;
  daysToAdopt: Set<string>;
};

export function snapshotOf(e: CalendarEvent, notesState: NotesState): Snapshot {
  return {
    id: e.id,
    date: e.date,
    time: e.time,
    endTime: e.endTime ?? '',
    summary: e.summary ?? '',
    location: e.location ?? '',
    tags: [...(e.tags ?? [])],
    notesState,
  };
}

export function sameSnapshot(a: Snapshot, b: Snapshot): boolean {
  return (
    a.id === b.id &&
    a.date === b.date &&
    a.time === b.time &&
    a.endTime === b.endTime &&
    a.summary === b.summary &&
    a.location === b.location &&
    a.notesState === b.notesState &&
    a.tags.length === b.tags.length &&
    a.tags.every((t, i) => t === b.tags[i])
  );
}

const sameList = (a: Snapshot[] | undefined, b: Snapshot[]) =>
  !!a && a.length === b.length && a.every((s, i) => sameSnapshot(s, b[i]));

const sameSlot = (a: { date: string; time: string }, b: { date: string; time: string }) => a.date === b.date && a.time === b.time;

function validSnapshot(v: unknown): v is Snapshot {
  if (!v || typeof v !== 'object') return false;
  const s = v as Record<string, unknown>;
  return (
    typeof s.id === 'string' &&
    typeof s.date === 'string' &&
    typeof s.time === 'string' &&
    typeof s.summary === 'string' &&
    Array.isArray(s.tags)
  );
}

export function cutoffKey(today: Date): string {
  return dateKey(new Date(today.getFullYear(), today.getMonth(), today.getDate() - KEEP_DAYS));
}

// The stored schedule, without broken entries and days older than 45 days.
export function loadStore(storage: Pick<Storage, 'getItem' | 'removeItem'>, today = new Date()): SeenStore {
  try {
    storage.removeItem(OLD_STORE_KEY);
    const v = JSON.parse(storage.getItem(STORE_KEY) ?? 'null') as unknown;
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const cutoff = cutoffKey(today);
    const out: SeenStore = {};
    for (const [date, list] of Object.entries(v as Record<string, unknown>)) {
      if (!Array.isArray(list) || date < cutoff) continue;
      out[date] = list.filter(validSnapshot).map((s) => ({
        ...s,
        endTime: typeof s.endTime === 'string' ? s.endTime : '',
        location: typeof s.location === 'string' ? s.location : '',
        tags: s.tags.filter((t): t is string => typeof t === 'string'),
        notesState: s.notesState === 'partial' || s.notesState === 'missing' ? s.notesState : 'none',
      }));
    }
    return out;
  } catch {
    return {};
  }
}

export function saveStore(storage: Pick<Storage, 'setItem'>, store: SeenStore): void {
  try {
    storage.setItem(STORE_KEY, JSON.stringify(store));
  } catch {
    // a full storage only costs the next animation
  }
}

const sortByTime = (list: Snapshot[]) => byTimeOfDay(list);

export function diffSchedule(store: SeenStore, current: Snapshot[], displayedDates: string[]): Diff {
  const seenById = new Map<string, Snapshot[]>();
  for (const list of Object.values(store))
    for (const s of list) {
      const l = seenById.get(s.id);
      if (l) l.push(s);
      else seenById.set(s.id, [s]);
    }
  const currentById = new Map(current.map((e) => [e.id, e]));
  const currentByDate = new Map<string, Snapshot[]>();
  for (const e of current) {
    const l = currentByDate.get(e.date);
    if (l) l.push(e);
    else currentByDate.set(e.date, [e]);
  }
  const seenFor = (e: Snapshot) => {
    const all = seenById.get(e.id);
    if (!all) return undefined;
    return all.find((s) => sameSlot(s, e)) ?? all[0];
  };

  const pendingEnterIds = new Set<string>();
  const exitPhantoms = new Map<string, Snapshot>();
  const daysToAdopt = new Set<string>();
  for (const date of displayedDates) {
    const seen = store[date];
    if (!seen) {
      daysToAdopt.add(date);
      continue;
    }
    const enters = (currentByDate.get(date) ?? []).filter((e) => {
      const s = seenFor(e);
      return !s || !sameSlot(s, e);
    });
    const exits = seen.filter((s) => {
      const e = currentById.get(s.id);
      return !e || !sameSlot(s, e);
    });
    if (enters.length + exits.length > MAX_DAY_CHANGES) {
      daysToAdopt.add(date);
      continue;
    }
    for (const e of enters) pendingEnterIds.add(e.id);
    for (const s of exits) exitPhantoms.set(s.id, s);
  }
  if (pendingEnterIds.size + exitPhantoms.size > MAX_TOTAL_CHANGES)
    return { pendingEnterIds: new Set(), exitPhantoms: new Map(), daysToAdopt: new Set(displayedDates) };
  return { pendingEnterIds, exitPhantoms, daysToAdopt };
}

// Takes the adopted days over whole and refreshes unchanged cards elsewhere.
// Answers the new store, or null when nothing changed.
export function adoptSchedule(store: SeenStore, current: Snapshot[], displayedDates: string[], diff: Diff): SeenStore | null {
  let next: SeenStore | null = null;
  const write = (date: string, list: Snapshot[]) => {
    next ??= { ...store };
    next[date] = list;
  };
  const currentById = new Map(current.map((e) => [e.id, e]));
  for (const date of displayedDates) {
    if (diff.daysToAdopt.has(date)) {
      const list = sortByTime(current.filter((e) => e.date === date));
      if (!sameList(store[date], list)) write(date, list);
      continue;
    }
    const seen = store[date];
    if (!seen) continue;
    let changed = false;
    const list = seen.map((s) => {
      const e = currentById.get(s.id);
      if (e && sameSlot(s, e) && !sameSnapshot(s, e)) {
        changed = true;
        return e;
      }
      return s;
    });
    if (changed) write(date, list);
  }
  return next;
}

// After an enter: the id lives only on its new day (and in the phantom still leaving).
export function storeAfterEnter(store: SeenStore, fresh: Snapshot, phantom: Snapshot | undefined): SeenStore {
  const next: SeenStore = {};
  for (const [date, list] of Object.entries(store))
    next[date] = list.filter((s) => s.id !== fresh.id || (phantom !== undefined && sameSlot(s, phantom) && s.time === phantom.time));
  next[fresh.date] = sortByTime([...(next[fresh.date] ?? []).filter((s) => !(s.id === fresh.id && sameSlot(s, fresh))), fresh]);
  return next;
}

export function storeAfterExit(store: SeenStore, phantom: Snapshot): SeenStore {
  const list = store[phantom.date];
  if (!list) return store;
  return { ...store, [phantom.date]: list.filter((s) => !(s.id === phantom.id && s.time === phantom.time)) };
}

export type PlaceholderState = 'hidden' | 'shown' | 'entering' | 'leaving';
export type DayMemory = { visible: boolean; entering: boolean; holding: boolean };

export function placeholderState(
  enabled: boolean,
  counts: { plain: number; entering: number; pending: number; phantoms: number },
  before: DayMemory | undefined,
): { state: PlaceholderState; holding: boolean } {
  const anything = counts.plain + counts.entering + counts.pending + counts.phantoms > 0;
  if (!enabled) return { state: anything ? 'hidden' : 'shown', holding: false };
  if (counts.plain > 0 || counts.phantoms > 0) return { state: 'hidden', holding: false };
  const showedBefore = before?.visible ?? false;
  const heldBefore = before?.holding ?? false;
  if (counts.entering > 0) return { state: !showedBefore && !heldBefore ? 'leaving' : 'hidden', holding: false };
  if (counts.pending > 0 && (showedBefore || heldBefore)) return { state: 'hidden', holding: true };
  return { state: showedBefore || before?.entering ? 'entering' : 'shown', holding: false };
}

// Fully visible inside the scroll area: a 12 px margin, waived at an edge the area is scrolled to within 40 px of.
export function fullyVisible(
  el: { top: number; bottom: number },
  area: { top: number; bottom: number; scrollTop: number; scrollHeight: number; clientHeight: number },
): boolean {
  const atTop = area.scrollTop <= EDGE_WAIVER_PX;
  const atBottom = area.scrollHeight - area.clientHeight - area.scrollTop <= EDGE_WAIVER_PX;
  const top = area.top + (atTop ? 0 : VISIBLE_MARGIN_PX);
  const bottom = area.bottom - (atBottom ? 0 : VISIBLE_MARGIN_PX);
  return el.top >= top - 0.5 && el.bottom <= bottom + 0.5;
}
