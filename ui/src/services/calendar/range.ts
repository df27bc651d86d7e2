// The one road to a calendar range: the loading cycle, the tracker, the
// availability manager, the statistics and the folder names all ask here.
import { commands, type CalendarEvent } from '../native';

// The back end's JSON text of the events from start to end, both included.
export const fetchRangeText = (start: string, end: string): Promise<string> => commands.fetchCalendarJson(start, end);

export function parseEvents(text: string): CalendarEvent[] {
  const v = JSON.parse(text) as unknown;
  return Array.isArray(v) ? (v as CalendarEvent[]) : [];
}

export async function fetchRange(start: string, end: string): Promise<CalendarEvent[]> {
  return parseEvents(await fetchRangeText(start, end));
}
