// The "Import Media" panel: watches removable drives, browses a card, copies
// the selection into the Media Source and ejects the card.
import { useSyncExternalStore } from 'react';
import { CANCELLED_IMPORT, commands, dialog, events, fs, path, type CalendarEvent, type DirEntry, type ImportProgress } from '../native';
import { dateKey, parseDateKey } from '../calendar/dates';
import { dateFolderName, sanitizeFolderName, startMinute } from '../folders/naming';
import { folderPaths, pageStorage } from '../folders/paths';
import type { Job } from '../native/transfers';
import { loadDayShoots, quickScanKinds } from './shoots';
import { driveOf, folderUp, followDrives, toggleRange, visibleDrives, MEDIA_TYPES } from './rules';

export const POLL_MS = 3000;
export const HIDE_MS = 10_000;
const KEYS = {
  path: 'sorter_import_path',
  mode: 'sorter_import_mode',
  advanced: 'sorter_import_advanced_dest',
  calAsc: 'sorter_cal_sort_asc',
} as const;

export type PickerRow = { name: string; event: CalendarEvent | null };
export type ImportState = {
  open: boolean;
  drives: string[];
  importPath: string;
  entries: DirEntry[];
  selection: string[];
  anchor: number | null;
  copying: boolean;
  // advanced mode's folder dialog is open for a copy
  choosing: boolean;
  progress: ImportProgress | null;
  done: boolean;
  ejecting: boolean;
  refreshing: boolean;
  mode: 'basic' | 'advanced';
  calendar: { open: boolean; events: CalendarEvent[]; loading: boolean; error: string; loaded: boolean };
  calAsc: boolean;
  picker: { date: string; rows: PickerRow[]; loading: boolean; error: string } | null;
  mediaPicker: { folder: { path: string; name: string }; kinds: { image: boolean; video: boolean } | null } | null;
};

export type ImporterDeps = {
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  mediaSource?: () => string;
  alert?: (text: string) => void;
  today?: () => string;
};

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

export class Importer {
  private listeners = new Set<() => void>();
  private state: ImportState;
  private poll: ReturnType<typeof setInterval> | null = null;
  private pendingOpen: ReturnType<typeof setTimeout> | null = null;
  private hidden = new Map<string, ReturnType<typeof setTimeout>>();
  private firstList = true;
  // The card each listed drive held at the last poll.
  private cards = new Map<string, string>();
  private pickerSeq = 0;
  // Every listing shown or let go; a selection belongs to one of them.
  private listings = 0;
  private storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  private mediaSource: () => string;
  private alert: (text: string) => void;
  private today: () => string;

  constructor(deps: ImporterDeps = {}) {
    this.storage = deps.storage ?? (pageStorage() as Storage);
    this.mediaSource = deps.mediaSource ?? (() => folderPaths.current.media);
    this.alert = deps.alert ?? ((t) => window.alert(t));
    this.today = deps.today ?? (() => dateKey(new Date()));
    this.state = {
      open: false,
      drives: [],
      importPath: this.storage.getItem(KEYS.path) ?? '',
      entries: [],
      selection: [],
      anchor: null,
      copying: false,
      choosing: false,
      progress: null,
      done: false,
      ejecting: false,
      refreshing: false,
      mode: this.storage.getItem(KEYS.mode) === 'advanced' ? 'advanced' : 'basic',
      calendar: { open: false, events: [], loading: false, error: '', loaded: false },
      calAsc: this.storage.getItem(KEYS.calAsc) !== 'false',
      picker: null,
      mediaPicker: null,
    };
  }

  get current() {
    return this.state;
  }
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  private set(patch: Partial<ImportState>) {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }

  openPanel() {
    this.firstList = true;
    this.set({ open: true, selection: [], anchor: null, done: false });
    void this.refreshDrives(true);
    this.startPoll();
  }

  closePanel() {
    if (this.state.copying) return;
    this.stopPoll();
    this.cancelPendingOpen();
    this.set({ open: false, picker: null, mediaPicker: null });
  }

  dispose() {
    this.stopPoll();
    this.cancelPendingOpen();
    for (const t of this.hidden.values()) clearTimeout(t);
    this.hidden.clear();
  }

