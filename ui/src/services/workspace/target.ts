// The Files tab's toolbar: the target shoot (a date folder and a shoot folder
// in the Output Destination), the counts and processing notes of its calendar
// event, and the save flow behind "Sort".
import { useSyncExternalStore } from 'react';
import { Newest } from '../../shared/answerOrder';
import { commands, fs, type CalendarEvent } from '../native';
import { folderPaths, pageStorage } from '../folders/paths';
import { dateFolderName, dateOfFolderName } from '../folders/naming';
import { dateKey } from '../calendar/dates';
import { bothValues } from '../calendar/notes';
import { fetchCalendarWithRefresh } from '../google/session';
import { createFromFilesTab, type GenerateOptions } from '../folders/generate';
import { workspace as defaultWorkspace, type WorkspaceStore } from './workspace';
import { shootFiles as defaultShootFiles, type ShootFilesStore } from './shootFiles';
import { baseOf } from './mediaActions';
import { dateFolders, expectedCounts, findShootEvent, readNotes, shootFolders, timeToken, writeNotes } from './shootNotes';
import type { Item } from './rules';

export const SIGNED_IN_POLL_MS = 3000;
export const TODAY_TICK_MS = 30_000;
export const REFRESH_MS = 10_000;
export const WATCH_DEBOUNCE_MS = 800;
export const RANGE_TICK_MS = 60_000;
export const SELECTION_VERSION = '2';
export const KEYS = {
  date: 'sorter_selected_date',
  day: 'sorter_selection_day',
  shoot: 'sorter_selected_shoot',
  version: 'sorter_selection_stamp_version',
  notes: 'sorter_global_notes',
} as const;
export const draftKey = (date: string, shoot: string) => `sorter_draft_${date}_${shoot}`;
// the calendar's notes a draft was typed over
export const draftBaseKey = (date: string, shoot: string) => `sorter_draft_base_${date}_${shoot}`;
// One shoot of one day, as the notes' base names it.
const shootKey = (date: string, shoot: string) => `${date}|${shoot}`;
export const baseKey = (date: string, shoot: string) => `sorter_base_count_${date}_${shoot}`;
export const aerialKey = (date: string, shoot: string) => `sorter_aerial_count_${date}_${shoot}`;
export const NEED_TARGET = 'Please create and select a target shoot in Advanced so we know where to save the files.';

export type SaveDialog = null | 'existing' | 'mismatch' | 'missing-notes';

// A save that found the booking's notes changed on the calendar too, to other text.
export type NotesConflict = { date: string; shoot: string; calendar: string; yours: string };

export type TargetState = {
  signedIn: boolean;
  dateFolders: string[];
  targetDate: string;
  shootFolders: string[];
  targetShoot: string;
  today: string;
  createStart: string;
  createEnd: string;
  notes: string;
  draft: boolean;
  baseCount: number | null;
  aerialCount: number | null;
  notesLoading: boolean;
  notesSaving: boolean;
  notesConflict: NotesConflict | null;
  saved: boolean;
  copied: boolean;
  creating: boolean;
  created: boolean;
  committing: boolean;
  // from the click of "Sort" until its files moved, failed or a dialog stopped it
  sorting: boolean;
  finished: boolean;
  dialog: SaveDialog;
  // the counts the mismatch dialog shows
  present: { main: number; aerials: number };
  expected: { base: number | null; aerial: number | null };
  advancedOpen: boolean;
  notesOpen: boolean;
  viewerNotesOpen: boolean;
};

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
type Deps = {
  storage?: Store;
  output?: () => string;
  media?: () => string;
  workspace?: WorkspaceStore;
  shootFiles?: ShootFilesStore;
  now?: () => Date;
  alert?: (text: string) => void;
  fetchDay?: (date: string) => Promise<CalendarEvent[]>;
  copyText?: (text: string) => Promise<void>;
};

const textOf = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
const joinPath = (root: string, ...parts: string[]) => {
  const sep = root.includes('\\') && !root.includes('/') ? '\\' : '/';
  return [root.replace(/[\\/]+$/, ''), ...parts].join(sep);
};

// What one click of "Sort" showed: the shoot it saves into, the items it
// moves, and that shoot's counts and notes for the questions on the way.
type SortRun = {
  path: string;
  date: string;
  shoot: string;
  items: Item[];
  base: number | null;
  aerial: number | null;
  notes: string;
};

