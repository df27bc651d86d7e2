// The media viewer's store: the item shown, its exposure, zoom and pan, the
// gallery rail, annotating, the trim bar, and the moves its room buttons make
// through the workspace. Screens read it through `useViewer`.
import { useSyncExternalStore } from 'react';
import { commands, errorText } from '../native';
import { workspace as defaultWorkspace, type WorkspaceStore } from '../workspace/workspace';
import { shootFiles, type ViewerPort } from '../workspace/shootFiles';
import { target } from '../workspace/target';
import { isCopy, isLane, UNSORTED, type Item } from '../workspace/rules';
import { currentSettings } from '../settings/state';
import {
  chooseExposure,
  RESET_VIEW,
  roomButtonTarget,
  viewerList,
  wrapStep,
  zoomIn,
  zoomOut,
  type View,
} from './rules';

export type Trim = { open: boolean; duration: number; inPoint: number; outPoint: number; trimming: boolean };
const NO_TRIM: Trim = { open: false, duration: 0, inPoint: 0, outPoint: 0, trimming: false };

// What the viewer uses of the Sorted pane's Files view: its room items, the
// pane's present view, the rename dialog, and its moves of those items.
export type FilesSource = {
  state: { view: 'active' | 'files'; roomItems: readonly Item[]; rename: unknown };
  isFilesItem(id: string): boolean;
  moveFromViewer(id: string, room: string): unknown;
  attachViewer(port: ViewerPort | null): void;
};
// The viewer's processing-notes panel belongs to the target shoot.
export type NotesSource = { state: { viewerNotesOpen: boolean }; setViewerNotesOpen(open: boolean): void };

export type ViewerState = {
  item: Item | null;
  exposure: number;
  view: View;
  panning: { x: number; y: number } | null;
  galleryOpen: boolean;
  annotating: boolean;
  lastUnsortedId: string | null;
  trim: Trim;
};

type Deps = {
  workspace?: WorkspaceStore;
  files?: FilesSource;
  notes?: NotesSource;
  exposureSetting?: () => string | undefined;
  alert?: (text: string) => void;
};

export class ViewerStore {
  private listeners = new Set<() => void>();
  private s: ViewerState = {
    item: null,
    exposure: 0,
    view: RESET_VIEW,
    panning: null,
    galleryOpen: false,
    annotating: false,
    lastUnsortedId: null,
    trim: NO_TRIM,
  };
  private ws: WorkspaceStore;
  private files: FilesSource;
  private notes: NotesSource;
  private exposureSetting: () => string | undefined;
  private alert: (text: string) => void;

  constructor(deps: Deps = {}) {
    this.ws = deps.workspace ?? defaultWorkspace;
    this.files = deps.files ?? shootFiles;
    this.notes = deps.notes ?? target;
    this.files.attachViewer({ shownId: () => this.s.item?.id ?? null, close: () => this.close(), show: (item, exposure) => this.show(item, exposure) });
    this.exposureSetting = deps.exposureSetting ?? (() => currentSettings().defaultExposure);
    this.alert = deps.alert ?? ((t) => window.alert(t));
  }

  get state() {
    return this.s;
  }
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  private set(patch: Partial<ViewerState>) {
    this.s = { ...this.s, ...patch };
    for (const l of [...this.listeners]) l();
  }

  renameOpen() {
    return !!this.files.state.rename;
  }

  // The rooms as the Sorted pane shows them now.
  roomView(): readonly Item[] {
    return this.files.state.view === 'files' ? this.files.state.roomItems : this.ws.state.sorted;
  }
  isFilesItem(item: Item) {
    return this.files.isFilesItem(item.id);
  }
  listOf(item: Item): Item[] {
    if (this.isFilesItem(item)) return viewerList(item, [], this.files.state.roomItems);
    return viewerList(item, this.ws.state.folderList, this.ws.state.sorted);
  }
  // The viewed item as the lists hold it now (names change with numbering).
  viewed(): Item | null {
    const item = this.s.item;
    if (!item) return null;
    const files = this.files.state.roomItems.find((i) => i.id === item.id);
    return files ?? this.ws.state.folderList.find((i) => i.id === item.id) ?? this.ws.state.sorted.find((i) => i.id === item.id) ?? item;
  }
  busy() {
    return this.ws.state.busy;
  }

  open(item: Item) {
    const changed = this.s.item?.id !== item.id || this.s.item?.primary_path !== item.primary_path;
    const patch: Partial<ViewerState> = { item, exposure: chooseExposure(item, this.exposureSetting()) };
    if (changed || !this.s.item) Object.assign(patch, { annotating: false, view: RESET_VIEW, panning: null, trim: NO_TRIM });
    if (item.room_label === UNSORTED) patch.lastUnsortedId = item.id;
    this.set(patch);
  }

  // The media actions show an item on a given exposure.
  show(item: Item, exposure?: number) {
    this.open(item);
    if (exposure !== undefined) this.set({ exposure });
  }

  close() {
    if (this.notes.state.viewerNotesOpen) this.notes.setViewerNotesOpen(false);
    this.set({ item: null, galleryOpen: false, annotating: false, panning: null, trim: NO_TRIM });
  }

  exposureSettingChanged() {
    const item = this.viewed();
    if (item) this.set({ exposure: chooseExposure(item, this.exposureSetting()), view: RESET_VIEW, panning: null });
  }