  private startPoll() {
    this.stopPoll();
    this.poll = setInterval(() => {
      if (!this.state.copying) void this.refreshDrives(true);
    }, POLL_MS);
  }
  private stopPoll() {
    if (this.poll) clearInterval(this.poll);
    this.poll = null;
  }
  private cancelPendingOpen() {
    if (this.pendingOpen) clearTimeout(this.pendingOpen);
    this.pendingOpen = null;
  }

  private hide(drive: string) {
    const old = this.hidden.get(drive);
    if (old) clearTimeout(old);
    this.hidden.set(
      drive,
      setTimeout(() => this.hidden.delete(drive), HIDE_MS),
    );
  }

  async refreshDrives(silent: boolean) {
    if (!silent) this.set({ refreshing: true });
    try {
      const [all, ids] = await Promise.all([
        commands.getConnectedDrives(),
        commands.getDriveIdentities().catch((): Record<string, string> => ({})),
      ]);
      const next = visibleDrives(all, new Set(this.hidden.keys()));
      // Another card under the same label mounts at the same path: the list
      // reads the same, the card's identity does not.
      const swapped = next.filter((d) => this.state.drives.includes(d) && this.cards.has(d) && d in ids && this.cards.get(d) !== ids[d]);
      this.cards = new Map(next.filter((d) => d in ids).map((d) => [d, ids[d]]));
      // The first list after opening is followed even when it reads as before:
      // the card may have been swapped while the panel was closed.
      if (this.firstList || swapped.length > 0 || JSON.stringify(next) !== JSON.stringify(this.state.drives))
        this.drivesChanged(next, swapped);
      // Only the drives there at opening count as the first list: a card put
      // in later is a new drive and is opened.
      this.firstList = false;
    } catch (error) {
      console.error('Failed to fetch drives:', error);
    } finally {
      if (!silent) this.set({ refreshing: false });
    }
  }

  private drivesChanged(next: string[], swapped: string[]) {
    const previous = this.state.drives;
    if (JSON.stringify(next) !== JSON.stringify(previous)) this.set({ drives: next });
    if (!this.state.open) return;
    this.cancelPendingOpen();
    const change = followDrives({
      first: this.firstList,
      previous,
      next,
      swapped,
      importPath: this.state.importPath,
      savedPath: this.storage.getItem(KEYS.path) ?? '',
    });
    if (change?.kind === 'clear' || (change?.kind === 'open' && change.clear)) this.letGoOfListing();
    if (change?.kind === 'open') {
      this.pendingOpen = setTimeout(() => {
        this.pendingOpen = null;
        void this.openImportFolder(change.path);
      }, change.delayMs);
    }
  }

  // The card shown is gone: so are its entries, what was chosen of them and
  // the pickers asking where that choice goes.
  private letGoOfListing() {
    this.pickerSeq++;
    this.listings++;
    this.set({ importPath: '', entries: [], selection: [], anchor: null, picker: null, mediaPicker: null });
  }

  async openImportFolder(p: string) {
    // A picker still open asks about the selection this drops.
    this.pickerSeq++;
    this.listings++;
    this.set({ importPath: p, selection: [], done: false, anchor: null, picker: null, mediaPicker: null });
    if (p) this.storage.setItem(KEYS.path, p);
    try {
      const entries = await commands.listDirectory(p);
      if (this.state.importPath === p) this.set({ entries });
    } catch (error) {
      console.error('Failed to read directory:', error);
      this.storage.removeItem(KEYS.path);
      const drive = driveOf(p, this.state.drives);
      if (drive) this.hide(drive);
      this.set({ importPath: '', entries: [], drives: this.state.drives.filter((d) => d !== drive) });
    }
  }

  importFolderUp() {
    if (this.state.done) return this.set({ done: false });
    const up = folderUp(this.state.importPath, this.state.drives);
    if (up !== this.state.importPath) void this.openImportFolder(up);
  }

  toggleEntry(index: number, shift: boolean) {
    if (this.state.copying) return;
    const paths = this.state.entries.map((e) => e.path);
    this.set({ selection: toggleRange(this.state.selection, paths, index, this.state.anchor, shift), anchor: index });
  }

  toggleAll() {
    if (this.state.copying) return;
    const all = this.state.entries.length > 0 && this.state.entries.every((e) => this.state.selection.includes(e.path));
    this.set({ selection: all ? [] : this.state.entries.map((e) => e.path) });
  }

