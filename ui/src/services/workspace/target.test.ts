import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import type { CalendarEvent } from '../native';
import { WorkspaceStore } from './workspace';
import { ShootFilesStore } from './shootFiles';
import { draftKey, KEYS, TargetStore } from './target';
import { readNotes } from './shootNotes';
import type { Item } from './rules';

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
}

// Folders of the Output Destination, as read_dir lists them.
const TREE: Record<string, string[]> = {
  '/out': ['3-6-25', '3-7-25', 'notes.txt'],
  '/out/3-6-25': ['1_9am_a', '2_1pm_b'],
  '/out/3-7-25': ['2_11am_d', '1_9am_c'],
};

const event = (id: string, over: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id,
  summary: `${id} — Photos`,
  date: '2025-03-07',
  time: '9:00am',
  endTime: '',
  location: '12 Elm St, Springfield, IL',
  tags: [],
  description: 'Services: Full Shoot: 25, Aerial Photos: 5<br><b>PHOTOG ONLY</b><br>Processing instructions: <b>*ProcReq x &amp; y</b><br>*<br>_____',
  recurrence: null,
  recurringEventId: null,
  startTimestamp: 0,
  ...over,
});

const bracket = (name: string, room: string): Item => ({
  id: name,
  primary_path: `/m/${name}`,
  all_exposures: [`/m/${name}`],
  room_label: room,
  timestamp: 1,
  created: 1,
  asset_type: 'Bracket',
  name,
});

// A folder read or calendar fetch that stays open until the test lets it answer.
type Held = { release(): void };
let holds: Map<string, Promise<void>>;
function hold(key: string): Held {
  let release!: () => void;
  holds.set(key, new Promise<void>((r) => (release = r)));
  return { release: () => release() };
}
// The next read of that key waits for its hold; later ones answer at once.
async function held(key: string) {
  const h = holds.get(key);
  holds.delete(key);
  if (h) await h;
}

