// Availability slots: the rules and the command sequences behind the
// availability manager. Every change ends in a visible calendar fetch.
import { commands, dialog, type CalendarEvent, type SlotStatus } from '../native';
import { errorText } from '../native/errors';
import { dateKey, parseDateKey } from './dates';
import { fetchRange, fetchRangeText, parseEvents } from './range';

export type { SlotStatus };
export type AvailabilityClass = SlotStatus | 'Work';

export function availabilityClass(summary: string | null | undefined): AvailabilityClass {
  const s = (summary ?? '').toLowerCase();
  if (s.includes('unavailable')) return 'Unavailable';
  if (s.includes('open')) return 'Open';
  return 'Work';
}

// Minutes since midnight of the first "h:mm" followed directly by am or pm; 0 otherwise.
export function minutesOf(time: string | null | undefined): number {
  const m = /(\d{1,2}):(\d{2})(am|pm)/i.exec(time ?? '');
  if (!m) return 0;
  let h = Number(m[1]);
  const pm = m[3].toLowerCase() === 'pm';
  if (pm && h !== 12) h += 12;
  if (!pm && h === 12) h = 0;
  return h * 60 + Number(m[2]);
}

// "9:00am" → "09:00", "12:30pm" → "12:30"; empty stays empty.
export function to24Hour(time: string | null | undefined): string {
  const t = (time ?? '').toLowerCase().trim();
  if (!t) return '';
  const pm = t.includes('pm');
  const am = t.includes('am');
  const [hText, mText] = t.replace(/[a-z]/g, '').split(':');
  let h = Number.parseInt(hText ?? '', 10);
  if (Number.isNaN(h)) h = 0;
  if (pm && h !== 12) h += 12;
  if (am && h === 12) h = 0;
  const mins = (mText ?? '').trim();
  return `${String(h).padStart(2, '0')}:${mins ? mins.padStart(2, '0') : '00'}`;
}

// Minutes of a 24-hour "HH:MM" form value.
export function clockMinutes(hhmm: string): number {
  const [h, m] = hhmm.split(':').map((x) => Number.parseInt(x, 10));
  return (Number.isNaN(h) ? 0 : h) * 60 + (Number.isNaN(m) ? 0 : m);
}

export const WEEKDAY_LETTERS = ['S', 'M', 'T', 'W', 'T', 'F', 'S'] as const;
export const WEEKDAY_NAMES = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'] as const;

export type SlotForm = {
  editing: boolean;
  wholeSeries: boolean;
  eventId: string | null;
  type: SlotStatus;
  date: string;
  start: string;
  end: string;
  repeatWeekly: boolean;
  days: number[];
};

export function newSlotForm(today: string): SlotForm {
  return { editing: false, wholeSeries: false, eventId: null, type: 'Open', date: today, start: '09:00', end: '10:00', repeatWeekly: false, days: [] };
}

export function editSlotForm(e: CalendarEvent, wholeSeries: boolean): SlotForm {
  return {
    editing: true,
    wholeSeries,
    eventId: e.id,
    type: (e.summary ?? '').toLowerCase().includes('unavailable') ? 'Unavailable' : 'Open',
    date: e.date,
    start: to24Hour(e.time),
    end: to24Hour(e.endTime),
    repeatWeekly: wholeSeries,
    days: [],
  };
}

export const isRecurring = (e: CalendarEvent) => Array.isArray(e.recurrence) && e.recurrence.length > 0;

export type Problem = { message: string; title: string; kind: 'info' | 'warning' | 'error' };

// The checks made before anything is sent.
export function formProblem(f: SlotForm): Problem | null {
  if (!(f.start < f.end)) return { message: 'End time must be after start time.', title: 'Invalid Time', kind: 'error' };
  if (f.repeatWeekly && f.days.length === 0)
    return { message: 'Please select at least one day for recurrence.', title: 'Missing Days', kind: 'warning' };
  return null;
}

// The dates a new slot lands on: the chosen weekdays of the seven days from `current`, or the form's date.
export function datesChecked(f: SlotForm, current: Date): string[] {
  if (!f.repeatWeekly) return [f.date];
  const out: string[] = [];
  for (let i = 0; i < 7; i++) {
    const d = new Date(current.getFullYear(), current.getMonth(), current.getDate() + i);
    if (f.days.includes(d.getDay())) out.push(dateKey(d));
  }
  return out;
}