  setMode(mode: 'basic' | 'advanced') {
    if (this.state.copying) return;
    this.storage.setItem(KEYS.mode, mode);
    this.set({ mode, calendar: mode === 'basic' ? { ...this.state.calendar, open: false } : this.state.calendar });
  }

  // One click, one copy: the selection shown at the click goes to the folder
  // the one dialog answers; clicks while it is open or the copy runs do nothing.
  async startImport() {
    if (this.state.selection.length === 0 || this.state.copying || this.state.choosing) return;
    if (this.state.mode === 'basic') return this.setPickerDate(this.today());
    const sources = [...this.state.selection];
    const listing = this.listings;
    this.set({ choosing: true });
    try {
      const chosen = await dialog.open({
        directory: true,
        multiple: false,
        defaultPath: this.storage.getItem(KEYS.advanced) || this.mediaSource() || undefined,
      });
      if (typeof chosen !== 'string' || !chosen) return;
      this.storage.setItem(KEYS.advanced, chosen);
      // The card the choice was made on went away (or another folder opened)
      // while the dialog was open: the same paths may now name other files.
      if (listing !== this.listings) return;
      await this.copySelectionTo(chosen, sources);
    } catch (error) {
      console.error('Failed to pick a copy destination:', error);
    } finally {
      if (this.state.choosing) this.set({ choosing: false });
    }
  }

  async copySelectionTo(destination: string, sources: readonly string[] = this.state.selection) {
    if (sources.length === 0 || this.state.copying) return;
    const list = [...sources];
    this.stopPoll();
    this.set({ picker: null, mediaPicker: null, copying: true, choosing: false, done: false, progress: null });
    let unlisten: (() => Promise<void>) | null = null;
    try {
      unlisten = await events.onImportProgress((progress) => this.set({ progress }));
      await commands.copyMedia(list, destination);
      this.set({ done: true });
    } catch (error) {
      if (errorText(error) === CANCELLED_IMPORT) console.log('Transfer aborted by user.');
      else this.alert(`Import failed: ${errorText(error)}`);
    } finally {
      await unlisten?.().catch(() => {});
      this.set({ copying: false, progress: null });
      if (this.state.open) this.startPoll();
    }
  }

  // A copy an earlier page of this program run started, still running: the
  // panel shows it as the page that started it would, up to its end.
  private takenUp: { id: number; unlisten: Promise<() => Promise<void>> } | null = null;

  takeUpJob(job: Job) {
    if (this.state.copying) return;
    this.stopPoll();
    const unlisten = events.onImportProgress((progress) => this.set({ progress }));
    unlisten.catch(() => {});
    this.takenUp = { id: job.id, unlisten };
    const p = job.progress as ImportProgress | null;
    this.set({ open: true, picker: null, mediaPicker: null, copying: true, done: false, progress: p && typeof p.bytes_copied === 'number' ? p : null });
  }

  jobEnded(job: Job) {
    const mine = this.takenUp?.id === job.id;
    if (!mine && this.state.copying) return;
    if (mine) void this.takenUp!.unlisten.then((u) => u()).catch(() => {});
    this.takenUp = null;
    if (job.outcome === 'done') this.set({ open: true, done: true });
    else if (job.outcome === 'cancelled') console.log('Transfer aborted by user.');
    else this.alert(`Import failed: ${job.error ?? ''}`);
    this.set({ copying: false, progress: null });
    if (this.state.open) this.startPoll();
  }

  stopTransfer() {
    void commands.cancelImport().catch((e) => console.error('Failed to stop the transfer:', e));
  }

  async ejectCurrentDrive() {
    const drive = driveOf(this.state.importPath, this.state.drives);
    if (!drive || this.state.copying || this.state.ejecting || this.state.refreshing) return;
    this.set({ ejecting: true });
    this.hide(drive);
    try {
      await commands.ejectDrive(drive);
      this.set({ drives: this.state.drives.filter((d) => d !== drive), importPath: '', entries: [], selection: [] });
    } catch (error) {
      console.error('Failed to eject:', error);
      this.alert(`Failed to eject drive. It might be in use by another program.\nError: ${errorText(error)}`);
    } finally {
      this.set({ ejecting: false });
    }
  }