// Every path a save moves and its bare file name, gathered in one pass.
export function hiddenPathsOf(items: readonly Item[]): Set<string> {
  const out = new Set<string>();
  const add = (p: string) => {
    out.add(p);
    out.add(baseOf(p));
  };
  for (const i of items) {
    add(i.primary_path);
    for (const p of i.all_exposures) add(p);
  }
  return out;
}

export class TargetStore {
  private listeners = new Set<() => void>();
  private s: TargetState;
  private storage: Store;
  private output: () => string;
  private media: () => string;
  private ws: WorkspaceStore;
  private files: ShootFilesStore;
  private now: () => Date;
  private alert: (text: string) => void;
  private fetchDay: (date: string) => Promise<CalendarEvent[]>;
  private copyText: (text: string) => Promise<void>;
  private notesFor = '';
  private notesReads = new Newest();
  // Quiet reads of the notes when the window or the tab comes back.
  private notesRereads = new Newest();
  // The calendar's notes the shown text started from, for the shoot "date|shoot";
  // text null when the read failed.
  private notesBase: { key: string; text: string | null } | null = null;
  // Every edit of the text; a quiet read that spans one is dropped.
  private edits = 0;
  private shootReads = new Newest();
  // Every change of the target date or shoot; a read that spans one leaves it standing.
  private moves = new Newest();
  private appliedDay: string;
  private run: SortRun | null = null;
  private flashes = new Map<string, ReturnType<typeof setTimeout>>();
  // The shoot whose notes were just saved, while its "Saved!" shows.
  private savedKey: string | null = null;

  constructor(deps: Deps = {}) {
    this.storage = deps.storage ?? (pageStorage() as Storage);
    this.output = deps.output ?? (() => folderPaths.current.output);
    this.media = deps.media ?? (() => folderPaths.current.media);
    this.ws = deps.workspace ?? defaultWorkspace;
    this.files = deps.shootFiles ?? defaultShootFiles;
    this.now = deps.now ?? (() => new Date());
    this.alert = deps.alert ?? ((t) => window.alert(t));
    this.fetchDay = deps.fetchDay ?? (async (d) => JSON.parse(await fetchCalendarWithRefresh(d, d)) as CalendarEvent[]);
    this.copyText = deps.copyText ?? ((t) => navigator.clipboard.writeText(t));
    if (this.storage.getItem(KEYS.version) !== SELECTION_VERSION) {
      this.storage.setItem(KEYS.version, SELECTION_VERSION);
      for (const k of [KEYS.date, KEYS.day, KEYS.shoot]) this.storage.removeItem(k);
    }
    const today = this.todayFolder();
    const key = dateKey(this.now());
    this.appliedDay = today;
    this.notesFor = '||false';
    this.s = {
      signedIn: false,
      dateFolders: [],
      targetDate: '',
      shootFolders: [],
      targetShoot: '',
      today,
      createStart: key,
      createEnd: key,
      notes: this.storage.getItem(KEYS.notes) ?? '',
      draft: false,
      baseCount: null,
      aerialCount: null,
      notesLoading: false,
      notesSaving: false,
      notesConflict: null,
      saved: false,
      copied: false,
      creating: false,
      created: false,
      committing: false,
      sorting: false,
      finished: false,
      dialog: null,
      present: { main: 0, aerials: 0 },
      expected: { base: null, aerial: null },
      advancedOpen: false,
      notesOpen: false,
      viewerNotesOpen: false,
    };
  }

