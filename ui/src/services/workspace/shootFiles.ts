// The Sorted pane's Files view (what already lies in the Output Destination)
// and the actions that touch single items on disk wherever they start: rename,
// delete of an item or of chosen exposures, moves of shoot items.
import { useSyncExternalStore } from 'react';
import { AnswerOrder, Newest } from '../../shared/answerOrder';
import { commands, dialog } from '../native';
import { folderPaths, pageStorage } from '../folders/paths';
import { isCopy, UNSORTED, type Item } from './rules';
import { workspace as defaultWorkspace, type WorkspaceStore } from './workspace';
import { carryIds, depthOf, FILES_PATH_KEY, FILES_VIEW_KEY, loadWithClimb, NO_OUTPUT, orderFolderItems, parentOf } from './filesView';
import {
  afterExposuresDeleted,
  afterWorkspaceDelete,
  afterWorkspaceRename,
  baseOf,
  deleteQuestion,
  namesFromForm,
  nextUnsorted,
  renameDialogText,
  renameReelCopy,
  withoutExposures,
  type RenameDialogText,
} from './mediaActions';

export const FILES_POLL_MS = 3000;
export const HIDE_MS = 10_000;
export const RENAME_FOLLOW_MS = 150;

// What the media actions ask of the viewer, which the viewer attaches.
export type ViewerPort = {
  shownId(): string | null;
  close(): void;
  show(item: Item, exposure?: number): void;
};

export type RenameRequest = RenameDialogText & { item: Item; values: string[] };
export type ExposureDeletion = { item: Item; ticked: ReadonlySet<string> };

export type ShootFilesState = {
  // the Sorted pane's present view
  view: 'active' | 'files';
  path: string;
  root: string;
  roomItems: Item[];
  folderItems: Item[];
  selection: ReadonlySet<string>;
  layout: 'list' | 'grid';
  reading: boolean;
  error: string | null;
  rename: RenameRequest | null;
  deletion: ExposureDeletion | null;
};

type Deps = {
  storage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  output?: () => string;
  media?: () => string;
  workspace?: WorkspaceStore;
  alert?: (text: string) => void;
  ask?: (message: string, title: string) => Promise<boolean>;
};

const textOf = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
const noViewer: ViewerPort = { shownId: () => null, close: () => {}, show: () => {} };

export class ShootFilesStore {
  private listeners = new Set<() => void>();
  private s: ShootFilesState;
  // Loads and moves in flight (silent reloads wait), and those that show "Reading...".
  private guard = 0;
  private readers = 0;
  // Loads end out of order; the folder the newest one asked for is the
  // current one until it has answered.
  private loads = new AnswerOrder();
  // Each folder the user opens, so a move that ends later
  // leaves the new folder's selection alone.
  private opens = new Newest();
  private storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  private output: () => string;
  private media: () => string;
  private ws: WorkspaceStore;
  private alert: (text: string) => void;
  private ask: (message: string, title: string) => Promise<boolean>;
  private viewer: ViewerPort = noViewer;
  // Folder lists of the toolbar's target change when a folder is renamed or deleted here.
  onFoldersChanged: () => void = () => {};

  constructor(deps: Deps = {}) {
    this.storage = deps.storage ?? (pageStorage() as Storage);
    this.output = deps.output ?? (() => folderPaths.current.output);
    this.media = deps.media ?? (() => folderPaths.current.media);
    this.ws = deps.workspace ?? defaultWorkspace;
    this.alert = deps.alert ?? ((t) => window.alert(t));
    this.ask = deps.ask ?? ((message, title) => dialog.ask(message, { title, kind: 'warning' }));
    this.s = {
      view: 'active',
      path: this.storage.getItem(FILES_PATH_KEY) ?? '',
      root: '',
      roomItems: [],
      folderItems: [],
      selection: new Set(),
      layout: this.storage.getItem(FILES_VIEW_KEY) === 'grid' ? 'grid' : 'list',
      reading: false,
      error: null,
      rename: null,
      deletion: null,
    };
  }

  get state() {
    return this.s;
  }
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  private set(patch: Partial<ShootFilesState>) {
    this.s = { ...this.s, ...patch };
    for (const l of this.listeners) l();
  }

  attachViewer(port: ViewerPort | null) {
    this.viewer = port ?? noViewer;
  }

  setView(view: 'active' | 'files') {
    if (view !== this.s.view) this.set({ view, selection: new Set() });
  }
  setLayout(layout: 'list' | 'grid') {
    this.storage.setItem(FILES_VIEW_KEY, layout);
    this.set({ layout });
  }

