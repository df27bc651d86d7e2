// The full-screen availability manager: every event of the shown period by day,
// adding, editing, flipping and deleting slots, time off and moving a shoot
// into another slot. It shares the Calendar tab's period and selection.
import { TimeField } from '../../../shared/TimeField';
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type TouchEvent } from 'react';
import { CalendarClock, ChevronLeft, ChevronRight, Loader2, Plus, RefreshCw, X } from 'lucide-react';
import type { CalendarEvent } from '../../../services/native';
import { parseDateKey, shownDates, type CalendarView } from '../../../services/calendar/dates';
import {
  WEEKDAY_LETTERS,
  WEEKDAY_NAMES,
  availabilityClass,
  confirmSingleDelete,
  editSlotForm,
  isRecurring,
  nativeEffects,
  newSlotForm,
  runDayToggle,
  runDelete,
  runReschedule,
  runSave,
  runSlotToggle,
  runTimeOff,
  slotsForDay,
  type SlotForm,
  type SlotStatus,
} from '../../../services/calendar/availability';
import './availability.css';
import { Backdrop } from '../../../shared/Backdrop';

export type AvailabilityManagerProps = {
  calEvents: CalendarEvent[];
  calLoading: boolean;
  currentWeekStart: Date;
  calendarView: CalendarView;
  selectedEvent: CalendarEvent | null;
  setSelectedEvent(e: CalendarEvent | null): void;
  fetchCalendar(): Promise<unknown> | void;
  changeWeek(step: number): void;
  goToday(): void;
  handleJumpToDate(key: string): void;
  getToday(): string;
  formatDateKey(d: Date): string;
  style?: CSSProperties;
  darkMode: boolean;
  tokenExists: boolean;
  sessionExpired: boolean;
  loginToGoogle(): void;
  autoScroll: boolean;
  isMobile?: boolean;
  onClose(): void;
};

const CLASS_COLOURS = { Unavailable: '#e74c3c', Open: '#27ae60', Work: '#7f8c8d' } as const;
const FADE_MS = 300;
const SHEET_CLOSE_MS = 280;
const DRAG_CLOSE_PX = 80;
const TIME_OFF_ENDS = [
  ['start', 'Start Date'],
  ['end', 'End Date'],
] as const;

function timeRange(e: { time: string; endTime?: string | null }) {
  return e.endTime ? `${e.time} - ${e.endTime}` : e.time;
}

function dayHead(key: string) {
  const d = parseDateKey(key)!;
  return {
    day: d.getDate(),
    weekday: d.toLocaleDateString('en-US', { weekday: 'long' }),
    month: d.toLocaleDateString('en-US', { month: 'short' }),
  };
}

// A header that closes its window when dragged down on phones.
function useDragClose(enabled: boolean, close: () => void) {
  const start = useRef<number | null>(null);
  const [offset, setOffset] = useState(0);
  const handlers = enabled
    ? {
        onTouchStart: (e: TouchEvent) => (start.current = e.touches[0].clientY),
        onTouchMove: (e: TouchEvent) => start.current !== null && setOffset(Math.max(0, e.touches[0].clientY - start.current)),
        onTouchEnd: () => {
          const moved = offset;
          start.current = null;
          if (moved > DRAG_CLOSE_PX) {
            setOffset(window.innerHeight);
            setTimeout(close, SHEET_CLOSE_MS);
          } else setOffset(0);
        },
      }
    : {};
  return { handlers, offset };
}

type Reschedule = { on: boolean; date: string; slots: CalendarEvent[]; chosen: string; loading: boolean };