  get state() {
    return this.s;
  }
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  private set(patch: Partial<TargetState>) {
    const before = this.s;
    this.s = { ...this.s, ...patch };
    // "Saved!" belongs to the shoot whose notes were written, not to the one shown
    const saved = this.savedKey !== null && this.savedKey === shootKey(this.s.targetDate, this.s.targetShoot);
    if (saved !== this.s.saved) this.s = { ...this.s, saved };
    if (this.s.targetDate !== before.targetDate || this.s.targetShoot !== before.targetShoot) this.moves.begin();
    if (patch.notes !== undefined && patch.notes !== before.notes) this.storage.setItem(KEYS.notes, this.s.notes);
    if (patch.targetDate !== undefined && patch.targetDate && patch.targetDate !== this.storage.getItem(KEYS.date)) {
      this.storage.setItem(KEYS.date, patch.targetDate);
      this.storage.setItem(KEYS.day, this.todayFolder());
    }
    if (patch.targetShoot) this.storage.setItem(KEYS.shoot, patch.targetShoot);
    for (const l of this.listeners) l();
    const key = `${this.s.targetDate}|${this.s.targetShoot}|${this.s.signedIn}`;
    if (key !== this.notesFor) {
      this.notesFor = key;
      void this.loadShootNotes();
    }
  }
  private flashSaved(key: string, ms: number) {
    const old = this.flashes.get('saved');
    if (old) clearTimeout(old);
    this.savedKey = key;
    this.flashes.set(
      'saved',
      setTimeout(() => {
        this.flashes.delete('saved');
        this.savedKey = null;
        this.set({});
      }, ms),
    );
    this.set({});
  }
  private flash(name: 'copied' | 'created' | 'finished', ms: number) {
    const old = this.flashes.get(name);
    if (old) clearTimeout(old);
    this.set({ [name]: true } as Partial<TargetState>);
    this.flashes.set(
      name,
      setTimeout(() => {
        this.flashes.delete(name);
        this.set({ [name]: false } as Partial<TargetState>);
      }, ms),
    );
  }

  todayFolder() {
    return dateFolderName(dateKey(this.now()));
  }

  // ---- signed in ----

  async checkSignedIn() {
    let signedIn = false;
    try {
      signedIn = await commands.checkTokenExists();
    } catch {
      signedIn = false;
    }
    if (signedIn !== this.s.signedIn) this.set({ signedIn });
  }

  // ---- the target lists ----

  private async subFolders(dir: string): Promise<string[]> {
    return (await fs.readDir(dir)).filter((e) => e.isDirectory).map((e) => e.name);
  }
  private clearTarget(removeKeys: boolean) {
    if (removeKeys) for (const k of [KEYS.date, KEYS.day, KEYS.shoot]) this.storage.removeItem(k);
    this.set({ targetDate: '', shootFolders: [], targetShoot: '' });
  }

  async loadDateFolders(silent = false, wanted?: string, keepShoot = false) {
    const root = this.output();
    if (!root) return;
    const unmoved = this.moves.since();
    try {
      const dates = dateFolders(await this.subFolders(root));
      if (dates.join('\n') !== this.s.dateFolders.join('\n')) this.set({ dateFolders: dates });
      if (dates.length === 0) return this.clearTarget(false);
      if (!unmoved()) {
        // chosen while the root was read: that target stands while it exists
        if (!this.s.targetDate) return;
        wanted = this.s.targetDate;
        keepShoot = true;
      }
      if (wanted) {
        if (!dates.includes(wanted)) return this.clearTarget(true);
        this.set({ targetDate: wanted });
        return await this.loadShootFolders(wanted, !keepShoot, keepShoot ? this.s.targetShoot : undefined);
      }
      const stored = this.storage.getItem(KEYS.date);
      const date = !silent && stored && dates.includes(stored) ? stored : dates[0];
      this.set({ targetDate: date });
      await this.loadShootFolders(date, silent);
    } catch (error) {
      console.error('Error scanning date folders:', error);
    }
  }

  async loadShootFolders(date: string, ignoreSaved = false, preferred?: string) {
    const root = this.output();
    if (!root) return;
    const current = this.shootReads.begin();
    const unmoved = this.moves.since();
    try {
      const shoots = shootFolders(await this.subFolders(joinPath(root, date)));
      // another date chosen, or a newer read of it, makes this listing stale
      if (!current() || this.s.targetDate !== date) return;
      if (shoots.join('\n') !== this.s.shootFolders.join('\n')) this.set({ shootFolders: shoots });
      if (shoots.length === 0) return this.set({ targetShoot: '' });
      if (!unmoved() && shoots.includes(this.s.targetShoot)) return;
      const saved = preferred || this.storage.getItem(KEYS.shoot);
      this.set({ targetShoot: !ignoreSaved && saved && shoots.includes(saved) ? saved : shoots[0] });
    } catch (error) {
      console.error('Error scanning shoot folders:', error);
    }
  }

