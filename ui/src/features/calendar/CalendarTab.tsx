// The home screen: the shown period as day cards with the shoots and holds of
// each day, their notes and upload badges, search, and the event window.
import { memo, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type CSSProperties } from 'react';
import { ChevronLeft, ChevronRight, Menu, RefreshCw, Search, X } from 'lucide-react';
import { CardIcon, type CardIconName } from './cardIcons';
import { commands, type CalendarEvent } from '../../services/native';
import { dateKey, parseDateKey, shownDates, type CalendarView } from '../../services/calendar/dates';
import type { RetryState } from '../../services/calendar/cycle';
import { byTimeOfDay, eventClass } from '../../services/calendar/eventClasses';
import { notesState, type NotesState } from '../../services/calendar/notes';
import type { UploadAnswer, UploadAnswerMap } from '../../services/server/uploadAnswers';
import { tracker, needsMediaReminder, parseImageCounts, type MediaStatus } from '../../services/tracker';
import { calendarCssVariables, resolveCalendarTheme, tagToken, type BaseTheme, type CustomColours } from '../../shared/calendarTheme';
import { themeFor } from '../../shared/theme';
import {
  changeWeek,
  goToToday,
  jumpToDate,
  loadCalendar,
  retryConnection,
  selectEvent,
  setView,
  useCalendar,
  useOffline,
  usePeriod,
  useSelectedEvent,
  useUploadAnswers,
} from '../../services/calendar/schedule';
import { cancelSignIn, signInWithGoogle, useAccount, type SignInProblem } from '../../services/google/account';
import { SignInNote } from '../../shared/SignInNote';
import { useDevice } from '../../services/platform/device';
import { useSettings } from '../../services/settings/state';
import { EventWindow, type EditorDefaults } from './EventWindow';
import { useEventWindow } from './eventWindowLifecycle';
import { useTodayScroll } from './scrollToToday';
import { useSwipe } from './phone';
import { GalleryLookup } from '../../services/calendar/gallery';
import { beginNotesEdit } from '../../services/calendar/notesEdit';
import { useSafetyTier, useSafetyTiers } from './safety/useSafetyTiers';
import { SafetyRow } from './safety/SafetyRow';
import { SafetyMatrix } from './safety/SafetyMatrix';
import type { SafetyRunner } from '../../services/calendar/safety';
import { AvailabilityManager } from './availability/AvailabilityManager';
import { useAvailabilityManager } from './availability/opener';
import { useLoadedPeriod, useScheduleAnimator, type DayItem } from './useScheduleAnimator';
import { AnimatedItem, DayPlaceholder, type ItemHandlers } from './AnimatedItem';
import { snapshotOf, type PlaceholderState, type Snapshot } from '../../services/calendar/animator';
import { SideMenu } from './sideMenu/SideMenu';
import './calendar.css';

export type ScheduleProps = {
  events: CalendarEvent[];
  loading: boolean;
  tokenExists: boolean;
  sessionExpired: boolean;
  offline: boolean;
  retryState: RetryState;
  retryConnection(): void;
  weekStart: Date;
  view: CalendarView;
  setView(v: CalendarView): void;
  changeWeek(step: number): void;
  goToToday(): void;
  jumpToDate(key: string): void;
  loadCalendar(silent?: boolean): Promise<unknown> | void;
  authorizing: boolean;
  signInWithGoogle(): void;
  signInProblem?: SignInProblem | null;
  signInCancelling?: boolean;
  cancelSignIn?(): void;
  selectedEvent: CalendarEvent | null;
  setSelectedEvent(e: CalendarEvent | null): void;
  uploadAnswers: UploadAnswerMap;
  theme: BaseTheme;
  darkMode: boolean;
  customEnabled: boolean;
  customColours: CustomColours;
  defaults: EditorDefaults;
  onNavigateToUpload(): void;
  // the shell's platform rule; phones get sheets, bigger targets and swipes
  isMobile?: boolean;
  autoScroll?: boolean;
  userName?: { first: string; last: string };
};

const NO_NAME = { first: '', last: '' };
const TITLES: Record<CalendarView, string> = { Day: 'Daily Schedule', Week: 'Weekly Schedule', Month: 'Monthly Schedule' };

