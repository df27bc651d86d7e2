// What kind of entry a calendar event is, and the order of a day's cards.

export type EventClass = 'slot' | 'hold' | 'shoot';

export function eventClass(summary: string | null | undefined): EventClass {
  const s = (summary ?? '').trim().toLowerCase();
  if (s.includes('open') || s.includes('unavailable')) return 'slot';
  if (s.startsWith('hold') || s.startsWith('potential hold')) return 'hold';
  return 'shoot';
}

// Minutes since midnight of the first "h:mm" (with an optional am/pm); null when none.
export function timeOfDay(time: string | null | undefined): number | null {
  const m = /(\d{1,2}):(\d{2})(?:\s*(am|pm))?/i.exec(time ?? '');
  if (!m) return null;
  let h = Number(m[1]);
  const suffix = m[3]?.toLowerCase();
  if (suffix === 'am' && h === 12) h = 0;
  else if (suffix === 'pm' && h < 12) h += 12;
  return h * 60 + Number(m[2]);
}

// Ascending time of day; unreadable times last; ties keep their order.
export function byTimeOfDay<T extends { time: string }>(events: T[]): T[] {
  const keyed = events.map((e, i) => ({ e, i, t: timeOfDay(e.time) }));
  keyed.sort((a, b) => {
    if (a.t === null || b.t === null) return a.t === b.t ? a.i - b.i : a.t === null ? 1 : -1;
    return a.t - b.t || a.i - b.i;
  });
  return keyed.map((k) => k.e);
}
