// "Import Media": drives, the card's folders, the copy and its progress, eject,
// and basic mode's shoot and media-type pickers or advanced mode's calendar.
import { useEffect, useState } from 'react';
import { CalendarDays, Check, ChevronLeft, ChevronRight, Copy, File, Folder, HardDriveDownload, RefreshCw } from 'lucide-react';
import { importer, useImporter } from '../../services/importer/importer';
import { atRoot, driveOf, etaText, mediaChoices, progressShare, sizeText } from '../../services/importer/rules';
import { dateFolderName } from '../../services/folders/naming';
import { dateKey, parseDateKey } from '../../services/calendar/dates';
import type { CalendarEvent } from '../../services/native';
import { Backdrop } from '../../shared/Backdrop';

const when = (s: number | null) =>
  s === null ? '' : `${new Date(s * 1000).toLocaleDateString()} ${new Date(s * 1000).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })}`;

function CopyButton({ text, label }: { text: string; label: string }) {
  const [done, setDone] = useState(false);
  useEffect(() => {
    if (!done) return;
    const t = setTimeout(() => setDone(false), 1500);
    return () => clearTimeout(t);
  }, [done]);
  return (
    <button
      type="button"
      className="icon-button"
      title={label}
      aria-label={label}
      onClick={() => void navigator.clipboard?.writeText(text).then(() => setDone(true), () => {})}
    >
      {done ? <Check size={13} aria-hidden /> : <Copy size={13} aria-hidden />}
    </button>
  );
}

function CalendarPanel() {
  const s = useImporter();
  const c = s.calendar;
  const list = s.calAsc ? c.events : [...c.events].reverse();
  return (
    <aside className="calendar-panel" aria-label="Today's shoots">
      <div className="calendar-panel-head">
        <strong>Today</strong>
        <span className="spacer" />
        <button type="button" className="icon-button" aria-label="Refresh Calendar" title="Refresh Calendar" disabled={c.loading} onClick={() => void importer.refreshCalendar()}>
          <RefreshCw size={14} aria-hidden />
        </button>
        <button
          type="button"
          className="icon-button"
          onClick={() => importer.toggleCalendarOrder()}
          title={s.calAsc ? 'Sorted: Earliest first — click for latest first' : 'Sorted: Latest first — click for earliest first'}
          aria-label={s.calAsc ? 'Sorted: Earliest first — click for latest first' : 'Sorted: Latest first — click for earliest first'}
        >
          {s.calAsc ? '↑' : '↓'}
        </button>
      </div>
      {c.loading ? (
        <p className="muted">Loading events...</p>
      ) : c.error ? (
        <div>
          <strong>Could not load calendar</strong>
          <p className="muted">{/auth|Session/.test(c.error) ? 'Sign in to Google Calendar in the Calendar tab.' : c.error}</p>
        </div>
      ) : list.length === 0 ? (
        <p className="muted">No shoots scheduled for today.</p>
      ) : (
        list.map((e) => <EventCard key={e.id} event={e} />)
      )}
    </aside>
  );
}

