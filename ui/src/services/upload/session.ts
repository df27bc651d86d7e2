// The Upload tab's state and use-cases: the connection, the two panes, the
// batches it hands to the transfer manager, and the file operations on both
// sides. It lives beside the manager, so a reopened tab finds it as it was.
import { AnswerOrder } from '../../shared/answerOrder';
import { addKnownSecret } from '../console/redact';
import { credentials, dialog, fs, path as paths } from '../native';
import { transfers, type Job, type Login, type TlsMode, type UploadProgress } from '../native/transfers';
import {
  CONNECTION_KEY,
  LAST_REMOTE_KEY,
  baseName,
  readConnectionRecord,
  recordTarget,
  type TransferManager,
} from '../transfers/manager';
import {
  cutText,
  localJoin,
  localParent,
  nameRefusal,
  normalisePath,
  parseSort,
  remoteJoin,
  remoteParent,
  sortEntries,
  walkRemote,
  type Entry,
  type SortSetting,
} from './rules';

export type Side = 'local' | 'remote';
export type ConnectionForm = { host: string; port: number; username: string; password: string; tlsMode: TlsMode | string };
export type Pane = {
  path: string;
  entries: readonly Entry[];
  selected: ReadonlySet<string>;
  anchor: string | null;
  sort: SortSetting;
};
export type Clipboard = { files: Entry[]; sourceDir: string; type: Side };
export type QuickAccess = { name: string; path: string };

export type SessionState = {
  form: ConnectionForm;
  connected: boolean;
  panelShown: boolean;
  logsOpen: boolean;
  busy: boolean;
  local: Pane;
  remote: Pane;
  clipboard: Clipboard | null;
  quickAccess: readonly QuickAccess[];
  videoPort: number | null;
  phoneRoot: string | null;
  // Why the password is not remembered on this computer, or could not be read.
  keyringNotice: string | null;
};

export type SessionDeps = {
  manager: TransferManager;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  companyHost(): string;
  // The Output Destination, provisioned when missing.
  outputFolder(): Promise<string | null>;
  clearUnlinked(): void;
  isMobile(): boolean;
};

export type TransferSettings = { conflictAction: string; uploadSpeedLimit: number; downloadSpeedLimit: number };

export const LAST_LOCAL_KEY = 'uploadTab_lastLocalPath';
export const NOT_REMEMBERED = 'The password could not be remembered on this computer; enter it again after a restart.';
export const READ_FAILED = 'The saved password could not be read.';
export const LOCAL_SORT_KEY = 'uploadTab_localSort';
export const REMOTE_SORT_KEY = 'uploadTab_remoteSort';

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The form settles this long after a change of server before the password
// stored for it is looked up: not once a keystroke.
export const PASSWORD_LOOKUP_MS = 400;
const SERVER_FIELDS = ['host', 'port', 'username', 'tlsMode'] as const;

