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

// The back end writes each event as one compact object whose first key is
// "id", and an event holds no nested objects, so `},{"id":` occurs only
// between two events: a quote right after a brace opens a key, since a quote
// inside a text is escaped. Any other shape is parsed whole.
const HEAD = '[{"id":';
const SEP = '},{"id":';

function pieces(text: string): string[] | null {
  if (!text.startsWith(HEAD) || !text.endsWith('}]')) return null;
  const parts = text.slice(HEAD.length, -2).split(SEP);
  return parts.map((p) => `{"id":${p}}`);
}

const isRecord = (v: unknown) => typeof v === 'object' && v !== null && !Array.isArray(v);

// Reads successive answers of one range: an event whose text is the same as
// in the previous answer keeps its parsed object, so a refresh that changed
// one event parses only that one. Throws on text that is not a JSON array
// (a value that is not an array reads as no events).
export class AnswerReader {
  private last: string | null = null;
  private events: CalendarEvent[] = [];
  private byText = new Map<string, CalendarEvent>();

  read(text: string): CalendarEvent[] {
    if (text === this.last) return this.events;
    const split = pieces(text);
    let events: CalendarEvent[] | null = null;
    const byText = new Map<string, CalendarEvent>();
    if (split) {
      try {
        events = split.map((p) => {
          let e = this.byText.get(p) ?? byText.get(p);
          if (!e) {
            const v = JSON.parse(p) as unknown;
            if (!isRecord(v)) throw new Error('not an event');
            e = v as CalendarEvent;
          }
          byText.set(p, e);
          return e;
        });
      } catch {
        events = null;
        byText.clear();
      }
    }
    events ??= parseEvents(text);
    this.last = text;
    this.events = events;
    this.byText = byText;
    return events;
  }
}
