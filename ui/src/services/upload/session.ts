// The Upload tab's state and use-cases: the connection, the two panes, the
// batches it hands to the transfer manager, and the file operations on both
// sides. It lives beside the manager, so a reopened tab finds it as it was.
import { AnswerOrder } from '../../shared/answerOrder';
import { addKnownSecret } from '../console/redact';
import { credentials, dialog, fs, path as paths } from '../native';
import {
  BATCH_ELSEWHERE,
  jobs,
  transfers,
  type BatchClaim,
  type BatchItemSpec,
  type BatchOrigin,
  type BatchRecord,
  type Job,
  type Login,
  type TlsMode,
  type UploadProgress,
} from '../native/transfers';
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
  // Names this page to the back end's batches (a random one by default).
  driver?: string;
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
type BatchKind = 'upload' | 'download';
// A batch carried on after an earlier page: the run of this page that carries
// it, its items, and the ends of the items this page did not start.
type Driven = { run: number; items: readonly BatchItemSpec[]; waiting: Map<number, (job: Job) => void>; ended: Map<number, Job> };

// The lines a batch logs for an item's end, by its kind and where it was
// started; a page that carries a batch on after another logs the same.
export type BatchWords = { done(name: string): string; failed(name: string, text: string): { line: string; ends: boolean } };
export function batchWords(kind: BatchKind, origin: string): BatchWords {
  if (kind === 'download')
    return {
      done: (n) => `Downloaded: ${n}`,
      failed: (n, t) => ({ line: `Error downloading ${n}: ${t}`, ends: t.includes('cancelled') }),
    };
  if (origin === 'picked') return { done: (n) => `Uploaded: ${n}`, failed: (_n, t) => ({ line: `Selection Error: ${t}`, ends: true }) };
  return {
    done: (n) => `Uploaded: ${n}`,
    failed: (n, t) => {
      const cancelled = t.includes('cancelled');
      return { line: cancelled ? 'Upload cancelled by user' : `Error uploading ${n}: ${t}`, ends: cancelled };
    },
  };
}

// The files' sizes the back end keeps for a batch, up to this many files in
// all; a bigger batch is measured again by a page that carries it on.
export const SIZES_KEPT = 20_000;
function keptSizes(items: BatchItemSpec[]): BatchItemSpec[] {
  const files = items.reduce((n, i) => n + (i.files?.length ?? 0), 0);
  return files <= SIZES_KEPT ? items : items.map((i) => ({ ...i, files: null }));
}