  isFilesItem(id: string) {
    return this.s.roomItems.some((i) => i.id === id) || this.s.folderItems.some((i) => i.id === id);
  }
  private find(id: string) {
    return this.s.roomItems.find((i) => i.id === id) ?? this.s.folderItems.find((i) => i.id === id);
  }
  depth() {
    return depthOf(this.s.root || this.output(), this.s.path || this.s.root) ?? 0;
  }

  // ---- loading ----

  async loadFilesView(path?: string, silent = false) {
    if (silent && this.guard > 0) return;
    const root = this.output();
    if (!root) {
      const ticket = this.loads.ticket();
      this.loads.end(ticket);
      if (this.loads.take(ticket)) this.set({ root: '', roomItems: [], folderItems: [], error: NO_OUTPUT });
      return;
    }
    const wanted = path || this.currentPath() || root;
    const ticket = this.loads.ticket(wanted);
    this.guard++;
    if (!silent) this.readers++;
    if (!silent) this.set({ reading: true });
    try {
      const r = await loadWithClimb(root, wanted, async (p, depth) =>
        depth >= 2 ? commands.scanSortedShoot(p) : orderFolderItems(depth, await commands.scanDirectory(p)),
      );
      if (!this.loads.take(ticket)) return;
      if (r.ok) {
        this.storage.setItem(FILES_PATH_KEY, r.path);
        const moved = r.path !== this.s.path;
        const shoot = r.depth >= 2;
        this.set({
          root,
          path: r.path,
          error: null,
          roomItems: shoot ? carryIds(this.s.roomItems, r.items) : [],
          folderItems: shoot ? [] : carryIds(this.s.folderItems, r.items),
          ...(moved ? { selection: new Set<string>() } : {}),
        });
      } else {
        this.set({ root, roomItems: [], folderItems: [], error: r.error });
      }
    } finally {
      this.loads.end(ticket);
      this.guard--;
      if (!silent) this.readers--;
      this.set({ reading: this.readers > 0 });
    }
  }

  // The folder shown, or the one a load still running was asked to open.
  private currentPath() {
    return this.loads.asked() || this.s.path;
  }

  openFolder(path: string) {
    this.opens.begin();
    this.set({ selection: new Set() });
    void this.loadFilesView(path);
  }
  back() {
    const root = this.s.root || this.output();
    if (!this.s.path || depthOf(root, this.s.path) === 0) return;
    this.openFolder(parentOf(root, this.s.path));
  }

  // A load at once, then a silent one every 3 s and on focus; answers the stop.
  startRefresh(win: Pick<Window, 'addEventListener' | 'removeEventListener'> = window): () => void {
    void this.loadFilesView();
    const poll = setInterval(() => void this.loadFilesView(undefined, true), FILES_POLL_MS);
    const onFocus = () => void this.loadFilesView(undefined, true);
    win.addEventListener('focus', onFocus);
    return () => {
      clearInterval(poll);
      win.removeEventListener('focus', onFocus);
    };
  }

  toggleSelected(id: string) {
    const selection = new Set(this.s.selection);
    if (!selection.delete(id)) selection.add(id);
    this.set({ selection });
  }
  setSelection(ids: Iterable<string>) {
    this.set({ selection: new Set(ids) });
  }
  selectedItems() {
    return this.s.roomItems.filter((i) => this.s.selection.has(i.id));
  }

  // ---- moves of shoot items ----

  private closeViewerIfShowing(ids: Iterable<string>) {
    const shown = this.viewer.shownId();
    if (shown !== null && [...ids].includes(shown)) this.viewer.close();
  }

  // The items come from the shoot shown when they were chosen; opening another
  // folder meanwhile changes neither where they move from nor what is shown.
  async moveShootItems(items: readonly Item[], room: string, shoot = this.s.path) {
    if (room === UNSORTED || items.length === 0 || !shoot) return;
    const sameFolder = this.opens.since();
    this.guard++;
    this.readers++;
    this.set({ reading: true });
    try {
      for (const item of items) await commands.moveSortedAsset(shoot, item.all_exposures, room);
      if (sameFolder()) this.set({ selection: new Set() });
      this.closeViewerIfShowing(items.map((i) => i.id));
    } catch (error) {
      const text = textOf(error);
      this.alert(text.includes('MISSING_SHOOT') ? 'This shoot folder is no longer in the Output Destination.' : `Could not move these files: ${text}`);
    } finally {
      this.guard--;
      this.readers--;
      await this.loadFilesView();
    }
  }

