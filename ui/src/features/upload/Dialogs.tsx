// The Upload tab's dialogs: delete, rename or new folder.
import { CalendarDays } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { deleteTitle, todayFolderName } from '../../services/upload/rules';

// Keeps the server session awake while a dialog waits for the user.
function useKeepAlive(keepAlive: () => void) {
  const latest = useRef(keepAlive);
  latest.current = keepAlive;
  useEffect(() => {
    latest.current();
    const t = setInterval(() => latest.current(), KEEP_ALIVE_MS);
    return () => clearInterval(t);
  }, []);
}

export const KEEP_ALIVE_MS = 5000;

export function DeleteDialog(p: { count: number; remote: boolean; keepAlive(): void; cancel(): void; confirm(): void }) {
  useKeepAlive(p.keepAlive);
  return (
    <div className="upload-overlay" onClick={p.cancel}>
      <div className="upload-dialog" role="dialog" aria-modal="true" aria-labelledby="delete-title" onClick={(e) => e.stopPropagation()}>
        <h2 id="delete-title">{deleteTitle(p.count)}</h2>
        <p>Permanently delete from {p.remote ? 'Remote Server' : 'Local Storage'}? This cannot be undone.</p>
        <div className="upload-dialog-buttons">
          <button onClick={p.cancel}>Cancel</button>
          <button className="danger" onClick={p.confirm}>
            Delete
          </button>
        </div>
      </div>
    </div>
  );
}

export function NameDialog(p: {
  mode: 'rename' | 'newfolder';
  initial: string;
  keepAlive(): void;
  cancel(): void;
  confirm(name: string, close: boolean): void;
}) {
  useKeepAlive(p.keepAlive);
  const [name, setName] = useState(p.initial);
  const rename = p.mode === 'rename';
  return (
    <div className="upload-overlay" onClick={p.cancel}>
      <div className="upload-dialog" role="dialog" aria-modal="true" aria-labelledby="name-title" onClick={(e) => e.stopPropagation()}>
        <h2 id="name-title">{rename ? 'Rename Item' : 'New Folder'}</h2>
        <div className="upload-name-row">
          <input
            autoFocus
            aria-label={rename ? 'New name' : 'Folder name'}
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') p.confirm(name.trim(), false);
              if (e.key === 'Escape') p.cancel();
            }}
          />
          {!rename && (
            <button
              className="icon"
              title="Create folder with today's date"
              aria-label="Create folder with today's date"
              onClick={() => p.confirm(todayFolderName(new Date()), true)}
            >
              <CalendarDays size={16} />
            </button>
          )}
        </div>
        <div className="upload-dialog-buttons">
          <button onClick={p.cancel}>Cancel</button>
          <button className="primary" onClick={() => p.confirm(name.trim(), true)}>
            {rename ? 'Rename' : 'Create'}
          </button>
        </div>
      </div>
    </div>
  );
}
