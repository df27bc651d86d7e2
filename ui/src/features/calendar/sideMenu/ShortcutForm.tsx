// Adding or editing one of the photographer's own shortcuts.
import { useState } from 'react';
import { Trash2 } from 'lucide-react';
import { canSave, type CustomShortcut } from './shortcuts';
import { Backdrop } from '../../../shared/Backdrop';

export function ShortcutForm(p: {
  editing: CustomShortcut | null;
  onSave(name: string, link: string): void;
  onDelete(): void;
  onClose(): void;
}) {
  const [name, setName] = useState(p.editing?.name ?? '');
  const [link, setLink] = useState(p.editing?.url ?? '');
  const title = p.editing ? 'Edit Shortcut' : 'Add Shortcut';
  return (
    <Backdrop className="calendar-modal-overlay sm-form-overlay" press="mousedown" self onOutside={p.onClose}>
      <form
        className="sm-window sm-form"
        role="dialog"
        aria-label={title}
        onSubmit={(e) => {
          e.preventDefault();
          if (canSave(name, link)) p.onSave(name, link);
        }}
      >
        <div className="sm-window-head">
          <h2>{title}</h2>
          {p.editing && (
            <button type="button" className="sm-icon-danger" title="Delete shortcut" aria-label="Delete shortcut" onClick={p.onDelete}>
              <Trash2 size={16} />
            </button>
          )}
        </div>
        <div className="sm-window-body">
          <label className="sm-field">
            <span>Name</span>
            <input id="shortcut-name" autoFocus placeholder="e.g. Showing Time" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="sm-field">
            <span>Link</span>
            <input id="shortcut-link" placeholder="https://www.example.com" value={link} onChange={(e) => setLink(e.target.value)} />
          </label>
        </div>
        <div className="sm-form-foot">
          <button type="button" className="cal-plain" onClick={p.onClose}>
            Cancel
          </button>
          <button type="submit" className="cal-primary" disabled={!canSave(name, link)}>
            Save
          </button>
        </div>
      </form>
    </Backdrop>
  );
}