  async unsortShootItems(items: readonly Item[]) {
    if (items.length === 0) return;
    const target = this.ws.state.current || this.media();
    if (!target) {
      this.alert('No Media Source is set. Choose one in Settings → Files.');
      return;
    }
    const sameFolder = this.opens.since();
    this.guard++;
    try {
      for (const item of items) await commands.unsortAsset(item.all_exposures, target);
      if (sameFolder()) this.set({ selection: new Set() });
      this.closeViewerIfShowing(items.map((i) => i.id));
      void this.ws.scanUnsorted(target, false);
    } catch (error) {
      this.alert(`Could not move these files back: ${textOf(error)}`);
    } finally {
      this.guard--;
      await this.loadFilesView();
    }
  }

  // Rows, chips and the viewer's room buttons: Files-view items move on disk,
  // the others in the workspace.
  moveFromViewer(id: string, room: string) {
    const item = this.find(id);
    if (!item) return this.ws.moveItem(id, room);
    return room === UNSORTED ? this.unsortShootItems([item]) : this.moveShootItems([item], room);
  }

  // "Move to..." of a Files-view row (the reel group through the lane picker).
  chooseRoomFor(item: Item, room: string) {
    if (!room) return;
    if (room === UNSORTED) return void this.unsortShootItems([item]);
    const shoot = this.s.path;
    this.ws.chooseRoom(room, (r) => void (r === UNSORTED ? this.unsortShootItems([item]) : this.moveShootItems([item], r, shoot)), {
      count: 1,
      subject: item.name,
      current: item.room_label.startsWith('Zuvo') ? item.room_label : null,
    });
  }
  chooseRoomForSelection(room: string) {
    const items = this.selectedItems();
    if (!room || items.length === 0) return;
    if (room === UNSORTED) return void this.unsortShootItems(items);
    const shoot = this.s.path;
    this.ws.chooseRoom(room, (r) => void (r === UNSORTED ? this.unsortShootItems(items) : this.moveShootItems(items, r, shoot)), {
      count: items.length,
      subject: `${items.length} selected item${items.length === 1 ? '' : 's'}`,
      current: null,
    });
  }

  // ---- rename ----

  openRename(item: Item) {
    if (this.ws.state.busy) return;
    const text = renameDialogText(item, this.ws.state.sorted);
    this.set({ rename: { ...text, item, values: text.fields.map((f) => f.value) } });
  }
  setRenameValue(index: number, value: string) {
    const r = this.s.rename;
    if (!r) return;
    const values = r.values.slice();
    values[index] = value;
    this.set({ rename: { ...r, values } });
  }
  cancelRename() {
    this.set({ rename: null });
  }

  async confirmRename() {
    const r = this.s.rename;
    if (!r) return;
    const item = r.item;
    const form = namesFromForm(item, r.values);
    if ('error' in form) return this.alert(form.error);
    if (form.names.length === 0) return this.set({ rename: null });
    const names = form.names;
    if (isCopy(item)) {
      let renamed: Item | null = null;
      this.ws.update((ws) => {
        const out = renameReelCopy(ws, item.id, names[0], this.ws.numbering());
        renamed = out.copy;
        return out.ws;
      });
      this.set({ rename: null });
      if (renamed && this.viewer.shownId() === item.id) this.viewer.show(renamed);
      return;
    }
    const filesItem = this.isFilesItem(item.id);
    this.ws.setBusy(true);
    try {
      await commands.renameAsset(item, names);
    } catch (error) {
      console.error('Rename failed:', error);
      this.alert(`Rename failed: ${textOf(error)}`);
      this.ws.setBusy(false);
      return;
    }
    const shown = this.viewer.shownId() === item.id;
    if (filesItem) {
      this.set({ rename: null });
      if (shown) this.viewer.close();
      await this.loadFilesView();
      if (item.asset_type === 'Folder') this.onFoldersChanged();
      this.ws.setBusy(false);
      return;
    }
    this.ws.update((ws) => afterWorkspaceRename(ws, item, names));
    this.set({ rename: null });
    const folder = this.ws.folder();
    this.ws.dropCache(folder);
    await this.ws.scanUnsorted(folder, false);
    this.ws.setBusy(false);
    if (!shown) return;
    setTimeout(() => {
      const want = names[0].toLowerCase();
      const next = this.ws.state.folderList.find((i) => {
        const n = i.name.toLowerCase();
        return n.includes(want) || want.includes(n);
      });
      if (next) this.viewer.show(next);
    }, RENAME_FOLLOW_MS);
  }

