// One event: its parsed booking, the full description (sanitised), maps, and
// the notes editor that writes the photographer-only block back to the event.
import { TimeField } from '../../shared/TimeField';
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type AnimationEventHandler, type CSSProperties, type ReactNode, type Ref } from 'react';
import DOMPurify from 'dompurify';
import { Check, Copy, MapPin, Phone, X } from 'lucide-react';
import { opener, type CalendarEvent } from '../../services/native';
import { readBooking, saveShootNotes, type MediaAnswer } from '../../services/calendar/schedule';
import { beginNotesEdit, claimEdit, dropKept, endEdit, keepEdit, storeEdit, storedEdit } from '../../services/calendar/notesEdit';
import { parseDescription, splitPhoneNumbers, telHref } from '../../services/calendar/description';
import {
  autoFill,
  MEASUREMENT_KEYS,
  notesState,
  ONE_VALUE,
  parseNotes,
  rebaseNotes,
  resolveConflicts,
  type ConflictChoice,
  type NoteField,
  type ShootNotes,
} from '../../services/calendar/notes';
import type { UploadAnswer } from '../../services/server/uploadAnswers';
import { tracker, parseImageCounts } from '../../services/tracker';
import type { ModalState } from './eventWindowLifecycle';
import { googleMapsUrl, MapsChooser, openMaps, useMapsPrompt } from './MapsChooser';
import { useSheetDrag } from './phone';
import type { GalleryLookup } from '../../services/calendar/gallery';
import { CompanyLink, GalleryButton } from './GalleryChooser';

export type EditorDefaults = {
  defaultReviewed: string;
  defaultFONotes: string;
  defaultProcessing: string;
  defaultShowInstructions: boolean;
  defaultShowClientSpecific: boolean;
};

type Props = {
  event: CalendarEvent;
  editing: boolean;
  setEditing(v: boolean): void;
  answers: UploadAnswer | null;
  offline: boolean;
  defaults: EditorDefaults;
  reopen(e: CalendarEvent): void;
  // the shown booking replaced by a fresher copy of it
  refreshed(e: CalendarEvent): void;
  close(sheetOffset?: number): void;
  modalState?: ModalState;
  onAnimationEnd?: AnimationEventHandler<HTMLElement>;
  dialogRef?: Ref<HTMLDivElement>;
  // where a dragged sheet was when it was let go, for its slide-out
  dragFrom?: number;
  isMobile?: boolean;
  gallery: GalleryLookup;
};

// Parsed descriptions per event text, so reopening or re-rendering does not parse again.
const parsedCache = new Map<string, { description: string; parsed: ReturnType<typeof parseDescription> }>();
function parsedOf(e: CalendarEvent) {
  const hit = parsedCache.get(e.id);
  if (hit && hit.description === e.description) return hit.parsed;
  const parsed = parseDescription(e.description);
  parsedCache.set(e.id, { description: e.description, parsed });
  return parsed;
}

const SAFE_SCHEMES = /^(https?:|mailto:|tel:)/i;

async function openOutside(url: string, what = 'Failed to open link:') {
  try {
    await opener.openUrl(url);
  } catch (e) {
    console.warn(what, e);
  }
}