  // ---- basic mode's pickers ----

  async setPickerDate(date: string) {
    const seq = ++this.pickerSeq;
    this.set({ picker: { date, rows: [], loading: true, error: '' }, mediaPicker: null });
    const media = this.mediaSource();
    const folderRead = (async (): Promise<string[]> => {
      if (!media) throw new Error('No Media Source is set. Choose one in Settings → Files.');
      const dir = await path.join(media, dateFolderName(date));
      if (!(await fs.exists(dir))) return [];
      return (await fs.readDir(dir)).filter((e) => e.isDirectory).map((e) => e.name);
    })();
    const dayEvents = loadDayShoots(date).catch((error) => {
      console.error('Failed to load events for the destination picker:', error);
      return [] as CalendarEvent[];
    });
    let names: string[] = [];
    let error = '';
    try {
      names = await folderRead;
    } catch (e) {
      error = errorText(e);
    }
    const evs = await dayEvents;
    if (seq !== this.pickerSeq || !this.state.picker) return;
    const rows = names.map((name) => ({ name, event: evs.find((e) => sanitizeFolderName(e.location ?? '') === name) ?? null }));
    const withEvent = rows.filter((r) => r.event).sort((a, b) => startMinute(a.event!.time) - startMinute(b.event!.time));
    const without = rows.filter((r) => !r.event).sort((a, b) => a.name.localeCompare(b.name));
    this.set({ picker: { date, rows: [...withEvent, ...without], loading: false, error } });
  }

  stepPickerDate(days: number) {
    const d = parseDateKey(this.state.picker?.date ?? this.today()) ?? new Date();
    void this.setPickerDate(dateKey(new Date(d.getFullYear(), d.getMonth(), d.getDate() + days)));
  }

  closePickers() {
    this.pickerSeq++;
    this.set({ picker: null, mediaPicker: null });
  }

  async chooseShootFolder(name: string) {
    const media = this.mediaSource();
    const date = this.state.picker?.date;
    if (!media || !date) return;
    const folderPath = await path.join(media, dateFolderName(date), name);
    this.set({ picker: null, mediaPicker: { folder: { path: folderPath, name }, kinds: null } });
    const dirs = new Set(this.state.entries.filter((e) => e.is_dir).map((e) => e.path));
    const kinds = await quickScanKinds(this.state.selection, dirs);
    if (this.state.mediaPicker?.folder.path === folderPath) this.set({ mediaPicker: { folder: { path: folderPath, name }, kinds } });
  }

  backToShootPicker() {
    const date = this.state.picker?.date ?? this.today();
    void this.setPickerDate(date);
  }

  async chooseMediaType(label: (typeof MEDIA_TYPES)[number]['label']) {
    const chosen = this.state.mediaPicker;
    if (!chosen || this.state.copying) return;
    const sources = [...this.state.selection];
    const type = MEDIA_TYPES.find((t) => t.label === label)!;
    const destination = type.sub ? await path.join(chosen.folder.path, type.sub) : chosen.folder.path;
    // a second click on the same picker finds the first one's copy running
    if (this.state.mediaPicker?.folder.path !== chosen.folder.path) return;
    await this.copySelectionTo(destination, sources);
  }

  // ---- advanced mode's calendar panel ----

  toggleCalendar() {
    const c = this.state.calendar;
    this.set({ calendar: { ...c, open: !c.open } });
    if (!c.open && !c.loaded && !c.loading) void this.refreshCalendar();
  }

  async refreshCalendar() {
    this.set({ calendar: { ...this.state.calendar, loading: true, error: '' } });
    try {
      const list = await loadDayShoots(this.today());
      this.set({ calendar: { ...this.state.calendar, events: list, loading: false, loaded: true } });
    } catch (error) {
      this.set({ calendar: { ...this.state.calendar, loading: false, loaded: true, error: errorText(error) } });
    }
  }

  toggleCalendarOrder() {
    const calAsc = !this.state.calAsc;
    this.storage.setItem(KEYS.calAsc, calAsc ? 'true' : 'false');
    this.set({ calAsc });
  }
}

export const importer = new Importer();
export const useImporter = (store: Importer = importer) => useSyncExternalStore(store.subscribe, () => store.current);