function EventCard({ event }: { event: CalendarEvent }) {
  const d = parseDateKey(event.date) ?? new Date();
  return (
    <div className="event-card">
      <div className="muted">
        {d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric' })} · {event.time}
        {event.endTime ? ` – ${event.endTime}` : ''}
      </div>
      <div className="event-line">
        <strong>{event.summary}</strong> <CopyButton text={event.summary} label="Copy title" />
      </div>
      {event.location && (
        <div className="event-line">
          {event.location} <CopyButton text={event.location} label="Copy address" />
        </div>
      )}
      {event.tags?.length > 0 && <div className="tags">{event.tags.map((t) => <span key={t} className="tag">{t}</span>)}</div>}
    </div>
  );
}

function ShootPicker() {
  const s = useImporter();
  const p = s.picker!;
  const today = dateKey(new Date());
  const d = parseDateKey(p.date) ?? new Date();
  return (
    <Backdrop className="modal-overlay" stop onOutside={() => importer.closePickers()}>
      <div className="card modal picker" role="dialog" aria-label="This media is for which shoot?" onClick={(e) => e.stopPropagation()}>
        <h3>This media is for which shoot?</h3>
        <p className="muted">
          {s.selection.length}
          {s.selection.length === 1 ? ' item' : ' items'} → Media Source / {dateFolderName(p.date)}
        </p>
        <div className="picker-day">
          <button type="button" className="icon-button" aria-label="Previous day" title="Previous day" onClick={() => importer.stepPickerDate(-1)}>
            <ChevronLeft size={16} aria-hidden />
          </button>
          <div className="day-card-mini">
            <span className="day-number">{d.getDate()}</span>
            <span>
              {d.toLocaleDateString(undefined, { weekday: 'long' })}
              <br />
              <span className="muted">{d.toLocaleDateString(undefined, { month: 'long', day: 'numeric' })}</span>
            </span>
            {p.date === today && <span className="today-mark">TODAY</span>}
          </div>
          <button type="button" className="icon-button" aria-label="Next day" title="Next day" onClick={() => importer.stepPickerDate(1)}>
            <ChevronRight size={16} aria-hidden />
          </button>
          <button type="button" onClick={() => void importer.setPickerDate(today)}>
            Today
          </button>
          <input type="date" aria-label="Jump to date" value={p.date} onChange={(e) => e.target.value && void importer.setPickerDate(e.target.value)} />
        </div>
        <div className="picker-list">
          {p.loading ? (
            <p className="muted">Reading this day's shoot folders...</p>
          ) : p.error ? (
            <p className="error-text">{p.error}</p>
          ) : p.rows.length === 0 ? (
            <p className="muted">
              {p.date === today ? (
                <>
                  No shoot folders for today.
                  <br />
                  Use Create on the toolbar to build them from your calendar.
                </>
              ) : (
                'No shoot folders for this day.'
              )}
            </p>
          ) : (
            p.rows.map((r) => (
              <button key={r.name} type="button" className="picker-row" onClick={() => void importer.chooseShootFolder(r.name)}>
                <span className="picker-time">{r.event?.time ?? ''}</span>
                <span className="picker-name">
                  <strong>{r.name}</strong>
                  <span className="muted">{r.event?.summary ?? 'Not on this day\u2019s calendar'}</span>
                </span>
                {r.event?.tags?.length ? <span className="tags">{r.event.tags.map((t) => <span key={t} className="tag">{t}</span>)}</span> : null}
              </button>
            ))
          )}
        </div>
      </div>
    </Backdrop>
  );
}

function MediaTypePicker() {
  const s = useImporter();
  const m = s.mediaPicker!;
  return (
    // Held at a fixed height from the top and one line of subtitle, so a choice
    // is at the same place whichever choices a card offers.
    <Backdrop className="modal-overlay media-type-overlay" stop onOutside={() => importer.closePickers()}>
      <div className="card modal picker" role="dialog" aria-label="What type of media is this?" onClick={(e) => e.stopPropagation()}>
        <h3>What type of media is this?</h3>
        <p className="muted media-type-subtitle" title={m.folder.name}>
          {s.selection.length}
          {s.selection.length === 1 ? ' item' : ' items'} → {m.folder.name}
        </p>
        {m.kinds === null ? (
          <p className="muted">Checking what's on the card...</p>
        ) : (
          <div className="media-types">
            {mediaChoices(m.kinds).map((t) => (
              <button key={t.label} type="button" className="primary" onClick={() => void importer.chooseMediaType(t.label)}>
                {t.label}
              </button>
            ))}
          </div>
        )}
        <button type="button" onClick={() => importer.backToShootPicker()}>
          Pick a different shoot
        </button>
      </div>
    </Backdrop>
  );
}

export function ImportPanel() {
  const s = useImporter();
  useEffect(() => () => importer.closePanel(), []);
  if (!s.open) return null;
  const drive = driveOf(s.importPath, s.drives);
  const allSelected = s.entries.length > 0 && s.entries.every((e) => s.selection.includes(e.path));
  const rootHere = !s.importPath || atRoot(s.importPath, s.drives);
  let body: JSX.Element;
  if (s.done)
    body = (
      <div className="import-done">
        <Check size={36} aria-hidden />
        <h3>Transfer Complete!</h3>
        <p className="muted">Your media has been successfully copied and loaded into the workspace.</p>
      </div>
    );
  else if (s.copying && s.progress)
    body = (
      <div className="import-progress">
        <h3>Copying Media...</h3>
        <p className="muted">{s.progress.current_file}</p>
        <div className="progress-bar" role="progressbar" aria-label="Copy progress" aria-valuenow={Math.round(progressShare(s.progress))}>
          <span style={{ width: `${progressShare(s.progress)}%` }} />
        </div>
        <p>
          {sizeText(s.progress.bytes_copied)} / {sizeText(s.progress.total_bytes)}
        </p>
        <p className="muted">ETA: {etaText(s.progress)}</p>
      </div>
    );
  else if (!s.importPath) body = <p className="muted import-hint">Please select a drive to view files.</p>;
  else if (s.entries.length === 0) body = <p className="muted import-hint">Folder is empty</p>;
  else
    body = (
      <div className="import-list">
        <label className="import-row select-all">
          <input type="checkbox" checked={allSelected} disabled={s.copying} onChange={() => importer.toggleAll()} />
          Select All
        </label>
        {s.entries.map((e, i) => (
          <div key={e.path} className="import-row">
            <input
              type="checkbox"
              checked={s.selection.includes(e.path)}
              disabled={s.copying}
              aria-label={`Select ${e.name}`}
              onClick={(ev) => {
                ev.preventDefault();
                importer.toggleEntry(i, ev.shiftKey);
              }}
              onChange={() => {}}
            />
            {e.is_dir ? <Folder size={16} aria-hidden /> : <File size={16} aria-hidden />}
            {e.is_dir ? (
              <button type="button" className="link-button" disabled={s.copying} onClick={() => void importer.openImportFolder(e.path)}>
                {e.name}
              </button>
            ) : (
              <span>{e.name}</span>
            )}
            <span className="spacer" />
            <span className="muted">{when(e.modified_at)}</span>
          </div>
        ))}
      </div>
    );

  return (
    <Backdrop className="modal-overlay" onOutside={() => !s.copying && importer.closePanel()}>
      <div className="card modal import-panel" role="dialog" aria-label="Import Media" onClick={(e) => e.stopPropagation()}>
        <header className="import-head">
          <h3>Import Media</h3>
          <span className="spacer" />
          <span className="view-switch" role="group" aria-label="Import mode">
            <button
              type="button"
              className={s.mode === 'basic' ? 'active' : ''}
              disabled={s.copying}
              title="Basic — Copy Selected To asks which shoot the media is for"
              onClick={() => importer.setMode('basic')}
            >
              basic
            </button>
            <button
              type="button"
              className={s.mode === 'advanced' ? 'active' : ''}
              disabled={s.copying}
              title="Advanced — Copy Selected To lets you pick any folder, plus a calendar panel"
              onClick={() => importer.setMode('advanced')}
            >
              advanced
            </button>
          </span>
          {s.mode === 'advanced' && (
            <button type="button" className="icon-button" aria-label="Toggle Calendar Panel" title="Toggle Calendar Panel" onClick={() => importer.toggleCalendar()}>
              <CalendarDays size={16} aria-hidden />
            </button>
          )}
        </header>
        <div className="import-tools">
          <button type="button" className="icon-button" aria-label="Back" title="Back" disabled={s.copying || (!s.done && rootHere)} onClick={() => importer.importFolderUp()}>
            <ChevronLeft size={16} aria-hidden />
          </button>
          <select aria-label="Select Drive..." value={drive ?? ''} disabled={s.copying || s.ejecting} onChange={(e) => e.target.value && void importer.openImportFolder(e.target.value)}>
            <option value="">Select Drive...</option>
            {s.drives.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
          <button type="button" aria-label="Refresh Drives" title="Refresh Drives" disabled={s.refreshing || s.copying} onClick={() => void importer.refreshDrives(false)}>
            <RefreshCw size={15} className={s.refreshing ? 'spin' : ''} aria-hidden />
          </button>
          <span className="import-path" title={s.importPath}>
            {s.importPath}
          </span>
          <span className="spacer" />
          {drive && (
            <button type="button" disabled={s.copying || s.refreshing || s.ejecting} onClick={() => void importer.ejectCurrentDrive()}>
              <HardDriveDownload size={15} aria-hidden /> Eject Drive
            </button>
          )}
        </div>
        <div className="import-body">
          <div className="import-main">{body}</div>
          {s.mode === 'advanced' && s.calendar.open && <CalendarPanel />}
        </div>
        <footer className="import-foot">
          {!s.done && !s.copying && <span className="muted">{s.selection.length} items selected</span>}
          <span className="spacer" />
          {s.done ? (
            <button type="button" className="primary" onClick={() => importer.closePanel()}>
              Close
            </button>
          ) : s.copying ? (
            <button type="button" onClick={() => importer.stopTransfer()}>
              Stop Transfer
            </button>
          ) : (
            <>
              <button type="button" onClick={() => importer.closePanel()}>
                Cancel
              </button>
              <button
                type="button"
                className="primary"
                disabled={s.selection.length === 0 || s.choosing}
                aria-busy={s.choosing}
                onClick={() => void importer.startImport()}
              >
                Copy Selected To...
              </button>
            </>
          )}
        </footer>
      </div>
      {s.picker && <ShootPicker />}
      {s.mediaPicker && <MediaTypePicker />}
    </Backdrop>
  );
}