export function AvailabilityManager(p: AvailabilityManagerProps) {
  const [shown, setShown] = useState(false);
  const [closing, setClosing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [dayRun, setDayRun] = useState<{ date: string; status: SlotStatus } | null>(null);
  const [form, setForm] = useState<SlotForm | null>(null);
  const [timeOff, setTimeOff] = useState<{ start: string; end: string } | null>(null);
  const [recurring, setRecurring] = useState<{ action: 'Edit' | 'Delete'; event: CalendarEvent } | null>(null);
  const [resched, setResched] = useState<Reschedule>({ on: false, date: '', slots: [], chosen: '', loading: false });
  const listRef = useRef<HTMLDivElement>(null);
  const busy = saving || dayRun !== null;
  const fx = useMemo(() => nativeEffects(() => p.fetchCalendar()), [p]);

  useEffect(() => {
    const t = setTimeout(() => setShown(true), 16);
    return () => clearTimeout(t);
  }, []);

  const close = useCallback(() => {
    setClosing(true);
    setTimeout(p.onClose, FADE_MS);
  }, [p.onClose]);

  const sheetDrag = useDragClose(!!p.isMobile, p.onClose);

  const dates = shownDates(p.calendarView, p.currentWeekStart);
  const today = p.getToday();
  const byDay = useMemo(() => {
    const m = new Map<string, CalendarEvent[]>();
    for (const e of p.calEvents) {
      const l = m.get(e.date);
      if (l) l.push(e);
      else m.set(e.date, [e]);
    }
    return m;
  }, [p.calEvents]);

  const clearSelection = useCallback(() => {
    p.setSelectedEvent(null);
    setResched((r) => ({ ...r, on: false }));
  }, [p]);

  // ---- reschedule slots ----
  const slotSeq = useRef(0);
  useEffect(() => {
    if (!resched.on || !resched.date) return;
    const mine = ++slotSeq.current;
    setResched((r) => ({ ...r, chosen: '', loading: true, slots: [] }));
    slotsForDay(resched.date)
      .then((slots) => {
        if (mine === slotSeq.current) setResched((r) => ({ ...r, slots, loading: false }));
      })
      .catch(() => {
        if (mine === slotSeq.current) setResched((r) => ({ ...r, loading: false }));
      });
  }, [resched.on, resched.date]);

  // ---- actions ----
  const toggleDay = async (date: string, status: SlotStatus) => {
    if (dayRun || saving || p.calLoading || !p.tokenExists) return;
    await runDayToggle(fx, byDay.get(date) ?? [], status, () => setDayRun({ date, status }));
    setDayRun(null);
  };

  const flipSelected = async (e: CalendarEvent) => {
    setSaving(true);
    if (await runSlotToggle(fx, e)) {
      clearSelection();
      void p.fetchCalendar();
    }
    setSaving(false);
  };

  const deleteNow = async (e: CalendarEvent, series: boolean) => {
    setSaving(true);
    if (await runDelete(fx, e, series)) {
      clearSelection();
      void p.fetchCalendar();
    }
    setSaving(false);
  };

  const askDelete = async (e: CalendarEvent) => {
    if (isRecurring(e)) return setRecurring({ action: 'Delete', event: e });
    if (await confirmSingleDelete(fx)) await deleteNow(e, false);
  };

  const startEdit = (e: CalendarEvent, series: boolean) => setForm(editSlotForm(e, series));
  const askEdit = (e: CalendarEvent) => (isRecurring(e) ? setRecurring({ action: 'Edit', event: e }) : startEdit(e, false));

  const chooseRecurring = async (series: boolean) => {
    const r = recurring;
    setRecurring(null);
    if (!r) return;
    if (r.action === 'Edit') startEdit(r.event, series);
    else await deleteNow(r.event, series);
  };

  const saveForm = async () => {
    if (!form) return;
    const outcome = await runSave(fx, form, p.calEvents, p.currentWeekStart, () => setSaving(true));
    if (outcome === 'saved' || outcome === 'partial') {
      setForm(null);
      p.setSelectedEvent(null);
    }
    setSaving(false);
  };

  const confirmTimeOff = async () => {
    if (!timeOff) return;
    const { outcome } = await runTimeOff(fx, timeOff.start, timeOff.end, () => setSaving(true));
    if (outcome === 'done') setTimeOff(null);
    setSaving(false);
  };

  const confirmMove = async (work: CalendarEvent) => {
    if (!resched.chosen) return;
    setSaving(true);
    if (await runReschedule(fx, work.id, resched.chosen)) {
      clearSelection();
      void p.fetchCalendar();
    }
    setSaving(false);
  };

  const goToday = () => {
    p.goToday();
    if (!p.autoScroll) return;
    let tries = 0;
    const look = () => {
      const el = document.getElementById('today-card-availability');
      if (el) return el.scrollIntoView({ behavior: 'smooth', block: 'start' });
      if (++tries < 40) setTimeout(look, 50);
    };
    setTimeout(look, 50);
  };

  // Phones: a sideways swipe moves one period.
  const swipe = useRef<{ x: number; y: number } | null>(null);
  const swipeHandlers = p.isMobile
    ? {
        onTouchStart: (e: TouchEvent) => (swipe.current = { x: e.touches[0].clientX, y: e.touches[0].clientY }),
        onTouchEnd: (e: TouchEvent) => {
          const s = swipe.current;
          swipe.current = null;
          if (!s || p.calLoading) return;
          const dx = e.changedTouches[0].clientX - s.x;
          const dy = e.changedTouches[0].clientY - s.y;
          if (Math.abs(dx) > 60 && Math.abs(dx) > 1.5 * Math.abs(dy)) p.changeWeek(dx < 0 ? 1 : -1);
        },
      }
    : {};

  const navDisabled = p.calLoading;
  const toolDisabled = p.calLoading || !p.tokenExists;
  const sel = p.selectedEvent;

  return (
    <Backdrop
      className={`avail-overlay ${shown && !closing ? 'shown' : ''} ${p.isMobile ? 'mobile' : ''}`}
      style={p.style}
      data-dark={p.darkMode ? 'true' : 'false'}
      press="mousedown"
      self
      onOutside={close}
      id="availability-manager"
    >
      <div className="avail-window" style={sheetDrag.offset ? { transform: `translateY(${sheetDrag.offset}px)` } : undefined}>
        <header className="avail-head" {...sheetDrag.handlers}>
          {p.isMobile && <div className="avail-handle" />}
          <div className="avail-title-row">
            <h2>
              <CalendarClock size={18} aria-hidden /> Manage Availability
            </h2>
            <button className="avail-icon" title="Close" aria-label="Close" onClick={close}>
              <X size={18} />
            </button>
          </div>
          <div className="avail-nav">
            <input
              type="date"
              className="avail-date"
              title="Jump to specific week"
              value={p.formatDateKey(p.currentWeekStart)}
              disabled={navDisabled}
              onChange={(e) => e.target.value && p.handleJumpToDate(e.target.value)}
            />
            <div className="avail-pill">
              <button disabled={navDisabled} onClick={() => p.changeWeek(-1)}>
                <ChevronLeft size={15} aria-hidden /> Previous
              </button>
              <button disabled={navDisabled} onClick={goToday}>
                Today
              </button>
              <button disabled={navDisabled} onClick={() => p.changeWeek(1)}>
                Next <ChevronRight size={15} aria-hidden />
              </button>
            </div>
            <button className="avail-btn" disabled={navDisabled} onClick={() => void p.fetchCalendar()}>
              <RefreshCw size={14} aria-hidden /> Refresh
            </button>
            <span className="avail-spacer" />
            <button className="avail-btn primary" id="availability-add" disabled={toolDisabled} onClick={() => setForm(newSlotForm(today))}>
              <Plus size={14} aria-hidden /> Add
            </button>
            <button
              className="avail-btn"
              id="availability-time-off"
              disabled={toolDisabled}
              onClick={() => setTimeOff({ start: today, end: today })}
            >
              Time Off
            </button>
          </div>
        </header>

        {!p.tokenExists ? (
          <div className="avail-signin">
            <p>{p.sessionExpired ? '⚠️ Session Expired. Please sign in again.' : 'Please sign in with your Google Account to view your availability.'}</p>
            <button className="avail-btn primary" onClick={p.loginToGoogle}>
              Sign In
            </button>
          </div>
        ) : (
          <div className="avail-body" {...swipeHandlers}>
            {p.calLoading && <div className="avail-loading">Loading availability...</div>}
            <div className={`avail-days ${p.calLoading ? 'dimmed' : ''}`} ref={listRef}>
              {dates.map((key) => {
                const h = dayHead(key);
                const list = byDay.get(key) ?? [];
                const isToday = key === today;
                const hasSlots = list.some((e) => availabilityClass(e.summary) !== 'Work');
                const toggleOff = busy || p.calLoading || !p.tokenExists;
                return (
                  <section
                    key={key}
                    className={`avail-day ${isToday ? 'today' : ''}`}
                    id={isToday ? 'today-card-availability' : undefined}
                    data-date={key}
                  >
                    <div className="avail-day-head">
                      <span className="avail-day-number">{h.day}</span>
                      <span className="avail-day-name">
                        {h.weekday} <span className="avail-muted-inline">{h.month}</span>
                      </span>
                      {isToday && <span className="avail-today">TODAY</span>}
                    </div>
                    <div className="avail-day-list">
                      {list.length === 0 && <div className="avail-empty">No availability set</div>}
                      {list.map((e) => {
                        const cls = availabilityClass(e.summary);
                        const colour = cls === 'Work' && p.isMobile && p.darkMode ? '#555' : CLASS_COLOURS[cls];
                        return (
                          <button
                            key={e.id}
                            className="avail-event"
                            data-event-id={e.id}
                            data-class={cls}
                            style={{ background: colour }}
                            onClick={() => {
                              setResched((r) => ({ ...r, on: false }));
                              p.setSelectedEvent(e);
                            }}
                          >
                            <span className="avail-event-label">{cls === 'Work' ? (e.summary ?? '').toUpperCase() : cls.toUpperCase()}</span>
                            <span className="avail-event-time">{timeRange(e)}</span>
                          </button>
                        );
                      })}
                      {hasSlots && (
                        <div className="avail-day-toggles">
                          {(['Open', 'Unavailable'] as const).map((status) => {
                            const running = dayRun?.date === key && dayRun.status === status;
                            return (
                              <button
                                key={status}
                                className={`avail-toggle ${status === 'Open' ? 'open' : 'unavailable'}`}
                                disabled={toggleOff}
                                onClick={() => void toggleDay(key, status)}
                              >
                                {running && <Loader2 size={13} className="spin" aria-hidden />}
                                {status === 'Open' ? 'Mark All Day Available' : 'Mark All Day Unavailable'}
                              </button>
                            );
                          })}
                        </div>
                      )}
                    </div>
                  </section>
                );
              })}
            </div>
          </div>
        )}
      </div>

      {sel && (
        <SlotWindow
          event={sel}
          saving={saving}
          isMobile={!!p.isMobile}
          resched={resched}
          today={today}
          setResched={setResched}
          onClose={clearSelection}
          onFlip={() => void flipSelected(sel)}
          onDelete={() => void askDelete(sel)}
          onEdit={() => askEdit(sel)}
          onConfirmMove={() => void confirmMove(sel)}
        />
      )}

      {form && (
        <FormWindow
          form={form}
          saving={saving}
          setForm={(f) => setForm(f)}
          onSave={() => void saveForm()}
          onCancel={() => setForm(null)}
        />
      )}

      {timeOff && (
        <Backdrop className="avail-modal-overlay z-timeoff" press="mousedown" self onOutside={() => !saving && setTimeOff(null)}>
          <div className="avail-modal" role="dialog" aria-label="Request Time Off">
            <h3>Request Time Off</h3>
            <p className="avail-note">
              Select range to mark as Unavailable. This will update "Open" slots but will NOT overwrite existing shoots.
            </p>
            {TIME_OFF_ENDS.map(([end, label]) => (
              <label key={end} className="avail-field">
                {label}
                <input
                  type="date"
                  id={`time-off-${end}`}
                  value={timeOff[end]}
                  disabled={saving}
                  onChange={(e) => setTimeOff({ ...timeOff, [end]: e.target.value })}
                />
              </label>
            ))}
            {saving ? (
              <div className="avail-processing">
                <Loader2 size={18} className="spin" aria-hidden />
                <div>
                  <strong>Processing...</strong>
                  <div className="avail-note">This can take some time.</div>
                </div>
              </div>
            ) : (
              <div className="avail-modal-foot">
                <button className="avail-btn danger" onClick={() => void confirmTimeOff()}>
                  Confirm Time Off
                </button>
                <button className="avail-btn" onClick={() => setTimeOff(null)}>
                  Cancel
                </button>
              </div>
            )}
          </div>
        </Backdrop>
      )}

      {recurring && (
        <Backdrop className="avail-modal-overlay z-recurring" press="mousedown" self onOutside={() => setRecurring(null)}>
          <div className="avail-modal" role="dialog" aria-label={`${recurring.action} Recurring Event`}>
            <h3>{recurring.action} Recurring Event</h3>
            <p>
              This is a recurring event. Do you want to {recurring.action === 'Edit' ? 'edit' : 'delete'} the entire series or just this
              instance?
            </p>
            <div className="avail-modal-foot">
              <button className="avail-btn primary" onClick={() => void chooseRecurring(true)}>
                Entire Series
              </button>
              <button className="avail-btn" onClick={() => void chooseRecurring(false)}>
                Just This Instance
              </button>
              <button className="avail-btn" onClick={() => setRecurring(null)}>
                Cancel
              </button>
            </div>
          </div>
        </Backdrop>
      )}
    </Backdrop>
  );
}

type SlotWindowProps = {
  event: CalendarEvent;
  saving: boolean;
  isMobile: boolean;
  resched: Reschedule;
  today: string;
  setResched(f: (r: Reschedule) => Reschedule): void;
  onClose(): void;
  onFlip(): void;
  onDelete(): void;
  onEdit(): void;
  onConfirmMove(): void;
};

function SlotWindow({ event, saving, isMobile, resched, today, setResched, onClose, onFlip, onDelete, onEdit, onConfirmMove }: SlotWindowProps) {
  const cls = availabilityClass(event.summary);
  const drag = useDragClose(isMobile, onClose);
  return (
    <Backdrop className="avail-modal-overlay z-slot" press="mousedown" self onOutside={onClose}>
      <div
        className="avail-modal"
        role="dialog"
        aria-label="Manage Availability"
        id="availability-slot-window"
        style={drag.offset ? { transform: `translateY(${drag.offset}px)` } : undefined}
      >
        <div className="avail-modal-head" {...drag.handlers}>
          <h3>Manage Availability</h3>
          <span className="avail-spacer" />
          {cls !== 'Work' && (
            <>
              <button className="avail-btn danger-outline" disabled={saving} onClick={onDelete}>
                Delete
              </button>
              <button className="avail-btn" disabled={saving} onClick={onEdit}>
                Edit
              </button>
            </>
          )}
          <button className="avail-icon" title="Close" aria-label="Close" onClick={onClose}>
            <X size={18} />
          </button>
        </div>
        <div className="avail-slot-summary">
          <strong>{event.summary}</strong>
          <span>
            {event.date} @ {timeRange(event)}
          </span>
        </div>
        {saving ? (
          <div className="avail-processing">
            <Loader2 size={18} className="spin" aria-hidden /> Processing change...
          </div>
        ) : cls === 'Open' ? (
          <button className="avail-big red" onClick={onFlip}>
            Mark as Unavailable
          </button>
        ) : cls === 'Unavailable' ? (
          <button className="avail-big green" onClick={onFlip}>
            Mark as Open
          </button>
        ) : !resched.on ? (
          <button className="avail-big orange" onClick={() => setResched((r) => ({ ...r, on: true, date: today, chosen: '' }))}>
            Reschedule Shoot
          </button>
        ) : (
          <div className="avail-resched">
            <div>Select new date &amp; slot:</div>
            <input
              type="date"
              id="reschedule-date"
              min={today}
              value={resched.date}
              onChange={(e) => e.target.value && setResched((r) => ({ ...r, date: e.target.value }))}
            />
            <select
              id="reschedule-slot"
              value={resched.chosen}
              onChange={(e) => setResched((r) => ({ ...r, chosen: e.target.value }))}
            >
              <option value="">{resched.loading ? 'Loading slots...' : `-- Slots for ${resched.date} --`}</option>
              {!resched.loading && resched.slots.length === 0 && <option disabled>No open slots on this day</option>}
              {!resched.loading &&
                resched.slots.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.time} - {s.summary}
                  </option>
                ))}
            </select>
            <div className="avail-modal-foot">
              <button className="avail-btn primary" disabled={!resched.chosen} onClick={onConfirmMove}>
                Confirm Move
              </button>
              <button className="avail-btn" onClick={() => setResched((r) => ({ ...r, on: false }))}>
                Cancel
              </button>
            </div>
          </div>
        )}
      </div>
    </Backdrop>
  );
}