export function overlaps(f: SlotForm, events: CalendarEvent[], current: Date): boolean {
  const start = clockMinutes(f.start);
  const dates = new Set(datesChecked(f, current));
  return events.some(
    (e) => dates.has(e.date) && !(f.editing && e.id === f.eventId) && Math.abs(minutesOf(e.time) - start) < 15,
  );
}

// What the day toggle would change, or why it changes nothing.
export function dayToggle(
  dayEvents: CalendarEvent[],
  status: SlotStatus,
): { change: CalendarEvent[] } | { problem: Problem } {
  const slots = dayEvents.filter((e) => availabilityClass(e.summary) !== 'Work');
  if (slots.length === 0)
    return {
      problem: { message: 'There are no Open or Unavailable slots on this day to change.', title: 'Nothing to Change', kind: 'info' },
    };
  const change = slots.filter((e) => availabilityClass(e.summary) !== status);
  if (change.length === 0)
    return { problem: { message: `Every slot on this day is already marked ${status}.`, title: 'Nothing to Change', kind: 'info' } };
  return { change };
}

// ---- the command sequences ----------------------------------------------------

export type Effects = {
  message(p: Problem): Promise<void>;
  ask(message: string, o: { title: string; kind: string; yes: string; no: string }): Promise<boolean>;
  alert(text: string): void;
  // A visible calendar fetch.
  reload(): Promise<unknown> | void;
};

export const nativeEffects = (reload: () => Promise<unknown> | void): Effects => ({
  message: async (p) => {
    try {
      await dialog.message(p.message, { title: p.title, kind: p.kind });
    } catch (e) {
      console.warn('Dialog failed:', e);
    }
  },
  ask: async (message, o) => {
    try {
      return await dialog.ask(message, { title: o.title, kind: o.kind, yesLabel: o.yes, noLabel: o.no });
    } catch (e) {
      console.warn('Dialog failed:', e);
      return false;
    }
  },
  alert: (text) => window.alert(text),
  reload,
});

export const toggleSlot = (eventId: string, newStatus: SlotStatus) => commands.toggleAvailability(eventId, newStatus);

// Marks each slot in turn; stops at the first failure. Answers how many changed.
export async function runDayToggle(fx: Effects, dayEvents: CalendarEvent[], status: SlotStatus, onStart?: () => void) {
  const plan = dayToggle(dayEvents, status);
  if ('problem' in plan) {
    await fx.message(plan.problem);
    return 0;
  }
  onStart?.();
  let done = 0;
  try {
    for (const e of plan.change) {
      await toggleSlot(e.id, status);
      done++;
    }
  } catch (err) {
    await fx.message({
      message: `Updated ${done} of ${plan.change.length} slots before failing:\n${errorText(err)}`,
      title: 'Error',
      kind: 'error',
    });
  }
  if (done > 0) await fx.reload();
  return done;
}

// The slot window's single flip. True when it changed.
export async function runSlotToggle(fx: Effects, e: CalendarEvent): Promise<boolean> {
  const next: SlotStatus = (e.summary ?? '').toLowerCase().includes('open') ? 'Unavailable' : 'Open';
  try {
    await toggleSlot(e.id, next);
    return true;
  } catch (err) {
    fx.alert(`Failed to update availability: ${errorText(err)}`);
    return false;
  }
}

export async function runDelete(fx: Effects, e: CalendarEvent, deleteSeries: boolean): Promise<boolean> {
  try {
    await commands.deleteEvent(e.id, deleteSeries);
    return true;
  } catch (err) {
    await fx.message({ message: `Failed to delete event:\n${errorText(err)}`, title: 'Delete Failed', kind: 'error' });
    return false;
  }
}

export async function confirmSingleDelete(fx: Effects): Promise<boolean> {
  return fx.ask('Are you sure you want to delete this availability slot?', {
    title: 'Confirm Delete',
    kind: 'warning',
    yes: 'Delete',
    no: 'Cancel',
  });
}

export type SaveOutcome = 'invalid' | 'cancelled' | 'saved' | 'partial' | 'failed';

