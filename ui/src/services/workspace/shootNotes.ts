// Rules of a shoot's calendar event as the Files tab reads and writes it: which
// event belongs to a shoot folder, the image counts it asks for, and the
// processing notes inside its photographer-only block.
import type { CalendarEvent } from '../native';
import { decodeEntities, stripTags } from '../calendar/html';
import { escapeNoteValue } from '../calendar/notes';
import { isFolderEvent, shootFolderName } from '../folders/naming';

// "9am" or "930am": the second "_"-part of a shoot folder name.
export function timeToken(folder: string): string | null {
  const part = folder.split('_')[1];
  return part ? part : null;
}

type Clock = { hour: number; minute: number; pm: boolean };

export function folderClock(token: string): Clock | null {
  const m = /^(\d*)(am|pm)$/i.exec(token);
  if (!m) return null;
  const d = m[1];
  const pm = m[2].toLowerCase() === 'pm';
  if (d.length === 0) return null;
  if (d.length <= 2) return { hour: Number(d), minute: 0, pm };
  if (d.length === 3) return { hour: Number(d[0]), minute: Number(d.slice(1)), pm };
  if (d.length === 4) return { hour: Number(d.slice(0, 2)), minute: Number(d.slice(2)), pm };
  return { hour: 0, minute: 0, pm };
}

export function eventClock(time: string): Clock | null {
  const m = /^(\d{1,2}):(\d{2})\s*(am|pm)$/i.exec((time ?? '').trim());
  return m ? { hour: Number(m[1]), minute: Number(m[2]), pm: m[3].toLowerCase() === 'pm' } : null;
}

export type ShootEventMatch = { event: CalendarEvent } | { error: 'no-time' | 'no-event' };

// Only bookings that get a shoot folder count; among several at the folder's
// time the one whose folder name this is wins, and an undecided choice finds
// none, so notes never land in an open slot or another booking.
export function findShootEvent(events: readonly CalendarEvent[], folder: string): ShootEventMatch {
  const token = timeToken(folder);
  if (!token) return { error: 'no-time' };
  const want = folderClock(token);
  if (!want) return { error: 'no-event' };
  const atTime = events.filter((e) => {
    if (!isFolderEvent(e)) return false;
    const c = eventClock(e.time);
    return !!c && c.hour === want.hour && c.minute === want.minute && c.pm === want.pm;
  });
  if (atTime.length === 1) return { event: atTime[0] };
  const index = /^(\d+)_/.exec(folder);
  const named = index ? atTime.filter((e) => shootFolderName(Number(index[1]), e) === folder) : [];
  return named.length === 1 ? { event: named[0] } : { error: 'no-event' };
}

const BASE_LABELS = ['Full Shoot', 'Mini Shoot', 'Exterior Only', 'Reshoot', 'Airbnb/Lease', 'Photography', 'Standard'];
const AERIAL_LABELS = ['Aerial Photos', 'Aerial Curb Appeal Video and Photo'];
const quote = (s: string) => s.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const countAfter = (labels: string[], text: string): number | null => {
  const m = new RegExp(`(?:${labels.map(quote).join('|')})[:\\s]*(\\d+)`, 'i').exec(text);
  const n = m ? Number(m[1]) : 0;
  return n > 0 ? n : null;
};

// The counts a booking asks for; null when unknown.
export function expectedCounts(description: string): { base: number | null; aerial: number | null } {
  return { base: countAfter(BASE_LABELS, description), aerial: countAfter(AERIAL_LABELS, description) };
}

// Where the processing line ends: its first "<br>" outside the bold part that
// holds the notes (an older editor wrote the notes' lines as "<br>" in there).
function lineBreak(after: string): { at: number; length: number } | null {
  const br = /<br>/gi;
  for (let m = br.exec(after); m; m = br.exec(after)) {
    const head = after.slice(0, m.index);
    const open = (head.match(/<b\b[^>]*>/gi) ?? []).length > (head.match(/<\/b\s*>/gi) ?? []).length;
    if (!open) return { at: m.index, length: m[0].length };
    const close = /<\/b\s*>/i.exec(after.slice(m.index));
    if (!close) return { at: m.index, length: m[0].length };
    br.lastIndex = m.index + close.index;
  }
  return null;
}

// The processing notes as the photographer typed them; "" when there are none.
export function readNotes(description: string): string {
  const start = /PHOTOG ONLY/i.exec(description);
  if (!start) return '';
  const rest = description.slice(start.index + start[0].length);
  const end = /_{5,}|PROCESSING ONLY/i.exec(rest);
  if (!end) return '';
  const block = rest.slice(0, end.index);
  const label = /Processing instructions:\s*/i.exec(block);
  if (!label) return '';
  const after = block.slice(label.index + label[0].length);
  const br = lineBreak(after);
  const line = br ? after.slice(0, br.at) : after;
  const text = stripTags(line)
    .replace(/\*ProcReq\*?/gi, '')
    .replace(/\*/g, '')
    .trim();
  return decodeEntities(text);
}

// Notes are written as the editor writes a field's value, so each screen reads
// them back as typed: no label, end mark or star of theirs is taken as syntax.
const procLine = (notes: string) => `Processing instructions: <b> *ProcReq ${escapeNoteValue(notes)}</b><br>`;

// The description with the notes written into its photographer-only block.
// The old text is cut out by position, so nothing typed is read as a pattern.
export function writeNotes(description: string, typed: string): string {
  const notes = typed.trim();
  const start = /<b>PHOTOG ONLY<\/b>/i.exec(description);
  if (!start) return `${description}<br><br><b>PHOTOG ONLY</b><br><br>${procLine(notes)}*`;
  const from = start.index;
  const tail = description.slice(from + start[0].length);
  const end = /<br>[ \t]*_{5,}|_{5,}|<b>PROCESSING ONLY|PROCESSING ONLY/i.exec(tail);
  const to = end ? from + start[0].length + end.index : description.length;
  const block = description.slice(from, to);
  let next: string;
  const label = /Processing instructions:/i.exec(block);
  if (label) {
    const after = block.slice(label.index);
    const br = lineBreak(after);
    const cut = br ? label.index + br.at + br.length : block.length;
    next = block.slice(0, label.index) + procLine(notes) + block.slice(cut);
  } else {
    const trimmed = block.replace(/\s+$/, '');
    if (trimmed.endsWith('*')) next = `${trimmed.slice(0, -1)}${procLine(notes)}*`;
    else next = `${block}<br>${procLine(notes)}*`;
  }
  return description.slice(0, from) + next + description.slice(to);
}

// Date folders, newest first (as 20YY-M-D).
export function dateFolders(names: readonly string[]): string[] {
  const value = (n: string) => {
    const [m, d, y] = n.split('-').map(Number);
    return (2000 + y) * 10000 + m * 100 + d;
  };
  return names.filter((n) => /^\d{1,2}-\d{1,2}-\d{2}$/.test(n)).sort((a, b) => value(b) - value(a));
}

// Shoot folders by their leading number.
export function shootFolders(names: readonly string[]): string[] {
  const lead = (n: string) => Number(/^(\d+)_/.exec(n)![1]);
  return names.filter((n) => /^\d+_/.test(n)).sort((a, b) => lead(a) - lead(b) || a.localeCompare(b));
}
