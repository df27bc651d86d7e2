import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BACKOFF_FIRST_MS, createTracker, FLUSH_DELAY_MS, HANDLED_KEY, PENDING_KEY, type DayEvent, type UploadDone, type UploadedSince } from './tracker';

const SHOOT: DayEvent = {
  id: 'ev1',
  summary: '12 Main - Smith',
  location: '12 Main St',
  date: '2025-03-07',
  time: '9:30am',
  description: 'Full Shoot: 25<br>Aerial Photos: 5 Services: Photos, Video 10%',
};

function memoryStorage(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), map: m };
}

function answer(ok: boolean, body: unknown, status = ok ? 200 : 503) {
  return { ok, status, json: async () => body };
}

function setup(
  over: {
    days?: Record<string, DayEvent[] | Error>;
    email?: string | null;
    storage?: ReturnType<typeof memoryStorage>;
    signedIn?: () => boolean;
    // the back end's files of the run; without it the tracker asks for none
    board?: (after: number) => Promise<UploadedSince>;
    fetchDay?: (d: string) => Promise<DayEvent[]>;
  } = {},
) {
  const days = over.days ?? { '2025-03-07': [SHOOT] };
  const fetchDay = vi.fn(async (d: string) => {
    if (over.fetchDay) return over.fetchDay(d);
    const v = days[d];
    if (v instanceof Error) throw v;
    return v ?? [];
  });
  const posts: { path: string; body: any }[] = [];
  let serverUp = true;
  const post = vi.fn(async (path: string, body: any) => {
    posts.push({ path, body });
    if (!serverUp) throw new TypeError('Failed to fetch');
    return answer(true, { eventId: body.eventId, imageCount: body.files?.length ?? 0, videoCount: 0, override: body.override ?? null });
  });
  const get = vi.fn(async () => answer(true, {}));
  const storage = over.storage ?? memoryStorage();
  let handler: (e: UploadDone) => void = () => {};
  const t = createTracker({
    fetchDay,
    signedIn: async () => over.signedIn?.() ?? true,
    get,
    post,
    email: () => (over.email === undefined ? 'p@example.com' : over.email),
    storage,
    listenUploadDone: (cb) => {
      handler = cb;
      return () => {};
    },
    today: () => '2025-03-07',
    log: () => {},
    ...(over.board ? { uploadedSince: over.board } : {}),
  });
  const upload = async (local: string, rel = local.split('/').pop()!, seq?: number) => {
    handler({ local_path: local, relative_path: rel, size: 100, skipped: false, ...(seq === undefined ? {} : { seq }) });
    await vi.advanceTimersByTimeAsync(0);
  };
  return { t, fetchDay, post, get, posts, storage, upload, setServer: (up: boolean) => (serverUp = up) };
}

const DIR = '/shoots/3-7-25/2_930am_12Main_Smith';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('attribution', () => {
  it('ties a file to the shoot at the folder time and reports it by its place in the folder', async () => {
    const s = setup();
    await s.t.startTracker();
    await s.upload(`${DIR}/Main/a.jpg`, 'Main/a.jpg');
    expect(s.t.pendingReports()).toEqual([{ eventId: 'ev1', expectedImages: 90, needsVideo: true, files: [{ name: 'Main/a.jpg', size: 100 }] }]);
    expect(s.t.todayShoots().shoots.map((x) => x.eventId)).toEqual(['ev1']);
    expect(JSON.parse(s.storage.getItem(PENDING_KEY)!)).toHaveLength(1);
  });

  it('holds files it cannot place as unlinked, and remembers a folder without a shoot', async () => {
    const s = setup({ days: { '2025-03-07': [{ ...SHOOT, time: '11:00am' }] } });
    await s.t.startTracker();
    await s.upload(`${DIR}/a.jpg`);
    await s.upload(`${DIR}/b.mp4`);
    await s.upload(`${DIR}/notes.txt`);
    await s.upload('/shoots/3-7-25/1_1330pm_x/c.jpg');
    expect(s.t.unlinkedFiles().map((f) => f.name)).toEqual(['a.jpg', 'b.mp4', 'c.jpg']);
    expect(s.fetchDay).toHaveBeenCalledTimes(1);
    s.t.clearTrackerCaches();
    await s.upload(`${DIR}/d.jpg`);
    expect(s.fetchDay).toHaveBeenCalledTimes(2);
  });

  it('shares one fetch between uploads of the same day and waits a minute after a failed one', async () => {
    const s = setup({ days: { '2025-03-07': new Error('offline') } });
    await s.t.startTracker();
    await Promise.all([s.upload(`${DIR}/a.jpg`), s.upload(`${DIR}/b.jpg`)]);
    expect(s.fetchDay).toHaveBeenCalledTimes(1);
    await s.upload(`${DIR}/c.jpg`);
    expect(s.fetchDay).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    await s.upload(`${DIR}/d.jpg`);
    expect(s.fetchDay).toHaveBeenCalledTimes(2);
  });
});