  refreshTarget() {
    if (this.s.committing || this.s.creating) return;
    void this.loadDateFolders(false, this.s.targetDate || this.s.today, true);
  }

  // Today moves on; a new day's target waits while sorted items wait.
  tickToday() {
    const today = this.todayFolder();
    if (today !== this.s.today) this.set({ today });
    if (today === this.appliedDay || this.ws.state.sorted.length > 0) return;
    this.appliedDay = today;
    for (const k of [KEYS.date, KEYS.day, KEYS.shoot]) this.storage.removeItem(k);
    void this.loadDateFolders(false, today);
  }

  chooseDate(date: string) {
    this.set({ targetDate: date });
    void this.loadShootFolders(date, true);
  }
  chooseShoot(shoot: string) {
    this.set({ targetShoot: shoot, notes: '', notesOpen: false, notesConflict: null });
  }

  // Polls, timers, the watch of the Output Destination and the create range;
  // answers the stop.
  start(opts: { maintainCurrentDate: boolean }, win: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
    const today = this.todayFolder();
    this.appliedDay = today;
    void this.checkSignedIn();
    void this.loadDateFolders(false, this.storage.getItem(KEYS.day) === today ? undefined : today);
    // the tab is back: notes saved elsewhere meanwhile show
    void this.rereadNotes();
    const timers = [
      setInterval(() => void this.checkSignedIn(), SIGNED_IN_POLL_MS),
      setInterval(() => this.tickToday(), TODAY_TICK_MS),
      setInterval(() => this.refreshTarget(), REFRESH_MS),
    ];
    const keepRange = () => {
      const key = dateKey(this.now());
      if (this.s.createStart !== key || this.s.createEnd !== key) this.set({ createStart: key, createEnd: key });
    };
    if (opts.maintainCurrentDate) {
      keepRange();
      timers.push(setInterval(keepRange, RANGE_TICK_MS));
    }
    const onFocus = () => {
      this.tickToday();
      this.refreshTarget();
      void this.rereadNotes();
    };
    const onVisible = () => {
      if (typeof document === 'undefined' || document.visibilityState === 'visible') onFocus();
    };
    win.addEventListener('focus', onFocus);
    win.addEventListener('visibilitychange', onVisible);
    const offWorkspace = this.ws.subscribe(() => {
      if (this.ws.state.sorted.length === 0 && this.appliedDay !== this.s.today) this.tickToday();
    });
    this.files.onFoldersChanged = () => this.refreshTarget();

    let settle: ReturnType<typeof setTimeout> | null = null;
    let stopWatch: (() => Promise<void>) | null = null;
    let stopped = false;
    const root = this.output();
    if (root)
      fs.watch(
        root,
        () => {
          if (settle) clearTimeout(settle);
          settle = setTimeout(() => this.refreshTarget(), WATCH_DEBOUNCE_MS);
        },
        { recursive: true, delayMs: WATCH_DEBOUNCE_MS },
      )
        .then((stop) => {
          if (stopped) void stop().catch(() => {});
          else stopWatch = stop;
        })
        .catch((error) => console.error('Output Destination watch unavailable:', error));
    return () => {
      stopped = true;
      for (const t of timers) clearInterval(t);
      if (settle) clearTimeout(settle);
      win.removeEventListener('focus', onFocus);
      win.removeEventListener('visibilitychange', onVisible);
      offWorkspace();
      this.files.onFoldersChanged = () => {};
      void stopWatch?.().catch(() => {});
    };
  }

  // ---- notes and counts ----

