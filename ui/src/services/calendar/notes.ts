// The photographer-only block of a booking's description: reading it, the rule
// for whether a shoot still needs notes, writing it back, and Auto Fill.
import { countAfter } from '../tracker/rules';
import { decodeEntities, escapeHtml, stripTags } from './html';

export type ShootNotes = {
  imagesShot: string | null;
  amenities: string | null;
  aerialImages: string | null;
  videoClips: string | null;
  totalRaw: string | null;
  reviewed: string | null;
  completionTime: string | null;
  foNotes: string | null;
  kitchen: string | null;
  livingRoom: string | null;
  diningRoom: string | null;
  masterBedroom: string | null;
  masterBathroom: string | null;
  otherBedrooms: string | null;
  utilityRoom: string | null;
  processingInstructions: string | null;
};

export type NoteField = keyof ShootNotes;

export type NotesParse = { data: ShootNotes; hasNotes: boolean; hasPartialNotes: boolean; hasPhotogSection: boolean };

export type UploadAnswer = 'yes' | 'no' | null;
export type UploadAnswers = { floorPlan: UploadAnswer; matterport: UploadAnswer };
export type NotesState = 'none' | 'partial' | 'missing';

export function defaultNotes(): ShootNotes {
  return {
    imagesShot: '',
    amenities: null,
    aerialImages: null,
    videoClips: null,
    totalRaw: '',
    reviewed: '',
    completionTime: '',
    foNotes: '',
    kitchen: null,
    livingRoom: null,
    diningRoom: null,
    masterBedroom: null,
    masterBathroom: null,
    otherBedrooms: null,
    utilityRoom: null,
    processingInstructions: '',
  };
}

// Read label patterns; the value starts where the match ends.
const READ_LABELS: [NoteField, RegExp][] = [
  ['imagesShot', /Images shot:/i],
  ['amenities', /Amenities:/i],
  ['aerialImages', /Aerial Images:/i],
  ['videoClips', /Video Clips:/i],
  ['totalRaw', /Total raw files:/i],
  ['reviewed', /Reviewed on site:/i],
  ['completionTime', /Completion time:/i],
  ['foNotes', /FO notes:/i],
  ['kitchen', /Kitchen:/i],
  ['livingRoom', /Living Room:/i],
  ['diningRoom', /Dining Room:/i],
  ['masterBedroom', /(?:Master|Main) Bedroom:/i],
  ['masterBathroom', /(?:Master|Main) Bathroom:/i],
  ['otherBedrooms', /Other Bedrooms:/i],
  ['utilityRoom', /Utility Room:/i],
  ['processingInstructions', /Processing instructions:/i],
];

const MAIN_FIELDS: [NoteField, string][] = [
  ['imagesShot', 'Images shot'],
  ['amenities', 'Amenities'],
  ['aerialImages', 'Aerial Images'],
  ['videoClips', 'Video Clips'],
  ['totalRaw', 'Total raw files'],
  ['reviewed', 'Reviewed on site'],
  ['completionTime', 'Completion time'],
  ['foNotes', 'FO notes'],
];

const MEASUREMENT_FIELDS: [NoteField, string][] = [
  ['kitchen', ' Kitchen'],
  ['livingRoom', 'Living Room'],
  ['diningRoom', 'Dining Room'],
  ['masterBedroom', 'Master Bedroom'],
  ['masterBathroom', 'Master Bathroom'],
  ['otherBedrooms', 'Other Bedrooms'],
  ['utilityRoom', 'Utility Room'],
];

export const MEASUREMENT_KEYS: NoteField[] = MEASUREMENT_FIELDS.map(([k]) => k);

const BLOCK_END = /_{5,}|PROCESSING ONLY/i;

function emptyParse(): NotesParse {
  return { data: defaultNotes(), hasNotes: false, hasPartialNotes: false, hasPhotogSection: false };
}

// The raw text of the block after "PHOTOG ONLY", or null when there is none.
function blockBody(description: string): string | null {
  const start = /PHOTOG ONLY/i.exec(description);
  if (!start) return null;
  const rest = description.slice(start.index + start[0].length);
  const end = BLOCK_END.exec(rest);
  if (!end || end.index === 0) return null;
  return rest.slice(0, end.index);
}