describe('flushing', () => {
  it('sends once, 2 s after the last file, each name once', async () => {
    const s = setup();
    await s.t.startTracker();
    await s.upload(`${DIR}/a.jpg`);
    await vi.advanceTimersByTimeAsync(1500);
    await s.upload(`${DIR}/a.jpg`);
    await s.upload(`${DIR}/b.jpg`);
    await vi.advanceTimersByTimeAsync(1999);
    expect(s.posts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.posts).toEqual([
      {
        path: '/media-upload',
        body: { calendarId: 'p@example.com', eventId: 'ev1', expectedImages: 90, needsVideo: true, files: [{ name: 'a.jpg', size: 100 }, { name: 'b.jpg', size: 100 }] },
      },
    ]);
    expect(s.t.pendingReports()).toEqual([]);
    expect(s.t.getMediaStatus('ev1')).toMatchObject({ imageCount: 2 });
  });

  it('tells its listeners the files left the count waiting to sync, also when the live status came first', async () => {
    const s = setup();
    await s.t.startTracker();
    const seen: number[] = [];
    s.t.subscribeTracker(() => seen.push(s.t.pendingReports().reduce((n, r) => n + r.files.length, 0)));
    s.post.mockImplementationOnce(async (path: string, body: any) => {
      s.posts.push({ path, body });
      // the server's live word on this report arrives before its answer
      s.t.applyMediaStatus({ eventId: 'ev1', imageCount: 1, videoCount: 0, override: null });
      return answer(true, { eventId: 'ev1', imageCount: 1, videoCount: 0, override: null });
    });
    await s.upload(`${DIR}/a.jpg`);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(s.posts).toHaveLength(1);
    expect(seen.at(-1)).toBe(0);
  });

  it('sends at once when 200 files are pending', async () => {
    const s = setup();
    await s.t.startTracker();
    for (let i = 0; i < 199; i++) await s.upload(`${DIR}/f${i}.jpg`);
    expect(s.posts).toHaveLength(0);
    await s.upload(`${DIR}/f199.jpg`);
    expect(s.posts).toHaveLength(1);
    expect(s.posts[0].body.files).toHaveLength(200);
  });

  it('keeps reports without a signed-in address and sends stored ones at start', async () => {
    const storage = memoryStorage();
    const offline = setup({ email: null, storage });
    await offline.t.startTracker();
    await offline.upload(`${DIR}/a.jpg`);
    await vi.advanceTimersByTimeAsync(5000);
    expect(offline.posts).toHaveLength(0);
    const later = setup({ storage });
    await later.t.startTracker();
    await vi.advanceTimersByTimeAsync(0);
    expect(later.posts.map((p) => p.body.files)).toEqual([[{ name: 'a.jpg', size: 100 }]]);
  });

  it('ignores a malformed stored list', async () => {
    const s = setup({ storage: memoryStorage({ [PENDING_KEY]: '{oops' }) });
    await s.t.startTracker();
    expect(s.t.pendingReports()).toEqual([]);
  });

  it('backs off from 5 s, doubling, while the server is down, and sends all once it is back', async () => {
    const s = setup();
    await s.t.startTracker();
    s.setServer(false);
    await s.upload(`${DIR}/a.jpg`);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.posts).toHaveLength(1);
    // More files while backing off do not each cause a request.
    for (let i = 0; i < 5; i++) await s.upload(`${DIR}/b${i}.jpg`);
    await vi.advanceTimersByTimeAsync(BACKOFF_FIRST_MS - 1);
    expect(s.posts).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.posts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2 * BACKOFF_FIRST_MS - 1);
    expect(s.posts).toHaveLength(2);
    s.setServer(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.posts).toHaveLength(3);
    expect(s.posts[2].body.files).toHaveLength(6);
    expect(s.t.pendingReports()).toEqual([]);
    // After a success the ordinary 2 s wait is back.
    await s.upload(`${DIR}/c.jpg`);
    await vi.advanceTimersByTimeAsync(2000);
    expect(s.posts).toHaveLength(4);
  });

  it('caps the back-off at five minutes', async () => {
    const s = setup();
    await s.t.startTracker();
    s.setServer(false);
    await s.upload(`${DIR}/a.jpg`);
    await vi.advanceTimersByTimeAsync(2000 + 5000 + 10_000 + 20_000 + 40_000 + 80_000 + 160_000);
    const n = s.posts.length;
    await vi.advanceTimersByTimeAsync(299_999);
    expect(s.posts.length).toBe(n);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.posts.length).toBe(n + 1);
  });
});