function tagIcon(tag: string): CardIconName {
  if (tag === 'Aerials') return 'plane';
  if (tag === 'Video') return 'clapperboard';
  if (tag === 'Measurement' || tag === 'Floor Plan') return 'ruler';
  if (tag === 'Twilight') return 'sun';
  return 'camera';
}

// Parsed notes state per event, kept while the description and answers stay the same.
const stateCache = new Map<string, { event: CalendarEvent; answers: UploadAnswer | undefined; key: string; state: NotesState }>();
function cachedNotesState(e: CalendarEvent, answers: UploadAnswer | undefined): NotesState {
  const hit = stateCache.get(e.id);
  // The same objects as last time: nothing to compare.
  if (hit && hit.event === e && hit.answers === answers) return hit.state;
  const key = `${e.description}\u0000${e.tags.join(',')}\u0000${answers?.floorPlan}\u0000${answers?.matterport}`;
  const state = hit && hit.key === key ? hit.state : notesState(e.description, e.tags, answers);
  stateCache.set(e.id, { event: e, answers, key, state });
  return state;
}

type CardProps = {
  event: CalendarEvent;
  answers: UploadAnswer | undefined;
  offline: boolean;
  today: string;
  status: MediaStatus | null;
  // null for a card that left: it never shows a dot.
  safety: SafetyRunner | null;
  onSafetyInfo(): void;
  open(e: CalendarEvent, editing: boolean): void;
  onNavigateToUpload(): void;
};

// The card's dot, drawn again on its own when its entry changes.
function CardSafety({ runner, id, onInfo }: { runner: SafetyRunner; id: string; onInfo(): void }) {
  const tier = useSafetyTier(runner, id);
  return tier === undefined ? null : <SafetyRow tier={tier} onInfo={onInfo} />;
}

const EventCard = memo(function EventCard({ event, answers, offline, today, status, safety, onSafetyInfo, open, onNavigateToUpload }: CardProps) {
  const hold = eventClass(event.summary) === 'hold';
  const state = cachedNotesState(event, answers);
  const notesBadge = !offline && state !== 'none';
  const uploadBadge =
    !notesBadge && !offline && event.date <= today && needsMediaReminder(event.description, status);
  const stripe = hold
    ? 'var(--cal-stripe-hold)'
    : notesBadge
      ? state === 'partial'
        ? 'var(--cal-stripe-partial)'
        : 'var(--cal-stripe-missing)'
      : 'var(--cal-stripe-done)';
  return (
    <div
      className="cal-event"
      data-event-id={event.id}
      data-kind={hold ? 'hold' : 'shoot'}
      style={{ borderLeftColor: stripe }}
      role="button"
      tabIndex={0}
      onClick={() => open(event, false)}
      onKeyDown={(k) => k.key === 'Enter' && open(event, false)}
    >
      <div className="cal-event-head">
        <span className="cal-time">{event.time}</span>
        <span className="cal-title">{event.summary}</span>
      </div>
      <div className="cal-location">
        <CardIcon name="map-pin" size={12} /> {event.location || 'No location'}
      </div>
      {(notesBadge || uploadBadge || event.tags.length > 0) && (
        <div className="cal-event-foot">
          {notesBadge && (
            <button
              className={`cal-badge ${state === 'partial' ? 'partial' : 'missing'}`}
              onClick={(c) => {
                c.stopPropagation();
                open(event, true);
              }}
            >
              {state === 'missing' ? 'Do Notes' : 'Missing Notes'}
            </button>
          )}
          {uploadBadge && (
            <button
              className="cal-badge upload"
              onClick={(c) => {
                c.stopPropagation();
                onNavigateToUpload();
              }}
            >
              <CardIcon name="upload" size={12} /> Upload
            </button>
          )}
          {(notesBadge || uploadBadge) && safety && <CardSafety runner={safety} id={event.id} onInfo={onSafetyInfo} />}
          <span className="cal-tags">
            {event.tags.map((t) => (
              <span key={t} className="cal-tag" style={{ background: `var(--${cssName(tagToken(t))})` }}>
                <CardIcon name={tagIcon(t)} size={11} /> {t}
              </span>
            ))}
          </span>
        </div>
      )}
    </div>
  );
});