let native: FakeNative;
let clock: Date;
beforeEach(() => {
  vi.useFakeTimers();
  clock = new Date(2025, 2, 7, 10, 0);
  vi.setSystemTime(clock);
  holds = new Map();
  native = new FakeNative({
    'plugin:fs|read_dir': async (a) => {
      await held(a.path as string);
      return listing(a.path as string);
    },
    'plugin:fs|watch': () => 1,
    check_token_exists: () => true,
    check_directory_has_files: () => false,
    commit_sorted_stacks: () => null,
    update_event_description: () => null,
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
const listing = (path: string) =>
  (TREE[path] ?? []).map((name) => ({ name, isDirectory: !name.includes('.'), isFile: name.includes('.'), isSymlink: false }));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function setup(storage = memory(), events: CalendarEvent[] = [event('shoot')]) {
  const ws = new WorkspaceStore({ storage: memory(), mediaSource: () => '/m' });
  const files = new ShootFilesStore({ storage: memory(), output: () => '/out', workspace: ws });
  const alerts: string[] = [];
  const fetched: string[] = [];
  const t = new TargetStore({
    storage,
    output: () => '/out',
    media: () => '/m',
    workspace: ws,
    shootFiles: files,
    now: () => clock,
    alert: (x) => alerts.push(x),
    fetchDay: async (d) => {
      fetched.push(d);
      await held(`calendar ${d}`);
      return events;
    },
  });
  const win = new EventTarget() as unknown as Window;
  return { ws, files, t, alerts, fetched, storage, stop: () => {}, win };
}
const settle = () => vi.advanceTimersByTimeAsync(0);

describe('the target shoot', () => {
  it('restores a choice made today, and on a later day takes today’s folder', async () => {
    const storage = memory({ [KEYS.version]: '2', [KEYS.date]: '3-6-25', [KEYS.day]: '3-7-25', [KEYS.shoot]: '2_1pm_b' });
    const a = setup(storage);
    const stop = a.t.start({ maintainCurrentDate: true }, a.win);
    await settle();
    expect([a.t.state.targetDate, a.t.state.targetShoot]).toEqual(['3-6-25', '2_1pm_b']);
    stop();

    const b = setup(memory({ [KEYS.version]: '2', [KEYS.date]: '3-6-25', [KEYS.day]: '3-6-25', [KEYS.shoot]: '2_1pm_b' }));
    const stopB = b.t.start({ maintainCurrentDate: true }, b.win);
    await settle();
    expect([b.t.state.targetDate, b.t.state.shootFolders, b.t.state.targetShoot]).toEqual(['3-7-25', ['1_9am_c', '2_11am_d'], '1_9am_c']);
    stopB();
  });

  it('drops a selection stored under an older stamp version', () => {
    const storage = memory({ [KEYS.date]: '3-6-25', [KEYS.shoot]: '1_9am_a', [KEYS.day]: '3-7-25' });
    setup(storage);
    expect([...storage.m.keys()]).toEqual([KEYS.version]);
  });

  it('moves to the new day at midnight, but not while sorted items wait', async () => {
    clock = new Date(2025, 2, 6, 23, 59);
    const a = setup(memory({ [KEYS.version]: '2' }));
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    expect(a.t.state.targetDate).toBe('3-6-25');
    a.ws.update((w) => ({ ...w, sorted: [bracket('A.ARW', 'Main')] }));
    clock = new Date(2025, 2, 7, 0, 1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(a.t.state.today).toBe('3-7-25');
    expect(a.t.state.targetDate).toBe('3-6-25');
    a.ws.update((w) => ({ ...w, sorted: [] }));
    await settle();
    expect(a.t.state.targetDate).toBe('3-7-25');
    stop();
  });

  it('keeps the create range on today when asked, every minute', async () => {
    const a = setup();
    a.t.setCreateRange('2025-01-01', '2025-01-02');
    const stop = a.t.start({ maintainCurrentDate: true }, a.win);
    expect([a.t.state.createStart, a.t.state.createEnd]).toEqual(['2025-03-07', '2025-03-07']);
    a.t.setCreateRange('2025-01-01', '2025-03-07');
    clock = new Date(2025, 2, 8, 9, 0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect([a.t.state.createStart, a.t.state.createEnd]).toEqual(['2025-03-08', '2025-03-08']);
    stop();
  });
});

describe('counts and notes of the target', () => {
  async function started(events?: CalendarEvent[]) {
    const a = setup(memory({ [KEYS.version]: '2' }), events);
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    return { ...a, stop };
  }

  it('reads the counts and the notes of the shoot’s event, and caches the counts', async () => {
    const a = await started();
    expect(a.fetched).toContain('2025-03-07');
    expect([a.t.state.baseCount, a.t.state.aerialCount, a.t.state.notes]).toEqual([25, 5, 'x & y']);
    expect(a.storage.getItem('sorter_base_count_3-7-25_1_9am_c')).toBe('25');
    a.t.chooseShoot('2_11am_d');
    await settle();
    expect([a.t.state.baseCount, a.t.state.aerialCount]).toEqual([null, null]);
    a.stop();
  });

  it('keeps a draft per shoot and saves it escaped into the one matching event', async () => {
    const a = await started([event('open', { summary: 'Open' }), event('shoot')]);
    a.t.editNotes('<b>& $& twilight');
    expect(a.storage.getItem(draftKey('3-7-25', '1_9am_c'))).toBe('<b>& $& twilight');
    expect(a.t.state.draft).toBe(true);
    await a.t.saveNotesToCalendar();
    const [call] = native.callsOf('update_event_description');
    expect(call.eventId).toBe('shoot');
    expect(call.newDescription).toContain('Processing instructions: <b> *ProcReq &lt;b&gt;&amp; $&amp; twilight</b><br>*<br>_____');
    expect(a.t.state.draft).toBe(false);
    expect(a.t.state.saved).toBe(true);
    await vi.advanceTimersByTimeAsync(2500);
    expect(a.t.state.saved).toBe(false);
    a.stop();
  });

  it('shows "Saved!" on the shoot that was saved, not on the one picked while it saved', async () => {
    const a = await started([event('shoot')]);
    a.t.editNotes('twilight for c');
    const fetch = hold('calendar 2025-03-07');
    const saving = a.t.saveNotesToCalendar();
    await settle();
    a.t.chooseShoot('2_11am_d');
    a.t.editNotes('d draft');
    fetch.release();
    await saving;
    expect([a.t.state.targetShoot, a.t.state.draft, a.t.state.saved]).toEqual(['2_11am_d', true, false]);
    // back on the saved shoot while its flash lasts, and gone with it
    a.t.chooseShoot('1_9am_c');
    await settle();
    expect(a.t.state.saved).toBe(true);
    await vi.advanceTimersByTimeAsync(2500);
    expect(a.t.state.saved).toBe(false);
    a.t.chooseShoot('2_11am_d');
    await settle();
    expect(a.t.state.saved).toBe(false);
    a.stop();
  });

  it.each([
    ['only an open slot at that time', [event('open', { summary: 'Open' })]],
    ['two bookings at that time, neither named by the folder', [event('one'), event('two', { location: '7 Birch Ct, Chatham, IL' })]],
  ])('writes nothing with %s', async (_name, events) => {
    const a = await started(events);
    a.t.editNotes('notes');
    await a.t.saveNotesToCalendar();
    expect(a.alerts).toEqual(['Could not find a matching calendar event at 9am on 3-7-25.']);
    expect(native.callsOf('update_event_description')).toEqual([]);
    a.stop();
  });
});

describe('"Sort"', () => {
  async function ready(sorted: Item[], notes = 'twilight') {
    const a = setup(memory({ [KEYS.version]: '2' }));
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    a.ws.update((w) => ({ ...w, sorted, folderList: sorted }));
    a.t.editNotes(notes);
    return { ...a, stop };
  }
  const rooms = (main: number, aerials: number) => [
    ...Array.from({ length: main }, (_, i) => bracket(`M${i}.ARW`, 'Main')),
    ...Array.from({ length: aerials }, (_, i) => bracket(`A${i}.ARW`, 'Aerials')),
  ];

  it('asks about existing media, then the counts, then the notes, and then moves the files', async () => {
    native.on('check_directory_has_files', () => true);
    let release!: () => void;
    native.on('commit_sorted_stacks', () => new Promise<null>((r) => (release = () => r(null))));
    const a = await ready(rooms(25, 4), '  ');
    await a.t.startSave();
    expect(native.callsOf('check_directory_has_files')).toEqual([{ path: '/out/3-7-25/1_9am_c' }]);
    expect(a.t.state.dialog).toBe('existing');
    await a.t.confirmDialog();
    expect(a.t.state.dialog).toBe('mismatch');
    expect(a.t.state.present).toEqual({ main: 25, aerials: 4 });
    await a.t.confirmDialog();
    expect(a.t.state.dialog).toBe('missing-notes');
    const done = a.t.confirmDialog();
    await settle();
    expect(a.t.state.committing).toBe(true);
    const [call] = native.callsOf('commit_sorted_stacks');
    expect(call.outputFolder).toBe('/out/3-7-25/1_9am_c');
    expect((call.stacks as Item[]).length).toBe(29);
    release();
    await done;
    expect(a.t.state.committing).toBe(false);
    expect(a.ws.state.sorted).toEqual([]);
    expect(a.ws.state.folderList).toEqual([]);
    expect(a.t.state.finished).toBe(true);
    a.stop();
  });

  it('goes straight through when counts and notes are right; "No, Go Back" stops', async () => {
    const a = await ready(rooms(25, 5));
    await a.t.startSave();
    expect(native.callsOf('commit_sorted_stacks')).toHaveLength(1);

    const b = await ready(rooms(2, 5));
    await b.t.startSave();
    expect(b.t.state.dialog).toBe('mismatch');
    b.t.closeDialog();
    expect(native.callsOf('commit_sorted_stacks')).toHaveLength(1);
    a.stop();
    b.stop();
  });

  it('a failed save keeps everything sorted to be saved again', async () => {
    native.fail('commit_sorted_stacks', 'Copy failed: No space left on device (os error 28)');
    const a = await ready(rooms(25, 5));
    await a.t.startSave();
    expect(a.alerts).toEqual(['Error committing files: Copy failed: No space left on device (os error 28)']);
    expect(a.ws.state.sorted).toHaveLength(30);
    expect(a.t.state.committing).toBe(false);
    a.stop();
  });

  it('"Reset All" waits for a save: refused while the files move, and a save that then fails keeps the list', async () => {
    let fail!: (text: string) => void;
    native.on('commit_sorted_stacks', () => new Promise<null>((_, no) => (fail = no)));
    const a = await ready(rooms(25, 5));
    const sorted = a.ws.state.sorted;
    const saving = a.t.startSave();
    await settle();
    expect(a.ws.state.committing).toBe(true);
    expect(a.ws.resetSorting()).toBe(false);
    expect(a.ws.state.sorted).toBe(sorted);
    fail('Copy failed: No space left on device (os error 28)');
    await saving;
    expect(a.alerts).toEqual(['Error committing files: Copy failed: No space left on device (os error 28)']);
    expect(a.ws.state.sorted).toBe(sorted);
    expect(a.ws.state.committing).toBe(false);
    // once the save is over the reset works again
    expect(a.ws.resetSorting()).toBe(true);
    expect(a.ws.state.sorted).toEqual([]);
    a.stop();
  });

  it('needs a target', async () => {
    const a = setup();
    await a.t.startSave();
    expect(a.alerts).toEqual(['Please create and select a target shoot in Advanced so we know where to save the files.']);
  });
});

describe('one click of "Sort" saves once, into the shoot it showed', () => {
  // A command that answers only when the test lets it, each call in turn.
  function gate(cmd: string, answer: (args: Record<string, unknown>) => unknown) {
    const open: Array<() => void> = [];
    native.on(cmd, (args) => new Promise((r) => open.push(() => r(answer(args)))));
    return { release: () => open.splice(0).forEach((go) => go()), get waiting() { return open.length; } };
  }
  type Run = ReturnType<typeof setup>;
  type Case = {
    name: string;
    // shoot folders that already hold media
    full?: string[];
    // done while the check of the shoot folder is open
    whileChecking?(a: Run): unknown;
    // done while the files move
    whileMoving?(a: Run): unknown;
    dialogs: string[];
    checks: string[];
    commits: string[];
  };
  const C = '/out/3-7-25/1_9am_c';
  const cases: Case[] = [
    { name: 'clicked twice while the shoot folder is checked', whileChecking: (a) => a.t.startSave(), dialogs: [], checks: [C], commits: [C] },
    { name: 'clicked again while the files move', whileMoving: (a) => a.t.startSave(), dialogs: [], checks: [C], commits: [C] },
    {
      name: 'a shoot that holds media picked while the first is checked: no question, the files go to the first',
      full: ['/out/3-7-25/2_11am_d'],
      whileChecking: (a) => a.t.chooseShoot('2_11am_d'),
      dialogs: [],
      checks: [C],
      commits: [C],
    },
    {
      name: 'the first shoot holds media and another is picked: asked about the first, the files go to it',
      full: [C],
      whileChecking: (a) => a.t.chooseShoot('2_11am_d'),
      dialogs: ['existing'],
      checks: [C],
      commits: [C],
    },
    { name: 'a date picked while the shoot folder is checked', whileChecking: (a) => a.t.chooseDate('3-6-25'), dialogs: [], checks: [C], commits: [C] },
  ];

  it.each(cases)('$name', async (c) => {
    const check = gate('check_directory_has_files', (x) => (c.full ?? []).includes(x.path as string));
    const move = gate('commit_sorted_stacks', () => null);
    const a = setup(memory({ [KEYS.version]: '2' }));
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    // 25 images and 5 aerials as the booking asks, with notes: no question unless media is found
    const sorted = [
      ...Array.from({ length: 25 }, (_, i) => bracket(`M${i}.ARW`, 'Main')),
      ...Array.from({ length: 5 }, (_, i) => bracket(`A${i}.ARW`, 'Aerials')),
    ];
    a.ws.update((w) => ({ ...w, sorted, folderList: sorted }));
    a.t.editNotes('twilight');
    expect([a.t.state.baseCount, a.t.state.aerialCount]).toEqual([25, 5]);

    const clicks: Promise<unknown>[] = [a.t.startSave()];
    expect(a.t.state.sorting).toBe(true);
    await settle();
    if (c.whileChecking) clicks.push(Promise.resolve(c.whileChecking(a)));
    await settle();
    const dialogs: string[] = [];
    for (let round = 0; round < 5; round++) {
      check.release();
      await settle();
      if (a.t.state.dialog) {
        dialogs.push(a.t.state.dialog);
        clicks.push(a.t.confirmDialog());
        await settle();
      }
      if (move.waiting > 0 && c.whileMoving) {
        expect(a.t.state.committing).toBe(true);
        clicks.push(Promise.resolve(c.whileMoving(a)));
        await settle();
      }
      move.release();
      await settle();
    }
    await Promise.all(clicks);

    expect(dialogs).toEqual(c.dialogs);
    expect(native.callsOf('check_directory_has_files').map((x) => x.path)).toEqual(c.checks);
    const commits = native.callsOf('commit_sorted_stacks');
    expect(commits.map((x) => x.outputFolder)).toEqual(c.commits);
    expect((commits[0].stacks as Item[]).map((i) => i.name)).toEqual(sorted.map((i) => i.name));
    expect(a.ws.state.sorted).toEqual([]);
    expect([a.t.state.sorting, a.t.state.committing]).toEqual([false, false]);
    expect(a.alerts).toEqual([]);
    stop();
  });

  it('"No, Go Back" ends the save: the next click asks again, and the counts asked about are the first shoot’s', async () => {
    const check = gate('check_directory_has_files', () => false);
    const a = setup(memory({ [KEYS.version]: '2' }));
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    a.ws.update((w) => ({ ...w, sorted: [bracket('M.ARW', 'Main')] }));
    a.t.editNotes('twilight');
    const saving = a.t.startSave();
    await settle();
    a.t.chooseShoot('2_11am_d');
    await settle();
    check.release();
    await saving;
    expect(a.t.state.dialog).toBe('mismatch');
    expect(a.t.state.expected).toEqual({ base: 25, aerial: 5 });
    a.t.closeDialog();
    expect(a.t.state.sorting).toBe(false);
    // the shoot now shown has no booking: nothing to ask but the notes
    native.on('check_directory_has_files', () => false);
    await a.t.startSave();
    expect(a.t.state.dialog).toBe('missing-notes');
    await a.t.confirmDialog();
    expect(native.callsOf('check_directory_has_files').map((x) => x.path)).toEqual([C, '/out/3-7-25/2_11am_d']);
    expect(native.callsOf('commit_sorted_stacks').map((x) => x.outputFolder)).toEqual(['/out/3-7-25/2_11am_d']);
    stop();
  });
});

describe('what the user picks while a read is open', () => {
  type Run = ReturnType<typeof setup>;
  type Step = (a: Run) => unknown;
  type Case = {
    name: string;
    act(a: Run): Promise<void>;
    target: [string, string];
    shoots: string[];
    // the notes written into the booking "shoot" (9am on 3-7-25), if any
    written?: string;
    drafts?: Record<string, string | null>;
  };
  const refresh: Step = (a) => a.win.dispatchEvent(new Event('focus'));
  // `start` opens a read of `key` that stays open while `meanwhile` runs.
  const during = (key: string, start: Step, meanwhile: Step) => async (a: Run) => {
    const read = hold(key);
    start(a);
    await settle();
    meanwhile(a);
    await settle();
    read.release();
    await settle();
  };
  // "Save" of `typed`, with `meanwhile` run before the day's events arrive.
  const savedWhile = (typed: string, meanwhile: Step) => async (a: Run) => {
    a.t.editNotes(typed);
    const fetch = hold('calendar 2025-03-07');
    const saving = a.t.saveNotesToCalendar();
    meanwhile(a);
    fetch.release();
    await saving;
  };
  const DAY6: Pick<Case, 'target' | 'shoots'> = { target: ['3-6-25', '1_9am_a'], shoots: ['1_9am_a', '2_1pm_b'] };
  const on = (shoot: string): Pick<Case, 'target' | 'shoots'> => ({ target: ['3-7-25', shoot], shoots: ['1_9am_c', '2_11am_d'] });
  const cases: Case[] = [
    { name: 'a shoot picked during the refresh’s shoot folder read', act: during('/out/3-7-25', refresh, (a) => a.t.chooseShoot('2_11am_d')), ...on('2_11am_d') },
    { name: 'a shoot picked during the refresh’s root read', act: during('/out', refresh, (a) => a.t.chooseShoot('2_11am_d')), ...on('2_11am_d') },
    { name: 'a date picked during the refresh’s root read', act: during('/out', refresh, (a) => a.t.chooseDate('3-6-25')), ...DAY6 },
    { name: 'a date picked during the refresh’s shoot read, the old date’s read ending last', act: during('/out/3-7-25', refresh, (a) => a.t.chooseDate('3-6-25')), ...DAY6 },
    {
      name: 'a second date picked before the first date’s shoot read ends',
      act: during('/out/3-6-25', (a) => a.t.chooseDate('3-6-25'), (a) => a.t.chooseDate('3-7-25')),
      ...on('1_9am_c'),
    },
    {
      name: 'notes saved, then the next shoot picked and drafted before the day’s events arrive',
      act: savedWhile('twilight for c', (a) => {
        a.t.chooseShoot('2_11am_d');
        a.t.editNotes('d draft');
      }),
      ...on('2_11am_d'),
      written: 'twilight for c',
      drafts: { '1_9am_c': null, '2_11am_d': 'd draft' },
    },
    {
      name: 'notes saved, then the next shoot picked with nothing typed',
      act: savedWhile('twilight for c', (a) => a.t.chooseShoot('2_11am_d')),
      ...on('2_11am_d'),
      written: 'twilight for c',
      drafts: { '1_9am_c': null, '2_11am_d': null },
    },
    {
      name: 'notes saved, then typed on before the day’s events arrive',
      act: savedWhile('twilight', (a) => a.t.editNotes('twilight and sky')),
      ...on('1_9am_c'),
      written: 'twilight',
      drafts: { '1_9am_c': 'twilight and sky' },
    },
  ];

  it.each(cases)('$name', async (c) => {
    const a = setup(memory({ [KEYS.version]: '2' }));
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    expect([a.t.state.targetDate, a.t.state.targetShoot]).toEqual(['3-7-25', '1_9am_c']);
    await c.act(a);

    expect([a.t.state.targetDate, a.t.state.targetShoot, a.t.state.shootFolders]).toEqual([...c.target, c.shoots]);
    expect([a.storage.getItem(KEYS.date), a.storage.getItem(KEYS.shoot)]).toEqual(c.target);
    const writes = native.callsOf('update_event_description');
    if (c.written === undefined) expect(writes).toEqual([]);
    else {
      expect(writes.map((w) => w.eventId)).toEqual(['shoot']);
      expect(writes[0].newDescription).toContain(`Processing instructions: <b> *ProcReq ${c.written}</b><br>*`);
    }
    for (const [shoot, text] of Object.entries(c.drafts ?? {})) expect(a.storage.getItem(draftKey('3-7-25', shoot))).toBe(text);
    const shown = a.storage.getItem(draftKey(...c.target));
    expect(a.t.state.draft).toBe(shown !== null);

    // "Sort" right after goes to the shoot shown
    a.ws.update((w) => ({ ...w, sorted: [bracket('A.ARW', 'Main')] }));
    await a.t.startSave();
    while (a.t.state.dialog) await a.t.confirmDialog();
    const path = `/out/${c.target.join('/')}`;
    expect(native.callsOf('check_directory_has_files')).toEqual([{ path }]);
    expect(native.callsOf('commit_sorted_stacks').map((x) => x.outputFolder)).toEqual([path]);
    stop();
  });
});

describe('the notes the panel saves, against the booking as it is', () => {
  const withNotes = (text: string) =>
    event('shoot', { description: `Services: Full Shoot: 25, Aerial Photos: 5<br><b>PHOTOG ONLY</b><br>Processing instructions: <b> *ProcReq ${text}</b><br>*<br>_____` });
  type Choice = 'calendar' | 'mine' | 'both' | 'back';
  type Case = {
    name: string;
    // typed into the panel after it loaded "x & y"
    typed?: string;
    // the booking's notes as changed elsewhere (the event window, the office) after that
    office?: string;
    focus?: boolean;
    save?: boolean;
    choice?: Choice;
    // the notes the last write put in the booking; null: nothing written
    written: string | null;
    shown: string;
    conflict?: boolean;
  };
  const cases: Case[] = [
    { name: 'nothing typed, changed elsewhere: coming back shows it', office: 'sky swap', focus: true, written: null, shown: 'sky swap' },
    { name: 'typed, changed elsewhere: coming back keeps the typing', typed: 'mine', office: 'sky swap', focus: true, written: null, shown: 'mine' },
    { name: 'nothing typed, changed elsewhere: Save keeps the calendar’s', office: 'sky swap', save: true, written: 'sky swap', shown: 'sky swap' },
    { name: 'typed, nothing changed elsewhere: Save writes the typing', typed: 'twilight', save: true, written: 'twilight', shown: 'twilight' },
    { name: 'typed what the calendar now says: no question', typed: 'sky swap', office: 'sky swap', save: true, written: 'sky swap', shown: 'sky swap' },
    { name: 'typed, changed elsewhere: Save asks first', typed: 'twilight', office: 'sky swap', save: true, written: null, shown: 'twilight', conflict: true },
    ...(
      [
        ['calendar', null, 'sky swap'],
        ['mine', 'twilight', 'twilight'],
        ['both', 'sky swap twilight', 'sky swap twilight'],
        ['back', null, 'twilight'],
      ] as const
    ).map(([choice, written, shown]) => ({
      name: `typed, changed elsewhere, then "${choice}"`,
      typed: 'twilight',
      office: 'sky swap',
      save: true,
      choice,
      written,
      shown,
    })),
  ];

  it.each(cases)('$name', async (c) => {
    const events = [event('shoot')];
    const a = setup(memory({ [KEYS.version]: '2' }), events);
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    expect(a.t.state.notes).toBe('x & y');
    if (c.typed !== undefined) a.t.editNotes(c.typed);
    if (c.office !== undefined) events[0] = withNotes(c.office);
    if (c.focus) {
      a.win.dispatchEvent(new Event('focus'));
      await settle();
    }
    if (c.save) await a.t.saveNotesToCalendar();
    if (c.choice) await a.t.resolveNotesConflict(c.choice);

    const writes = native.callsOf('update_event_description');
    if (c.written === null) expect(writes).toEqual([]);
    else expect(writes.map((w) => readNotes(String(w.newDescription)))).toEqual([c.written]);
    expect(a.t.state.notes).toBe(c.shown);
    expect(a.t.state.notesConflict).toEqual(c.conflict ? { date: '3-7-25', shoot: '1_9am_c', calendar: 'sky swap', yours: 'twilight' } : null);
    // the draft stays only while the text shown is not on the calendar
    expect(a.t.state.draft).toBe(c.shown !== (c.written ?? c.office ?? 'x & y'));
    stop();
  });

  it('refuses a save while the notes load, and saves them once loaded', async () => {
    const fetch = hold('calendar 2025-03-07');
    const a = setup(memory({ [KEYS.version]: '2' }));
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    expect([a.t.state.targetShoot, a.t.state.notesLoading, a.t.state.notes]).toEqual(['1_9am_c', true, '']);
    await a.t.saveNotesToCalendar();
    expect(native.callsOf('update_event_description')).toEqual([]);
    expect(a.t.state.notesSaving).toBe(false);
    fetch.release();
    await settle();
    expect([a.t.state.notesLoading, a.t.state.notes]).toEqual([false, 'x & y']);
    await a.t.saveNotesToCalendar();
    expect(native.callsOf('update_event_description').map((w) => readNotes(String(w.newDescription)))).toEqual(['x & y']);
    stop();
  });

  it('a read on coming back that answers after the user typed changes nothing', async () => {
    const events = [event('shoot')];
    const a = setup(memory({ [KEYS.version]: '2' }), events);
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    events[0] = withNotes('sky swap');
    const fetch = hold('calendar 2025-03-07');
    a.win.dispatchEvent(new Event('focus'));
    await settle();
    a.t.editNotes('x & y and twilight');
    fetch.release();
    await settle();
    expect(a.t.state.notes).toBe('x & y and twilight');
    // its Save still asks, as the calendar moved on from what was typed over
    await a.t.saveNotesToCalendar();
    expect(a.t.state.notesConflict).toMatchObject({ calendar: 'sky swap', yours: 'x & y and twilight' });
    expect(native.callsOf('update_event_description')).toEqual([]);
    stop();
  });

  it.each([
    ['both', 'office 1 mine and more'],
    ['mine', 'mine and more'],
  ] as const)('text typed while the save reads the calendar is part of the conflict: "%s" writes %j', async (choice, want) => {
    const events = [event('shoot')];
    const a = setup(memory({ [KEYS.version]: '2' }), events);
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    a.t.editNotes('mine');
    events[0] = withNotes('office 1');
    const fetch = hold('calendar 2025-03-07');
    const saving = a.t.saveNotesToCalendar();
    await settle();
    expect(a.t.state.notesSaving).toBe(true);
    a.t.editNotes('mine and more');
    fetch.release();
    await saving;
    expect(a.t.state.notesConflict).toMatchObject({ calendar: 'office 1', yours: 'mine and more' });
    await a.t.resolveNotesConflict(choice);
    expect(native.callsOf('update_event_description').map((w) => readNotes(String(w.newDescription)))).toEqual([want]);
    expect([a.t.state.notes, a.t.state.draft]).toEqual([want, false]);
    stop();
  });

  it('a draft keeps what it was typed over across a reload', async () => {
    const storage = memory({ [KEYS.version]: '2' });
    const events = [event('shoot')];
    const a = setup(storage, events);
    const stop = a.t.start({ maintainCurrentDate: false }, a.win);
    await settle();
    a.t.editNotes('x & y, sky');
    stop();
    // the page reloads; the calendar holds what it did
    const b = setup(storage, events);
    const stopB = b.t.start({ maintainCurrentDate: false }, b.win);
    await settle();
    expect([b.t.state.notes, b.t.state.draft]).toEqual(['x & y, sky', true]);
    await b.t.saveNotesToCalendar();
    expect(b.t.state.notesConflict).toBeNull();
    expect(native.callsOf('update_event_description').map((w) => readNotes(String(w.newDescription)))).toEqual(['x & y, sky']);
    expect(storage.getItem('sorter_draft_base_3-7-25_1_9am_c')).toBeNull();
    stopB();
  });
});