describe('statuses and overrides', () => {
  it('asks for statuses with the address and ids, and stores live updates', async () => {
    const s = setup();
    const seen = vi.fn();
    s.t.subscribeTracker(seen);
    s.get.mockResolvedValueOnce(answer(true, { ev1: { eventId: 'ev1', imageCount: 3, videoCount: 1, override: null } }));
    await s.t.fetchMediaStatuses(['ev1', 'ev 2']);
    expect(s.get).toHaveBeenCalledWith('/media-upload', { user: 'p@example.com', eventIds: ['ev1', 'ev 2'] });
    expect(s.t.getMediaStatus('ev1')).toMatchObject({ imageCount: 3 });
    s.t.applyMediaStatus({ eventId: 'ev1', imageCount: 9, videoCount: 1, override: null, extra: 'kept' });
    expect(s.t.getMediaStatus('ev1')).toMatchObject({ imageCount: 9, extra: 'kept' });
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it('an override of no drops the pending report; failures carry their text', async () => {
    const s = setup();
    await s.t.startTracker();
    await s.upload(`${DIR}/a.jpg`);
    await s.t.setMediaOverride('ev1', 'no');
    expect(s.posts.at(-1)).toEqual({ path: '/media-upload/override', body: { calendarId: 'p@example.com', eventId: 'ev1', override: 'no' } });
    expect(s.t.pendingReports()).toEqual([]);
    s.post.mockResolvedValueOnce(answer(false, {}, 500));
    await expect(s.t.setMediaOverride('ev1', 'yes')).rejects.toThrow('Server responded 500');
    const anon = setup({ email: null });
    await expect(anon.t.setMediaOverride('ev1', 'yes')).rejects.toThrow('Not signed in');
  });

  it("builds today's list from today's events with a time and counts", async () => {
    const s = setup({ days: { '2025-03-07': [SHOOT, { ...SHOOT, id: 'x', time: 'all day' }, { ...SHOOT, id: 'y', description: 'none' }] } });
    await s.t.refreshTodayShoots();
    expect(s.t.todayShoots()).toMatchObject({ state: 'ok', date: '2025-03-07' });
    expect(s.t.todayShoots().shoots.map((x) => [x.eventId, x.startMinutes, x.shootPath])).toEqual([['ev1', 570, '']]);
    const bad = setup({ days: { '2025-03-07': new Error('x') } });
    await bad.t.refreshTodayShoots();
    expect(bad.t.todayShoots().state).toBe('error');
  });

  it('asks for no calendar while signed out, and reads today once signed in', async () => {
    let signedIn = false;
    const s = setup({ signedIn: () => signedIn });
    await s.t.startTracker();
    await s.t.refreshTodayShoots();
    expect(s.t.todayShoots()).toMatchObject({ state: 'signed-out', shoots: [] });
    await s.upload(`${DIR}/a.jpg`);
    expect(s.t.unlinkedFiles().map((f) => f.name)).toEqual(['a.jpg']);
    expect(s.fetchDay).not.toHaveBeenCalled();
    signedIn = true;
    await s.t.refreshTodayShoots();
    expect(s.t.todayShoots().state).toBe('ok');
    expect(s.fetchDay).toHaveBeenCalledTimes(1);
  });
});

describe('answers that end while the user acts', () => {
  const LATER: DayEvent = { ...SHOOT, id: 'ev2', time: '11:00am', location: '4 Oak Rd' };
  const DIR2 = '/shoots/3-7-25/3_11am_4Oak';
  const settle = () => vi.advanceTimersByTimeAsync(0);

  // Requests to the maker's server held open by their path and event id.
  function held() {
    const s = setup({ days: { '2025-03-07': [SHOOT, LATER] } });
    const gates = new Map<string, Promise<void>>();
    const base = s.post.getMockImplementation()!;
    s.post.mockImplementation(async (path: string, body: any) => {
      const sent = base(path, body);
      const gate = gates.get(`${path} ${body.eventId}`);
      gates.delete(`${path} ${body.eventId}`);
      await gate;
      return sent;
    });
    const hold = (key: string) => {
      let release!: () => void;
      gates.set(key, new Promise<void>((r) => (release = r)));
      return () => release();
    };
    const reported = () => s.posts.filter((p) => p.path === '/media-upload').map((p) => [p.body.eventId, p.body.files.map((f: { name: string }) => f.name)]);
    return { ...s, hold, reported };
  }

  it.each([
    ['answered before the flush reaches its report', false],
    ['still on its way when the flush reaches its report', true],
  ])('a "No" %s keeps that shoot\'s files from being sent', async (_, slowNo) => {
    const s = held();
    await s.t.startTracker();
    await s.upload(`${DIR}/a.jpg`);
    await s.upload(`${DIR2}/b.jpg`);
    const first = s.hold('/media-upload ev1');
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(s.reported()).toEqual([['ev1', ['a.jpg']]]);

    const noAnswer = slowNo ? s.hold('/media-upload/override ev2') : () => {};
    const no = s.t.setMediaOverride('ev2', 'no');
    if (!slowNo) await no;
    // recorded while the first report is out: it waits for the next flush
    await s.upload(`${DIR}/c.jpg`);
    first();
    await settle();
    noAnswer();
    await no;
    await settle();
    expect(s.reported()).toEqual([['ev1', ['a.jpg']]]);
    expect(s.t.pendingReports()).toEqual([{ eventId: 'ev1', expectedImages: 90, needsVideo: true, files: [{ name: 'c.jpg', size: 100 }] }]);
    expect(JSON.parse(s.storage.getItem(PENDING_KEY)!).map((r: { eventId: string }) => r.eventId)).toEqual(['ev1']);
    expect(s.t.getMediaStatus('ev2')).toMatchObject({ override: 'no' });
  });

  it('a "No" that fails leaves the files pending for the next flush', async () => {
    const s = held();
    await s.t.startTracker();
    await s.upload(`${DIR}/a.jpg`);
    s.post.mockResolvedValueOnce(answer(false, {}, 500));
    await expect(s.t.setMediaOverride('ev1', 'no')).rejects.toThrow('Server responded 500');
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(s.reported()).toEqual([['ev1', ['a.jpg']]]);
  });

  it.each([
    [
      'a report sent before a "No"',
      async (s: ReturnType<typeof held>) => {
        const sent = s.hold('/media-upload ev1');
        await s.upload(`${DIR}/a.jpg`);
        await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
        await s.t.setMediaOverride('ev1', 'no');
        return sent;
      },
    ],
    [
      'a status read before a live update',
      async (s: ReturnType<typeof held>) => {
        let release!: () => void;
        const gate = new Promise<void>((r) => (release = r));
        s.get.mockImplementationOnce(async () => {
          await gate;
          return answer(true, { ev1: { eventId: 'ev1', imageCount: 1, videoCount: 0, override: null } });
        });
        void s.t.fetchMediaStatuses(['ev1']);
        s.t.applyMediaStatus({ eventId: 'ev1', imageCount: 1, videoCount: 0, override: 'no' });
        return release;
      },
    ],
  ])('the status from %s that answers last does not replace the newer one', async (_, older) => {
    const s = held();
    await s.t.startTracker();
    const release = await older(s);
    expect(s.t.getMediaStatus('ev1')).toMatchObject({ override: 'no' });
    release();
    await settle();
    expect(s.t.getMediaStatus('ev1')).toMatchObject({ override: 'no' });
  });
});

// The run's files as the back end numbers them.
const done = (seq: number, name: string, dir = DIR): UploadDone => ({ local_path: `${dir}/${name}`, relative_path: name, size: 100, skipped: false, seq });
const boardOf = (run: string, files: UploadDone[]) => vi.fn(async (after: number) => ({ run, files: files.filter((f) => f.seq! > after) }));
const sentNames = (s: ReturnType<typeof setup>) => s.posts.filter((p) => p.path === '/media-upload').flatMap((p) => p.body.files.map((f: { name: string }) => f.name));

describe('files finished while no page listened', () => {
  it('a page that comes back reports, once, each file of the run no page dealt with', async () => {
    const storage = memoryStorage();
    const first = setup({ storage, board: boardOf('run1', []) });
    await first.t.startTracker();
    await first.upload(`${DIR}/a.jpg`, 'a.jpg', 1);
    await first.upload(`${DIR}/b.jpg`, 'b.jpg', 2);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(sentNames(first)).toEqual(['a.jpg', 'b.jpg']);

    // c and d ended while no page listened
    const files = [done(1, 'a.jpg'), done(2, 'b.jpg'), done(3, 'c.jpg'), done(4, 'd.jpg')];
    const board = boardOf('run1', files);
    const second = setup({ storage, board });
    await second.t.startTracker();
    // asked only for what came after the files dealt with
    expect(board).toHaveBeenCalledWith(2);
    await vi.advanceTimersByTimeAsync(0);
    expect(second.posts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(sentNames(second)).toEqual(['c.jpg', 'd.jpg']);
    expect(second.t.todayShoots().shoots.map((x) => x.eventId)).toEqual(['ev1']);

    // a third page of the run has nothing to tell
    const third = setup({ storage, board: boardOf('run1', files) });
    await third.t.startTracker();
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS * 2);
    expect(third.posts).toHaveLength(0);

    // the next program run numbers its files anew: its first is told
    const board2 = boardOf('run2', [done(1, 'e.jpg')]);
    const next = setup({ storage, board: board2 });
    await next.t.startTracker();
    expect(board2.mock.calls.map((c) => c[0])).toEqual([4, 0]);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(sentNames(next)).toEqual(['e.jpg']);
    expect(JSON.parse(storage.getItem(HANDLED_KEY)!)).toEqual({ run: 'run2', seqs: [[1, 1]] });
  });

  it('a file heard live while the back end is asked, or after, is told once', async () => {
    let answer!: (v: UploadedSince) => void;
    const board = vi.fn(() => new Promise<UploadedSince>((r) => (answer = r)));
    const s = setup({ board });
    const starting = s.t.startTracker();
    await vi.advanceTimersByTimeAsync(0);
    // heard before the answer, which holds it too
    await s.upload(`${DIR}/a.jpg`, 'a.jpg', 1);
    answer({ run: 'run1', files: [done(1, 'a.jpg'), done(2, 'b.jpg')] });
    await starting;
    // and heard after the answer that held it
    await s.upload(`${DIR}/b.jpg`, 'b.jpg', 2);
    await s.upload(`${DIR}/c.jpg`, 'c.jpg', 3);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(sentNames(s)).toEqual(['a.jpg', 'b.jpg', 'c.jpg']);
    expect(JSON.parse(s.storage.getItem(HANDLED_KEY)!)).toEqual({ run: 'run1', seqs: [[1, 3]] });
  });

  it('a file the page that went heard but had not yet placed is told by the next, and only that one', async () => {
    const storage = memoryStorage();
    const other = '/shoots/3-8-25/2_930am_9Elm_Jones';
    const elm = { ...SHOOT, id: 'ev2', date: '2025-03-08' };
    // the first page's calendar never answers for the 8th
    const first = setup({
      storage,
      board: boardOf('run1', []),
      fetchDay: async (d) => (d === '2025-03-08' ? new Promise<DayEvent[]>(() => {}) : [SHOOT]),
    });
    await first.t.startTracker();
    await first.upload(`${other}/a.jpg`, 'a.jpg', 1);
    await first.upload(`${DIR}/b.jpg`, 'b.jpg', 2);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(sentNames(first)).toEqual(['b.jpg']);
    const board = boardOf('run1', [done(1, 'a.jpg', other), done(2, 'b.jpg'), done(3, 'c.jpg')]);
    const second = setup({ storage, board, days: { '2025-03-07': [SHOOT], '2025-03-08': [elm] } });
    await second.t.startTracker();
    expect(board).toHaveBeenCalledWith(0);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(second.posts.map((p) => [p.body.eventId, p.body.files.map((f: { name: string }) => f.name)])).toEqual([
      ['ev2', ['a.jpg']],
      ['ev1', ['c.jpg']],
    ]);
  });

  it('a report stored and not yet sent is sent by the next page, not told again', async () => {
    const storage = memoryStorage();
    const first = setup({ storage, email: null, board: boardOf('run1', []) });
    await first.t.startTracker();
    await first.upload(`${DIR}/a.jpg`, 'a.jpg', 1);
    const second = setup({ storage, board: boardOf('run1', [done(1, 'a.jpg')]) });
    await second.t.startTracker();
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS * 2);
    expect(second.posts.map((p) => p.body.files)).toEqual([[{ name: 'a.jpg', size: 100 }]]);
  });

  it('the unlinked files of the run count in the page that comes back, until they are let go', async () => {
    const storage = memoryStorage();
    const loose = '/shoots/misc';
    const first = setup({ storage, board: boardOf('run1', []) });
    await first.t.startTracker();
    for (let i = 1; i <= 6; i++) await first.upload(`${loose}/f${i}.jpg`, `f${i}.jpg`, i);
    expect(first.t.unlinkedFiles()).toHaveLength(6);
    // six more ended while no page listened
    const files = Array.from({ length: 12 }, (_, i) => done(i + 1, `f${i + 1}.jpg`, loose));
    const second = setup({ storage, board: boardOf('run1', files) });
    await second.t.startTracker();
    await vi.advanceTimersByTimeAsync(0);
    expect(second.t.unlinkedFiles().map((f) => f.name)).toEqual(files.map((f) => f.relative_path));
    // a page of the next load in the same run shows the same
    const third = setup({ storage, board: boardOf('run1', files) });
    await third.t.startTracker();
    await vi.advanceTimersByTimeAsync(0);
    expect(third.t.unlinkedFiles()).toHaveLength(12);
    third.t.clearUnlinked();
    const fourth = setup({ storage, board: boardOf('run1', files) });
    await fourth.t.startTracker();
    await vi.advanceTimersByTimeAsync(0);
    expect(fourth.t.unlinkedFiles()).toEqual([]);
    // a new program run starts with none
    const next = setup({ storage: memoryStorage(Object.fromEntries(storage.map)), board: boardOf('run2', []) });
    third.t.clearUnlinked();
    await next.t.startTracker();
    expect(next.t.unlinkedFiles()).toEqual([]);
  });

  it('without an answer from the back end the page goes on with what it hears', async () => {
    const s = setup({ board: vi.fn(async () => Promise.reject(new Error('no such command'))) });
    await s.t.startTracker();
    await s.upload(`${DIR}/a.jpg`, 'a.jpg', 1);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(sentNames(s)).toEqual(['a.jpg']);
    expect(s.storage.getItem(HANDLED_KEY)).toBeNull();
  });
});