  async loadShootNotes() {
    const { targetDate: date, targetShoot: shoot, signedIn } = this.s;
    const current = this.notesReads.begin();
    this.notesRereads.begin();
    this.notesBase = null;
    if (!date || !shoot || !signedIn) {
      this.set({
        notes: '',
        notesOpen: false,
        viewerNotesOpen: false,
        baseCount: null,
        aerialCount: null,
        draft: false,
        notesLoading: false,
        notesConflict: null,
      });
      return;
    }
    const key = shootKey(date, shoot);
    const draft = this.storage.getItem(draftKey(date, shoot));
    const cached = (k: string) => {
      const n = Number(this.storage.getItem(k));
      return Number.isFinite(n) && n > 0 ? n : null;
    };
    if (draft !== null) this.notesBase = { key, text: this.storage.getItem(draftBaseKey(date, shoot)) };
    this.set({
      notes: draft ?? '',
      draft: draft !== null,
      baseCount: cached(baseKey(date, shoot)),
      aerialCount: cached(aerialKey(date, shoot)),
      notesLoading: draft === null,
      notesConflict: null,
    });
    let base: string | null = null;
    try {
      const day = dateOfFolderName(date);
      if (!day) return;
      const found = findShootEvent(await this.fetchDay(day), shoot);
      if (!current()) return;
      const description = 'event' in found ? found.event.description : '';
      base = description ? readNotes(description) : '';
      if (description) {
        const counts = expectedCounts(description);
        const keep = (k: string, n: number | null) => (n === null ? this.storage.removeItem(k) : this.storage.setItem(k, String(n)));
        keep(baseKey(date, shoot), counts.base);
        keep(aerialKey(date, shoot), counts.aerial);
        this.set({ baseCount: counts.base, aerialCount: counts.aerial });
        if (draft === null) this.set({ notes: base });
      }
    } catch (error) {
      console.error('Failed to fetch existing notes', error);
    } finally {
      if (current()) {
        if (draft === null) this.notesBase = { key, text: base };
        this.set({ notesLoading: false });
      }
    }
  }

  // The notes read again, as the calendar holds them now, unless the user
  // typed: when the window or the tab comes back.
  async rereadNotes() {
    const { targetDate: date, targetShoot: shoot, signedIn } = this.s;
    const key = shootKey(date, shoot);
    const idle = () => !this.s.notesLoading && !this.s.notesSaving && !this.s.draft && !this.s.notesConflict && this.notesBase?.key === key;
    if (!date || !shoot || !signedIn || !idle()) return;
    const current = this.notesRereads.begin();
    const edits = this.edits;
    try {
      const day = dateOfFolderName(date);
      if (!day) return;
      const found = findShootEvent(await this.fetchDay(day), shoot);
      if (!current() || edits !== this.edits || !idle() || !('event' in found)) return;
      const text = readNotes(found.event.description ?? '');
      this.notesBase = { key, text };
      if (text !== this.s.notes) this.set({ notes: text });
    } catch (error) {
      console.error('Failed to fetch existing notes', error);
    }
  }

  editNotes(text: string) {
    const { targetDate: date, targetShoot: shoot } = this.s;
    this.edits++;
    if (!shoot) return this.set({ notes: text });
    const has = text.trim() !== '';
    const key = draftKey(date, shoot);
    if (has) {
      // the calendar's text it was typed over, with the first key
      const base = this.notesBase?.key === shootKey(date, shoot) ? this.notesBase.text : null;
      if (this.storage.getItem(key) === null) {
        if (base === null) this.storage.removeItem(draftBaseKey(date, shoot));
        else this.storage.setItem(draftBaseKey(date, shoot), base);
      }
      this.storage.setItem(key, text);
    } else {
      this.storage.removeItem(key);
      this.storage.removeItem(draftBaseKey(date, shoot));
    }
    this.set({ notes: text, draft: has });
  }