// The key a password is stored under, or none for a form that names no server.
function storeKey(f: Pick<ConnectionForm, 'host' | 'port' | 'username'>) {
  const port = Number(f.port);
  if (!f.host.trim() || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { host: f.host, port, username: f.username };
}

type Sized = { name: string; size: number };
type Destination = { login: Login; remoteTarget: string };

// The batch's size table under file names (a later file of the same name wins),
// with the sum and the count.
class SizeTable {
  sizes = new Map<string, number>();
  bytes = 0;
  files = 0;
  add(found: readonly Sized[]) {
    for (const f of found) {
      this.sizes.set(f.name, f.size);
      this.bytes += f.size;
      this.files++;
    }
  }
}

// Local look-ups in flight at once while a batch is measured.
const STATS_AT_ONCE = 32;
type Gate = <T>(call: () => Promise<T>) => Promise<T>;

// Runs calls with at most `limit` of them out at a time, in the order asked.
function gate(limit: number): Gate {
  let out = 0;
  const waiting: (() => void)[] = [];
  return async (call) => {
    // a call that ends hands its place to the next waiting one
    if (out >= limit) await new Promise<void>((r) => waiting.push(r));
    else out++;
    try {
      return await call();
    } finally {
      const next = waiting.shift();
      if (next) next();
      else out--;
    }
  };
}
const emptyPane = (p: string, sort: SortSetting): Pane => ({ path: p, entries: [], selected: new Set(), anchor: null, sort });

export class UploadSession {
  private listeners = new Set<() => void>();
  private generation = 0;
  private wasBatchActive = false;
  private unsubscribeManager: (() => void) | null = null;
  private stopLoggedOut: Promise<() => unknown> | null = null;
  state: SessionState;
  private settings: TransferSettings = { conflictAction: 'overwrite', uploadSpeedLimit: 0, downloadSpeedLimit: 0 };

  constructor(private deps: SessionDeps) {
    const m = deps.manager.state;
    this.state = {
      form: { host: deps.companyHost(), port: 4001, username: '', password: '', tlsMode: 'explicit' },
      connected: false,
      panelShown: true,
      logsOpen: false,
      busy: false,
      local: emptyPane('', parseSort(this.get(LOCAL_SORT_KEY))),
      remote: { ...emptyPane(m.cachedRemotePath, parseSort(this.get(REMOTE_SORT_KEY))), entries: m.cachedRemoteFiles },
      clipboard: null,
      quickAccess: [],
      videoPort: null,
      phoneRoot: null,
      keyringNotice: null,
    };
  }

  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };

  private get(key: string): string | null {
    try {
      return this.deps.storage.getItem(key);
    } catch {
      return null;
    }
  }
  private put(key: string, value: string) {
    try {
      this.deps.storage.setItem(key, value);
    } catch {
      // kept for this session
    }
  }
  private set(patch: Partial<SessionState>) {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }
  private pane(side: Side, patch: Partial<Pane>) {
    this.set({ [side]: { ...this.state[side], ...patch } } as Partial<SessionState>);
  }
  private log(message: string, type: 'info' | 'success' | 'error' = 'info') {
    this.deps.manager.log(message, type);
  }
  // A batch runs, or Stop is still restoring the session it cancelled.
  private get transferActive() {
    const m = this.deps.manager.state;
    return m.isActive || m.batchStatus.active || m.reconnecting;
  }

  // The tab's three settings, handed over by the shell.
  configure(settings: TransferSettings) {
    this.settings = settings;
  }

  // A password belongs to its server: once it was filled in for a server or
  // sent to one, naming another host, port, user or protocol clears it, and
  // the password stored for the new one, if any, is filled in once the form
  // has settled. A password typed and not yet sent goes with the form: the
  // panel asks for it before the server.
  setForm(patch: Partial<ConnectionForm>) {
    const before = this.state.form;
    const form = { ...before, ...patch };
    const moved = SERVER_FIELDS.some((k) => k in patch && String(form[k]) !== String(before[k]));
    if (moved || 'password' in patch) this.formEdits++;
    if ('password' in patch) {
      // typed now: it wins over a stored one still being looked up
      this.passwordOwned = false;
      this.cancelLookup();
    } else if (moved && (this.passwordOwned || form.password === '')) {
      form.password = '';
      this.passwordOwned = false;
      this.lookUpLater();
    }
    this.set({ form });
  }

  // The password in the form was filled in for, or sent to, the server the
  // form named then.
  private passwordOwned = false;
  // Counts the form's changes: a look-up answer for an older form is dropped.
  private formEdits = 0;
  private lookupTimer: ReturnType<typeof setTimeout> | null = null;
  private lookup: Promise<void> = Promise.resolve();

  private lookUpLater() {
    this.cancelLookup();
    this.lookupTimer = setTimeout(() => {
      this.lookupTimer = null;
      this.lookUpNow();
    }, PASSWORD_LOOKUP_MS);
  }

  private cancelLookup() {
    if (this.lookupTimer !== null) clearTimeout(this.lookupTimer);
    this.lookupTimer = null;
  }

  private lookUpNow() {
    const edits = this.formEdits;
    const key = storeKey(this.state.form);
    if (!key) return;
    this.lookup = credentials.get(key).then(
      (password) => {
        if (edits !== this.formEdits) return;
        if (password) {
          this.passwordOwned = true;
          this.set({ form: { ...this.state.form, password } });
        }
        if (this.state.keyringNotice?.startsWith(READ_FAILED)) this.set({ keyringNotice: null });
      },
      (error) => {
        if (edits === this.formEdits) this.readFailed(error);
      },
    );
  }

  // A keyring that cannot be read; that it cannot keep the password says more.
  private readFailed(error: unknown) {
    if (!this.state.keyringNotice?.startsWith(NOT_REMEMBERED)) this.set({ keyringNotice: `${READ_FAILED} ${errText(error)}` });
  }

  // The form as it will be used: a look-up still waiting runs now.
  private async settledForm(): Promise<ConnectionForm> {
    if (this.lookupTimer !== null) {
      this.cancelLookup();
      this.lookUpNow();
    }
    await this.lookup;
    return this.state.form;
  }

  // The connection now open, with the login it was opened with (or none).
  private goLive(login: Login | null) {
    this.deps.manager.setLiveLogin(login);
  }

  // Stored only under the server that has just taken it.
  private async remember(login: Login) {
    const key = storeKey(login);
    if (!key) return;
    try {
      await credentials.set(key, login.password);
      if (this.state.keyringNotice) this.set({ keyringNotice: null });
    } catch (error) {
      console.error('Failed to save the upload password:', errText(error));
      this.set({ keyringNotice: `${NOT_REMEMBERED} ${errText(error)}`, panelShown: true });
    }
  }
  togglePanel(shown = !this.state.panelShown) {
    this.set({ panelShown: shown });
  }
  toggleLogs(open = !this.state.logsOpen) {
    this.set({ logsOpen: open });
  }

  // The tab opens: returns the call that closes it. A step that finishes after
  // the close changes nothing.
  open(): () => void {
    const id = ++this.generation;
    const alive = () => id === this.generation;
    const m = this.deps.manager;
    this.wasBatchActive = m.state.batchStatus.active;
    this.set({ busy: this.transferActive, remote: { ...this.state.remote, path: m.state.cachedRemotePath, entries: m.state.cachedRemoteFiles } });
    this.unsubscribeManager = m.subscribe(() => this.onManagerChange());
    this.stopLoggedOut = transfers.onLoggedOut(() => {
      this.goLive(null);
      this.set({ connected: false, panelShown: true, remote: { ...this.state.remote, path: '/', entries: [], selected: new Set() } });
      this.log('Disconnected due to inactivity.', 'error');
    });
    this.stopLoggedOut.catch(() => {});
    void this.startUp(alive);
    return () => {
      if (id !== this.generation) return;
      this.generation++;
      this.unsubscribeManager?.();
      this.unsubscribeManager = null;
      void this.stopLoggedOut?.then((stop) => stop()).catch(() => {});
      this.stopLoggedOut = null;
    };
  }

  private onManagerChange() {
    const m = this.deps.manager.state;
    const active = m.batchStatus.active;
    // progress events come many a second; only a changed flag redraws the tab
    const busy = this.transferActive || this.operating;
    if (busy !== this.state.busy) this.set({ busy });
    if (this.wasBatchActive && !active) {
      this.pane('local', { selected: new Set(), anchor: null });
      this.pane('remote', { selected: new Set(), anchor: null });
      void this.listLocal(this.localFolder());
      if (this.state.connected) void this.listRemote(this.state.remote.path);
    }
    this.wasBatchActive = active;
  }

  private async startUp(alive: () => boolean) {
    const mobile = this.deps.isMobile();
    if (!mobile) void this.buildQuickAccess(alive);
    void transfers
      .getVideoServerPort()
      .then((port) => alive() && this.set({ videoPort: port }))
      .catch(() => {});

    let output: string | null = null;
    try {
      output = await this.deps.outputFolder();
    } catch (error) {
      console.error('Failed to provision default folders:', error);
    }
    if (!alive()) return;
    let start: string;
    if (mobile) {
      const docs = await paths.resolveDirectory('document').catch(() => '');
      this.set({ phoneRoot: docs || null });
      start = output ?? docs;
    } else {
      start = this.get(LAST_LOCAL_KEY) || output || (await paths.resolveDirectory('home').catch(() => '/'));
    }
    if (!alive()) return;
    if (!this.state.local.path) await this.listLocal(start);
    else await this.listLocal(this.state.local.path);
    if (!alive()) return;

    const record = readConnectionRecord(this.get(CONNECTION_KEY));
    const target = recordTarget(record, this.deps.companyHost());
    let password = '';
    if (target.username) {
      try {
        password = (await credentials.get({ host: target.host, port: target.port, username: target.username })) ?? '';
      } catch (error) {
        password = '';
        if (alive()) this.readFailed(error);
      }
    }
    if (!alive()) return;
    // once a page: a reopened tab finds the form as it was left
    if (this.formEdits === 0 && (record.username !== undefined || record.host !== undefined)) {
      // the saved server with its own password, not an edit: nothing to clear
      this.formEdits++;
      this.passwordOwned = password !== '';
      this.set({ form: { host: target.host, port: target.port, tlsMode: target.tlsMode, username: target.username, password } });
    }

    await this.deps.manager.waitForReconnect();
    let connected = false;
    try {
      connected = await transfers.isConnected();
    } catch {
      connected = false;
    }
    if (!alive()) return;
    if (connected) {
      // a page that finds the connection open keeps the one it opened, else
      // takes the saved server's
      if (!this.deps.manager.liveLogin()) this.goLive({ ...target, password });
      this.set({ connected: true, panelShown: false });
      if (!this.transferActive) await this.listRemoteWithFallback(this.deps.manager.state.cachedRemotePath);
      return;
    }
    if (!target.username || !password) return;
    this.log('Auto-connecting...', 'info');
    this.set({ busy: true });
    try {
      await transfers.connectFtp({ ...target, password });
      this.goLive({ ...target, password });
      if (!alive()) return;
      this.set({ connected: true, panelShown: false, logsOpen: false });
      await this.listRemoteWithFallback(this.get(LAST_REMOTE_KEY) || '/');
      this.log('Auto-connected successfully.', 'success');
    } catch (error) {
      this.log(`Auto-connect failed: ${errText(error)}`, 'error');
    } finally {
      this.set({ busy: this.transferActive });
    }
  }

  private async buildQuickAccess(alive: () => boolean) {
    const folders: QuickAccess[] = [];
    for (const [name, dir] of [
      ['Home', 'home'],
      ['Desktop', 'desktop'],
      ['Documents', 'document'],
      ['Downloads', 'download'],
    ] as const) {
      try {
        folders.push({ name, path: await paths.resolveDirectory(dir) });
      } catch {
        // left out
      }
    }
    let drives: QuickAccess[] = [];
    try {
      drives = await transfers.getLocalDrives();
    } catch (error) {
      console.error('Could not fetch local drives:', error);
    }
    if (alive()) this.set({ quickAccess: [...folders, ...drives] });
  }

  // Busy for a file operation; a transfer keeps it busy too.
  private operating = false;
  private async busyWhile<T>(work: () => Promise<T>): Promise<T> {
    this.operating = true;
    this.set({ busy: true });
    try {
      return await work();
    } finally {
      this.operating = false;
      this.set({ busy: this.transferActive });
    }
  }

  // ---- listings

  // Local listings end out of order: a later one's folder is never set back
  // by an older one, and until the newest answers a re-list reads its folder.
  private localListings = new AnswerOrder();
  private localFolder() {
    return this.localListings.asked() || this.state.local.path;
  }

  async listLocal(dir: string): Promise<void> {
    const ticket = this.localListings.ticket(dir);
    try {
      const raw = await fs.readDir(dir);
      const entries = await Promise.all(
        raw.map(async (e): Promise<Entry> => {
          try {
            const st = await fs.stat(localJoin(dir, e.name));
            return { name: e.name, is_dir: e.isDirectory, size: st.size, modified: st.mtime };
          } catch {
            return { name: e.name, is_dir: e.isDirectory, size: 0, modified: 0 };
          }
        }),
      );
      if (!this.localListings.take(ticket)) return;
      this.pane('local', { path: dir, entries: sortEntries(entries, this.state.local.sort), selected: new Set(), anchor: null });
      if (!this.deps.isMobile()) this.put(LAST_LOCAL_KEY, dir);
    } catch (error) {
      this.log(`Local Error: ${errText(error)}`, 'error');
    } finally {
      this.localListings.end(ticket);
    }
  }

  async listRemote(dir: string): Promise<void> {
    if (!this.state.connected) return;
    await this.deps.manager.waitForReconnect();
    if (this.transferActive) return;
    await this.busyWhile(async () => {
      try {
        const entries = sortEntries(await transfers.listFtpFiles(dir), this.state.remote.sort);
        // A renamed or deleted entry leaves the selection with the listing.
        const names = new Set(entries.map((e) => e.name));
        const selected = new Set([...this.state.remote.selected].filter((n) => names.has(n)));
        this.pane('remote', { path: dir, entries, selected });
        this.deps.manager.setRemote(dir, entries);
      } catch (error) {
        this.log(`Remote Error: ${errText(error)}`, 'error');
      }
    });
  }

  // A remembered folder that is gone lists "/" instead.
  async listRemoteWithFallback(dir: string): Promise<void> {
    await this.busyWhile(async () => {
      let shown = dir || '/';
      let entries: Entry[];
      try {
        entries = await transfers.listFtpFiles(shown);
      } catch (error) {
        if (shown === '/') {
          this.log(`Remote Error: ${errText(error)}`, 'error');
          return;
        }
        shown = '/';
        try {
          entries = await transfers.listFtpFiles('/');
        } catch (again) {
          this.log(`Remote Error: ${errText(again)}`, 'error');
          return;
        }
      }
      const sorted = sortEntries(entries, this.state.remote.sort);
      this.pane('remote', { path: shown, entries: sorted, selected: new Set(), anchor: null });
      this.deps.manager.setRemote(shown, sorted);
    });
  }

  refresh(side: Side) {
    return side === 'local' ? this.listLocal(this.localFolder()) : this.listRemote(this.state.remote.path);
  }

  canGoUp(side: Side): boolean {
    const p = this.state[side].path;
    if (side === 'remote') return p !== '/' && p !== '';
    if (this.state.phoneRoot && normalisePath(p) === normalisePath(this.state.phoneRoot)) return false;
    return localParent(p) !== null;
  }

  goUp(side: Side) {
    if (!this.canGoUp(side)) return;
    if (side === 'remote') return this.openRemote(remoteParent(this.state.remote.path));
    return this.listLocal(localParent(this.state.local.path)!);
  }

  openFolder(side: Side, name: string) {
    if (side === 'local') return this.listLocal(localJoin(this.state.local.path, name));
    return this.openRemote(remoteJoin(this.state.remote.path, name));
  }

  private async openRemote(dir: string) {
    this.pane('remote', { selected: new Set(), anchor: null });
    this.put(LAST_REMOTE_KEY, dir);
    await this.listRemote(dir);
  }

  setSort(side: Side, sort: SortSetting) {
    this.pane(side, { sort, entries: sortEntries(this.state[side].entries, sort) });
    this.put(side === 'local' ? LOCAL_SORT_KEY : REMOTE_SORT_KEY, JSON.stringify(sort));
    if (side === 'remote') this.deps.manager.setRemote(this.state.remote.path, this.state.remote.entries);
  }

  setSelection(side: Side, selected: ReadonlySet<string>, anchor: string | null) {
    this.pane(side, { selected, anchor });
  }

  // ---- connection

  async connectAndSave(): Promise<void> {
    if (this.state.connected) {
      try {
        await transfers.disconnectFtp();
      } catch (error) {
        this.log(errText(error), 'error');
      }
      this.goLive(null);
      this.set({ connected: false, remote: { ...this.state.remote, path: '/', entries: [], selected: new Set() } });
      this.deps.manager.resetRemote();
      return;
    }
    let login: Login | null = null;
    await this.busyWhile(async () => {
      const settled = await this.settledForm();
      const form = { ...settled, port: Number(settled.port) };
      addKnownSecret(form.password);
      // sent to this server, accepted or not: it goes nowhere else
      if (form.password) this.passwordOwned = true;
      this.put(CONNECTION_KEY, JSON.stringify({ host: form.host, port: form.port, username: form.username, tlsMode: form.tlsMode }));
      try {
        await transfers.connectFtp(form);
      } catch (error) {
        this.log(errText(error), 'error');
        return;
      }
      login = form;
      this.goLive(form);
      this.set({ connected: true, panelShown: false, logsOpen: false });
    });
    if (!login) return;
    // the keyring may be slow or missing: the listing does not wait for it
    void this.remember(login);
    await this.listRemoteWithFallback(this.get(LAST_REMOTE_KEY) || '/');
  }

  keepAlive() {
    if (this.state.connected) void transfers.keepAlive().catch(() => {});
  }

  // The footer's Stop: cancel, then restore the session.
  async stop(): Promise<void> {
    const restored = await this.deps.manager.stopAndReconnect();
    if (restored) this.set({ connected: true, logsOpen: false });
    else this.set({ connected: false, panelShown: true, remote: { ...this.state.remote, path: '/', entries: [] } });
  }

  // ---- batches

  // A batch started by an earlier page of this program run and still running
  // (its web process died, or it was reloaded): shown as this page's own.
  private takenUp: number | null = null;
  // This page's own batch runs.
  private ownBatch = false;

  private static jobName(job: Job): string {
    const p = String((job.kind === 'upload' ? job.request.localPath : job.request.remotePath) ?? '');
    return baseName(p.replace(/[\\/]+$/, '')) || p;
  }

  async takeUpJob(job: Job): Promise<void> {
    if (this.ownBatch) return;
    const m = this.deps.manager;
    this.takenUp = job.id;
    m.reset();
    m.setActive(true);
    const table = new SizeTable();
    const path = String(job.request.localPath ?? '');
    if (job.kind === 'upload' && job.request.isDirectory === true) {
      table.add(await this.walkLocal(path, gate(STATS_AT_ONCE)).catch(() => []));
    } else {
      if (job.kind === 'upload') {
        const st = await fs.stat(path).catch(() => null);
        if (st) table.add([{ name: UploadSession.jobName(job), size: st.size }]);
      }
      table.files = 1;
    }
    // it may have ended while its files were measured
    if (this.takenUp !== job.id) return;
    m.beginBatch(table.sizes, table.bytes, table.files);
    const p = job.progress as UploadProgress | null;
    m.resumeProgress(job.done ?? [], p && typeof p.percentage === 'number' ? p : null);
  }

  // The end of a batch an earlier page started, in the lines that page's
  // batch would have logged.
  jobEnded(job: Job) {
    const name = UploadSession.jobName(job);
    const error = job.error ?? '';
    if (job.kind === 'upload') {
      if (job.outcome === 'done') this.log(`Uploaded: ${name}`, 'success');
      else if (job.outcome === 'cancelled') this.log('Upload cancelled by user', 'error');
      else this.log(`Error uploading ${name}: ${error}`, 'error');
    } else if (job.outcome === 'done') this.log(`Downloaded: ${name}`, 'success');
    else this.log(`Error downloading ${name}: ${error}`, 'error');
    if (this.takenUp === job.id || !this.ownBatch) {
      this.takenUp = null;
      this.deps.manager.reset();
    }
  }

  // Where a batch sends its files, taken once at its click: the connection's
  // own login, not the form's (the form may name another server by now), and
  // the remote folder shown then, whatever the pane shows later.
  private destination(): Destination {
    const login = this.deps.manager.liveLogin() ?? { host: '', port: 0, username: '', password: '', tlsMode: '' };
    return { login, remoteTarget: this.state.remote.path };
  }

  private uploadArgs(localPath: string, to: Destination, isDirectory: boolean) {
    const s = this.settings;
    const f = to.login;
    return {
      localPath,
      remoteTarget: to.remoteTarget,
      isDirectory,
      conflictAction: s.conflictAction,
      host: f.host,
      port: Number(f.port),
      username: f.username,
      password: f.password,
      tlsMode: f.tlsMode,
      speedLimitMbps: s.uploadSpeedLimit,
    };
  }

  // Every file under a local folder with its size, in walk order (a failed
  // stat counts 0). The stats go out together, a few dozen at a time: one
  // after another they cost a round trip each, seconds for a shoot.
  private async walkLocal(root: string, gate: Gate): Promise<Sized[]> {
    const visit = async (dir: string): Promise<Sized[]> => {
      const parts = (await gate(() => fs.readDir(dir))).map((e): Promise<Sized[]> => {
        const child = localJoin(dir, e.name);
        if (e.isDirectory) return visit(child);
        if (!e.isFile) return Promise.resolve([]);
        return gate(() => fs.stat(child)).then(
          (st) => [{ name: e.name, size: st.size }],
          () => [{ name: e.name, size: 0 }],
        );
      });
      return (await Promise.all(parts)).flat();
    };
    return visit(root);
  }

  async uploadPicked(folder: boolean): Promise<void> {
    if (this.transferActive) return;
    const m = this.deps.manager;
    const to = this.destination();
    let chosen: string | string[] | null;
    try {
      chosen = await dialog.open({ directory: folder, multiple: false, title: 'Select Item to Upload' });
    } catch (error) {
      this.log(`Selection Error: ${errText(error)}`, 'error');
      return;
    }
    const picked = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!picked || this.transferActive) return;
    const name = baseName(picked.replace(/[\\/]+$/, '')) || (folder ? 'folder' : 'file');
    this.deps.clearUnlinked();
    this.log(`Analyzing ${name}...`, 'info');
    m.reset();
    m.setActive(true);
    this.ownBatch = true;
    try {
      const table = new SizeTable();
      if (folder) {
        table.add(await this.walkLocal(picked, gate(STATS_AT_ONCE)));
        this.log(`Uploading folder: ${table.files} files (${(table.bytes / 1024).toFixed(0)} KB)`, 'info');
      } else {
        const st = await fs.stat(picked).catch(() => null);
        if (st) table.add([{ name, size: st.size }]);
        // counted as one file even when its stat failed
        table.files = 1;
      }
      m.beginBatch(table.sizes, table.bytes, table.files);
      await transfers.uploadFileFtp(this.uploadArgs(picked, to, folder));
      this.log(`Uploaded: ${name}`, 'success');
    } catch (error) {
      this.log(`Selection Error: ${errText(error)}`, 'error');
    } finally {
      this.ownBatch = false;
      m.reset();
    }
  }

  private selectedEntries(side: Side): Entry[] {
    const pane = this.state[side];
    const byName = new Map(pane.entries.map((e) => [e.name, e]));
    return [...pane.selected].map((n) => byName.get(n)).filter((e): e is Entry => e !== undefined);
  }

  // A batch of the pane's selection: sizes first, then one transfer per item in
  // selection order. `failed` logs an item's failure and says whether the batch
  // ends there.
  private async runBatch<T extends Entry>(b: {
    items: T[];
    preparing: string;
    measure(items: T[]): Promise<(Sized[] | null)[]>;
    starting(files: number): string;
    transfer(item: T): Promise<unknown>;
    done(item: T): string;
    failed(item: T, text: string): boolean;
  }): Promise<void> {
    const m = this.deps.manager;
    this.log(b.preparing, 'info');
    m.reset();
    m.setActive(true);
    this.ownBatch = true;
    try {
      const table = new SizeTable();
      for (const found of await b.measure(b.items)) if (found) table.add(found);
      m.beginBatch(table.sizes, table.bytes, table.files);
      this.log(b.starting(table.files), 'info');
      for (const e of b.items) {
        m.setCurrentProgress({ percentage: 0, speed: 'Starting...', filename: e.name });
        try {
          await b.transfer(e);
          this.log(b.done(e), 'success');
        } catch (error) {
          if (b.failed(e, errText(error))) break;
        }
      }
    } finally {
      this.ownBatch = false;
      m.reset();
    }
  }

  async uploadSelection(): Promise<void> {
    if (this.transferActive) return;
    const dir = this.state.local.path;
    const to = this.destination();
    this.deps.clearUnlinked();
    await this.runBatch({
      items: this.selectedEntries('local'),
      preparing: `Preparing upload for ${this.state.local.selected.size} items...`,
      // every item at once; a failure is logged in the items' order
      measure: async (items) => {
        const g = gate(STATS_AT_ONCE);
        const found = await Promise.all(
          items.map((e) => {
            const p = localJoin(dir, e.name);
            const one = e.is_dir ? this.walkLocal(p, g) : g(() => fs.stat(p)).then((st) => [{ name: e.name, size: st.size }]);
            return one.then(
              (sized) => ({ sized }),
              (error: unknown) => ({ error }),
            );
          }),
        );
        return found.map((f) => {
          if ('sized' in f) return f.sized;
          this.log(`Local Error: ${errText(f.error)}`, 'error');
          return null;
        });
      },
      starting: (files) => `Starting batch: ${files} files total`,
      transfer: (e) => transfers.uploadFileFtp(this.uploadArgs(localJoin(dir, e.name), to, e.is_dir)),
      done: (e) => `Uploaded: ${e.name}`,
      failed: (e, text) => {
        const cancelled = text.includes('cancelled');
        this.log(cancelled ? 'Upload cancelled by user' : `Error uploading ${e.name}: ${text}`, 'error');
        return cancelled;
      },
    });
  }

  async downloadSelection(): Promise<void> {
    if (this.transferActive) return;
    const dir = this.state.remote.path;
    const target = this.state.local.path;
    const limit = this.settings.downloadSpeedLimit;
    await this.runBatch({
      items: this.selectedEntries('remote'),
      preparing: `Preparing download for ${this.state.remote.selected.size} items...`,
      // one listing at a time: the server has one connection
      measure: async (items) => {
        const found: Sized[][] = [];
        for (const e of items)
          found.push(
            e.is_dir
              ? await walkRemote(remoteJoin(dir, e.name), (p) => transfers.listFtpFiles(p), (p, err) =>
                  console.warn('Remote scan failed', p, err),
                )
              : [{ name: e.name, size: e.size }],
          );
        return found;
      },
      starting: (files) => `Starting batch download: ${files} files total`,
      transfer: (e) => transfers.ftpDownload(remoteJoin(dir, e.name), target, e.is_dir, limit),
      done: (e) => `Downloaded: ${e.name}`,
      failed: (e, text) => {
        this.log(`Error downloading ${e.name}: ${text}`, 'error');
        return text.includes('cancelled');
      },
    });
  }

  // ---- file operations

  async deleteSelected(side: Side): Promise<void> {
    const names = [...this.state[side].selected];
    await this.busyWhile(async () => {
      const dir = this.state[side].path;
      for (const name of names) {
        try {
          if (side === 'local') {
            await fs.remove(localJoin(dir, name), { recursive: true });
            this.log(`Deleted local: ${name}`, 'success');
          } else {
            if (!this.state.connected) continue;
            const entry = this.state.remote.entries.find((e) => e.name === name);
            if (!entry) continue;
            await transfers.ftpDelete(remoteJoin(dir, name), entry.is_dir);
            this.log(`Deleted remote: ${name}`, 'success');
          }
        } catch (error) {
          this.log(`Failed to delete ${name}: ${errText(error)}`, 'error');
        }
      }
      this.pane(side, { selected: new Set(), anchor: null });
    });
    await this.refresh(side);
  }

  // Rename or create a folder; a refused name changes nothing and says why.
  async renameOrCreate(side: Side, mode: 'rename' | 'newfolder', name: string, original?: string): Promise<boolean> {
    if (name === '') return false;
    if (mode === 'rename' && name === original) return false;
    const refusal = nameRefusal(name) ?? (original !== undefined && mode === 'rename' ? nameRefusal(original) : null);
    if (refusal) {
      this.log(`Action Failed: ${refusal}`, 'error');
      return false;
    }
    const dir = this.state[side].path;
    let done = false;
    await this.busyWhile(async () => {
      try {
        if (mode === 'rename') {
          if (side === 'local') await fs.rename(localJoin(dir, original!), localJoin(dir, name));
          else await transfers.ftpRename(remoteJoin(dir, original!), remoteJoin(dir, name));
        } else if (side === 'local') await fs.mkdir(localJoin(dir, name));
        else await transfers.ftpMakeDirectory(remoteJoin(dir, name));
        done = true;
      } catch (error) {
        this.log(`Action Failed: ${errText(error)}`, 'error');
      }
    });
    if (done) {
      await this.refresh(side);
      this.log(mode === 'rename' ? `Renamed to ${name}` : `Created folder: ${name}`, 'success');
    }
    return done;
  }

  cut(side: Side, names?: string[]) {
    const pane = this.state[side];
    const wanted = new Set(names ?? pane.selected);
    const files = pane.entries.filter((e) => wanted.has(e.name));
    if (files.length === 0) return;
    this.set({ clipboard: { files, sourceDir: pane.path, type: side } });
    this.log(cutText(files.map((f) => f.name)), 'info');
  }

  async paste(side: Side): Promise<void> {
    const clip = this.state.clipboard;
    if (!clip || clip.type !== side) return;
    const dest = this.state[side].path;
    const join = side === 'local' ? localJoin : remoteJoin;
    await this.busyWhile(async () => {
      let moved = 0;
      try {
        for (const f of clip.files) {
          const from = join(clip.sourceDir, f.name);
          const to = join(dest, f.name);
          if (normalisePath(from) === normalisePath(to)) continue;
          if (side === 'local') await fs.rename(from, to);
          else await transfers.ftpRename(from, to);
          moved++;
        }
        if (moved > 0) this.log(`Moved ${moved} item(s) to ${dest}`, 'success');
        this.set({ clipboard: null });
      } catch (error) {
        this.log(`Move Failed: ${errText(error)}`, 'error');
      }
    });
    await this.refresh(side);
  }

  clearLogs() {
    this.deps.manager.clearLogs();
  }
}