  // ---- delete ----

  // A bracket opens the exposure choice; anything else is asked through the shell.
  async askDelete(item: Item) {
    if (item.asset_type === 'Bracket') {
      this.set({ deletion: { item, ticked: new Set(item.all_exposures) } });
      return;
    }
    if (this.ws.state.busy) return;
    if (!(await this.ask(deleteQuestion(item), 'Confirm Deletion'))) return;
    await this.deleteItem(item);
  }
  toggleExposure(path: string) {
    const d = this.s.deletion;
    if (!d) return;
    const ticked = new Set(d.ticked);
    if (!ticked.delete(path)) ticked.add(path);
    this.set({ deletion: { ...d, ticked } });
  }
  cancelDelete() {
    this.set({ deletion: null });
  }

  private hidePaths(paths: readonly string[]) {
    const all = [...new Set(paths.flatMap((p) => [p, baseOf(p)]))];
    this.ws.hide(all, HIDE_MS);
    return all;
  }

  // A Files-view item (or the chosen exposures of one) off the disk; the view reloads.
  private async deleteShootItem(item: Item, stack: Item) {
    try {
      await commands.deleteAsset(stack);
      if (this.viewer.shownId() === item.id) this.viewer.close();
      this.set({ deletion: null });
      await this.loadFilesView();
      if (item.asset_type === 'Folder') this.onFoldersChanged();
    } catch (error) {
      this.alert(`Delete failed: ${textOf(error)}`);
    }
  }

  // A workspace item's files off the disk, hidden from scans meanwhile.
  private async deleteHidden(stack: Item, paths: readonly string[]): Promise<boolean> {
    const hidden = this.hidePaths(paths);
    try {
      await commands.deleteAsset(stack);
      return true;
    } catch (error) {
      console.error('Delete failed:', error);
      this.alert(`Delete failed: ${textOf(error)}`);
      this.ws.unhide(hidden);
      return false;
    }
  }

  async deleteItem(item: Item) {
    this.ws.setBusy(true);
    try {
      if (this.isFilesItem(item.id)) return await this.deleteShootItem(item, item);
      if (!(await this.deleteHidden(item, [item.primary_path, ...item.all_exposures]))) return;
      const next = nextUnsorted(this.ws.state.folderList, item.id);
      this.ws.update((ws) => afterWorkspaceDelete(ws, item));
      this.removeFromCaches(item.id, null);
      if (this.viewer.shownId() === item.id) {
        if (next) this.viewer.show(next);
        else this.viewer.close();
      }
    } finally {
      this.ws.setBusy(false);
    }
  }

  private removeFromCaches(id: string, deleted: ReadonlySet<string> | null) {
    for (const [folder, list] of this.ws.state.cache) {
      if (!list.some((i) => i.id === id)) continue;
      const kept = list.flatMap((i) => (i.id !== id ? [i] : deleted ? [withoutExposures(i, deleted)].filter((x): x is Item => !!x) : []));
      this.ws.replaceCache(folder, kept);
    }
  }

  async deleteChosenExposures() {
    const d = this.s.deletion;
    if (!d) return;
    if (d.ticked.size === 0) return this.set({ deletion: null });
    const item = d.item;
    const ticked = new Set(d.ticked);
    const chosen = { ...item, all_exposures: item.all_exposures.filter((p) => ticked.has(p)) };
    this.ws.setBusy(true);
    try {
      if (this.isFilesItem(item.id)) return await this.deleteShootItem(item, chosen);
      if (!(await this.deleteHidden(chosen, chosen.all_exposures))) return;
      const next = nextUnsorted(this.ws.state.folderList, item.id);
      this.ws.update((ws) => afterExposuresDeleted(ws, item, ticked));
      this.removeFromCaches(item.id, ticked);
      if (this.viewer.shownId() === item.id) {
        const kept = withoutExposures(item, ticked);
        if (kept) this.viewer.show(kept, 0);
        else if (next) this.viewer.show(next);
        else this.viewer.close();
      }
      this.set({ deletion: null });
    } finally {
      this.ws.setBusy(false);
    }
  }
}

export const shootFiles = new ShootFilesStore();

export function useShootFiles(store: ShootFilesStore = shootFiles): ShootFilesState {
  return useSyncExternalStore(store.subscribe, () => store.state);
}
