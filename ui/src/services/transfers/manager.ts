// The page-wide transfer manager: the running batch, its percentages, the
// upload log and the Upload tab's last remote folder. It outlives every screen.
import type { FileEntry, Login, UploadLog, UploadProgress } from '../native/transfers';

export type LogType = 'info' | 'success' | 'error';
export type LogEntry = { timestamp: string; message: string; type: LogType };
export type BatchStatus = { active: boolean; totalItems: number; currentItemIndex: number };
export type ConnectionRecord = { host?: string; port?: number | string; username?: string; tlsMode?: string };

export const LOG_KEY = 'uploadTab_logs';
export const LAST_REMOTE_KEY = 'uploadTab_lastRemotePath';
export const REMOTE_LISTING_KEY = 'uploadTab_remoteListing';
export const CONNECTION_KEY = 'uploadTab_connection';
export const MAX_LOGS = 999;
export const DEFAULT_PORT = 4001;
export const RECONNECT_PAUSE_MS = 500;
// The stored log is rewritten whole, so a batch's lines are gathered first: a
// write waits a second after its first line, and then for ten lines or ten
// seconds, whichever comes first. A batch of small files logging about a line
// a second then writes a tenth as often; a closing page writes at once.
export const LOG_FLUSH_MS = 1000;
export const LOG_FLUSH_LINES = 10;
export const LOG_FLUSH_MAX_MS = 10_000;
// What a stopped transfer's last events show, and what the log says once they
// have kept the tab busy this long: the transfer ends only when its server
// answers the stop, which a stalled server may take its whole reply time for.
export const STOPPING_TEXT = 'Waiting for the stopped transfer to end...';
export const STOPPING_NOTICE_MS = 2000;

export type TransferState = {
  batchStatus: BatchStatus;
  currentProgress: UploadProgress | null;
  currentGlobalPercent: number;
  isActive: boolean;
  totalBytes: number;
  logs: readonly LogEntry[];
  cachedRemotePath: string;
  cachedRemoteFiles: readonly FileEntry[];
  reconnecting: boolean;
};

export type ManagerDeps = {
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  // The page's session: a reload in the same program run finds the remote
  // listing it showed, though the connection is busy with a batch.
  session?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null;
  cancelUpload(): Promise<unknown>;
  connectFtp(login: Login): Promise<unknown>;
  password(key: { host: string; port: number; username: string }): Promise<string | null>;
  companyHost(): string;
  startTracker(): Promise<unknown>;
  listenProgress(handler: (p: UploadProgress) => void): Promise<unknown>;
  listenLog(handler: (p: UploadLog) => void): Promise<unknown>;
  now?: () => Date;
};

// The last segment after "/" or "\".
export const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;

export function readLogs(text: string | null): LogEntry[] {
  if (!text) return [];
  try {
    const v = JSON.parse(text) as unknown;
    return Array.isArray(v) ? (v as LogEntry[]).filter((e) => e && typeof e.message === 'string') : [];
  } catch {
    return [];
  }
}

// The listing a page of this run showed last, when it is of `path`.
export function readRemoteListing(text: string | null, path: string): FileEntry[] {
  try {
    const v = JSON.parse(text ?? '') as { path?: unknown; files?: unknown };
    if (!v || v.path !== path || !Array.isArray(v.files)) return [];
    return (v.files as FileEntry[]).filter((f) => f && typeof f.name === 'string' && typeof f.is_dir === 'boolean');
  } catch {
    return [];
  }
}

export function readConnectionRecord(text: string | null): ConnectionRecord {
  if (!text) return {};
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as ConnectionRecord) : {};
  } catch {
    return {};
  }
}

// The server a record points at: its own host, port and protocol, the
// company's server only where the record has none.
export function recordTarget(record: ConnectionRecord, companyHost: string) {
  const port = Number(record.port);
  return {
    host: typeof record.host === 'string' && record.host.trim() ? record.host.trim() : companyHost,
    port: Number.isInteger(port) && port > 0 && port <= 65535 ? port : DEFAULT_PORT,
    tlsMode: typeof record.tlsMode === 'string' && record.tlsMode ? record.tlsMode : 'explicit',
    username: typeof record.username === 'string' ? record.username : '',
  };
}

