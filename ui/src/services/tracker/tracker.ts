// The page-wide media-upload tracker: ties finished uploads to their booked
// shoot, reports them to the maker's server and keeps each shoot's media status.
import { AnswerOrder } from '../../shared/answerOrder';
import type { UploadFileDone } from '../native';
import {
  eventMinutes,
  mediaKindOf,
  nameInShoot,
  parseImageCounts,
  shootFolderOf,
  type ImageCounts,
  type MediaStatus,
} from './rules';
import { SeqSet } from './seqs';

export type DayEvent = { id: string; summary: string; location?: string | null; date: string; time: string; description?: string | null };

export type TrackedShoot = ImageCounts & {
  eventId: string;
  eventTitle: string;
  eventLocation: string;
  date: string;
  time: string;
  startMinutes: number;
  shootFolder: string;
  shootPath: string;
};

export type ReportFile = { name: string; size: number };
export type PendingReport = { eventId: string; expectedImages: number; needsVideo: boolean; files: ReportFile[] };
export type UploadDone = UploadFileDone;
// The files uploads finished in this program run, numbered above `after`, and
// the run's name.
export type UploadedSince = { run: string; files: UploadDone[] };

type Answer = { ok: boolean; status: number; json(): Promise<unknown> };

export type TrackerDeps = {
  fetchDay(date: string): Promise<DayEvent[]>;
  // Whether a Google sign-in is stored; without one no calendar is asked for.
  signedIn?(): Promise<boolean>;
  get(path: string, query: Record<string, string | string[]>): Promise<Answer>;
  post(path: string, body: unknown): Promise<Answer>;
  email(): string | null;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  listenUploadDone(cb: (e: UploadDone) => void): Promise<() => void> | (() => void);
  // What uploads finished in this run while no page listened is asked for here.
  uploadedSince?(after: number): Promise<UploadedSince>;
  today(): string;
  now?(): number;
  log?(...args: unknown[]): void;
};

export const PENDING_KEY = 'mediaUpload_pendingReports';
// The numbers of the run's uploaded files a page of this run has dealt with
// (reported or held as unlinked), and the unlinked files held: a page that
// loads again in the same run deals with the rest and shows the same banner.
export const HANDLED_KEY = 'mediaUpload_handledUploads';
export const UNLINKED_KEY = 'mediaUpload_unlinkedFiles';
export const FLUSH_DELAY_MS = 2000;
export const FLUSH_AT_FILES = 200;
export const MAX_UNLINKED = 500;
export const FAILED_DAY_RETRY_MS = 60_000;
export const BACKOFF_FIRST_MS = 5000;
export const BACKOFF_MAX_MS = 5 * 60_000;

function sameStatus(a: MediaStatus, b: MediaStatus): boolean {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => Object.is(a[k], b[k]));
}

export type LoadState = 'loading' | 'ok' | 'error' | 'signed-out';