export function to24Hour(text: string): string {
  const m = /^(\d{1,2}):(\d{2})\s*(am|pm)$/i.exec(text.trim());
  if (!m) return text;
  let h = Number(m[1]);
  const pm = m[3].toLowerCase() === 'pm';
  if (h === 12 && !pm) h = 0;
  else if (pm && h < 12) h += 12;
  return `${String(h).padStart(2, '0')}:${m[2]}`;
}

export function to12Hour(text: string): string {
  if (!text) return '';
  const m = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!m) return text;
  const h = Number(m[1]);
  return `${h % 12 === 0 ? 12 : h % 12}:${m[2]} ${h < 12 ? 'AM' : 'PM'}`;
}

export function parseNotes(description: string | null | undefined): NotesParse {
  if (!description) return emptyParse();
  const body = blockBody(description);
  if (body === null) return emptyParse();
  // The writer closes the block with one "*".
  const text = `\n${stripTags(body).trim().replace(/\*$/, '')}`;
  const found: { field: NoteField; at: number; end: number }[] = [];
  for (const [field, re] of READ_LABELS) {
    const m = re.exec(text);
    if (m) found.push({ field, at: m.index, end: m.index + m[0].length });
  }
  found.sort((a, b) => a.at - b.at);
  const data = defaultNotes();
  found.forEach((f, i) => {
    const raw = text.slice(f.end, i + 1 < found.length ? found[i + 1].at : undefined);
    data[f.field] = cleanValue(f.field, raw);
  });
  const values = Object.values(data);
  return {
    data,
    hasNotes: values.every((v) => v === null || v.trim() !== ''),
    hasPartialNotes: values.some((v) => v !== null && v.trim() !== ''),
    hasPhotogSection: true,
  };
}

// Written syntax goes first; values were escaped, so it cannot be theirs.
function cleanValue(field: NoteField, raw: string): string {
  let v = raw;
  if (field === 'foNotes') v = v.replace(/Home Measurement:?/gi, '');
  if (field === 'utilityRoom') v = v.replace(/::appupd::/g, '');
  if (field === 'processingInstructions') v = v.replace(/\*ProcReq\*/g, '').replace(/\*ProcReq/g, '').replace(/\*/g, '');
  v = decodeEntities(v).trim();
  if (field === 'completionTime') v = to24Hour(v);
  return v;
}

export function notesState(description: string | null | undefined, tags: string[], answers: UploadAnswers | null | undefined): NotesState {
  const parse = parseNotes(description);
  if (!parse.hasPhotogSection) return 'none';
  const fp = tags.includes('Floor Plan');
  const mp = tags.includes('Matterport');
  if (answers && ((fp && answers.floorPlan === 'no') || (mp && answers.matterport === 'no'))) return 'partial';
  if (parse.hasNotes) return 'none';
  if (parse.hasPartialNotes) return 'partial';
  if (answers && ((fp && answers.floorPlan != null) || (mp && answers.matterport != null))) return 'partial';
  return 'missing';
}

// What a typed value may not carry into the block as itself: markup, the
// block's end marks, its labels, and the characters its syntax uses. Both the
// editor and the Files tab write their text through this. A line break stays a
// line break: a "<br>" would end the processing line for the Files tab's reader.
const LABEL_WORDS =
  /(Images shot|Amenities|Aerial Images|Video Clips|Total raw files|Reviewed on site|Completion time|FO notes|Kitchen|Living Room|Dining Room|Bedroom|Bathroom|Other Bedrooms|Utility Room|Processing instructions)(\s*):/gi;

export function escapeNoteValue(value: string): string {
  return escapeHtml(value.replace(/\r\n?/g, '\n'))
    .replace(/_/g, '&#95;')
    .replace(/\*/g, '&#42;')
    .replace(/(P)(ROCESSING ONLY|HOTOG ONLY)/gi, (_m, p: string, rest: string) => `&#${p.charCodeAt(0)};${rest}`)
    .replace(/(H)(ome Measurement)/gi, (_m, h: string, rest: string) => `&#${h.charCodeAt(0)};${rest}`)
    .replace(LABEL_WORDS, '$1$2&#58;')
    .replace(/::appupd::/gi, '&#58;:appupd::');
}

