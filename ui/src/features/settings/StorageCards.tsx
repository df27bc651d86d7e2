// Settings > Files: the Output Destination, Media Source and Trash cards with
// their sizes, folder choice, empty action and cleanup age.
import { useEffect, useState } from 'react';
import { dialog, opener } from '../../services/native';
import { folderPaths, provisionDefaultFolders, resolveDefaultFolders, useFolders, type Folders } from '../../services/folders/paths';
import { storageCards, useStorageCards } from '../../services/storage';
import {
  CLEANUP_AGES,
  LABELS,
  cleanupHint,
  driveWarning,
  emptyWhat,
  hasContent,
  normaliseAge,
  shortLabel,
  statsLine,
  sweepRefusal,
  type FolderKind,
} from '../../services/storage/rules';
import type { SettingKey, Settings } from '../../services/settings/keys';
import './storage.css';
import { Backdrop } from '../../shared/Backdrop';

const DESCRIPTIONS: Record<FolderKind, string> = {
  output: 'Where dated shoot folders are created and sorted media is saved.',
  media: 'Where the Sorter looks for unsorted media, and where card imports land.',
  trash: 'Where the two folders above put what they clear out. The only place anything is actually deleted.',
};
const AGE_KEYS = { output: 'outputCleanupAge', media: 'mediaCleanupAge', trash: 'trashCleanupAge' } as const;
const KINDS: FolderKind[] = ['output', 'media', 'trash'];

function PathText({ path }: { path: string }) {
  if (!path) return <span className="storage-path-text">Not set</span>;
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return (
    <span className="storage-path-text">
      <span className="storage-path-parent">{path.slice(0, cut + 1)}</span>
      <strong>{path.slice(cut + 1)}</strong>
    </span>
  );
}

function StatsView({ kind }: { kind: FolderKind }) {
  const s = useStorageCards();
  const line = statsLine(s.stats[kind], s.measuring[kind]);
  if (line.kind === 'text') return <p className={`storage-stats ${line.warn ? 'warn' : ''}`}>{line.text}</p>;
  return (
    <div className="storage-stats">
      {line.rest !== null && (
        <div className="storage-bar" aria-hidden="true">
          <div className="storage-bar-this" style={{ width: `${line.share}%` }} />
          <div className="storage-bar-rest" style={{ width: `${line.rest}%` }} />
        </div>
      )}
      <p>
        <strong>{line.size}</strong> {line.files}
        {line.free && ` ${line.free}`}
        {line.refreshing && ' · refreshing…'}
      </p>
    </div>
  );
}

function EmptyDialog() {
  const s = useStorageCards();
  const p = s.pending;
  if (!p) return null;
  const trash = p.mode === 'permanent';
  const what = emptyWhat(p.stats);
  return (
    <Backdrop className="storage-overlay" onOutside={() => storageCards.cancelEmpty()}>
      <div className="storage-dialog" role="dialog" aria-modal="true" aria-labelledby="empty-title" onClick={(e) => e.stopPropagation()}>
        <h2 id="empty-title">{trash ? 'Empty the Trash?' : `Empty ${p.label}?`}</h2>
        <p>
          {trash
            ? `This permanently deletes ${what} and every folder inside, including anything the automatic cleanup was still holding on to. The Trash folder itself stays where it is.`
            : `This moves ${what} and every folder inside to the Trash. Nothing is deleted yet — you can drag it back out until the Trash's own timer removes it. The ${p.label.toLowerCase()} folder itself stays where it is.`}
        </p>
        <code className="storage-dialog-path">{p.path}</code>
        <p className="muted">
          {trash ? 'This cannot be undone — these files do not go to the system Trash.' : 'You can still recover these from the Trash folder afterwards.'}
        </p>
        {s.error && <pre className="storage-error">{s.error}</pre>}
        <div className="storage-dialog-buttons">
          <button disabled={s.busy} onClick={() => storageCards.cancelEmpty()}>
            Cancel
          </button>
          <button className="danger" disabled={s.busy} onClick={() => void storageCards.confirmEmpty()}>
            {trash ? (s.busy ? 'Deleting…' : 'Delete Everything') : s.busy ? 'Moving…' : 'Move to Trash'}
          </button>
        </div>
      </div>
    </Backdrop>
  );
}