// Names this page to the back end: the one page that carries a batch on.
function pageDriver(): string {
  const c = globalThis.crypto as Crypto | undefined;
  return c?.randomUUID ? c.randomUUID() : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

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

  private readonly driver: string;

  constructor(private deps: SessionDeps) {
    this.driver = deps.driver ?? pageDriver();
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
    this.configured = true;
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
  // This page's own batch runs, or one it carries on.
  private ownBatch = false;
  // Counts the batches this page ran or carried on: the end of one that a
  // newer one followed leaves the newer one's progress block alone.
  private batchRun = 0;
  // The back end's batches this page carries on after an earlier page, by id:
  // the ends of their items that this page did not start. One stays here
  // until its carrying on ends, though a newer batch followed it.
  private driven = new Map<number, Driven>();
  // Set once the tab handed over its settings; before that, a batch carried on
  // after an earlier page sends with the settings it was started with.
  private configured = false;

  private static jobName(job: Job): string {
    const p = String((job.kind === 'upload' ? job.request.localPath : job.request.remotePath) ?? '');
    return baseName(p.replace(/[\\/]+$/, '')) || p;
  }

  // A batch of this page begins: the manager follows it alone, and the end of
  // anything before it no longer clears the progress block.
  private beginRun(): number {
    const m = this.deps.manager;
    const run = ++this.batchRun;
    this.ownBatch = true;
    this.takenUp = null;
    m.reset();
    m.setActive(true);
    // until it is registered, no job's events are its own
    m.follow({ batch: null });
    return run;
  }

  // It ends; only the newest one clears the progress block.
  private endRun(run: number, batch: number | null) {
    if (batch !== null) {
      void jobs.closeBatch(batch, this.driver).catch(() => {});
      if (this.driven.get(batch)?.run === run) this.driven.delete(batch);
    }
    if (run !== this.batchRun) return;
    this.ownBatch = false;
    this.deps.manager.reset();
  }

  // The batch is kept by the back end with its items, so that a page that
  // loads while it runs carries it on; none when it cannot be (it then runs
  // as before, known to this page only).
  private async openBatch(kind: BatchKind, origin: BatchOrigin, items: BatchItemSpec[]): Promise<number | null> {
    const m = this.deps.manager;
    try {
      const id = await jobs.openBatch(kind, origin, keptSizes(items), this.driver);
      m.follow({ batch: id });
      return id;
    } catch (error) {
      console.warn('[Transfers] the batch is known to this page only:', errText(error));
      m.follow(null);
      return null;
    }
  }

  private claim(batch: number | null, index: number): BatchClaim | undefined {
    return batch === null ? undefined : { id: batch, index, driver: this.driver };
  }

  async takeUpJob(job: Job): Promise<void> {
    if (this.ownBatch) return;
    const m = this.deps.manager;
    this.takenUp = job.id;
    m.reset();
    m.setActive(true);
    m.follow({ job: job.id });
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

  // A batch an earlier page started and did not see to its end: this page
  // takes it over and carries it on as that page would have, item after item,
  // with the same lines, to the same end. `running` is its item running now.
  // Resolves once the batch shows; the rest goes on from there.
  async takeUpBatch(found: BatchRecord, running: Job | null): Promise<void> {
    if (this.ownBatch) return;
    const m = this.deps.manager;
    const kind: BatchKind = found.kind === 'download' ? 'download' : 'upload';
    const run = this.beginRun();
    const driven: Driven = { run, items: found.items, waiting: new Map(), ended: new Map() };
    this.driven.set(found.id, driven);
    m.follow({ batch: found.id });
    // from now on the back end starts its items for this page only
    const batch = await jobs.takeBatch(found.id, this.driver).catch(() => null);
    if (!batch) {
      // it has ended meanwhile (a Stop, its last item): the item still running is shown to its end
      const stillRunning = running !== null && !driven.ended.has(running.id);
      this.driven.delete(found.id);
      this.endRun(run, null);
      if (stillRunning) await this.takeUpJob(running);
      return;
    }
    try {
      const items = batch.items;
      const current = running ? Number(running.request.index) : batch.next;
      const table = new SizeTable();
      const before: string[] = [];
      const g = gate(STATS_AT_ONCE);
      for (const [i, item] of items.entries()) {
        let files = item.files;
        // sizes not kept: measured again, as for a lone upload taken up
        if (!files && kind === 'upload') {
          files = item.isDir
            ? await this.walkLocal(item.path, g).catch(() => [])
            : [{ name: item.name, size: (await fs.stat(item.path).catch(() => null))?.size ?? 0 }];
        }
        if (files) {
          table.add(files);
          if (i < current) before.push(...files.map((f) => f.name));
        } else table.files++;
      }
      if (run === this.batchRun) {
        m.beginBatch(table.sizes, table.bytes, table.files);
        const p = running?.progress as UploadProgress | null;
        m.resumeProgress([...before, ...(running?.done ?? [])], p && typeof p.percentage === 'number' ? p : null);
      }
    } catch (error) {
      this.endRun(run, found.id);
      throw error;
    }
    void this.carryOn(run, kind, batch, running).catch((e) => console.warn('[Transfers] could not carry the batch on', e));
  }

  // The items of a batch taken over, from the one running (or the next).
  private async carryOn(run: number, kind: BatchKind, batch: BatchRecord, running: Job | null): Promise<void> {
    const m = this.deps.manager;
    const driven = this.driven.get(batch.id);
    const words = batchWords(kind, String(batch.origin));
    const items = batch.items;
    let index = running ? Number(running.request.index) : batch.next;
    try {
      if (run !== this.batchRun || !driven) return;
      if (running) {
        // its line is told by jobEnded, as for any item this page did not start
        const end = driven.ended.get(running.id) ?? (await new Promise<Job>((r) => driven.waiting.set(running.id, r)));
        if (run !== this.batchRun) return;
        if (end.outcome !== 'done' && words.failed(items[index]?.name ?? '', end.error ?? '').ends) return;
        index++;
      }
      for (; index < items.length; index++) {
        if (run !== this.batchRun) return;
        const item = items[index];
        m.setCurrentProgress({ percentage: 0, speed: 'Starting...', filename: item.name });
        try {
          await this.transferItem(kind, item, { id: batch.id, index, driver: this.driver });
          this.log(words.done(item.name), 'success');
        } catch (error) {
          const text = errText(error);
          if (text === BATCH_ELSEWHERE) break;
          const f = words.failed(item.name, text);
          this.log(f.line, 'error');
          if (f.ends) break;
        }
      }
    } finally {
      this.endRun(run, batch.id);
    }
  }

  // An item of a batch carried on after an earlier page: sent as that page
  // sent it, with this page's settings once the tab has handed them over.
  private transferItem(kind: BatchKind, item: BatchItemSpec, claim: BatchClaim): Promise<unknown> {
    const s = this.settings;
    if (kind === 'download')
      return transfers.ftpDownload(item.path, item.target, item.isDir, this.configured ? s.downloadSpeedLimit : item.speedLimitMbps, claim);
    const args = this.uploadArgs(item.path, { ...this.destination(), remoteTarget: item.target }, item.isDir);
    if (!this.configured) {
      args.conflictAction = item.conflictAction ?? args.conflictAction;
      args.speedLimitMbps = item.speedLimitMbps;
    }
    return transfers.uploadFileFtp(args, claim);
  }

  // The end of a job this page did not start, in the lines the page that
  // started it would have logged.
  jobEnded(job: Job) {
    const driven = typeof job.request.batch === 'number' ? this.driven.get(job.request.batch) : undefined;
    const item = driven?.items[Number(job.request.index)];
    const name = item?.name ?? UploadSession.jobName(job);
    const words = batchWords(job.kind === 'download' ? 'download' : 'upload', String(job.request.origin ?? 'selection'));
    if (job.outcome === 'done') this.log(words.done(name), 'success');
    else this.log(words.failed(name, job.error ?? '').line, 'error');
    if (driven) {
      const waiting = driven.waiting.get(job.id);
      driven.waiting.delete(job.id);
      if (waiting) waiting(job);
      else driven.ended.set(job.id, job);
      return;
    }
    // only the one shown here clears the block: not a stopped one's end beside a newer batch
    if (this.takenUp === job.id) {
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
    const run = this.beginRun();
    let batch: number | null = null;
    try {
      const table = new SizeTable();
      let files: Sized[] | null = null;
      if (folder) {
        files = await this.walkLocal(picked, gate(STATS_AT_ONCE));
        table.add(files);
        this.log(`Uploading folder: ${table.files} files (${(table.bytes / 1024).toFixed(0)} KB)`, 'info');
      } else {
        const st = await fs.stat(picked).catch(() => null);
        if (st) table.add((files = [{ name, size: st.size }]));
        // counted as one file even when its stat failed
        table.files = 1;
      }
      m.beginBatch(table.sizes, table.bytes, table.files);
      const args = this.uploadArgs(picked, to, folder);
      batch = await this.openBatch('upload', 'picked', [
        { name, path: picked, target: to.remoteTarget, isDir: folder, conflictAction: args.conflictAction, speedLimitMbps: args.speedLimitMbps, files },
      ]);
      await transfers.uploadFileFtp(args, this.claim(batch, 0));
      this.log(`Uploaded: ${name}`, 'success');
    } catch (error) {
      if (errText(error) !== BATCH_ELSEWHERE) this.log(`Selection Error: ${errText(error)}`, 'error');
    } finally {
      this.endRun(run, batch);
    }
  }

  private selectedEntries(side: Side): Entry[] {
    const pane = this.state[side];
    const byName = new Map(pane.entries.map((e) => [e.name, e]));
    return [...pane.selected].map((n) => byName.get(n)).filter((e): e is Entry => e !== undefined);
  }

  // A batch of the pane's selection: sizes first, then one transfer per item in
  // selection order, each an item of the batch the back end keeps.
  private async runBatch<T extends Entry>(b: {
    kind: BatchKind;
    items: T[];
    preparing: string;
    measure(items: T[]): Promise<(Sized[] | null)[]>;
    starting(files: number): string;
    // what the back end keeps of an item, so that a page that loads again sends it the same
    spec(item: T, files: Sized[] | null): BatchItemSpec;
    transfer(item: T, claim: BatchClaim | undefined): Promise<unknown>;
  }): Promise<void> {
    const m = this.deps.manager;
    const words = batchWords(b.kind, 'selection');
    this.log(b.preparing, 'info');
    const run = this.beginRun();
    let batch: number | null = null;
    try {
      const table = new SizeTable();
      const measured = await b.measure(b.items);
      for (const found of measured) if (found) table.add(found);
      m.beginBatch(table.sizes, table.bytes, table.files);
      this.log(b.starting(table.files), 'info');
      batch = await this.openBatch(b.kind, 'selection', b.items.map((e, i) => b.spec(e, measured[i] ?? null)));
      for (const [index, e] of b.items.entries()) {
        m.setCurrentProgress({ percentage: 0, speed: 'Starting...', filename: e.name });
        try {
          await b.transfer(e, this.claim(batch, index));
          this.log(words.done(e.name), 'success');
        } catch (error) {
          const text = errText(error);
          // carried on by another page from here
          if (text === BATCH_ELSEWHERE) break;
          const f = words.failed(e.name, text);
          this.log(f.line, 'error');
          if (f.ends) break;
        }
      }
    } finally {
      this.endRun(run, batch);
    }
  }

  async uploadSelection(): Promise<void> {
    if (this.transferActive) return;
    const dir = this.state.local.path;
    const to = this.destination();
    this.deps.clearUnlinked();
    await this.runBatch({
      kind: 'upload',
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
      spec: (e, files) => ({
        name: e.name,
        path: localJoin(dir, e.name),
        target: to.remoteTarget,
        isDir: e.is_dir,
        conflictAction: this.settings.conflictAction,
        speedLimitMbps: this.settings.uploadSpeedLimit,
        files,
      }),
      transfer: (e, claim) => transfers.uploadFileFtp(this.uploadArgs(localJoin(dir, e.name), to, e.is_dir), claim),
    });
  }

  async downloadSelection(): Promise<void> {
    if (this.transferActive) return;
    const dir = this.state.remote.path;
    const target = this.state.local.path;
    const limit = this.settings.downloadSpeedLimit;
    await this.runBatch({
      kind: 'download',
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
      spec: (e, files) => ({ name: e.name, path: remoteJoin(dir, e.name), target, isDir: e.is_dir, speedLimitMbps: limit, files }),
      transfer: (e, claim) => transfers.ftpDownload(remoteJoin(dir, e.name), target, e.is_dir, limit, claim),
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
