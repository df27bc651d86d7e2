// The storage cards' state: each folder's measurement, and the empty action
// with its confirmation.
import type { ClearResult, DirectoryStats, TrashMoveResult } from '../native/storage';
import { LABELS, failureList, sweepRefusal, type FolderKind, type Folders } from './rules';

// The folders are those the dialog was opened on: a setting changed while it
// is open does not change what its button empties, or where that goes.
export type PendingEmpty = {
  kind: FolderKind;
  label: string;
  path: string;
  trashPath: string;
  stats: DirectoryStats | null;
  mode: 'trash' | 'permanent';
};
export type CardsState = {
  stats: Record<FolderKind, DirectoryStats | null>;
  measuring: Record<FolderKind, boolean>;
  pending: PendingEmpty | null;
  busy: boolean;
  error: string | null;
};

export type CardsDeps = {
  stats(path: string): Promise<DirectoryStats>;
  emptyToTrash(path: string, trashPath: string): Promise<TrashMoveResult>;
  emptyTrash(trashPath: string): Promise<ClearResult>;
};

const KINDS: FolderKind[] = ['output', 'media', 'trash'];
const errorText = (e: unknown) =>
  typeof e === 'string' ? e : e instanceof Error && e.message ? e.message : 'The folder could not be emptied.';

export class StorageCards {
  private listeners = new Set<() => void>();
  private paths: Folders = { output: '', media: '', trash: '' };
  private asked: Record<FolderKind, number> = { output: 0, media: 0, trash: 0 };
  state: CardsState = {
    stats: { output: null, media: null, trash: null },
    measuring: { output: false, media: false, trash: false },
    pending: null,
    busy: false,
    error: null,
  };

  constructor(private deps: CardsDeps) {}

  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => void this.listeners.delete(l);
  };
  private set(patch: Partial<CardsState>) {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  // The cards show these folders; a changed path is measured again.
  show(folders: Folders) {
    for (const k of KINDS) {
      if (this.paths[k] === folders[k] && this.asked[k] > 0) continue;
      this.paths = { ...this.paths, [k]: folders[k] };
      void this.measure(k);
    }
  }

  async measure(kind: FolderKind) {
    const path = this.paths[kind];
    const ask = ++this.asked[kind];
    if (!path) {
      this.set({ stats: { ...this.state.stats, [kind]: null }, measuring: { ...this.state.measuring, [kind]: false } });
      return;
    }
    this.set({ measuring: { ...this.state.measuring, [kind]: true } });
    let stats: DirectoryStats | null = null;
    try {
      stats = await this.deps.stats(path);
    } catch (error) {
      console.error('Failed to measure folder:', error);
    }
    if (ask !== this.asked[kind]) return;
    this.set({ stats: { ...this.state.stats, [kind]: stats }, measuring: { ...this.state.measuring, [kind]: false } });
  }

  requestEmpty(kind: FolderKind) {
    const path = this.paths[kind];
    if (!path) return;
    if (kind !== 'trash') {
      if (!this.paths.trash) return this.set({ error: 'No Trash folder is set, so there is nowhere to move these to.' });
      const refusal = sweepRefusal(kind, this.paths);
      if (refusal) return this.set({ error: refusal });
    }
    this.set({
      error: null,
      pending: {
        kind,
        label: LABELS[kind],
        path,
        trashPath: kind === 'trash' ? path : this.paths.trash,
        stats: this.state.stats[kind],
        mode: kind === 'trash' ? 'permanent' : 'trash',
      },
    });
  }

  cancelEmpty() {
    if (!this.state.busy) this.set({ pending: null, error: null });
  }

  async confirmEmpty() {
    const p = this.state.pending;
    if (!p || this.state.busy) return;
    this.set({ busy: true, error: null });
    try {
      if (p.mode === 'trash') {
        const r = await this.deps.emptyToTrash(p.path, p.trashPath);
        if (r.failed.length > 0)
          this.set({
            error: [`Moved ${r.movedCount} item(s) to the Trash, but ${r.failed.length} could not be moved:`, ...failureList(r.failed)].join('\n'),
          });
        else this.set({ pending: null });
      } else {
        const r = await this.deps.emptyTrash(p.path);
        if (r.failed.length > 0)
          this.set({
            error: [`Deleted ${r.removed} item(s), but ${r.failed.length} could not be removed:`, ...failureList(r.failed)].join('\n'),
          });
        else this.set({ pending: null });
      }
    } catch (error) {
      this.set({ error: errorText(error) });
    } finally {
      this.set({ busy: false });
      for (const k of KINDS) void this.measure(k);
    }
  }
}