function cssName(token: string) {
  return token.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`).replace(/^cal-/, 'cal-');
}

// Formatting a date is slow enough to matter for a month of day cards.
const headers = new Map<string, { day: number; weekday: string; month: string }>();
const weekdayName = new Intl.DateTimeFormat('en-US', { weekday: 'long' });
const monthName = new Intl.DateTimeFormat('en-US', { month: 'short' });
function dayHeader(key: string) {
  let h = headers.get(key);
  if (!h) {
    const d = parseDateKey(key)!;
    h = { day: d.getDate(), weekday: weekdayName.format(d), month: monthName.format(d) };
    headers.set(key, h);
  }
  return h;
}

type DayCard = { item: DayItem; answers: UploadAnswer | undefined; status: MediaStatus | null };

type DayProps = {
  date: string;
  today: string;
  // The 1st of a month: its weekday's column on a seven-column grid.
  monthStart?: number;
  placeholder: PlaceholderState;
  cards: DayCard[];
  offline: boolean;
  handlers: ItemHandlers;
  safety: SafetyRunner;
  onSafetyInfo(): void;
  open(e: CalendarEvent, editing: boolean): void;
  onNavigateToUpload(): void;
};

const sameCard = (a: DayCard, b: DayCard) =>
  a.answers === b.answers &&
  a.status === b.status &&
  a.item.key === b.item.key &&
  a.item.phase === b.item.phase &&
  (a.item.kind === 'live' ? b.item.kind === 'live' && a.item.event === b.item.event : b.item.kind === 'phantom' && a.item.snapshot === b.item.snapshot);

// Every prop the same object, but the cards by what they show.
function sameDay(a: DayProps, b: DayProps) {
  const keys = Object.keys(a) as (keyof DayProps)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => (k === 'cards' ? a.cards.length === b.cards.length && a.cards.every((c, i) => sameCard(c, b.cards[i])) : a[k] === b[k]));
}

// One day card; a refresh draws again only the days whose cards changed.
const DayColumn = memo(
  function DayColumn({ date, today, monthStart, placeholder, cards, offline, handlers, safety, onSafetyInfo, open, onNavigateToUpload }: DayProps) {
    const h = dayHeader(date);
    const isToday = date === today;
    const column = monthStart ? ({ '--month-start': monthStart } as CSSProperties) : undefined;
    return (
      <div className={`cal-day ${isToday ? 'today' : ''}`} id={isToday ? 'today-card' : undefined} data-date={date} style={column}>
        <div className="cal-day-head">
          <span className="cal-day-number">{h.day}</span>
          <span className="cal-day-name">
            {h.weekday} <span className="cal-day-month">{h.month}</span>
          </span>
          {isToday && <span className="cal-today-word">TODAY</span>}
        </div>
        <div className="cal-day-list">
          <DayPlaceholder state={placeholder} />
          {cards.map(({ item, answers, status }) => (
            <AnimatedItem key={item.key} item={item} animator={handlers}>
              <EventCard
                event={item.kind === 'live' ? item.event : phantomEvent(item.snapshot)}
                answers={answers}
                offline={offline || item.kind === 'phantom'}
                today={today}
                status={status}
                safety={item.kind === 'live' ? safety : null}
                onSafetyInfo={onSafetyInfo}
                open={open}
                onNavigateToUpload={onNavigateToUpload}
              />
            </AnimatedItem>
          ))}
        </div>
      </div>
    );
  },
  sameDay,
);

function useSearch(events: CalendarEvent[]) {
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<CalendarEvent[]>([]);
  const [searching, setSearching] = useState(false);
  const seq = useRef(0);
  const eventsRef = useRef(events);
  eventsRef.current = events;
  useEffect(() => {
    const mine = ++seq.current;
    if (!query.trim()) {
      setResults([]);
      return;
    }
    const t = setTimeout(async () => {
      setSearching(true);
      try {
        const found = await commands.searchCalendarEvents(query);
        if (mine === seq.current) setResults(Array.isArray(found) ? found : []);
      } catch {
        console.warn('Backend search failed. Falling back to local week search.');
        const q = query.toLowerCase();
        const local = eventsRef.current
          .filter((e) => [e.summary, e.location, e.description].some((f) => (f ?? '').toLowerCase().includes(q)))
          .slice(0, 15);
        if (mine === seq.current) setResults(local);
      } finally {
        if (mine === seq.current) setSearching(false);
      }
    }, 500);
    return () => clearTimeout(t);
  }, [query]);
  return { query, setQuery, results, searching };
}

// The tab as the shell shows it: everything it draws comes from the page's stores.
export function CalendarTab({ onNavigateToUpload }: { onNavigateToUpload(): void }) {
  const calendar = useCalendar();
  const { view, weekStart } = usePeriod();
  const selected = useSelectedEvent();
  const answers = useUploadAnswers();
  const settings = useSettings();
  const { isMobile } = useDevice();
  const { names, authorizing, cancelling, problem } = useAccount();
  const offline = useOffline();
  useTodayOnArrival(calendar, settings.autoScroll, selected !== null);
  return (
    <CalendarSchedule
      events={calendar.events}
      // a sign-in being restored shows the week loading, not the sign-in card
      loading={calendar.loading || (calendar.restoring && !calendar.tokenExists)}
      tokenExists={calendar.tokenExists || calendar.restoring}
      sessionExpired={calendar.sessionExpired}
      offline={offline}
      retryState={calendar.retry}
      retryConnection={retryConnection}
      weekStart={weekStart}
      view={view}
      setView={setView}
      changeWeek={changeWeek}
      goToToday={goToToday}
      authorizing={authorizing}
      signInWithGoogle={signInWithGoogle}
      signInProblem={problem}
      signInCancelling={cancelling}
      cancelSignIn={cancelSignIn}
      jumpToDate={jumpToDate}
      loadCalendar={loadCalendar}
      selectedEvent={selected}
      setSelectedEvent={selectEvent}
      uploadAnswers={answers}
      theme={themeFor(settings.darkMode)}
      darkMode={settings.darkMode}
      customEnabled={settings.customCalendarEnabled}
      customColours={settings.customCalendarColors}
      defaults={settings}
      onNavigateToUpload={onNavigateToUpload}
      userName={names}
      isMobile={isMobile}
      autoScroll={settings.autoScroll}
    />
  );
}

// Arriving on the tab scrolls to today once there is something to show.
function useTodayOnArrival(calendar: { loading: boolean; events: CalendarEvent[] }, autoScroll: boolean, selected: boolean) {
  const [request, setRequest] = useState(true);
  useEffect(() => {
    if (!request || calendar.loading || !autoScroll || selected || calendar.events.length === 0) return;
    const t = setTimeout(() => {
      document.getElementById('today-card')?.scrollIntoView({ behavior: 'smooth', block: 'start' });
      setRequest(false);
    }, 300);
    return () => clearTimeout(t);
  }, [request, calendar.loading, autoScroll, selected, calendar.events.length]);
}

// The schedule itself, drawn from what it is handed.
export function CalendarSchedule(p: ScheduleProps) {
  const theme = useMemo(
    () => resolveCalendarTheme(p.theme, p.darkMode, p.customEnabled, p.customColours),
    [p.theme, p.darkMode, p.customEnabled, p.customColours],
  );
  const style = useMemo(() => {
    const vars: Record<string, string> = { ...calendarCssVariables(theme) };
    for (const [k, v] of Object.entries(theme)) if (typeof v === 'string') vars[`--${cssName(k)}`] = v;
    return vars as CSSProperties;
  }, [theme]);
  // Each tracker change renders the tab; only cards whose status changed render again.
  useSyncExternalStore(
    (l) => tracker.subscribeTracker(l),
    () => tracker.version(),
  );
  const [editing, setEditing] = useState(() => localStorage.getItem('calendar_is_editing') === 'true');
  // Cards keep their callbacks whatever the shell hands down on each render.
  const toUploadRef = useRef(p.onNavigateToUpload);
  toUploadRef.current = p.onNavigateToUpload;
  const toUpload = useCallback(() => toUploadRef.current(), []);
  const search = useSearch(p.events);
  const [searchOpen, setSearchOpen] = useState(false);
  const searchBox = useRef<HTMLDivElement>(null);
  const safety = useSafetyTiers(p.events, p.offline, p.loading);
  const [safetyInfo, setSafetyInfo] = useState(false);
  const openSafetyInfo = useMemo(() => () => setSafetyInfo(true), []);
  const [gallery] = useState(() => new GalleryLookup((address) => commands.probeGalleries(address)));
  // The side menu opens the manager with openAvailabilityManager() (./availability/opener).
  const availability = useAvailabilityManager(p.offline);
  const dates = shownDates(p.view, p.weekStart);
  const worked = useMemo(() => p.events.filter((e) => eventClass(e.summary) !== 'slot'), [p.events]);
  const makeSnapshot = useMemo(
    () => (e: CalendarEvent) => snapshotOf(e, cachedNotesState(e, p.uploadAnswers[e.id])),
    [p.uploadAnswers],
  );
  const loadedPeriod = useLoadedPeriod(p.loading, dates);
  const animator = useScheduleAnimator({
    events: worked,
    displayedDates: dates,
    // Nothing plays under the manager; its changes play when it closes.
    enabled: p.tokenExists && !p.loading && loadedPeriod && !availability.open,
    makeSnapshot,
  });
  const { registerNode, onEnterCardAnimationEnd, onExitWrapperAnimationEnd } = animator;
  const itemHandlers = useMemo(
    () => ({ registerNode, onEnterCardAnimationEnd, onExitWrapperAnimationEnd }),
    [registerNode, onEnterCardAnimationEnd, onExitWrapperAnimationEnd],
  );
  const [menuOpen, setMenuOpen] = useState(false);
  const openMenu = useCallback(() => setMenuOpen(true), []);
  const closeMenu = useCallback(() => setMenuOpen(false), []);

  useEffect(() => {
    const today = dateKey(new Date());
    const ids = p.events.filter((e) => e.date <= today && parseImageCounts(e.description)).map((e) => e.id);
    void tracker.fetchMediaStatuses(ids);
  }, [p.events]);

  useEffect(() => {
    if (!searchOpen) return;
    const down = (e: MouseEvent) => {
      const t = e.target as Element | null;
      if (searchBox.current?.contains(t) || t?.closest?.('.calendar-modal-overlay')) return;
      setSearchOpen(false);
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [searchOpen]);

  const selectRef = useRef(p.setSelectedEvent);
  selectRef.current = p.setSelectedEvent;
  const select = useCallback((e: CalendarEvent | null) => selectRef.current(e), []);
  const win = useEventWindow({
    shellSelected: p.selectedEvent,
    setShellSelected: select,
    onClose: () => {
      localStorage.setItem('calendar_is_editing', 'false');
      setEditing(false);
    },
  });
  const openWindow = win.open;
  const open = useMemo(
    () => (e: CalendarEvent, edit: boolean) => {
      localStorage.setItem('calendar_is_editing', edit ? 'true' : 'false');
      if (edit) beginNotesEdit(e.id);
      setEditing(edit);
      openWindow(e);
    },
    [openWindow],
  );
  const todayScroll = useTodayScroll(p.loading, p.autoScroll ?? false);
  const mobile = p.isMobile ?? false;
  const [phoneSearch, setPhoneSearch] = useState(false);
  const swipe = useSwipe({ enabled: mobile, blocked: () => p.loading || menuOpen, step: p.changeWeek });

  if (!p.tokenExists) {
    return (
      <section className="calendar-tab" style={style}>
        <div className="cal-signin">
          <h2>{p.sessionExpired ? 'Session Expired' : 'Connect Your Calendar'}</h2>
          <p>
            {p.sessionExpired
              ? 'Your Google sign-in has expired. Please sign in again to continue viewing your calendar.'
              : 'Sign in with your Google Account to view and manage your schedule.'}
          </p>
          <button className="cal-primary" id="calendar-sign-in" disabled={p.authorizing} onClick={p.signInWithGoogle}>
            {p.authorizing ? 'Authorizing...' : 'Sign in with Google'}
          </button>
          <SignInNote
            className="cal-signin-note"
            authorizing={p.authorizing}
            cancelling={p.signInCancelling}
            problem={p.signInProblem ?? null}
            cancel={p.cancelSignIn ?? (() => {})}
          />
        </div>
      </section>
    );
  }

  const today = dateKey(new Date());
  const byDay = new Map<string, CalendarEvent[]>();
  for (const e of p.events) {
    if (eventClass(e.summary) === 'slot') continue;
    const list = byDay.get(e.date);
    if (list) list.push(e);
    else byDay.set(e.date, [e]);
  }

  return (
    <section className={`calendar-tab${mobile ? ' phone' : ''}`} style={style} data-view={p.view}>
      <header className="cal-header">
        <button className="calendar-menu-btn" id="calendar-menu" title="Menu" aria-label="Menu" onClick={openMenu}>
          <Menu size={18} />
        </button>
        <h1 className="cal-heading">{TITLES[p.view]}</h1>
        {mobile && (
          <div className="cal-phone-tools">
            <button className="cal-phone-btn" title="Search" aria-pressed={phoneSearch} onClick={() => setPhoneSearch(!phoneSearch)}>
              <Search size={18} />
            </button>
            <button className="cal-phone-btn" title="Refresh" disabled={p.loading} onClick={() => void p.loadCalendar(false)}>
              <RefreshCw size={18} />
            </button>
          </div>
        )}
        {(!mobile || phoneSearch) && (
        <div className="cal-search" ref={searchBox}>
          <Search size={14} aria-hidden />
          <input
            placeholder="Search calendar..."
            value={search.query}
            onFocus={() => setSearchOpen(true)}
            onChange={(e) => {
              search.setQuery(e.target.value);
              setSearchOpen(true);
            }}
          />
          {search.query && (
            <button
              className="cal-icon-btn"
              title="Clear search"
              onClick={() => {
                search.setQuery('');
                setSearchOpen(false);
              }}
            >
              <X size={14} />
            </button>
          )}
          {searchOpen && search.query.trim() && (
            <div className="cal-search-results" id="calendar-search-results">
              {search.results.length === 0 ? (
                <div className="cal-muted">{search.searching ? 'Searching calendar...' : 'No matching events found.'}</div>
              ) : (
                search.results.map((e) => (
                  <button
                    key={e.id}
                    className="cal-search-result"
                    onClick={() => {
                      setSearchOpen(false);
                      open(e, false);
                    }}
                  >
                    <strong>{e.summary}</strong>
                    <span>{[e.date, e.time].filter(Boolean).join(' @ ')}</span>
                    {e.location && <span className="cal-muted">{e.location}</span>}
                  </button>
                ))
              )}
            </div>
          )}
        </div>
        )}
        <div className="cal-nav">
          <input
            type="date"
            className="cal-date"
            title="Jump to date"
            value={dateKey(p.weekStart)}
            disabled={p.loading}
            onChange={(e) => e.target.value && p.jumpToDate(e.target.value)}
          />
          <div className="cal-pill">
            <button disabled={p.loading} onClick={() => p.changeWeek(-1)} title="Previous" aria-label="Previous">
              <ChevronLeft size={16} />
            </button>
            <button
              disabled={p.loading}
              onClick={() => {
                p.goToToday();
                todayScroll.start();
              }}
              className="cal-today-btn"
            >
              Today
            </button>
            <button disabled={p.loading} onClick={() => p.changeWeek(1)} title="Next" aria-label="Next">
              <ChevronRight size={16} />
            </button>
          </div>
          <div className="cal-views">
            {(['Day', 'Week', 'Month'] as const).map((v) => (
              <button key={v} className={v === p.view ? 'active' : ''} disabled={p.loading} onClick={() => {
                  p.setView(v);
                  p.goToToday();
                  todayScroll.start();
                }}
              >
                {v}
              </button>
            ))}
          </div>
          {!mobile && (
            <button className="cal-refresh" disabled={p.loading} onClick={() => void p.loadCalendar(false)}>
              <RefreshCw size={14} aria-hidden /> Refresh
            </button>
          )}
        </div>
      </header>
      {p.offline && (
        <div className="cal-offline" role="status">
          <span>⚠️ {p.retryState === 'failed' ? 'Still Offline: Check Your Connection' : 'Offline Mode: Bad Connection'}</span>
          <button title="Retry connection" disabled={p.retryState === 'checking'} onClick={p.retryConnection}>
            <RefreshCw size={14} className={p.retryState === 'checking' ? 'spin' : ''} />
          </button>
        </div>
      )}
      <div className="cal-body-frame">
        {/* Over the shown part of the list, wherever it is scrolled to. */}
        {p.loading && <div className="cal-loading">Loading schedule...</div>}
        <div className="cal-body" ref={animator.scrollRoot} {...swipe}>
          <div className={`cal-days ${p.view === 'Month' ? 'month' : ''} ${p.loading ? 'dimmed' : ''}`} id="calendar-events">
            {dates.map((key, i) => {
              const day = animator.decorateDay(key, byTimeOfDay(byDay.get(key) ?? []));
              const cards = day.items.map((item) =>
                item.kind === 'live'
                  ? { item, answers: p.uploadAnswers[item.key], status: tracker.getMediaStatus(item.key) }
                  : { item, answers: undefined, status: null },
              );
              return (
                <DayColumn
                  key={key}
                  date={key}
                  today={today}
                  monthStart={p.view === 'Month' && i === 0 ? parseDateKey(key)!.getDay() + 1 : undefined}
                  placeholder={day.placeholder}
                  cards={cards}
                  offline={p.offline}
                  handlers={itemHandlers}
                  safety={safety}
                  onSafetyInfo={openSafetyInfo}
                  open={open}
                  onNavigateToUpload={toUpload}
                />
              );
            })}
          </div>
        </div>
      </div>
      {availability.open && (
        <AvailabilityManager
          calEvents={p.events}
          calLoading={p.loading}
          currentWeekStart={p.weekStart}
          calendarView={p.view}
          selectedEvent={p.selectedEvent}
          setSelectedEvent={p.setSelectedEvent}
          fetchCalendar={() => p.loadCalendar(false)}
          changeWeek={p.changeWeek}
          goToday={p.goToToday}
          handleJumpToDate={p.jumpToDate}
          getToday={() => dateKey(new Date())}
          formatDateKey={dateKey}
          darkMode={p.darkMode}
          tokenExists={p.tokenExists}
          sessionExpired={p.sessionExpired}
          loginToGoogle={p.signInWithGoogle}
          autoScroll={p.autoScroll ?? true}
          isMobile={p.isMobile}
          onClose={() => {
            p.setSelectedEvent(null);
            availability.close();
          }}
        />
      )}
      <SideMenu
        open={menuOpen}
        onOpen={openMenu}
        onClose={closeMenu}
        view={p.view}
        chooseView={(v) => {
          p.setView(v);
          p.goToToday();
          todayScroll.start();
        }}
        offline={p.offline}
        userName={p.userName ?? NO_NAME}
        isMobile={mobile}
        onManageAvailability={availability.show}
      />
      {win.event && !availability.open && (
        <EventWindow
          event={win.event}
          modalState={win.state}
          onAnimationEnd={win.onAnimationEnd}
          dialogRef={win.dialogRef}
          dragFrom={win.dragFrom}
          isMobile={mobile}
          editing={editing}
          setEditing={(v) => {
            localStorage.setItem('calendar_is_editing', v ? 'true' : 'false');
            setEditing(v);
          }}
          answers={p.uploadAnswers[win.event.id] ?? null}
          offline={p.offline}
          defaults={p.defaults}
          reopen={(e) => open(e, false)}
          refreshed={win.refresh}
          gallery={gallery}
          close={win.close}
        />
      )}
      {safetyInfo && <SafetyMatrix onClose={() => setSafetyInfo(false)} />}
    </section>
  );
}


// A card that left, drawn from what was last seen of it.
function phantomEvent(s: Snapshot): CalendarEvent {
  return { ...s, description: '', recurrence: null, recurringEventId: null, startTimestamp: 0 };
}
