// The Upload tab: connection panel, the local and remote panes, and the
// footer with the tracker, the running transfer and the upload log.
import { ChevronDown, ChevronRight, ChevronUp, Download, FolderPlus, Plug, Scissors, Trash2, Upload as UploadIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { transferManager, transferSource, transferVisible, useTransferValue } from '../../services/transfers';
import { uploadSession, useUploadSession, type Side } from '../../services/upload';
import { isDriveEntry, isMediaName, localJoin, quickAccessWidth } from '../../services/upload/rules';
import { TransferProgress } from '../../shared/TransferProgress';
import { DeleteDialog, NameDialog } from './Dialogs';
import { Pane, PasteButton } from './Pane';
import { Previewer, type PreviewItem } from './Previewer';
import { TrackerFooter } from './TrackerFooter';
import './upload.css';

const PROTOCOLS = [
  ['sftp', 'SFTP (SSH)'],
  ['explicit', 'FTP with Explicit TLS (FTPS)'],
  ['implicit', 'FTP with Implicit TLS (FTPS)'],
  ['plain', 'Standard FTP (Insecure)'],
] as const;

export type UploadTabProps = {
  isMobile: boolean;
  conflictAction: string;
  uploadSpeedLimit: number;
  downloadSpeedLimit: number;
  managedFolders: string[];
};

function ConnectionPanel() {
  const s = useUploadSession();
  const [advanced, setAdvanced] = useState(false);
  const f = s.form;
  const label = s.busy ? 'Working...' : s.connected ? 'Disconnect' : 'Connect & Save';
  return (
    <form
      className="connection-panel"
      onSubmit={(e) => {
        e.preventDefault();
        void uploadSession.connectAndSave();
      }}
    >
      <div className="connection-fields">
        <label>
          USERNAME
          <input value={f.username} autoComplete="username" onChange={(e) => uploadSession.setForm({ username: e.target.value })} />
        </label>
        <label>
          PASSWORD
          <input
            type="password"
            value={f.password}
            autoComplete="current-password"
            onChange={(e) => uploadSession.setForm({ password: e.target.value })}
          />
        </label>
        <button type="submit" className={s.connected ? '' : 'primary'} disabled={s.busy}>
          {label}
        </button>
      </div>
      {s.keyringNotice && (
        <p className="connection-notice" role="status">
          {s.keyringNotice}
        </p>
      )}
      <button type="button" className="link-button" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
        {advanced ? <ChevronDown size={14} /> : <ChevronRight size={14} />} Advanced Settings
      </button>
      {advanced && (
        <div className="connection-fields">
          <label>
            Protocol
            <select value={f.tlsMode} onChange={(e) => uploadSession.setForm({ tlsMode: e.target.value })}>
              {PROTOCOLS.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </select>
          </label>
          <label>
            HOST
            <input value={f.host} onChange={(e) => uploadSession.setForm({ host: e.target.value })} />
          </label>
          <label>
            PORT
            <input type="number" value={f.port} onChange={(e) => uploadSession.setForm({ port: Number(e.target.value) })} />
          </label>
        </div>
      )}
    </form>
  );
}

// Entries keep their row while older ones drop off the top of the list.
const entryKeys = new WeakMap<object, number>();
let nextEntryKey = 0;
const keyOf = (e: object) => {
  let k = entryKeys.get(e);
  if (k === undefined) entryKeys.set(e, (k = nextEntryKey++));
  return k;
};

// The log's lines, shown above its head: they open upwards.
function LogLines() {
  const s = useUploadSession();
  const logs = useTransferValue((t) => t.logs);
  const list = useRef<HTMLOListElement>(null);
  useEffect(() => {
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [logs, s.logsOpen]);
  if (!s.logsOpen || logs.length === 0) return null;
  return (
    <div className="upload-logs">
      <ol className="logs-list" ref={list}>
        {logs.map((e) => (
          <li key={keyOf(e)} className={`log-${e.type}`}>
            [{e.timestamp}] {e.message}
          </li>
        ))}
      </ol>
    </div>
  );
}

function LogsHead() {
  const s = useUploadSession();
  const count = useTransferValue((t) => t.logs.length);
  return (
    <div className="upload-logs">
      <div className="logs-head">
        <button className="link-button" aria-expanded={s.logsOpen} onClick={() => uploadSession.toggleLogs()}>
          {s.logsOpen ? <ChevronDown size={14} /> : <ChevronUp size={14} />} Logs{count > 0 ? ` (${count})` : ''}
        </button>
        {count > 0 && (
          <button className="link-button" onClick={() => uploadSession.clearLogs()}>
            Clear Logs
          </button>
        )}
      </div>
    </div>
  );
}

function QuickAccessChoice({ go }: { go(path: string): void }) {
  const s = useUploadSession();
  const [width, setWidth] = useState(() => quickAccessWidth(window.innerWidth));
  useEffect(() => {
    const onResize = () => setWidth(quickAccessWidth(window.innerWidth));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const folders = s.quickAccess.filter((q) => !isDriveEntry(q.path));
  const drives = s.quickAccess.filter((q) => isDriveEntry(q.path));
  return (
    <select
      className="quick-access"
      title="Quick Access"
      aria-label="Quick Access"
      style={{ width: width.width }}
      value=""
      onChange={(e) => e.target.value && go(e.target.value)}
    >
      <option value="">{width.narrow ? 'Quick…' : 'Quick Access...'}</option>
      <optgroup label="Quick Folders">
        {folders.map((q) => (
          <option key={q.path} value={q.path}>
            {q.name}
          </option>
        ))}
      </optgroup>
      <optgroup label="Drives & Volumes">
        {drives.map((q) => (
          <option key={q.path} value={q.path}>
            {q.name}
          </option>
        ))}
      </optgroup>
    </select>
  );
}

// The parts that follow every progress event, so that an event redraws them
// and not the panes' rows.
function HostTitle() {
  const s = useUploadSession();
  const reconnecting = useTransferValue((t) => t.reconnecting);
  // The open connection's server: the form stays editable and may name another.
  // The login changes only with the connection, which redraws this.
  const host = s.connected ? (transferManager.liveLogin()?.host ?? '') : null;
  return <strong className="upload-host">{host ?? (reconnecting ? 'Reconnecting...' : 'Not Connected')}</strong>;
}

const stop = () => void uploadSession.stop();

function Footer({ localFolder }: { localFolder: string }) {
  const active = useTransferValue((t) => t.isActive || t.batchStatus.active);
  const visible = useTransferValue(transferVisible);
  return (
    // The log's head and, right above it, the running transfer come last, at
    // the foot of a tab that fills the screen: what opens, closes, comes or
    // goes above them (the log's lines, the tracker, the transfer itself)
    // takes its room from the panes, so the head and Stop stay where the
    // user aims.
    <footer className="upload-footer">
      <TrackerFooter transferActive={active} localFolder={localFolder} />
      <LogLines />
      {visible && <TransferProgress source={transferSource} stopTitle="Stop" onStop={stop} />}
      <LogsHead />
    </footer>
  );
}

type NameDialogState = { mode: 'rename' | 'newfolder'; side: Side; file: string } | null;

export function UploadTab(p: UploadTabProps) {
  const s = useUploadSession();
  const [naming, setNaming] = useState<NameDialogState>(null);
  const [deleting, setDeleting] = useState<Side | null>(null);
  const [preview, setPreview] = useState<{ items: PreviewItem[]; start: number } | null>(null);
  const [shown, setShown] = useState<Side>('local');
  const [uploadMenu, setUploadMenu] = useState(false);

  useEffect(() => uploadSession.open(), []);
  useEffect(() => {
    uploadSession.configure({ conflictAction: p.conflictAction, uploadSpeedLimit: p.uploadSpeedLimit, downloadSpeedLimit: p.downloadSpeedLimit });
  }, [p.conflictAction, p.uploadSpeedLimit, p.downloadSpeedLimit]);

  const keepAlive = () => uploadSession.keepAlive();
  const clip = s.clipboard;
  const paste = (side: Side) =>
    clip && clip.type === side && (side === 'local' || s.connected) ? (
      <PasteButton count={clip.files.length} disabled={s.busy} onClick={() => void uploadSession.paste(side)} />
    ) : null;
  const multiCut = (side: Side) =>
    s[side].selected.size > 1 ? (
      <button title="Cut (Move)" aria-label="Cut selected items" disabled={s.busy} onClick={() => uploadSession.cut(side)}>
        <Scissors size={14} />
      </button>
    ) : null;
  const del = (side: Side) => (
    <button
      title="Delete"
      aria-label="Delete"
      className="danger-outline"
      disabled={s[side].selected.size === 0 || s.busy}
      onClick={() => setDeleting(side)}
    >
      <Trash2 size={14} />
    </button>
  );

  const localActions = (
    <>
      {!p.isMobile && <QuickAccessChoice go={(path) => void uploadSession.listLocal(path)} />}
      {paste('local')}
      {s.local.selected.size > 0 && s.connected ? (
        <button className="primary" disabled={s.busy} onClick={() => void uploadSession.uploadSelection()}>
          <UploadIcon size={14} /> Upload ({s.local.selected.size})
        </button>
      ) : (
        !p.isMobile && (
          <div className="upload-picker">
            <button disabled={!s.connected || s.busy} aria-expanded={uploadMenu} onClick={() => setUploadMenu(!uploadMenu)}>
              <UploadIcon size={14} /> Upload...
            </button>
            {uploadMenu && (
              <div className="sort-popup" role="menu">
                {(['File', 'Folder'] as const).map((k) => (
                  <button
                    key={k}
                    role="menuitem"
                    onClick={() => {
                      setUploadMenu(false);
                      void uploadSession.uploadPicked(k === 'Folder');
                    }}
                  >
                    {k}
                  </button>
                ))}
              </div>
            )}
          </div>
        )
      )}
      {multiCut('local')}
      {s.local.selected.size === 0 && (
        <button title="New Folder" aria-label="New Folder" disabled={s.busy} onClick={() => setNaming({ mode: 'newfolder', side: 'local', file: '' })}>
          <FolderPlus size={14} />
        </button>
      )}
      {del('local')}
    </>
  );
  const remoteActions = (
    <>
      {paste('remote')}
      {s.remote.selected.size > 0 && s.connected ? (
        <button className="primary" disabled={s.busy} onClick={() => void uploadSession.downloadSelection()}>
          <Download size={14} /> Download ({s.remote.selected.size})
        </button>
      ) : (
        <button
          title="New Folder"
          aria-label="New Folder"
          disabled={!s.connected || s.busy}
          onClick={() => setNaming({ mode: 'newfolder', side: 'remote', file: '' })}
        >
          <FolderPlus size={14} />
        </button>
      )}
      {multiCut('remote')}
      {del('remote')}
    </>
  );

  const pane = (side: Side) => (
    <Pane
      side={side}
      pane={s[side]}
      busy={s.busy}
      connected={s.connected}
      canGoUp={uploadSession.canGoUp(side)}
      managed={p.managedFolders}
      actions={side === 'local' ? localActions : remoteActions}
      goUp={() => void uploadSession.goUp(side)}
      refresh={() => void uploadSession.refresh(side)}
      open={(name) => void uploadSession.openFolder(side, name)}
      select={(sel, anchor) => uploadSession.setSelection(side, sel, anchor)}
      setSort={(sort) => uploadSession.setSort(side, sort)}
      preview={
        side === 'local'
          ? (name) => {
              const media = s.local.entries.filter((e) => !e.is_dir && isMediaName(e.name));
              setPreview({
                items: media.map((e) => ({ name: e.name, path: localJoin(s.local.path, e.name) })),
                start: Math.max(0, media.findIndex((e) => e.name === name)),
              });
            }
          : undefined
      }
      rename={(name) => setNaming({ mode: 'rename', side, file: name })}
      cut={(name) => uploadSession.cut(side, [name])}
    />
  );

  return (
    <div className={`upload-tab ${p.isMobile ? 'phone' : ''}`}>
      <header className="upload-head">
        <Plug size={16} className={s.connected ? 'plug on' : 'plug'} />
        <HostTitle />
        <span className="spacer" />
        <button aria-expanded={s.panelShown} onClick={() => uploadSession.togglePanel()}>
          Connection
        </button>
      </header>
      <div className="upload-body">
        {s.panelShown && (
          <>
            <ConnectionPanel />
            <div className="connection-dim" onClick={() => uploadSession.togglePanel(false)} />
          </>
        )}
        {p.isMobile && (
          <div className="pane-tabs" role="tablist">
            <button role="tab" aria-selected={shown === 'local'} className={shown === 'local' ? 'active' : ''} onClick={() => setShown('local')}>
              Local Files
            </button>
            <button role="tab" aria-selected={shown === 'remote'} className={shown === 'remote' ? 'active' : ''} onClick={() => setShown('remote')}>
              Server Files
            </button>
          </div>
        )}
        <div className="panes">
          {(!p.isMobile || shown === 'local') && pane('local')}
          {(!p.isMobile || shown === 'remote') && pane('remote')}
        </div>
      </div>
      <Footer localFolder={s.local.path} />
      {deleting && (
        <DeleteDialog
          count={s[deleting].selected.size}
          remote={deleting === 'remote'}
          keepAlive={keepAlive}
          cancel={() => setDeleting(null)}
          confirm={() => {
            const side = deleting;
            setDeleting(null);
            void uploadSession.deleteSelected(side);
          }}
        />
      )}
      {naming && (
        <NameDialog
          mode={naming.mode}
          initial={naming.mode === 'rename' ? naming.file : ''}
          keepAlive={keepAlive}
          cancel={() => setNaming(null)}
          confirm={(name, close) => {
            if (!name) return;
            const d = naming;
            if (close) setNaming(null);
            void uploadSession.renameOrCreate(d.side, d.mode, name, d.mode === 'rename' ? d.file : undefined);
          }}
        />
      )}
      {preview && <Previewer items={preview.items} start={preview.start} videoPort={s.videoPort} isMobile={p.isMobile} close={() => setPreview(null)} />}
    </div>
  );
}