export function remainingCount(s: Pick<TransferState, 'isActive' | 'batchStatus'>): number {
  if (!s.isActive) return 0;
  if (s.batchStatus.totalItems <= 0) return 1;
  return Math.max(1, s.batchStatus.totalItems - s.batchStatus.currentItemIndex + 1);
}

// The card shows while anything of a transfer is under way.
export const transferVisible = (s: TransferState) => s.isActive || s.currentProgress !== null || s.batchStatus.active;
export const showsBatchLine = (s: TransferState) =>
  s.batchStatus.active && (s.batchStatus.totalItems > 1 || s.totalBytes > 0);

// One formatter for every entry: building one per call is slow in a long batch.
const clock = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
const timeOf = (d: Date) => clock.format(d);

// Whose progress the manager shows: one batch's, one job's, or a batch of this
// page still being registered (`batch: null`: no job's events yet). None: every
// event, as from a back end whose events name no job.
export type Followed = { batch: number | null } | { job: number } | null;

// Whether an event belongs to what is followed; an event that names no job
// belongs to whatever runs.
export function belongsTo(p: UploadProgress, followed: Followed): boolean {
  if (!followed || typeof p.job !== 'number') return true;
  if ('job' in followed) return p.job === followed.job;
  return followed.batch !== null && p.batch === followed.batch;
}

