// The notes editor's stored form: what a reload brings back, which editor it
// belongs to, and the forms of saves that failed after their editor was left,
// kept per booking for its next Edit Notes.
import type { UploadAnswer } from '../server/uploadAnswers';
import type { MediaAnswer } from './schedule';
import { joinForms, parseNotes, type ShootNotes } from './notes';

export const EDIT_KEYS = {
  form: 'calendar_edit_form',
  upload: 'calendar_edit_upload_status',
  media: 'calendar_edit_media_override',
  // the booking the stored form is for, its editor, and the block it started from
  base: 'calendar_edit_base',
  kept: 'calendar_kept_notes',
} as const;

export type StoredEdit = {
  form: ShootNotes;
  opened: ShootNotes;
  upload: UploadAnswer | null;
  media: MediaAnswer;
  // the kept form it started from, if any
  kept?: string;
};

// A kept form, with the stamp its editor names it by.
type Kept = StoredEdit & { stamp?: string };

type Base = { eventId: string; owner: string; opened: ShootNotes; kept?: string };

function read<T>(key: string): T | null {
  try {
    const v = localStorage.getItem(key);
    return v === null ? null : (JSON.parse(v) as T);
  } catch {
    return null;
  }
}
const write = (key: string, v: unknown) => localStorage.setItem(key, JSON.stringify(v));
const isForm = (v: unknown): v is ShootNotes => !!v && typeof v === 'object' && !Array.isArray(v);

function keptForms(): Record<string, Kept> {
  const v = read<Record<string, Kept>>(EDIT_KEYS.kept);
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function clearStored() {
  for (const k of [EDIT_KEYS.form, EDIT_KEYS.upload, EDIT_KEYS.media, EDIT_KEYS.base]) localStorage.removeItem(k);
}

// "Edit Notes" on a booking: the editor starts anew, or from the form of its
// booking's save that failed after its editor was left (kept until a save of
// the editor that showed it goes through, or that editor is cancelled).
export function beginNotesEdit(eventId: string) {
  clearStored();
  const kept = keptForms()[eventId];
  if (!kept) return;
  write(EDIT_KEYS.form, kept.form);
  write(EDIT_KEYS.upload, kept.upload);
  write(EDIT_KEYS.media, kept.media);
  write(EDIT_KEYS.base, { eventId, owner: '', opened: kept.opened, kept: kept.stamp ?? '' });
}

// The stored form of this booking, or null. A form stored without its
// booking (an older page) counts as this one's, on the event's own block.
export function storedEdit(eventId: string, description: string): StoredEdit | null {
  const form = read<ShootNotes>(EDIT_KEYS.form);
  if (!isForm(form)) return null;
  const base = read<Base>(EDIT_KEYS.base);
  if (base && base.eventId !== eventId) return null;
  return {
    form,
    opened: base && isForm(base.opened) ? base.opened : parseNotes(description).data,
    upload: read<UploadAnswer>(EDIT_KEYS.upload),
    media: read<MediaAnswer>(EDIT_KEYS.media) ?? 'untouched',
    ...(typeof base?.kept === 'string' ? { kept: base.kept } : {}),
  };
}

let owners = 0;
const stamp = () => `${Date.now()}-${++owners}`;

// An editor opening takes the stored form as its own, with the kept form it
// started from.
export function claimEdit(eventId: string, opened: ShootNotes, kept?: string): string {
  const owner = stamp();
  write(EDIT_KEYS.base, { eventId, owner, opened, ...(kept !== undefined ? { kept } : {}) });
  return owner;
}

const owns = (owner: string) => read<Base>(EDIT_KEYS.base)?.owner === owner;

// The editor's form as it is typed, while the stored form is still its own.
export function storeEdit(owner: string, edit: Partial<StoredEdit>) {
  if (!owns(owner)) return;
  if (edit.form) write(EDIT_KEYS.form, edit.form);
  if (edit.upload) write(EDIT_KEYS.upload, edit.upload);
  if (edit.media !== undefined) write(EDIT_KEYS.media, edit.media);
  if (edit.opened) {
    const base = read<Base>(EDIT_KEYS.base)!;
    write(EDIT_KEYS.base, { ...base, opened: edit.opened });
  }
}

// A save or a cancel ends the editor's stored form, and nobody else's.
export function endEdit(owner: string) {
  if (owns(owner)) clearStored();
}

// A save that failed after its editor was left keeps its form for its
// booking; a form kept before, that this editor never showed, stays in it.
export function keepEdit(eventId: string, edit: StoredEdit) {
  const before = keptForms()[eventId];
  const form: Kept = { ...edit, stamp: stamp() };
  delete form.kept;
  if (before && isForm(before.form) && isForm(before.opened) && (before.stamp ?? '') !== edit.kept) {
    Object.assign(form, joinForms(before, edit));
    if (form.media === 'untouched') form.media = before.media ?? 'untouched';
  }
  write(EDIT_KEYS.kept, { ...keptForms(), [eventId]: form });
}

// The editor that showed the booking's kept form saved it or was cancelled.
// Another editor of the booking (one opened before the form was kept) leaves
// it for the next Edit Notes.
export function dropKept(eventId: string, kept: string | undefined) {
  const all = keptForms();
  if (!(eventId in all) || kept === undefined || (all[eventId].stamp ?? '') !== kept) return;
  delete all[eventId];
  if (Object.keys(all).length > 0) write(EDIT_KEYS.kept, all);
  else localStorage.removeItem(EDIT_KEYS.kept);
}