  step(direction: 1 | -1) {
    const item = this.viewed();
    if (!item || this.busy() || this.renameOpen() || this.s.annotating) return;
    const list = this.listOf(item);
    if (list.length <= 1) return;
    const at = list.findIndex((i) => i.id === item.id);
    this.open(list[at < 0 ? 0 : wrapStep(at, list.length, direction)]);
  }

  stepExposure(direction: 1 | -1) {
    const item = this.viewed();
    if (!item || item.asset_type !== 'Bracket' || item.all_exposures.length <= 1) return;
    this.set({ exposure: wrapStep(this.s.exposure, item.all_exposures.length, direction), view: RESET_VIEW, panning: null });
  }

  zoomIn() {
    this.set({ view: zoomIn(this.s.view) });
  }
  zoomOut() {
    const view = zoomOut(this.s.view);
    this.set({ view, panning: view.zoom === 1 ? null : this.s.panning });
  }
  resetView() {
    this.set({ view: RESET_VIEW, panning: null });
  }
  panStart(x: number, y: number) {
    if (this.s.view.zoom <= 1) return;
    this.set({ panning: { x: x - this.s.view.pan.x, y: y - this.s.view.pan.y } });
  }
  panMove(x: number, y: number) {
    const start = this.s.panning;
    if (!start) return;
    this.set({ view: { ...this.s.view, pan: { x: x - start.x, y: y - start.y } } });
  }
  panEnd() {
    if (this.s.panning) this.set({ panning: null });
  }

  toggleGallery() {
    this.set({ galleryOpen: !this.s.galleryOpen });
  }
  toggleNotes() {
    this.notes.setViewerNotesOpen(!this.notes.state.viewerNotesOpen);
  }
  startAnnotating() {
    const item = this.viewed();
    if (item?.asset_type === 'Bracket') this.set({ annotating: true, view: RESET_VIEW, panning: null });
  }
  stopAnnotating() {
    this.set({ annotating: false });
  }
  // A saved annotation shows up in the Unsorted pane at once.
  annotationSaved() {
    this.set({ annotating: false });
    const folder = this.ws.folder();
    if (folder) void this.ws.scanUnsorted(folder, true);
  }

  // The "Unsorted" chip: the last unsorted item while it is listed, else the first.
  openUnsorted() {
    const list = this.ws.state.folderList.filter((i) => i.room_label === UNSORTED && i.asset_type !== 'Folder');
    const last = list.find((i) => i.id === this.s.lastUnsortedId);
    const pick = last ?? list[0];
    if (pick) this.open(pick);
  }
  // A room chip: the last item of that room in the present view.
  openRoom(room: string) {
    const items = this.roomView().filter((i) => i.room_label === room);
    if (items.length) this.open(items[items.length - 1]);
  }

  // A room button of the bottom bar.
  moveViewed(room: string) {
    const item = this.viewed();
    if (!item || this.busy()) return;
    const to = roomButtonTarget(item, room);
    if (this.isFilesItem(item)) {
      this.ws.chooseRoom(to, (r) => void this.files.moveFromViewer(item.id, r), this.laneRequestOf(item));
      return;
    }
    this.ws.chooseRoom(to, (r) => this.moveWorkspaceItem(item, r), this.laneRequestOf(item));
  }
  private laneRequestOf(item: Item) {
    return { count: 1, subject: item.name, current: isLane(item.room_label) ? item.room_label : null };
  }

  // The move goes on to the next item of the list browsed before it.
  private moveWorkspaceItem(item: Item, room: string) {
    const before = this.listOf(item);
    this.ws.moveItem(item.id, room);
    if (this.s.item?.id !== item.id) return;
    if (isCopy(item) || before.length <= 1) return this.close();
    const at = before.findIndex((i) => i.id === item.id);
    const next = before[at < 0 ? 0 : wrapStep(at, before.length, 1)];
    const fresh = this.ws.state.folderList.find((i) => i.id === next.id) ?? this.ws.state.sorted.find((i) => i.id === next.id) ?? next;
    this.open(fresh);
  }

  // ---- the trim bar ----

  openTrim() {
    if (!this.busy()) this.set({ trim: { ...this.s.trim, open: true } });
  }
  closeTrim() {
    this.set({ trim: { ...this.s.trim, open: false } });
  }
  videoLoaded(duration: number) {
    const d = Number.isFinite(duration) && duration > 0 ? duration : 0;
    this.set({ trim: { ...this.s.trim, duration: d, outPoint: d } });
  }
  setIn(t: number) {
    this.set({ trim: { ...this.s.trim, inPoint: t } });
  }
  setOut(t: number) {
    this.set({ trim: { ...this.s.trim, outPoint: t } });
  }

  async trimCurrentVideo() {
    const item = this.viewed();
    const t = this.s.trim;
    if (!item || t.trimming) return;
    if (t.inPoint >= t.outPoint) {
      this.alert('Invalid Trim: Out point must be after In point.');
      return;
    }
    this.set({ trim: { ...t, trimming: true } });
    try {
      await commands.trimVideo(item.primary_path, t.inPoint, t.outPoint);
      const folder = this.ws.folder();
      if (folder) {
        this.ws.dropCache(folder);
        void this.ws.scanUnsorted(folder, false);
      }
      this.close();
    } catch (error) {
      console.error('Trim failed:', error);
      this.alert(`Trim failed: ${errorText(error)}`);
    } finally {
      if (this.s.trim.trimming) this.set({ trim: { ...this.s.trim, trimming: false } });
    }
  }
}

export const viewer = new ViewerStore();

export function useViewer(store: ViewerStore = viewer): ViewerState {
  return useSyncExternalStore(store.subscribe, () => store.state);
}
