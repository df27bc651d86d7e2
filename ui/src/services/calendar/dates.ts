// Dates as the calendar speaks them: local "YYYY-MM-DD" keys and the range a view shows.
export type CalendarView = 'Day' | 'Week' | 'Month';

export function dateKey(d: Date): string {
  const y = String(d.getFullYear()).padStart(4, '0');
  const m = String(d.getMonth() + 1).padStart(2, '0');
  const day = String(d.getDate()).padStart(2, '0');
  return `${y}-${m}-${day}`;
}

// Local midnight of a key; null when it is no date.
export function parseDateKey(key: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return d.getMonth() === Number(m[2]) - 1 ? d : null;
}

export function sundayOf(d: Date): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - d.getDay());
}

export function sameWeek(a: Date, b: Date): boolean {
  return dateKey(sundayOf(a)) === dateKey(sundayOf(b));
}

export function rangeFor(view: CalendarView, shown: Date): { start: string; end: string } {
  if (view === 'Month') {
    return {
      start: dateKey(new Date(shown.getFullYear(), shown.getMonth(), 1)),
      end: dateKey(new Date(shown.getFullYear(), shown.getMonth() + 1, 0)),
    };
  }
  const sunday = sundayOf(shown);
  return { start: dateKey(sunday), end: dateKey(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + 6)) };
}

// Every day a view shows, in order.
export function shownDates(view: CalendarView, current: Date): string[] {
  const y = current.getFullYear();
  const m = current.getMonth();
  const d = current.getDate();
  if (view === 'Day') return [dateKey(current)];
  if (view === 'Week') {
    const sunday = d - current.getDay();
    return Array.from({ length: 7 }, (_, i) => dateKey(new Date(y, m, sunday + i)));
  }
  const last = new Date(y, m + 1, 0).getDate();
  return Array.from({ length: last }, (_, i) => dateKey(new Date(y, m, i + 1)));
}

export function stepDate(view: CalendarView, shown: Date, step: number): Date {
  if (view === 'Day') return new Date(shown.getFullYear(), shown.getMonth(), shown.getDate() + step);
  if (view === 'Month') return new Date(shown.getFullYear(), shown.getMonth() + step, 1);
  return new Date(shown.getFullYear(), shown.getMonth(), shown.getDate() + 7 * step);
}

// The stored week start counts only within the current week.
export function initialWeekStart(stored: string | null, now: Date): Date {
  if (stored) {
    const d = new Date(stored);
    if (!Number.isNaN(d.getTime()) && sameWeek(d, now)) return d;
  }
  return now;
}