export function notesBlock(form: ShootNotes): string {
  let out = '<b>PHOTOG ONLY</b><br><br>';
  for (const [field, label] of MAIN_FIELDS) {
    let v = form[field];
    if (field === 'completionTime') v = to12Hour(v ?? '');
    if (v === null) continue;
    out += `${label}: ${escapeNoteValue(v)}<br><br>`;
  }
  if (MEASUREMENT_FIELDS.some(([k]) => form[k] !== null)) {
    out += '<b>Home Measurement</b><br><br><br>';
    for (const [field, label] of MEASUREMENT_FIELDS) {
      const v = form[field];
      if (v !== null) out += `${label}: ${escapeNoteValue(v)}<br><br>`;
    }
  }
  if (form.processingInstructions !== null) {
    out += `Processing instructions: <b>*ProcReq ${escapeNoteValue(form.processingInstructions.trim())}</b><br>`;
  }
  return `${out}*`;
}

// Where the block sits: its heading with whatever tags wrap it, up to just
// before its end mark. Null when the description has no complete block.
export function findNotesBlock(description: string): { start: number; end: number } | null {
  const head = /PHOTOG ONLY:?/i.exec(description);
  if (!head) return null;
  let start = head.index;
  let after = head.index + head[0].length;
  for (;;) {
    const open = /<([a-z][a-z0-9]*)\b[^>]*>\s*$/i.exec(description.slice(0, start));
    if (!open) break;
    const close = new RegExp(`^\\s*</${open[1]}\\s*>`, 'i').exec(description.slice(after));
    if (!close) break;
    start = open.index;
    after += close[0].length;
  }
  const rest = description.slice(after);
  const end = /<br\s*\/?>\s*_{5,}|_{5,}|<b>PROCESSING ONLY|PROCESSING ONLY/i.exec(rest);
  if (!end) return null;
  return { start, end: after + end.index };
}

export class NotesBlockMissing extends Error {
  constructor() {
    super('The description has no photographer-only block.');
  }
}

export function writeNotes(description: string, form: ShootNotes): string {
  const at = findNotesBlock(description ?? '');
  if (!at) throw new NotesBlockMissing();
  return description.slice(0, at.start) + notesBlock(form) + description.slice(at.end);
}

// Whether two values of a field differ as the block would hold them.
const norm = (v: string | null) => (v === null ? null : v.trim());
export const sameValue = (a: string | null, b: string | null) => norm(a) === norm(b);

// The form over the block as it is now, field by field: what the editor
// changed is the editor's, every other field is the block's now. A field both
// changed, to different values, is a conflict: the editor's value stays and
// its base stays the old one, so it is still one at the next look.
export function rebaseNotes(opened: ShootNotes, edited: ShootNotes, current: ShootNotes) {
  const form = { ...current };
  const base = { ...current };
  const conflicts: NoteField[] = [];
  for (const k of Object.keys(edited) as NoteField[]) {
    if (sameValue(edited[k], opened[k])) continue;
    form[k] = edited[k];
    if (!sameValue(current[k], opened[k]) && !sameValue(current[k], edited[k])) {
      conflicts.push(k);
      base[k] = opened[k];
    }
  }
  return { form, opened: base, conflicts };
}

// The form as saved over a block that changed since the editor read it.
export function mergeNotes(opened: ShootNotes, edited: ShootNotes, current: ShootNotes): ShootNotes {
  return rebaseNotes(opened, edited, current).form;
}

export type ConflictChoice = 'calendar' | 'mine' | 'both';

// A choice or a time has no "both".
export const ONE_VALUE: NoteField[] = ['reviewed', 'completionTime'];