export function createTracker(deps: TrackerDeps) {
  const now = deps.now ?? (() => Date.now());
  const log = deps.log ?? ((...a: unknown[]) => console.warn(...a));
  const listeners = new Set<() => void>();
  const statuses = new Map<string, MediaStatus>();
  const dayCache = new Map<string, DayEvent[]>();
  const dayInFlight = new Map<string, Promise<DayEvent[]>>();
  const failedDays = new Map<string, number>();
  const attributions = new Map<string, TrackedShoot | null>();
  const today = new Map<string, TrackedShoot>();
  let todayState: LoadState = 'loading';
  let todayDate: string | null = null;
  let unlinked: ReportFile[] = [];
  let pending: PendingReport[] = [];
  // Shoots whose "no" is on its way: their files are not sent meanwhile.
  const refusing = new Map<string, number>();
  // Status answers end out of order; an older one never replaces a newer one.
  const statusOrder = new AnswerOrder();
  let flushing = false;
  let flushTimer: ReturnType<typeof setTimeout> | null = null;
  let backoffMs = 0;
  let backoffUntil = 0;
  let started = false;
  // The program run whose uploaded files this page deals with, once known.
  let run: string | null = null;
  // Numbers of the run's files dealt with, and those this page deals with now.
  let handled = new SeqSet();
  const taken = new Set<number>();

  let version = 0;
  const notify = () => {
    version++;
    listeners.forEach((l) => l());
  };

  function loadPending() {
    try {
      const raw: unknown = JSON.parse(deps.storage.getItem(PENDING_KEY) ?? '[]');
      pending = Array.isArray(raw)
        ? raw.filter((r): r is PendingReport => !!r && typeof r.eventId === 'string' && Array.isArray(r.files))
        : [];
    } catch {
      pending = [];
    }
  }
  const storePending = () => deps.storage.setItem(PENDING_KEY, JSON.stringify(pending));

  // This run's record under the key, or null (missing, unreadable, another run's).
  function readRunRecord(key: string): Record<string, unknown> | null {
    try {
      const v: unknown = JSON.parse(deps.storage.getItem(key) ?? 'null');
      return v && typeof v === 'object' && typeof (v as { run?: unknown }).run === 'string' ? (v as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  }
  function writeRunRecord(key: string, value: object) {
    if (run === null) return;
    try {
      deps.storage.setItem(key, JSON.stringify({ run, ...value }));
    } catch {
      // a page that loads again may then deal with these files again
    }
  }
  const storeHandled = () => writeRunRecord(HANDLED_KEY, { seqs: handled.toJSON() });
  const storeUnlinked = () => writeRunRecord(UNLINKED_KEY, { files: unlinked });
  // A file of the run dealt with: a page that loads again leaves it.
  function settled(seq: number | null) {
    if (seq === null) return;
    handled.add(seq);
    storeHandled();
  }

  const signedIn = async () => {
    try {
      return deps.signedIn ? await deps.signedIn() : true;
    } catch {
      return false;
    }
  };

  async function fetchDay(date: string): Promise<DayEvent[]> {
    const cached = dayCache.get(date);
    if (cached) return cached;
    if (!(await signedIn())) return [];
    const failedAt = failedDays.get(date);
    // A day that just failed is not asked for again on every file.
    if (failedAt !== undefined && now() - failedAt < FAILED_DAY_RETRY_MS) return [];
    const running = dayInFlight.get(date);
    if (running) return running;
    const p = (async () => {
      try {
        const events = await deps.fetchDay(date);
        dayCache.set(date, events);
        failedDays.delete(date);
        return events;
      } catch (e) {
        log('[UploadTracker] Could not fetch calendar for', date, e);
        failedDays.set(date, now());
        return [];
      } finally {
        dayInFlight.delete(date);
      }
    })();
    dayInFlight.set(date, p);
    return p;
  }

  function shootOf(e: DayEvent, counts: ImageCounts, shootPath: string): TrackedShoot {
    const segs = shootPath.split(/[\\/]/).filter(Boolean);
    return {
      ...counts,
      eventId: e.id,
      eventTitle: e.summary,
      eventLocation: e.location ?? '',
      date: e.date,
      time: e.time,
      startMinutes: eventMinutes(e.time) ?? 0,
      shootFolder: segs[segs.length - 1] ?? '',
      shootPath,
    };
  }

  async function attributeUpload(localPath: string): Promise<TrackedShoot | null> {
    const folder = shootFolderOf(localPath);
    if (!folder) return null;
    if (attributions.has(folder.shootPath)) return attributions.get(folder.shootPath)!;
    const events = await fetchDay(folder.date);
    if (events.length === 0) return null;
    const e = events.find((ev) => eventMinutes(ev.time) === folder.hour * 60 + folder.minute);
    const counts = e ? parseImageCounts(e.description) : null;
    const shoot = e && counts ? shootOf(e, counts, folder.shootPath) : null;
    attributions.set(folder.shootPath, shoot);
    return shoot;
  }

  function pendingFileCount() {
    return pending.reduce((n, r) => n + r.files.length, 0);
  }

  function scheduleFlush(delay: number) {
    if (flushTimer) clearTimeout(flushTimer);
    flushTimer = setTimeout(() => {
      flushTimer = null;
      void flushPendingReports();
    }, delay);
  }

  function recordFile(shoot: TrackedShoot, file: ReportFile) {
    if (!mediaKindOf(file.name)) return;
    let report = pending.find((r) => r.eventId === shoot.eventId);
    if (!report) {
      report = { eventId: shoot.eventId, expectedImages: shoot.expectedImages, needsVideo: shoot.needsVideo, files: [] };
      pending.push(report);
    }
    if (!report.files.some((f) => f.name === file.name)) report.files.push(file);
    storePending();
    const waitOut = Math.max(0, backoffUntil - now());
    if (pendingFileCount() >= FLUSH_AT_FILES && waitOut === 0) {
      if (flushTimer) clearTimeout(flushTimer);
      flushTimer = null;
      void flushPendingReports();
    } else scheduleFlush(Math.max(FLUSH_DELAY_MS, waitOut));
  }

  function addToday(shoot: TrackedShoot) {
    if (shoot.date !== deps.today() || today.has(shoot.eventId)) return;
    today.set(shoot.eventId, shoot);
    void fetchMediaStatuses([shoot.eventId]);
  }

  async function onUploadDone(e: UploadDone) {
    // each file of the run once, whether heard live or read at the start
    const seq = typeof e.seq === 'number' && Number.isSafeInteger(e.seq) && e.seq > 0 ? e.seq : null;
    if (seq !== null) {
      if (taken.has(seq) || handled.has(seq)) return;
      taken.add(seq);
    }
    try {
      const shoot = await attributeUpload(e.local_path);
      if (!shoot) {
        if (mediaKindOf(e.relative_path) && unlinked.length < MAX_UNLINKED) {
          unlinked.push({ name: e.relative_path, size: e.size });
          storeUnlinked();
          settled(seq);
          notify();
        } else settled(seq);
        return;
      }
      recordFile(shoot, { name: nameInShoot(e.local_path, shoot.shootPath, e.relative_path), size: e.size });
      settled(seq);
      addToday(shoot);
      notify();
    } catch (err) {
      settled(seq);
      log('[UploadTracker] Could not attribute uploaded file', e.local_path, err);
    }
  }

  // The files of this run that no page dealt with (finished while no page
  // listened, or heard by a page that went before it was done with them):
  // dealt with now, as if heard live; the unlinked files a page of this run
  // held are held again.
  async function catchUp(): Promise<void> {
    if (!deps.uploadedSince) return;
    const stored = readRunRecord(HANDLED_KEY);
    const storedHandled = SeqSet.from(stored?.seqs);
    let answer: UploadedSince;
    try {
      answer = await deps.uploadedSince(storedHandled.low);
      if (stored && stored.run !== answer.run && storedHandled.low > 0) answer = await deps.uploadedSince(0);
    } catch (err) {
      log('[UploadTracker] Could not ask for the files uploaded meanwhile', err);
      return;
    }
    if (!answer || typeof answer.run !== 'string') return;
    run = answer.run;
    if (stored?.run === run) {
      storedHandled.addAll(handled);
      handled = storedHandled;
      const kept = readRunRecord(UNLINKED_KEY);
      const files = kept?.run === run && Array.isArray(kept.files) ? (kept.files as ReportFile[]).filter((f) => f && typeof f.name === 'string') : [];
      if (files.length > 0) {
        unlinked = [...files, ...unlinked].slice(0, MAX_UNLINKED);
        notify();
      }
    }
    storeHandled();
    storeUnlinked();
    for (const f of Array.isArray(answer.files) ? answer.files : [])
      if (f && typeof f.local_path === 'string') void onUploadDone(f);
  }

  async function flushPendingReports(): Promise<void> {
    const email = deps.email();
    if (flushing || pending.length === 0 || !email) return;
    flushing = true;
    const waiting = pendingFileCount();
    if (flushTimer) clearTimeout(flushTimer);
    flushTimer = null;
    let failed = false;
    try {
      for (const report of [...pending]) {
        // dropped or refused while earlier reports were being sent
        if (!pending.includes(report) || refusing.has(report.eventId)) continue;
        if (report.files.length === 0) {
          pending = pending.filter((r) => r !== report);
          continue;
        }
        const sent = [...report.files];
        const ticket = statusOrder.ticket();
        try {
          const answer = await deps.post('/media-upload', {
            calendarId: email,
            eventId: report.eventId,
            expectedImages: report.expectedImages,
            needsVideo: report.needsVideo,
            files: sent,
          });
          if (!answer.ok) {
            failed = true;
            continue;
          }
          report.files = report.files.filter((f) => !sent.includes(f));
          if (report.files.length === 0) pending = pending.filter((r) => r !== report);
          const status = (await answer.json()) as MediaStatus;
          const id = status && typeof status === 'object' ? (status.eventId ?? report.eventId) : null;
          if (id !== null && statusOrder.take(ticket, id)) {
            statuses.set(id, { ...status, eventId: id });
            notify();
          }
        } catch {
          failed = true;
        }
      }
    } finally {
      storePending();
      flushing = false;
    }
    // the files sent leave the count waiting to sync, also when a newer
    // status (the server's live word on the same report) came first
    if (pendingFileCount() !== waiting) notify();
    if (failed) {
      backoffMs = backoffMs === 0 ? BACKOFF_FIRST_MS : Math.min(BACKOFF_MAX_MS, backoffMs * 2);
      backoffUntil = now() + backoffMs;
      scheduleFlush(backoffMs);
    } else {
      backoffMs = 0;
      backoffUntil = 0;
    }
  }

  async function fetchMediaStatuses(ids: string[]): Promise<void> {
    const email = deps.email();
    if (ids.length === 0 || !email) return;
    const ticket = statusOrder.ticket();
    try {
      const answer = await deps.get('/media-upload', { user: email, eventIds: ids });
      if (!answer.ok) return;
      const body = (await answer.json()) as Record<string, MediaStatus>;
      if (!body || typeof body !== 'object') return;
      for (const [id, s] of Object.entries(body)) {
        if (!s || typeof s !== 'object') continue;
        const next = { ...s, eventId: s.eventId ?? id };
        if (!statusOrder.take(ticket, next.eventId)) continue;
        // An unchanged status keeps its object, so views that compare it do not redraw.
        const old = statuses.get(next.eventId);
        if (!old || !sameStatus(old, next)) statuses.set(next.eventId, next);
      }
      notify();
    } catch {
      // the last known statuses stay
    }
  }

  async function setMediaOverride(eventId: string, override: 'yes' | 'no'): Promise<MediaStatus> {
    const email = deps.email();
    if (!email) throw new Error('Not signed in');
    const ticket = statusOrder.ticket();
    const refuses = override === 'no';
    if (refuses) refusing.set(eventId, (refusing.get(eventId) ?? 0) + 1);
    try {
      const answer = await deps.post('/media-upload/override', { calendarId: email, eventId, override });
      if (!answer.ok) throw new Error(`Server responded ${answer.status}`);
      if (refuses) {
        pending = pending.filter((r) => r.eventId !== eventId);
        storePending();
      }
      const status = (await answer.json()) as MediaStatus;
      if (statusOrder.take(ticket, eventId)) statuses.set(eventId, { ...status, eventId });
      notify();
      return statuses.get(eventId)!;
    } finally {
      if (refuses) {
        const left = refusing.get(eventId)! - 1;
        if (left > 0) refusing.set(eventId, left);
        else refusing.delete(eventId);
      }
    }
  }

  async function refreshTodayShoots(): Promise<void> {
    const day = deps.today();
    dayCache.delete(day);
    failedDays.delete(day);
    if (!(await signedIn())) {
      today.clear();
      todayState = 'signed-out';
      todayDate = day;
      notify();
      return;
    }
    const events = await fetchDay(day);
    if (failedDays.has(day)) {
      todayState = 'error';
      notify();
      return;
    }
    today.clear();
    for (const e of events) {
      const counts = parseImageCounts(e.description);
      if (eventMinutes(e.time) === null || !counts) continue;
      today.set(e.id, shootOf(e, counts, ''));
    }
    todayState = 'ok';
    todayDate = day;
    void fetchMediaStatuses([...today.keys()]);
    notify();
  }

  async function startTracker(): Promise<void> {
    if (started) return;
    started = true;
    loadPending();
    void flushPendingReports();
    await deps.listenUploadDone((e) => void onUploadDone(e));
    await catchUp();
  }

  // Hand-assigning the unlinked files to a shoot the user picked.
  function assignUnlinked(shoot: TrackedShoot) {
    const files = unlinked;
    unlinked = [];
    for (const f of files) recordFile(shoot, f);
    storeUnlinked();
    addToday(shoot);
    notify();
  }

  return {
    startTracker,
    parseImageCounts,
    mediaKindOf,
    refreshTodayShoots,
    clearTrackerCaches() {
      dayCache.clear();
      failedDays.clear();
      attributions.clear();
    },
    fetchMediaStatuses,
    getMediaStatus: (id: string) => statuses.get(id) ?? null,
    applyMediaStatus(s: MediaStatus) {
      if (!s || typeof s.eventId !== 'string') return;
      statusOrder.take(statusOrder.ticket(), s.eventId);
      statuses.set(s.eventId, s);
      notify();
    },
    setMediaOverride,
    subscribeTracker(l: () => void) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    flushPendingReports,
    // Grows with every change, for views that re-read on change.
    version: () => version,
    // for the Upload tab
    attributeUpload,
    onUploadDone,
    assignUnlinked,
    clearUnlinked() {
      unlinked = [];
      storeUnlinked();
      notify();
    },
    unlinkedFiles: () => unlinked as readonly ReportFile[],
    pendingReports: () => pending as readonly PendingReport[],
    todayShoots: () => ({ shoots: [...today.values()], state: todayState, date: todayDate }),
    fetchDayEvents: fetchDay,
  };
}

export type Tracker = ReturnType<typeof createTracker>;
