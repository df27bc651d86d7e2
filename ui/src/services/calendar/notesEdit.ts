// The notes editor's stored form: what a reload brings back, which editor it
// belongs to, and the forms of saves that failed after their editor was left,
// kept per booking for its next Edit Notes.
import type { UploadAnswer } from '../server/uploadAnswers';
import type { MediaAnswer } from './schedule';
import { parseNotes, type ShootNotes } from './notes';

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
};

type Base = { eventId: string; owner: string; opened: ShootNotes };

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

function keptForms(): Record<string, StoredEdit> {
  const v = read<Record<string, StoredEdit>>(EDIT_KEYS.kept);
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

function clearStored() {
  for (const k of [EDIT_KEYS.form, EDIT_KEYS.upload, EDIT_KEYS.media, EDIT_KEYS.base]) localStorage.removeItem(k);
}

// "Edit Notes" on a booking: the editor starts anew, or from the form of its
// booking's save that failed after its editor was left (kept until a save of
// it goes through or it is cancelled).
export function beginNotesEdit(eventId: string) {
  clearStored();
  const kept = keptForms()[eventId];
  if (!kept) return;
  write(EDIT_KEYS.form, kept.form);
  write(EDIT_KEYS.upload, kept.upload);
  write(EDIT_KEYS.media, kept.media);
  write(EDIT_KEYS.base, { eventId, owner: '', opened: kept.opened });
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
  };
}

let owners = 0;
// An editor opening takes the stored form as its own.
export function claimEdit(eventId: string, opened: ShootNotes): string {
  const owner = `${Date.now()}-${++owners}`;
  write(EDIT_KEYS.base, { eventId, owner, opened });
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

// A save that failed after its editor was left keeps its form for its booking.
export function keepEdit(eventId: string, edit: StoredEdit) {
  write(EDIT_KEYS.kept, { ...keptForms(), [eventId]: edit });
}

// A save of the booking went through, or its editor was cancelled.
export function dropKept(eventId: string) {
  const all = keptForms();
  if (!(eventId in all)) return;
  delete all[eventId];
  if (Object.keys(all).length > 0) write(EDIT_KEYS.kept, all);
  else localStorage.removeItem(EDIT_KEYS.kept);
}
