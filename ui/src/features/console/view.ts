// What the log view shows of an entry: the level filters, the text filter, the
// time column, and when a row can open.
import type { ConsoleEntry } from '../../services/console/capture';

export type LevelFilter = 'all' | 'error' | 'warn' | 'info' | 'log' | 'debug';

export const LEVEL_FILTERS: Array<[LevelFilter, string]> = [
  ['all', 'All'],
  ['error', 'Errors'],
  ['warn', 'Warnings'],
  ['info', 'Info'],
  ['log', 'Logs'],
  ['debug', 'Debug'],
];

export function matches(e: ConsoleEntry, level: LevelFilter, filter: string): boolean {
  if (level !== 'all' && e.level !== level && !(level === 'log' && e.level === 'system')) return false;
  if (!filter) return true;
  const f = filter.toLowerCase();
  return e.text.toLowerCase().includes(f) || (e.detail?.toLowerCase().includes(f) ?? false);
}

const two = (n: number) => String(n).padStart(2, '0');

// "14:03:09", or "03-14 14:03:09" for another day than today.
export function entryTime(ts: number, today: Date = new Date()): string {
  const d = new Date(ts);
  const time = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
  const sameDay = d.getFullYear() === today.getFullYear() && d.getMonth() === today.getMonth() && d.getDate() === today.getDate();
  return sameDay ? time : `${two(d.getMonth() + 1)}-${two(d.getDate())} ${time}`;
}

export const expandable = (e: ConsoleEntry) => (e.detail !== undefined && e.detail !== e.text) || e.text.includes('\n');

export function firstLine(text: string): string {
  const n = text.indexOf('\n');
  return n < 0 ? text : `${text.slice(0, n)} …`;
}

// Where a wrapped line goes on, in characters: under the second column of a
// two-column line (a name, then two or more blanks, then its text), else under
// the line's own indent, so a narrow window keeps the help's columns.
export function hangOf(line: string): number {
  const column = /^( +\S+(?: \S+)*? {2,})\S/.exec(line);
  return column ? column[1].length : /^ */.exec(line)![0].length;
}