  // Writes the notes of the shoot shown when "Save" was pressed, whatever is
  // picked or typed while the day is fetched; only once they were loaded, and
  // over notes changed on the calendar since then only by the user's choice.
  async saveNotesToCalendar() {
    const { targetDate: date, targetShoot: shoot, notes } = this.s;
    if (!date || !shoot) return this.alert('Please select a Target Shoot first.');
    if (this.s.notesSaving) return;
    const key = shootKey(date, shoot);
    if (this.s.notesLoading || this.notesBase?.key !== key) return;
    const base = this.notesBase.text;
    this.set({ notesSaving: true, notesConflict: null });
    try {
      const day = dateOfFolderName(date);
      const found = findShootEvent(day ? await this.fetchDay(day) : [], shoot);
      if ('error' in found) {
        if (found.error === 'no-time') throw new Error('Could not extract time from folder name.');
        this.alert(`Could not find a matching calendar event at ${timeToken(shoot)} on ${date}.`);
        return;
      }
      const event = found.event;
      const now = readNotes(event.description ?? '').trim();
      const typed = notes.trim();
      // Untouched text takes the calendar's; typed text over a calendar that
      // moved on to something else asks first (an unknown start counts as moved).
      const changed = base === null || typed !== base.trim();
      const moved = now !== (base ?? '').trim();
      if (changed && moved && now !== typed) {
        // yours: the text as it is now, with what was typed during the read
        if (this.s.targetDate === date && this.s.targetShoot === shoot) this.set({ notesConflict: { date, shoot, calendar: now, yours: this.s.notes } });
        return;
      }
      const text = changed ? typed : now;
      await commands.updateEventDescription(event.id, writeNotes(event.description ?? '', text));
      const dkey = draftKey(date, shoot);
      if (this.storage.getItem(dkey) === notes) {
        this.storage.removeItem(dkey);
        this.storage.removeItem(draftBaseKey(date, shoot));
      } else if (this.storage.getItem(dkey) !== null) this.storage.setItem(draftBaseKey(date, shoot), text);
      if (this.s.targetDate === date && this.s.targetShoot === shoot) {
        // a quiet read from before the write says nothing now
        this.notesRereads.begin();
        this.notesBase = { key, text };
        const draft = this.storage.getItem(dkey) !== null;
        this.set(draft || text === notes.trim() ? { draft } : { draft, notes: text });
      }
      this.flashSaved(key, 2500);
    } catch (error) {
      console.error('Failed to save notes to calendar:', error);
      this.alert(`Failed to save notes to calendar: ${textOf(error)}`);
    } finally {
      this.set({ notesSaving: false });
    }
  }

  // The user's answer to a conflict of the shown shoot: the calendar's text
  // stays, or theirs (or both, the calendar's first) is saved over it.
  async resolveNotesConflict(choice: 'calendar' | 'mine' | 'both' | 'back') {
    const c = this.s.notesConflict;
    if (!c || this.s.notesSaving) return;
    const { targetDate: date, targetShoot: shoot } = this.s;
    if (c.date !== date || c.shoot !== shoot) return this.set({ notesConflict: null });
    if (choice === 'back') return this.set({ notesConflict: null });
    // the calendar's text is where the user's choice starts from
    this.notesBase = { key: shootKey(date, shoot), text: c.calendar };
    this.set({ notesConflict: null });
    if (choice === 'calendar') {
      this.storage.removeItem(draftKey(date, shoot));
      this.storage.removeItem(draftBaseKey(date, shoot));
      this.edits++;
      return this.set({ notes: c.calendar, draft: false });
    }
    if (this.storage.getItem(draftKey(date, shoot)) !== null) this.storage.setItem(draftBaseKey(date, shoot), c.calendar);
    if (choice === 'both') this.editNotes(bothValues('processingInstructions', c.calendar, this.s.notes));
    await this.saveNotesToCalendar();
  }

  async copyNotes() {
    try {
      await this.copyText(this.s.notes);
      this.flash('copied', 2000);
    } catch (error) {
      console.error('Failed to copy notes:', error);
    }
  }

  setNotesOpen(open: boolean) {
    this.set({ notesOpen: open });
  }
  setViewerNotesOpen(open: boolean) {
    this.set({ viewerNotesOpen: open });
  }
  setAdvancedOpen(open: boolean) {
    this.set({ advancedOpen: open });
    if (open) void this.checkSignedIn();
  }
  setCreateRange(start: string, end: string) {
    this.set({ createStart: start, createEnd: end });
  }

  // ---- "Create" ----

  async create(options: GenerateOptions, isMobile: boolean) {
    if (this.s.creating) return;
    this.set({ creating: true });
    const ok = await createFromFilesTab(
      { output: this.output(), media: this.media(), start: this.s.createStart, end: this.s.createEnd, options },
      { alert: this.alert, isMobile },
    );
    this.set({ creating: false });
    if (!ok) return;
    const media = this.media();
    if (media) {
      this.ws.openUnsortedFolder(media, true);
      void this.ws.scanUnsorted(media, false);
    }
    this.flash('created', 3000);
    this.refreshTarget();
  }

  // ---- the save flow ----

  private shootPath(): string | null {
    const root = this.output();
    const { targetDate: date, targetShoot: shoot } = this.s;
    return root && date && shoot ? joinPath(root, date, shoot) : null;
  }