export function StorageCards({ settings, setSetting }: { settings: Settings; setSetting<K extends SettingKey>(key: K, value: Settings[K]): void }) {
  const folders = useFolders();
  const s = useStorageCards();
  const [defaults, setDefaults] = useState<Folders | null>(null);

  useEffect(() => storageCards.show(folders), [folders]);
  useEffect(() => {
    let alive = true;
    resolveDefaultFolders()
      .then((d) => alive && setDefaults(d))
      .catch((error) => console.error('Failed to resolve default folder paths:', error));
    return () => {
      alive = false;
    };
  }, []);

  const change = async (kind: FolderKind) => {
    const chosen = await dialog.open({ directory: true, multiple: false, title: `Choose the ${LABELS[kind]}` }).catch(() => null);
    const picked = Array.isArray(chosen) ? chosen[0] : chosen;
    if (picked) folderPaths.set(kind, picked);
  };
  const reset = async (kind: FolderKind) => {
    const d = await provisionDefaultFolders().catch(() => null);
    if (d) folderPaths.set(kind, d[kind]);
  };
  const reveal = (path: string) => void opener.openPath(path).catch((e) => console.error('Failed to reveal folder:', e));
  const warning = driveWarning(s.stats);

  return (
    <>
      {KINDS.map((kind) => {
        const path = folders[kind];
        const age = normaliseAge(settings[AGE_KEYS[kind]]);
        const stats = s.stats[kind];
        const refusal = kind === 'trash' || !path ? null : sweepRefusal(kind, folders);
        const emptyTitle = !hasContent(stats)
          ? 'This folder is already empty'
          : kind === 'trash'
            ? `Permanently delete everything in ${path}`
            : `Move everything in ${path} to the Trash`;
        return (
          <div key={kind} className="storage-card" data-card={kind}>
            <strong>{LABELS[kind]}</strong>
            <p className="storage-description muted">{DESCRIPTIONS[kind]}</p>
            <button className="storage-path" title={path ? `${path}\n(Click to open)` : undefined} disabled={!path} onClick={() => reveal(path)}>
              <PathText path={path} />
            </button>
            <div className="storage-buttons">
              <button onClick={() => void change(kind)}>Change…</button>
              {defaults && path !== defaults[kind] && (
                <button title={defaults[kind] || 'Restore the folder created on install'} onClick={() => void reset(kind)}>
                  Reset
                </button>
              )}
              <button
                className="danger-outline"
                title={emptyTitle}
                disabled={!path || !hasContent(stats)}
                onClick={() => storageCards.requestEmpty(kind)}
              >
                {kind === 'trash' ? 'Empty Trash' : 'Empty'}
              </button>
            </div>
            <label className="storage-age">
              <span>{kind === 'trash' ? 'Automatically delete items untouched after' : 'Automatically move untouched items to trash after'}</span>
              <select value={age} onChange={(e) => setSetting(AGE_KEYS[kind], e.target.value)}>
                {CLEANUP_AGES.map((a) => (
                  <option key={a.value} value={a.value}>
                    {a.value === 'never' ? 'Never — keep everything' : shortLabel(a.value)}
                  </option>
                ))}
              </select>
            </label>
            <p className="storage-hint muted">{cleanupHint(kind, age)}</p>
            {refusal && <p className="storage-stats warn">{refusal}</p>}
            <StatsView kind={kind} />
          </div>
        );
      })}
      {warning && <p className="storage-warning">{warning}</p>}
      {s.error && !s.pending && <p className="storage-error">{s.error}</p>}
      <EmptyDialog />
    </>
  );
}