// Validation, the overlap question, then create (and, when editing, remove the old event).
export async function runSave(
  fx: Effects,
  f: SlotForm,
  events: CalendarEvent[],
  current: Date,
  onSaving?: () => void,
): Promise<SaveOutcome> {
  const problem = formProblem(f);
  if (problem) {
    await fx.message(problem);
    return 'invalid';
  }
  if (overlaps(f, events, current)) {
    const go = await fx.ask('There is already an event starting around this time on one of the selected days.\nContinue anyway?', {
      title: 'Potential Overlap',
      kind: 'warning',
      yes: 'Yes, Create',
      no: 'Cancel',
    });
    if (!go) return 'cancelled';
  }
  onSaving?.();
  try {
    await commands.createAvailabilityEvent({
      summary: f.type,
      startTime: f.start,
      endTime: f.end,
      date: f.date,
      isRecurring: f.repeatWeekly,
      recurrenceDays: f.repeatWeekly ? [...f.days].sort((a, b) => a - b) : [],
    });
  } catch (err) {
    await fx.message({ message: `Failed to save event:\n${errorText(err)}`, title: 'Error', kind: 'error' });
    return 'failed';
  }
  if (f.editing && f.eventId) {
    try {
      await commands.deleteEvent(f.eventId, f.wholeSeries);
    } catch (err) {
      // The new slot exists; say so instead of calling the whole save a failure.
      await fx.message({
        message: `The new slot was saved, but the old one could not be removed and is still in your calendar:\n${errorText(err)}`,
        title: 'Partly Saved',
        kind: 'warning',
      });
      await fx.reload();
      return 'partial';
    }
  }
  await fx.reload();
  return 'saved';
}

export { parseEvents };

export type TimeOffOutcome = 'invalid' | 'cancelled' | 'none' | 'done' | 'failed';

// Marks every open slot of the chosen range Unavailable. The range is fetched
// whole first, so days outside the shown period count too.
export async function runTimeOff(
  fx: Effects,
  start: string,
  end: string,
  onSaving?: () => void,
): Promise<{ outcome: TimeOffOutcome; changed: number }> {
  if (start > end || !parseDateKey(start) || !parseDateKey(end)) {
    await fx.message({ message: 'End date must be after start date.', title: 'Invalid Range', kind: 'error' });
    return { outcome: 'invalid', changed: 0 };
  }
  onSaving?.();
  let range: CalendarEvent[];
  try {
    range = (await fetchRange(start, end)).filter((e) => e.date >= start && e.date <= end);
  } catch (err) {
    await fx.message({ message: `Could not load the selected range:\n${errorText(err)}`, title: 'Error', kind: 'error' });
    return { outcome: 'failed', changed: 0 };
  }
  if (range.some((e) => availabilityClass(e.summary) === 'Work')) {
    await fx.message({
      message: 'You have scheduled shoots in the time selected. Please inform the front office they need to be moved.',
      title: 'Scheduled Shoots Detected',
      kind: 'warning',
    });
    const go = await fx.ask('Proceed with marking remaining OPEN slots as Unavailable?', {
      title: 'Confirm Time Off',
      kind: 'warning',
      yes: 'Yes, Proceed',
      no: 'Cancel',
    });
    if (!go) return { outcome: 'cancelled', changed: 0 };
  }
  const open = range.filter((e) => (e.summary ?? '').toLowerCase().includes('open'));
  if (open.length === 0) {
    await fx.message({ message: "No 'Open' slots found in the selected range to update.", title: 'Info', kind: 'info' });
    return { outcome: 'none', changed: 0 };
  }
  let changed = 0;
  try {
    for (const e of open) {
      await toggleSlot(e.id, 'Unavailable');
      changed++;
    }
  } catch (err) {
    await fx.message({ message: `Error updating slots: ${errorText(err)}`, title: 'Error', kind: 'error' });
    if (changed > 0) await fx.reload();
    return { outcome: 'failed', changed };
  }
  await fx.reload();
  await fx.message({ message: `Successfully marked ${changed} open slots as Unavailable.`, title: 'Success', kind: 'info' });
  return { outcome: 'done', changed };
}

// The slots of a reschedule target day, earliest first.
export async function slotsForDay(date: string): Promise<CalendarEvent[]> {
  let text: string;
  try {
    text = await fetchRangeText(date, date);
  } catch (err) {
    console.error('Failed to fetch slots', err);
    throw err;
  }
  let list: CalendarEvent[];
  try {
    list = parseEvents(text);
  } catch (err) {
    console.error('Failed to parse slots', err);
    throw err;
  }
  return list
    .filter((e) => {
      const s = (e.summary ?? '').toLowerCase();
      return s.includes('open') || s.includes('unavailable');
    })
    .map((e, i) => ({ e, i, m: minutesOf(e.time) }))
    .sort((a, b) => a.m - b.m || a.i - b.i)
    .map((x) => x.e);
}

export async function runReschedule(fx: Effects, workEventId: string, targetEventId: string): Promise<boolean> {
  try {
    await commands.swapEvents(workEventId, targetEventId);
    return true;
  } catch (err) {
    fx.alert(`Reschedule failed: ${errorText(err)}`);
    return false;
  }
}