// Text with North American numbers as telephone links, built as nodes.
function WithPhoneLinks({ text }: { text: string }) {
  return (
    <>
      {splitPhoneNumbers(text).map((p, i) =>
        p.tel ? (
          <a
            key={i}
            href={p.tel}
            onClick={(c) => {
              c.preventDefault();
              void openOutside(p.tel!, 'Failed to open phone app:');
            }}
          >
            {p.text}
          </a>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

const ALLOWED_TAGS = ['b', 'strong', 'i', 'em', 'u', 's', 'br', 'p', 'div', 'span', 'ul', 'ol', 'li', 'a', 'small', 'sub', 'sup', 'blockquote', 'pre', 'code', 'h1', 'h2', 'h3', 'h4'];

export function sanitiseDescription(html: string): string {
  const clean = DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR: ['href'],
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|tel:)/i,
  });
  // Bare addresses outside links become links.
  const box = document.createElement('div');
  box.innerHTML = clean;
  const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
  const texts: Text[] = [];
  while (walker.nextNode()) texts.push(walker.currentNode as Text);
  for (const t of texts) {
    if (t.parentElement?.closest('a')) continue;
    const parts = t.data.split(/(https?:\/\/[^\s"'<>]+)/);
    if (parts.length === 1) continue;
    const frag = document.createDocumentFragment();
    parts.forEach((part, i) => {
      if (i % 2 === 1) {
        const a = document.createElement('a');
        a.href = part;
        a.textContent = part;
        frag.appendChild(a);
      } else if (part) frag.appendChild(document.createTextNode(part));
    });
    t.replaceWith(frag);
  }
  return box.innerHTML;
}

function FullDescription({ html }: { html: string }) {
  const clean = useMemo(() => sanitiseDescription(html), [html]);
  return (
    <div
      className="cal-full-description"
      onClick={(c) => {
        const a = (c.target as Element).closest('a');
        if (!a) return;
        c.preventDefault();
        const href = a.getAttribute('href') ?? '';
        if (SAFE_SCHEMES.test(href)) void openOutside(href);
      }}
      dangerouslySetInnerHTML={{ __html: clean }}
    />
  );
}

function CopyButton({ text, label }: { text: string; label: string }) {
  const [done, setDone] = useState(false);
  useEffect(() => {
    if (!done) return;
    const t = setTimeout(() => setDone(false), 2000);
    return () => clearTimeout(t);
  }, [done]);
  return (
    <button
      className="cal-small-btn"
      onClick={() => void navigator.clipboard?.writeText(text).then(() => setDone(true), () => {})}
      title={label}
    >
      {done ? <Check size={13} className="cal-copied" /> : <Copy size={13} />} {label}
    </button>
  );
}

function Toggle({ title, children, start }: { title: string; children: ReactNode; start: boolean }) {
  const [shown, setShown] = useState(start);
  useEffect(() => setShown(start), [start]);
  return (
    <div className="cal-section">
      <div className="cal-section-head">
        <h3>{title}</h3>
        <button className="cal-link-btn" onClick={() => setShown(!shown)}>
          {shown ? 'Hide' : 'Show'}
        </button>
      </div>
      {shown && <div className="cal-section-body">{children}</div>}
    </div>
  );
}

const MEASUREMENT_LABELS: Record<string, string> = {
  kitchen: 'Kitchen:',
  livingRoom: 'Living Room:',
  diningRoom: 'Dining Room:',
  masterBedroom: 'Master Bedroom:',
  masterBathroom: 'Master Bathroom:',
  otherBedrooms: 'Other Bedrooms:',
  utilityRoom: 'Utility Room:',
};


// A save that stopped: the editor stays open with the form.
const SAVE_FAILED = {
  gone: "This booking is no longer on the calendar, so your notes weren't saved.",
  answers: "Your notes were saved, but the Floor Plan / Matterport answer couldn't be saved. Check your connection and press Save again.",
  media: "Your notes were saved, but the media upload answer couldn't be saved. Check your connection and press Save again.",
} as const;
const SAVE_ERROR = 'Failed to save notes. Please check console.';
// A save whose editor was left found the calendar changed too.
const LEFT_CONFLICT = "Your notes weren't saved: the calendar changed them too. Open Edit Notes on that booking to choose what to keep.";
export const LOADING_NOTES = 'Checking calendar for existing notes...';

const FIELD_LABELS: Record<NoteField, string> = {
  imagesShot: 'Images Shot',
  amenities: 'Amenities',
  aerialImages: 'Aerial Images',
  videoClips: 'Video Clips',
  totalRaw: 'Total Raw Files',
  reviewed: 'Reviewed on site',
  completionTime: 'Completion Time',
  foNotes: 'FO Notes',
  kitchen: 'Kitchen',
  livingRoom: 'Living Room',
  diningRoom: 'Dining Room',
  masterBedroom: 'Master Bedroom',
  masterBathroom: 'Master Bathroom',
  otherBedrooms: 'Other Bedrooms',
  utilityRoom: 'Utility Room',
  processingInstructions: 'Processing Instructions',
};

type Edit = { form: ShootNotes; opened: ShootNotes };
type Conflict = { fields: NoteField[]; calendar: ShootNotes; choices: Partial<Record<NoteField, ConflictChoice>> };

function NotesEditor({ event, answers, defaults, done, reopen, refreshed, dialogRef }: {
  event: CalendarEvent;
  answers: UploadAnswer | null;
  defaults: EditorDefaults;
  done(): void;
  reopen(e: CalendarEvent): void;
  // the window's copy of the booking, as read now
  refreshed(e: CalendarEvent): void;
  dialogRef?: Ref<HTMLDivElement>;
}) {
  // A reload (or a save that failed after its editor was left) brings the form back.
  const [start] = useState(() => storedEdit(event.id, event.description));
  const [edit, setEdit] = useState<Edit>(() => {
    const opened = parseNotes(event.description).data;
    return start ? { form: start.form, opened: start.opened } : { form: opened, opened };
  });
  const [upload, setUpload] = useState<UploadAnswer>(() => start?.upload ?? answers ?? { floorPlan: null, matterport: null });
  const [media, setMedia] = useState<MediaAnswer>(() => start?.media ?? 'untouched');
  const [reading, setReading] = useState(true);
  const [filling, setFilling] = useState(false);
  const [saving, setSaving] = useState(false);
  const [conflict, setConflict] = useState<Conflict | null>(null);
  // Read-only while the booking is read and while a save runs: a save writes
  // the form as it was at the click and closes the editor.
  const locked = reading || saving;
  const owner = useRef('');
  const alive = useRef(false);
  const current = useRef({ edit, upload, media });
  current.current = { edit, upload, media };
  const refreshedRef = useRef(refreshed);
  refreshedRef.current = refreshed;
  useSyncExternalStore((l) => tracker.subscribeTracker(l), () => tracker.version());
  const status = tracker.getMediaStatus(event.id);
  const counts = useMemo(() => parseImageCounts(event.description), [event.description]);

  // Opening: the stored form becomes this editor's, and the form is laid over
  // the booking as the calendar holds it now.
  useEffect(() => {
    alive.current = true;
    owner.current = claimEdit(event.id, current.current.edit.opened, start?.kept);
    readBooking(event)
      .then((now) => {
        if (!alive.current || !now) return;
        const block = parseNotes(now.description).data;
        setEdit((e) => {
          const r = rebaseNotes(e.opened, e.form, block);
          return { form: r.form, opened: r.opened };
        });
        refreshedRef.current(now);
      })
      .catch((e) => console.warn('Could not read the booking for its notes:', e))
      .finally(() => alive.current && setReading(false));
    return () => {
      alive.current = false;
    };
    // once per editor
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => storeEdit(owner.current, { form: edit.form, opened: edit.opened }), [edit]);
  useEffect(() => storeEdit(owner.current, { upload }), [upload]);
  useEffect(() => storeEdit(owner.current, { media }), [media]);
  useEffect(() => {
    void tracker.fetchMediaStatuses([event.id]);
  }, [event.id]);

  const form = edit.form;
  const set = (k: NoteField, v: string) => setEdit((e) => ({ ...e, form: { ...e.form, [k]: v } }));
  const field = (k: NoteField, label: string, area = false) =>
    form[k] === null ? null : (
      <label className="cal-field" key={k}>
        <span>{label}</span>
        {area ? (
          <textarea value={form[k] ?? ''} onChange={(e) => set(k, e.target.value)} rows={3} />
        ) : (
          <input value={form[k] ?? ''} onChange={(e) => set(k, e.target.value)} />
        )}
      </label>
    );
  const fp = event.tags.includes('Floor Plan');
  const mp = event.tags.includes('Matterport');
  const showDetails = (['imagesShot', 'amenities', 'aerialImages', 'videoClips', 'totalRaw'] as NoteField[]).some((k) => form[k] !== null);
  const showReview = form.reviewed !== null || form.completionTime !== null || fp || mp || counts !== null;
  const trackerOverride = status?.override ?? null;
  const shownMedia = media === 'untouched' ? trackerOverride : media;
  const n = status?.imageCount ?? 0;
  let mediaLine = '';
  if (media !== 'untouched' && media !== trackerOverride) {
    mediaLine = media === 'no' ? `Applies when you press Save — this clears the ${n} tracked file${n === 1 ? '' : 's'} for this shoot.` : 'Applies when you press Save.';
  } else if (status?.overrideSource === 'auto') {
    mediaLine = `Detected automatically — ${n} of ${counts?.expectedImages ?? 0} files uploaded.`;
  } else {
    const v = status?.videoCount ?? 0;
    mediaLine = `${n} of ${counts?.expectedImages ?? 0} files uploaded so far${counts?.needsVideo ? `, ${v} video${v === 1 ? '' : 's'}` : ''}.`;
  }

  // Fields empty in the form and in the booking as it is now.
  async function fill() {
    setFilling(true);
    let now: CalendarEvent | null = null;
    try {
      now = await readBooking(event);
    } catch (e) {
      console.warn('Could not read the booking for Auto Fill:', e);
    }
    if (!alive.current) return;
    setFilling(false);
    setEdit((e) => {
      if (!now) return { ...e, form: autoFill(e.form, event.description, event.endTime, defaults, e.opened) };
      const block = parseNotes(now.description).data;
      const r = rebaseNotes(e.opened, e.form, block);
      return { opened: r.opened, form: autoFill(r.form, now.description, now.endTime, defaults, block) };
    });
  }

  // The end of a save touches this editor and its stored form only; once the
  // editor was left, a form that did not reach the calendar is kept for its
  // booking's next Edit Notes.
  async function save(chosen?: Edit) {
    const mine = owner.current;
    const id = event.id;
    const sent = { edit: chosen ?? edit, upload, media };
    const keep = (opened = sent.edit.opened) => keepEdit(id, { form: sent.edit.form, opened, upload: sent.upload, media: sent.media, kept: start?.kept });
    setSaving(true);
    setConflict(null);
    if (chosen) setEdit(chosen);
    try {
      const outcome = await saveShootNotes(
        { event, opened: sent.edit.opened, notes: sent.edit.form, storedAnswers: answers, upload: sent.upload, media: sent.media, trackerOverride },
        () => alive.current && setMedia('untouched'),
      );
      const here = alive.current;
      if ('conflicts' in outcome) {
        const calendar = parseNotes(outcome.event.description).data;
        if (!here) {
          keep();
          alert(LEFT_CONFLICT);
          return;
        }
        const choices = Object.fromEntries(outcome.conflicts.map((k) => [k, ONE_VALUE.includes(k) ? 'mine' : 'both']));
        setConflict({ fields: outcome.conflicts, calendar, choices });
        refreshed(outcome.event);
        return;
      }
      if ('failed' in outcome) {
        // what was written is the base from here on
        const opened = 'written' in outcome ? parseNotes(outcome.written.description).data : sent.edit.opened;
        if (here) setEdit((e) => ({ ...e, opened }));
        else if (outcome.failed !== 'gone') keep(opened);
        alert(SAVE_FAILED[outcome.failed]);
        return;
      }
      endEdit(mine);
      dropKept(id, start?.kept);
      if (!here) return;
      done();
      reopen(outcome.event);
    } catch (e) {
      console.error('Saving notes failed:', e);
      if (!alive.current) keep();
      alert(SAVE_ERROR);
    } finally {
      if (alive.current) setSaving(false);
    }
  }

  const cancel = () => {
    endEdit(owner.current);
    dropKept(event.id, start?.kept);
    done();
  };

  const busy = saving || reading || filling;
  const chooseAll = () => {
    if (!conflict) return;
    void save(resolveConflicts(edit, conflict.calendar, conflict.choices));
  };

  return (
    <div className="cal-modal cal-editor" role="dialog" aria-label="Edit Notes" ref={dialogRef}>
      <div className="cal-modal-head">
        <h2>Edit Notes</h2>
        <button className="cal-autofill" title="Auto Fill known fields" disabled={busy || !!conflict} onClick={() => void fill()}>
          Auto Fill
        </button>
      </div>
      {conflict ? (
        <div className="cal-modal-body cal-conflict" role="group" aria-labelledby="cal-conflict-title">
          <h3 id="cal-conflict-title">Changed on the calendar too</h3>
          <p className="cal-conflict-intro">Since you opened these notes, the calendar changed the same fields. Choose what to keep.</p>
          {conflict.fields.map((k) => (
            <fieldset key={k}>
              <legend>{FIELD_LABELS[k]}</legend>
              <div className="cal-conflict-texts">
                <div>
                  <span className="cal-conflict-label">On the calendar:</span>
                  <p>{conflict.calendar[k]?.trim() || '(empty)'}</p>
                </div>
                <div>
                  <span className="cal-conflict-label">Yours:</span>
                  <p>{form[k]?.trim() || '(empty)'}</p>
                </div>
              </div>
              <div className="cal-conflict-choices">
                {(['calendar', 'mine', 'both'] as const)
                  .filter((c) => c !== 'both' || !ONE_VALUE.includes(k))
                  .map((c) => (
                    <label key={c}>
                      <input
                        type="radio"
                        name={`conflict-${k}`}
                        checked={conflict.choices[k] === c}
                        onChange={() => setConflict({ ...conflict, choices: { ...conflict.choices, [k]: c } })}
                      />
                      {c === 'calendar' ? "Keep the calendar's" : c === 'mine' ? 'Keep mine' : 'Keep both'}
                    </label>
                  ))}
              </div>
            </fieldset>
          ))}
        </div>
      ) : (
        <div className="cal-modal-body">
          {showDetails && (
            <fieldset disabled={locked}>
              <legend>Shoot Details</legend>
              {field('imagesShot', 'Images Shot:')}
              {field('amenities', 'Amenities:')}
              {field('aerialImages', 'Aerial Images:')}
              {field('videoClips', 'Video Clips:')}
              {field('totalRaw', 'Total Raw Files:')}
            </fieldset>
          )}
          {showReview && (
            <fieldset disabled={locked}>
              <legend>Review</legend>
              {form.reviewed !== null && (
                <label className="cal-field">
                  <span>Reviewed on site:</span>
                  <select value={form.reviewed} onChange={(e) => set('reviewed', e.target.value)}>
                    <option value="" disabled>
                      Select...
                    </option>
                    <option>Yes</option>
                    <option>No</option>
                    <option>No, refused</option>
                  </select>
                </label>
              )}
              {form.completionTime !== null && (
                <label className="cal-field">
                  <span>Completion Time:</span>
                  <TimeField value={form.completionTime} onChange={(v) => set('completionTime', v)} />
                </label>
              )}
              {fp && (
                <AnswerSelect label="Did you upload the Floor Plan?" value={upload.floorPlan} onChange={(v) => setUpload({ ...upload, floorPlan: v })} />
              )}
              {mp && (
                <AnswerSelect label="Did you upload the Matterport?" value={upload.matterport} onChange={(v) => setUpload({ ...upload, matterport: v })} />
              )}
              {counts && (
                <>
                  <AnswerSelect label="Did you upload the media?" value={shownMedia} onChange={(v) => setMedia(v)} />
                  <p className="cal-muted cal-media-line">{mediaLine}</p>
                </>
              )}
            </fieldset>
          )}
          {form.foNotes !== null && (
            <fieldset disabled={locked}>
              <legend>FO Notes</legend>
              <textarea value={form.foNotes} onChange={(e) => set('foNotes', e.target.value)} rows={3} aria-label="FO Notes" />
            </fieldset>
          )}
          {MEASUREMENT_KEYS.some((k) => form[k] !== null) && (
            <fieldset disabled={locked}>
              <legend>Home Measurement</legend>
              {MEASUREMENT_KEYS.map((k) => field(k, MEASUREMENT_LABELS[k]))}
            </fieldset>
          )}
          {form.processingInstructions !== null && (
            <fieldset disabled={locked}>
              <legend>Processing Instructions</legend>
              <textarea
                value={form.processingInstructions}
                onChange={(e) => set('processingInstructions', e.target.value)}
                rows={3}
                aria-label="Processing Instructions"
              />
            </fieldset>
          )}
        </div>
      )}
      <div className="cal-modal-foot">
        {conflict ? (
          <button className="cal-plain" disabled={saving} onClick={() => setConflict(null)}>
            Back
          </button>
        ) : (
          <button className="cal-plain" disabled={saving} onClick={cancel}>
            Cancel
          </button>
        )}
        {/* always there, so nothing moves when it empties */}
        <span className="cal-muted cal-editor-status" role="status">
          {reading ? LOADING_NOTES : ''}
        </span>
        <button className="cal-save" id="calendar-notes-save" disabled={busy} onClick={() => (conflict ? chooseAll() : void save())}>
          {saving ? 'Saving...' : 'Save'}
        </button>
      </div>
    </div>
  );
}

function AnswerSelect({ label, value, onChange }: { label: string; value: 'yes' | 'no' | null; onChange(v: 'yes' | 'no'): void }) {
  return (
    <label className="cal-field">
      <span>{label}</span>
      <select value={value ?? ''} onChange={(e) => onChange(e.target.value as 'yes' | 'no')}>
        <option value="" disabled>
          Select...
        </option>
        <option value="yes">Yes</option>
        <option value="no">No</option>
      </select>
    </label>
  );
}

export function EventWindow(p: Props) {
  const e = p.event;
  const parsed = parsedOf(e);
  const notes = useMemo(() => parseNotes(e.description), [e.description]);
  const state = useMemo(() => notesState(e.description, e.tags, p.answers), [e.description, e.tags, p.answers]);
  const [showFull, setShowFull] = useState(false);
  const [showQer, setShowQer] = useState(false);
  useEffect(() => {
    setShowFull(false);
    setShowQer(false);
  }, [e.id]);

  const overlayClick = (c: React.MouseEvent) => {
    if (c.target === c.currentTarget) (p.editing ? p.setEditing(false) : p.close());
  };
  const phone = p.isMobile ?? false;
  const modalState = p.modalState ?? 'open';
  const sheet = useSheetDrag((offset) => p.close(offset));
  const maps = useMapsPrompt();
  const sheetStyle = phone
    ? ({
        '--sheet-from': `${p.dragFrom ?? 0}px`,
        transform: sheet.offset > 0 ? `translateY(${sheet.offset}px)` : undefined,
        transition: sheet.dragging ? 'none' : undefined,
      } as CSSProperties)
    : undefined;

  const when = `${[e.date, e.time].filter(Boolean).join(' @ ')}${e.endTime ? ` - ${e.endTime}` : ''}`;

  return (
    <div
      className={`calendar-modal-overlay ${phone ? 'sheet' : ''} ${modalState}`}
      data-modal-state={modalState}
      onMouseDown={overlayClick}
      onAnimationEnd={p.onAnimationEnd}
    >
      {p.editing ? (
        <NotesEditor
          event={e}
          answers={p.answers}
          defaults={p.defaults}
          done={() => p.setEditing(false)}
          reopen={p.reopen}
          refreshed={p.refreshed}
          dialogRef={p.dialogRef}
        />
      ) : (
        <div className="cal-modal" role="dialog" aria-label={e.summary} ref={p.dialogRef} style={sheetStyle}>
          {phone && <div className="cal-sheet-handle" aria-hidden {...sheet.handlers} />}
          <div className="cal-modal-head" {...(phone ? sheet.handlers : {})}>
            <div>
              <h2>{e.summary}</h2>
              <div className="cal-muted">{when}</div>
            </div>
            <button className="cal-icon-btn" title="Close" onClick={() => p.close()}>
              <X size={18} />
            </button>
          </div>
          <div className="cal-modal-body">
            <div className="cal-row">
              <MapPin size={14} aria-hidden /> <span>{e.location || 'No location'}</span>
              {e.location && <CopyButton text={e.location} label="Copy Address" />}
            </div>
            {parsed.phone && (
              <div className="cal-row">
                <Phone size={14} aria-hidden />
                <a
                  href={telHref(parsed.phone)}
                  onClick={(c) => {
                    c.preventDefault();
                    void openOutside(telHref(parsed.phone!), 'Failed to open phone app:');
                  }}
                >
                  {parsed.phone}
                </a>
                <CopyButton text={parsed.phone} label="Copy Phone" />
              </div>
            )}
            {parsed.sqFt && <div className="cal-row">{parsed.sqFt} Sq Ft</div>}
            {parsed.instructions && (
              <Toggle title="Appointment Instructions" start={p.defaults.defaultShowInstructions}>
                <WithPhoneLinks text={parsed.instructions} />
              </Toggle>
            )}
            {parsed.clientSpecific && (
              <Toggle title="Client Specific Instructions" start={p.defaults.defaultShowClientSpecific}>
                <WithPhoneLinks text={parsed.clientSpecific} />
              </Toggle>
            )}
            {parsed.services && (
              <div className="cal-section">
                <h3>Services</h3>
                <div className="cal-section-body">{parsed.services}</div>
              </div>
            )}
            {(parsed.scheduler || parsed.qer || parsed.req || parsed.company || e.description) && (
              <div className="cal-section">
                <h3>Additional</h3>
                <div className="cal-section-body">
                  {parsed.scheduler && <div>Scheduler: {parsed.scheduler}</div>}
                  {parsed.qer && (
                    <div>
                      QER: {showQer ? parsed.qer : ''}{' '}
                      <button className="cal-link-btn" onClick={() => setShowQer(!showQer)}>
                        {showQer ? 'Hide' : 'Show'}
                      </button>
                    </div>
                  )}
                  {parsed.req && <div>REQ: {parsed.req}</div>}
                  {parsed.company && (
                    <div>
                      Company: <CompanyLink company={parsed.company} />
                    </div>
                  )}
                  {e.description && (
                    <>
                      <button className="cal-link-btn" onClick={() => setShowFull(!showFull)}>
                        {showFull ? '▼ Hide Full Google Event' : '▶ Show Full Google Event'}
                      </button>
                      {showFull && <FullDescription html={e.description} />}
                    </>
                  )}
                </div>
              </div>
            )}
          </div>
          <div className="cal-modal-foot">
            {notes.hasPhotogSection && !p.offline && (
              <button
                className={`cal-notes-btn ${state}`}
                id="calendar-edit-notes"
                onClick={() => {
                  beginNotesEdit(e.id);
                  p.setEditing(true);
                }}
              >
                {state === 'missing' ? 'Do Notes' : state === 'partial' ? 'Missing Notes' : 'Edit Notes'}
              </button>
            )}
            <span className="spacer" />
            {e.location && (
              <button
                className="cal-plain"
                onClick={() => (phone ? maps.show(e.location) : void openMaps(googleMapsUrl(e.location)))}
              >
                Maps
              </button>
            )}
            {e.location && <GalleryButton lookup={p.gallery} location={e.location} />}
            {!phone && (
              <button className="cal-plain" onClick={() => p.close()}>
                Close
              </button>
            )}
          </div>
        </div>
      )}
      {maps.address !== null && <MapsChooser address={maps.address} done={maps.hide} />}
    </div>
  );
}
