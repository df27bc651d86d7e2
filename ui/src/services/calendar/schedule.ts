// The page's calendar: the shown period and selection, the loading cycle with
// its events, the floor-plan and Matterport answers, and the write use-cases
// that change them. Screens read the stores here and call one function.
import { useEffect, useRef, useSyncExternalStore } from 'react';
import { useValue, ValueStore } from '../../shared/valueStore';
import { commands, type CalendarEvent } from '../native';
import { endRevokedSession, fetchCalendarWithRefresh, refreshGoogleAccess } from '../google/session';
import { device } from '../platform/device';
import { networkOverride, offlineMode } from '../platform/platform';
import { UploadAnswers, type UploadAnswer, type UploadAnswerMap } from '../server/uploadAnswers';
import { tracker } from '../tracker';
import { CalendarCycle, type CycleState } from './cycle';
import { initialWeekStart, parseDateKey, stepDate, type CalendarView } from './dates';
import { parseNotes, rebaseNotes, writeNotes, type NoteField, type ShootNotes } from './notes';
import { parseEvents } from './range';

export const POLL_MS = 60_000;
export const FOCUS_REFRESH_MS = 1_500;

const KEYS = { view: 'calendar_view_preference', weekStart: 'saved_week_start', selected: 'calendar_selected_event' } as const;

function readView(): CalendarView {
  const v = localStorage.getItem(KEYS.view);
  return v === 'Day' || v === 'Month' || v === 'Week' ? v : 'Week';
}

function readSelected(): CalendarEvent | null {
  try {
    const v = JSON.parse(localStorage.getItem(KEYS.selected) ?? 'null') as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as CalendarEvent) : null;
  } catch {
    return null;
  }
}

export type Period = { view: CalendarView; weekStart: Date };

// The shown period, kept across restarts (the week start only within its week).
export const period = new ValueStore<Period>(() => ({
  view: readView(),
  weekStart: initialWeekStart(localStorage.getItem(KEYS.weekStart), new Date()),
}));

// The event whose window is open, kept across a reload.
export const selection = new ValueStore<CalendarEvent | null>(readSelected);

let answersStore: UploadAnswers | null = null;
export function uploadAnswers(): UploadAnswers {
  answersStore ??= new UploadAnswers();
  return answersStore;
}

let cycleStore: CalendarCycle | null = null;
export function calendarCycle(): CalendarCycle {
  cycleStore ??= new CalendarCycle({
    isMobile: () => device.get().isMobile,
    overrideSet: () => networkOverride.get() !== null,
    online: () => networkOverride.get() !== 'offline' && navigator.onLine,
    view: () => period.get().view,
    weekStart: () => period.get().weekStart,
    refresh: refreshGoogleAccess,
    endRevokedSession,
    fetched: (evs) => void uploadAnswers().fetchFor(evs),
  });
  return cycleStore;
}

export const loadCalendar = (silent = false) => calendarCycle().load(silent);
export const retryConnection = () => void calendarCycle().retryConnection();

export function setView(v: CalendarView) {
  localStorage.setItem(KEYS.view, v);
  period.patch({ view: v });
}

function setWeekStart(d: Date) {
  localStorage.setItem(KEYS.weekStart, d.toISOString());
  period.patch({ weekStart: d });
}

// The period moves only while nothing is loading.
export function changeWeek(step: number) {
  if (calendarCycle().state.loading) return;
  const p = period.get();
  setWeekStart(stepDate(p.view, p.weekStart, step));
}

export function goToToday() {
  if (!calendarCycle().state.loading) setWeekStart(new Date());
}

export function jumpToDate(key: string) {
  const d = key ? parseDateKey(key) : null;
  if (d && !calendarCycle().state.loading) setWeekStart(d);
}

export function selectEvent(e: CalendarEvent | null) {
  if (e) localStorage.setItem(KEYS.selected, JSON.stringify(e));
  else localStorage.removeItem(KEYS.selected);
  selection.set(e);
}

export const saveUploadAnswer = (id: string, a: UploadAnswer) => uploadAnswers().save(id, a);

// Signed out: nothing of the account stays on screen.
export function clearCalendar() {
  calendarCycle().clearEvents();
  uploadAnswers().clear();
}

// Whether the Calendar tab is shown; live refreshes load only then.
let shown = false;
export function setCalendarShown(on: boolean) {
  shown = on;
}

// A live "calendar_refresh" from the maker's server.
export function liveCalendarRefresh() {
  tracker.clearTrackerCaches();
  void tracker.refreshTodayShoots();
  if (!shown) return;
  console.log('🔄 Silent Live Refresh Triggered!');
  void loadCalendar(true);
}

export type MediaAnswer = 'yes' | 'no' | null | 'untouched';

export type NotesSave = {
  // The event as the editor read it when it opened.
  event: CalendarEvent;
  // The block the form started from, field by field; the event's when absent.
  opened?: ShootNotes;
  notes: ShootNotes;
  // The answers as stored, and the ones the editor shows.
  storedAnswers: UploadAnswer | null;
  upload: UploadAnswer;
  media: MediaAnswer;
  // The tracker's own media answer for the shoot, if any.
  trackerOverride: 'yes' | 'no' | null;
};

// What a save did: the new description with the event it was written into;
// that the event is no longer on the calendar (nothing written); fields the
// calendar changed too, to other values (nothing written; `event` is the
// booking as it is now); or which later step failed after the notes
// themselves were written (`written`: the event as written).
export type NotesSaveOutcome =
  | { saved: string; event: CalendarEvent }
  | { failed: 'gone' }
  | { conflicts: NoteField[]; event: CalendarEvent }
  | { failed: 'answers' | 'media'; written: CalendarEvent };