// Two editors' forms of one booking, neither started from the other: a field
// one of them changed takes its value; changed by both, to other texts, both
// texts (the earlier first), and for a choice or a time the later one's.
export function joinForms(earlier: { form: ShootNotes; opened: ShootNotes }, later: { form: ShootNotes; opened: ShootNotes }) {
  const form = { ...later.form };
  const opened = { ...later.opened };
  for (const k of Object.keys(later.form) as NoteField[]) {
    if (sameValue(earlier.form[k], earlier.opened[k])) continue;
    if (sameValue(later.form[k], later.opened[k])) {
      form[k] = earlier.form[k];
      opened[k] = earlier.opened[k];
    } else if (!sameValue(earlier.form[k], later.form[k]) && !ONE_VALUE.includes(k)) {
      form[k] = bothValues(k, earlier.form[k], later.form[k]);
    }
  }
  return { form, opened };
}

// Both texts of a field, the calendar's first; one line where the block keeps one.
export function bothValues(field: NoteField, calendar: string | null, mine: string | null): string {
  const a = (calendar ?? '').trim();
  const b = (mine ?? '').trim();
  if (!a || !b) return a || b;
  return field === 'foNotes' ? `${a}\n${b}` : `${a} ${b}`;
}

// The conflicts decided: each chosen value, on the base of the calendar's.
export function resolveConflicts(
  r: { form: ShootNotes; opened: ShootNotes },
  current: ShootNotes,
  choices: Partial<Record<NoteField, ConflictChoice>>,
): { form: ShootNotes; opened: ShootNotes } {
  const form = { ...r.form };
  const opened = { ...r.opened };
  for (const [k, c] of Object.entries(choices) as [NoteField, ConflictChoice][]) {
    form[k] = c === 'calendar' ? current[k] : c === 'mine' ? r.form[k] : bothValues(k, current[k], r.form[k]);
    opened[k] = current[k];
  }
  return { form, opened };
}

export type AutoFillDefaults = { defaultReviewed: string; defaultFONotes: string; defaultProcessing: string };

const BASE_LABELS = ['Full Shoot', 'Mini Shoot', 'Exterior Only', 'Reshoot', 'Airbnb/Lease', 'Photography', 'Standard'];
const AERIAL_LABELS = ['Aerial Photos', 'Aerial Curb Appeal Video and Photo'];

const emptyValue = (v: string | null) => v === null || v.trim() === '';

// "h:mmam" minus 30 minutes, as 24-hour "HH:MM"; null when the time does not read.
export function halfHourBefore(endTime: string): string | null {
  const m = /(\d{1,2}):(\d{2})\s*(am|pm)/i.exec(endTime);
  if (!m) return null;
  let h = Number(m[1]);
  const pm = m[3].toLowerCase() === 'pm';
  if (h === 12 && !pm) h = 0;
  else if (pm && h < 12) h += 12;
  const total = (((h * 60 + Number(m[2]) - 30) % 1440) + 1440) % 1440;
  return `${String(Math.floor(total / 60)).padStart(2, '0')}:${String(total % 60).padStart(2, '0')}`;
}

// Only fields empty in the form, and in `booking` (the block as it is now) when given.
export function autoFill(form: ShootNotes, description: string, endTime: string, d: AutoFillDefaults, booking?: ShootNotes): ShootNotes {
  const out = { ...form };
  const isEmpty = (k: NoteField) => (out[k] === null || out[k] === '') && (!booking || emptyValue(booking[k]));
  const base = countAfter(description ?? '', BASE_LABELS) ?? 0;
  const aerial = countAfter(description ?? '', AERIAL_LABELS);
  if (aerial !== null && isEmpty('aerialImages')) out.aerialImages = String(aerial);
  const sum = base + (aerial ?? 0);
  if (sum > 0) {
    if (isEmpty('imagesShot')) out.imagesShot = String(sum);
    if (isEmpty('totalRaw')) out.totalRaw = String(sum * 3);
  }
  if (isEmpty('reviewed')) out.reviewed = d.defaultReviewed;
  if (endTime && isEmpty('completionTime')) {
    const t = halfHourBefore(endTime);
    if (t) out.completionTime = t;
  }
  if (isEmpty('foNotes')) out.foNotes = d.defaultFONotes;
  if (isEmpty('processingInstructions')) out.processingInstructions = d.defaultProcessing;
  return out;
}