export function createTransferManager(deps: ManagerDeps) {
  const now = deps.now ?? (() => new Date());
  let logs: LogEntry[] = readLogs(safeGet(LOG_KEY));
  const sizes = new Map<string, number>();
  const processed = new Set<string>();
  let lastFilename = '';
  // kept through a reset: a stopped job's last events stay its own
  let followed: Followed = null;
  // A Stop reset the batch and its transfer has not ended yet: what it still
  // reports says that the tab waits for its end.
  let stopping = false;
  let stoppingTimer: ReturnType<typeof setTimeout> | null = null;
  let stoppingTold = false;
  let pendingReconnect: Promise<boolean> | null = null;
  // The look at the jobs an earlier page left running, until it is done.
  let takingUp: Promise<unknown> | null = null;
  // The login of the open connection, in memory only: Stop restores that one,
  // whatever the form shows now and whether or not a keyring holds it.
  let liveLogin: Login | null = null;
  let started = false;
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  let waitingLines = 0;
  let waitingSince = 0;
  const listeners = new Set<() => void>();

  let state: TransferState = {
    batchStatus: { active: false, totalItems: 0, currentItemIndex: 0 },
    currentProgress: null,
    currentGlobalPercent: 0,
    isActive: false,
    totalBytes: 0,
    logs,
    cachedRemotePath: safeGet(LAST_REMOTE_KEY) || '/',
    cachedRemoteFiles: [],
    reconnecting: false,
  };

  function sessionCall<T>(call: (s: NonNullable<ManagerDeps['session']>) => T): T | null {
    try {
      return deps.session ? call(deps.session) : null;
    } catch {
      return null;
    }
  }
  state = { ...state, cachedRemoteFiles: readRemoteListing(sessionCall((s) => s.getItem(REMOTE_LISTING_KEY)), state.cachedRemotePath) };

  function safeGet(key: string): string | null {
    try {
      return deps.storage.getItem(key);
    } catch {
      return null;
    }
  }

  function update(patch: Partial<TransferState>) {
    state = { ...state, ...patch };
    for (const l of [...listeners]) l();
  }

  // Writes the stored log now when a write is waiting.
  function flushLogs() {
    if (flushTimer === null) return;
    clearTimeout(flushTimer);
    flushTimer = null;
    waitingLines = 0;
    try {
      deps.storage.setItem(LOG_KEY, JSON.stringify(logs));
    } catch {
      // the entries stay in memory
    }
  }

  function flushWhenDue() {
    const waited = Date.now() - waitingSince;
    if (waitingLines >= LOG_FLUSH_LINES || waited >= LOG_FLUSH_MAX_MS) return flushLogs();
    flushTimer = setTimeout(flushWhenDue, Math.max(1, Math.min(LOG_FLUSH_MS, LOG_FLUSH_MAX_MS - waited)));
  }

  function log(message: string, type: LogType = 'info'): LogEntry {
    const entry: LogEntry = { timestamp: timeOf(now()), message, type };
    logs = [...logs, entry];
    if (logs.length > MAX_LOGS) logs = logs.slice(logs.length - MAX_LOGS);
    waitingLines++;
    if (flushTimer === null) {
      waitingSince = Date.now();
      flushTimer = setTimeout(flushWhenDue, LOG_FLUSH_MS);
    }
    update({ logs });
    return entry;
  }

  function clearLogs() {
    if (flushTimer !== null) clearTimeout(flushTimer);
    flushTimer = null;
    waitingLines = 0;
    logs = [];
    try {
      deps.storage.removeItem(LOG_KEY);
    } catch {
      // nothing stored to remove
    }
    update({ logs });
  }

  function endStopping() {
    stopping = false;
    stoppingTold = false;
    if (stoppingTimer !== null) clearTimeout(stoppingTimer);
    stoppingTimer = null;
  }

  function reset() {
    endStopping();
    sizes.clear();
    processed.clear();
    lastFilename = '';
    update({
      batchStatus: { active: false, totalItems: 0, currentItemIndex: 0 },
      currentProgress: null,
      currentGlobalPercent: 0,
      isActive: false,
      totalBytes: 0,
    });
  }

  function onProgress(event: UploadProgress) {
    // another job's (a stopped one's last word beside a new batch)
    if (!belongsTo(event, followed)) return;
    let p = event;
    if (stopping) {
      p = { ...event, speed: STOPPING_TEXT };
      if (!stoppingTold && stoppingTimer === null)
        stoppingTimer = setTimeout(() => {
          stoppingTimer = null;
          if (!stopping || stoppingTold || !state.isActive) return;
          stoppingTold = true;
          log(STOPPING_TEXT, 'info');
        }, STOPPING_NOTICE_MS);
    }
    const name = baseName(p.filename ?? '');
    const previous = baseName(lastFilename);
    let batchStatus = state.batchStatus;
    if (previous && previous !== name) {
      processed.add(previous);
      batchStatus = { ...batchStatus, currentItemIndex: processed.size + 1 };
    }
    lastFilename = p.filename ?? '';
    if (p.percentage >= 100) processed.add(name);
    let percent = p.percentage;
    if (state.totalBytes > 0) {
      let done = 0;
      for (const n of processed) done += sizes.get(n) ?? 0;
      const part = processed.has(name) ? 0 : (p.percentage / 100) * (sizes.get(name) ?? 0);
      percent = Math.min(100, Math.max(0, ((done + part) / state.totalBytes) * 100));
    }
    update({ currentProgress: p, isActive: true, batchStatus, currentGlobalPercent: percent });
  }

  // The saved server with the password stored under it: for a page that came
  // back to a connection it did not open itself.
  async function savedLogin(): Promise<Login> {
    const target = recordTarget(readConnectionRecord(safeGet(CONNECTION_KEY)), deps.companyHost());
    let password = '';
    try {
      password = (await deps.password({ host: target.host, port: target.port, username: target.username })) ?? '';
    } catch {
      password = '';
    }
    return { ...target, password };
  }

  async function reconnect(): Promise<boolean> {
    // until the stopped batch's own end (which may come before this reset)
    endStopping();
    stopping = true;
    try {
      await deps.cancelUpload();
    } catch {
      // nothing was running
    }
    const ending = stopping;
    reset();
    stopping = ending;
    log('Cancelled. Reconnecting...', 'info');
    await new Promise((r) => setTimeout(r, RECONNECT_PAUSE_MS));
    const login = liveLogin ?? (await savedLogin());
    try {
      await deps.connectFtp(login);
      log('Session restored.', 'success');
      return true;
    } catch {
      log('Could not auto-reconnect.', 'error');
      return false;
    }
  }

  function stopAndReconnect(): Promise<boolean> {
    if (pendingReconnect) return pendingReconnect;
    const step = reconnect().finally(() => {
      pendingReconnect = null;
      update({ reconnecting: false });
    });
    pendingReconnect = step;
    update({ reconnecting: true });
    return step;
  }

  return {
    get state() {
      return state;
    },
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    async startTransferManager() {
      if (started) return;
      started = true;
      // The stored log is written late; a closing page writes it at once.
      if (typeof window !== 'undefined') window.addEventListener('pagehide', flushLogs);
      void deps.startTracker().catch((e) => console.warn('[UploadTracker] could not start', e));
      await deps.listenProgress(onProgress);
      await deps.listenLog((p) => log(p.message, (p.log_type as LogType) || 'info'));
    },
    log,
    clearLogs,
    flushLogs,
    reset,
    onProgress,
    stopAndReconnect,
    // The connection just opened (or none): what Stop and a batch reconnect with.
    setLiveLogin(login: Login | null) {
      liveLogin = login ? { ...login } : null;
    },
    liveLogin: (): Login | null => (liveLogin ? { ...liveLogin } : null),
    // Resolves once no Stop is reconnecting.
    async waitForReconnect() {
      if (takingUp) await takingUp.catch(() => {});
      if (pendingReconnect) await pendingReconnect.catch(() => false);
    },
    whileTakingUp(step: Promise<unknown>) {
      takingUp = step;
      void step.catch(() => {}).finally(() => {
        if (takingUp === step) takingUp = null;
      });
    },
    // A batch taken up from an earlier page: the files it finished and its last
    // progress, unless this page heard newer progress meanwhile.
    resumeProgress(done: readonly string[], p: UploadProgress | null) {
      for (const n of done) processed.add(baseName(n));
      const total = state.batchStatus.totalItems;
      const index = Math.max(1, total > 0 ? Math.min(total, processed.size + 1) : processed.size + 1);
      update({ batchStatus: { ...state.batchStatus, currentItemIndex: index } });
      const last = lastFilename ? state.currentProgress : p;
      if (last) onProgress(last);
    },
    // The batch or job whose events move the progress from now on.
    follow(target: Followed) {
      followed = target;
    },
    setActive(active: boolean) {
      update({ isActive: active });
    },
    // A batch begins: its files' sizes, their sum and its length.
    beginBatch(batchSizes: ReadonlyMap<string, number>, totalBytes: number, totalItems: number) {
      endStopping();
      sizes.clear();
      for (const [k, v] of batchSizes) sizes.set(k, v);
      update({ totalBytes, batchStatus: { active: true, totalItems, currentItemIndex: 1 }, isActive: true });
    },
    setCurrentProgress(p: UploadProgress | null) {
      // an item starts: the lines before it are kept, should the page die during it
      if (p && state.batchStatus.active) flushLogs();
      update({ currentProgress: p });
    },
    setRemote(path: string, files: readonly FileEntry[]) {
      try {
        deps.storage.setItem(LAST_REMOTE_KEY, path);
      } catch {
        // remembered for this session only
      }
      sessionCall((s) => s.setItem(REMOTE_LISTING_KEY, JSON.stringify({ path, files })));
      update({ cachedRemotePath: path, cachedRemoteFiles: files });
    },
    resetRemote() {
      sessionCall((s) => s.removeItem(REMOTE_LISTING_KEY));
      update({ cachedRemotePath: '/', cachedRemoteFiles: [] });
    },
    remainingTransferCount: () => remainingCount(state),
  };
}

export type TransferManager = ReturnType<typeof createTransferManager>;