type FormWindowProps = {
  form: SlotForm;
  saving: boolean;
  setForm(f: SlotForm): void;
  onSave(): void;
  onCancel(): void;
};

function FormWindow({ form, saving, setForm, onSave, onCancel }: FormWindowProps) {
  const set = <K extends keyof SlotForm>(k: K, v: SlotForm[K]) => setForm({ ...form, [k]: v });
  return (
    <Backdrop className="avail-modal-overlay z-form" press="mousedown" self onOutside={() => !saving && onCancel()}>
      <div className="avail-modal" role="dialog" aria-label={form.editing ? 'Edit Availability' : 'Add Availability'} id="availability-form">
        <h3>{form.editing ? 'Edit Availability' : 'Add Availability'}</h3>
        <fieldset className="avail-radios">
          <legend>Type</legend>
          {(['Open', 'Unavailable'] as const).map((t) => (
            <label key={t}>
              <input type="radio" name="avail-type" value={t} checked={form.type === t} onChange={() => set('type', t)} /> {t}
            </label>
          ))}
        </fieldset>
        <label className="avail-check">
          <input type="checkbox" id="avail-repeat" checked={form.repeatWeekly} onChange={(e) => set('repeatWeekly', e.target.checked)} /> Repeat
          Weekly
        </label>
        <label className="avail-field">
          {form.repeatWeekly ? 'Start Date' : 'Date'}
          <input type="date" id="avail-date" value={form.date} onChange={(e) => set('date', e.target.value)} />
        </label>
        {form.repeatWeekly && (
          <div className="avail-field">
            Select Days
            <div className="avail-weekdays">
              {WEEKDAY_LETTERS.map((letter, i) => {
                const on = form.days.includes(i);
                return (
                  <button
                    key={i}
                    type="button"
                    className={`avail-weekday ${on ? 'on' : ''}`}
                    aria-pressed={on}
                    aria-label={WEEKDAY_NAMES[i]}
                    title={WEEKDAY_NAMES[i]}
                    data-day={i}
                    onClick={() => set('days', on ? form.days.filter((d) => d !== i) : [...form.days, i])}
                  >
                    {letter}
                  </button>
                );
              })}
            </div>
          </div>
        )}
        <div className="avail-times">
          <label className="avail-field">
            Start Time
            <TimeField id="avail-start" value={form.start} onChange={(v) => set('start', v)} />
          </label>
          <label className="avail-field">
            End Time
            <TimeField id="avail-end" value={form.end} onChange={(v) => set('end', v)} />
          </label>
        </div>
        <div className="avail-modal-foot">
          <button className="avail-btn primary" id="avail-save" disabled={saving} onClick={onSave}>
            {saving ? 'Saving...' : form.editing ? 'Save Changes' : 'Create Event'}
          </button>
          <button className="avail-btn" disabled={saving} onClick={onCancel}>
            Cancel
          </button>
        </div>
      </div>
    </Backdrop>
  );
}