  // Counts in the Sorted pane's present view: the items of the save in the
  // Active view, the shoot folder's rooms in the Files view.
  presentCounts(items: readonly Item[] = this.ws.state.sorted) {
    const shown: readonly Item[] = this.files.state.view === 'files' ? this.files.state.roomItems : items;
    return {
      main: shown.filter((i) => i.room_label === 'Main').length,
      aerials: shown.filter((i) => i.room_label === 'Aerials').length,
    };
  }

  // The counts and notes of the save's shoot: as loaded now while that shoot
  // is still the target, else as they were at the click.
  private facts(run: SortRun) {
    if (this.s.targetDate === run.date && this.s.targetShoot === run.shoot)
      Object.assign(run, { base: this.s.baseCount, aerial: this.s.aerialCount, notes: this.s.notes });
    return run;
  }
  private endRun(run: SortRun | null, patch: Partial<TargetState> = {}) {
    if (run && this.run === run) {
      this.run = null;
      patch = { ...patch, sorting: false };
    }
    this.set(patch);
  }

  // One click, one save: further clicks while it runs do nothing, and the
  // shoot and items shown at the click are the ones it checks and moves.
  async startSave() {
    if (this.run) return;
    const path = this.shootPath();
    if (!path) return this.alert(NEED_TARGET);
    const { targetDate: date, targetShoot: shoot, baseCount: base, aerialCount: aerial, notes } = this.s;
    const run: SortRun = { path, date, shoot, items: this.ws.state.sorted, base, aerial, notes };
    this.run = run;
    this.set({ sorting: true });
    let has = false;
    try {
      has = await commands.checkDirectoryHasFiles(path);
    } catch (error) {
      console.error('Error checking directory for existing files:', error);
    }
    if (this.run !== run) return;
    if (has) return this.set({ dialog: 'existing' });
    await this.checkCounts();
  }

  async checkCounts() {
    const run = this.run;
    if (!run) return;
    const present = this.presentCounts(run.items);
    const { base, aerial } = this.facts(run);
    if ((base !== null && base !== present.main) || (aerial !== null && aerial !== present.aerials))
      return this.set({ dialog: 'mismatch', present, expected: { base, aerial } });
    await this.checkNotes();
  }

  async checkNotes() {
    const run = this.run;
    if (!run) return;
    if (this.facts(run).notes.trim() === '') return this.set({ dialog: 'missing-notes' });
    this.set({ dialog: null });
    await this.commitSorting();
  }

  closeDialog() {
    this.endRun(this.run, { dialog: null });
  }

  // "Yes, ..." of the open dialog: the next step of the flow.
  async confirmDialog() {
    const d = this.s.dialog;
    if (!d || !this.run) return;
    this.set({ dialog: null });
    if (d === 'existing') await this.checkCounts();
    else if (d === 'mismatch') await this.checkNotes();
    else await this.commitSorting();
  }

  async commitSorting() {
    const run = this.run;
    if (!run || this.s.committing) return;
    if (!this.shootPath()) {
      this.endRun(run);
      return this.alert(NEED_TARGET);
    }
    const items = run.items;
    if (items.length === 0) {
      this.endRun(run);
      return this.alert('No images have been sorted yet!');
    }
    this.set({ committing: true });
    this.ws.pauseForCommit();
    // Scans wait while committing, so the paths to hide are gathered while the
    // files move rather than before the call.
    const moving = commands.commitSortedStacks(items, run.path);
    const hidden = hiddenPathsOf(items);
    this.ws.hide(hidden, null);
    try {
      await moving;
      this.ws.committed(items);
      this.flash('finished', 3000);
      setTimeout(() => {
        this.ws.resumeAfterCommit();
        const folder = this.ws.folder();
        if (folder) void this.ws.scanUnsorted(folder, false);
      }, 1000);
      setTimeout(() => this.ws.unhide(hidden), 10_000);
      if (this.files.state.view === 'files') void this.files.loadFilesView(undefined, true);
    } catch (error) {
      console.error('Error committing files:', error);
      this.alert(`Error committing files: ${textOf(error)}`);
      this.ws.resumeAfterCommit();
      this.ws.unhide(hidden);
    } finally {
      this.endRun(run, { committing: false });
    }
  }
}

export const target = new TargetStore();

export function useTarget(store: TargetStore = target): TargetState {
  return useSyncExternalStore(store.subscribe, () => store.state);
}

