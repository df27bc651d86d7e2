// "Processing Notes" of the target shoot: the Sorted pane's panel and the
// viewer's use the same one.
import { Check, Copy, X } from 'lucide-react';
import { target, useTarget } from '../../../services/workspace/target';

export function NotesPanel({ onClose, className = '' }: { onClose(): void; className?: string }) {
  const t = useTarget();
  const conflict = t.notesConflict;
  return (
    <section className={`card notes-panel ${className}`} aria-label="Processing Notes">
      <header className="notes-head">
        {/* the tag's room is kept under the title, so nothing beside it moves when it shows */}
        <div className="notes-title">
          <h3>Processing Notes</h3>
          <span className={`draft-mark ${t.draft ? '' : 'unset'}`}>Unsaved Draft</span>
        </div>
        <span className="spacer" />
        <button type="button" onClick={() => void target.copyNotes()} title="Copy Notes" aria-label="Copy Notes">
          {t.copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />} Copy Notes
        </button>
        {t.targetShoot && (
          <button
            type="button"
            className="primary notes-save"
            disabled={t.notesSaving || t.notesLoading || !!conflict}
            onClick={() => void target.saveNotesToCalendar()}
          >
            {t.notesSaving ? 'Saving...' : t.saved ? 'Saved!' : 'Save'}
          </button>
        )}
        <button type="button" className="icon-button" onClick={onClose} aria-label="Close notes" title="Close">
          <X size={15} aria-hidden />
        </button>
      </header>
      {conflict ? (
        <div className="notes-conflict" role="group" aria-labelledby="notes-conflict-title">
          <h4 id="notes-conflict-title">Changed on the calendar too</h4>
          <p>Since you opened these notes, the calendar changed them. Choose what to keep.</p>
          <div className="notes-conflict-texts">
            <div>
              <span>On the calendar:</span>
              <p>{conflict.calendar || '(empty)'}</p>
            </div>
            <div>
              <span>Yours:</span>
              <p>{conflict.yours.trim() || '(empty)'}</p>
            </div>
          </div>
          <div className="notes-conflict-choices">
            <button type="button" disabled={t.notesSaving} onClick={() => void target.resolveNotesConflict('calendar')}>
              Keep the calendar's
            </button>
            <button type="button" disabled={t.notesSaving} onClick={() => void target.resolveNotesConflict('mine')}>
              Keep mine
            </button>
            <button type="button" disabled={t.notesSaving} onClick={() => void target.resolveNotesConflict('both')}>
              Keep both
            </button>
            <button type="button" disabled={t.notesSaving} onClick={() => void target.resolveNotesConflict('back')}>
              Back
            </button>
          </div>
        </div>
      ) : (
        <textarea
          aria-label="Processing notes"
          value={t.notes}
          disabled={t.notesLoading}
          placeholder={t.notesLoading ? 'Checking calendar for existing notes...' : 'Type your processing request here...'}
          onChange={(e) => target.editNotes(e.target.value)}
        />
      )}
    </section>
  );
}