// The event as the calendar holds it now, read on the day the calendar last
// showed it (the office may have moved it), or null when it is gone.
export async function readBooking(opened: CalendarEvent): Promise<CalendarEvent | null> {
  const day = calendarCycle().state.events.find((e) => e.id === opened.id)?.date ?? opened.date;
  const events = parseEvents(await fetchCalendarWithRefresh(day, day));
  return events.find((e) => e.id === opened.id) ?? null;
}

// The notes into the event's description as it is now, so that what others
// changed since the editor opened stays; a field changed on both sides is
// handed back instead of written. Then the upload answers and the media
// answer where they changed, then a silent reload of the calendar.
// A failed read or description write throws.
export async function saveShootNotes(s: NotesSave, beforeReload?: () => void): Promise<NotesSaveOutcome> {
  const now = await readBooking(s.event);
  if (!now) return { failed: 'gone' };
  const merged = rebaseNotes(s.opened ?? parseNotes(s.event.description).data, s.notes, parseNotes(now.description).data);
  if (merged.conflicts.length > 0) return { conflicts: merged.conflicts, event: now };
  const newDescription = writeNotes(now.description, merged.form);
  await commands.updateEventDescription(now.id, newDescription);
  const written = { ...now, description: newDescription };
  const fp = now.tags.includes('Floor Plan');
  const mp = now.tags.includes('Matterport');
  const stored = s.storedAnswers ?? { floorPlan: null, matterport: null };
  const next = { floorPlan: fp ? s.upload.floorPlan : stored.floorPlan, matterport: mp ? s.upload.matterport : stored.matterport };
  if (next.floorPlan !== stored.floorPlan || next.matterport !== stored.matterport) {
    try {
      await saveUploadAnswer(s.event.id, next);
    } catch {
      return { failed: 'answers', written };
    }
  }
  if (s.media !== 'untouched' && s.media !== null && s.media !== s.trackerOverride) {
    try {
      await tracker.setMediaOverride(s.event.id, s.media);
    } catch {
      return { failed: 'media', written };
    }
  }
  beforeReload?.();
  await loadCalendar(true);
  return { saved: newDescription, event: written };
}

export function useCalendar(): CycleState {
  const cycle = calendarCycle();
  return useSyncExternalStore(cycle.subscribe, () => cycle.state);
}

// One field of the calendar's state: a new list of events does not draw its readers again.
export function useCalendarField<K extends keyof CycleState>(key: K): CycleState[K] {
  const cycle = calendarCycle();
  return useSyncExternalStore(cycle.subscribe, () => cycle.state[key]);
}

export function useUploadAnswers(): UploadAnswerMap {
  const answers = uploadAnswers();
  return useSyncExternalStore(
    (l) => answers.subscribe(l),
    () => answers.current,
  );
}

export const usePeriod = () => useValue(period);
export const useSelectedEvent = () => useValue(selection);

// Offline mode as every screen sees it.
export function useOffline(): boolean {
  const { override, isMobile } = useValue(device);
  const online = useCalendarField('online');
  const slowNetwork = useCalendarField('slowNetwork');
  return offlineMode({ override, isMobile, online, slowNetwork });
}

// The loads of a shown Calendar tab: a visible one whenever the tab comes up or
// its period changes, the poll while signed in, and a silent one shortly after
// the window is back in front.
export function useCalendarLoading(calendarShown: boolean) {
  const cycle = calendarCycle();
  const tokenExists = useCalendarField('tokenExists');
  const { view, weekStart } = usePeriod();

  useEffect(() => setCalendarShown(calendarShown), [calendarShown]);

  useEffect(() => {
    if (calendarShown) void cycle.load(false);
  }, [calendarShown, weekStart, view, cycle]);

  // A changed sign-in loads again, unless the load under way found it itself:
  // at start that load would otherwise fetch the week a second time.
  const lastToken = useRef(tokenExists);
  useEffect(() => {
    if (lastToken.current === tokenExists) return;
    lastToken.current = tokenExists;
    if (calendarShown && !(tokenExists && cycle.latestLoadRunning)) void cycle.load(false);
  }, [calendarShown, tokenExists, cycle]);

  useEffect(() => {
    if (!calendarShown || !tokenExists) return;
    const t = setInterval(() => void cycle.load(true), POLL_MS);
    return () => clearInterval(t);
  }, [calendarShown, weekStart, view, tokenExists, cycle]);

  const focusState = useRef({ shown: calendarShown, signedIn: tokenExists });
  focusState.current = { shown: calendarShown, signedIn: tokenExists };
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const back = () => {
      if (document.visibilityState === 'hidden') return;
      const root = document.getElementById('root');
      if (root) {
        root.style.transform = 'translateZ(0)';
        requestAnimationFrame(() => {
          root.style.transform = '';
          document.body.style.display = 'none';
          void document.body.offsetHeight;
          document.body.style.display = '';
        });
      }
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        if (focusState.current.signedIn && focusState.current.shown) void cycle.load(true);
      }, FOCUS_REFRESH_MS);
    };
    window.addEventListener('focus', back);
    document.addEventListener('visibilitychange', back);
    window.addEventListener('pageshow', back);
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener('focus', back);
      document.removeEventListener('visibilitychange', back);
      window.removeEventListener('pageshow', back);
    };
  }, [cycle]);
}
