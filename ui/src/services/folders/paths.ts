// The three folders the page works on, kept in local storage. Every screen
// reads them from here; a set path is written back at once.
import { useSyncExternalStore } from 'react';
import { fs, path } from '../native';

export const FOLDER_KEYS = { output: 'sorter_base_output', media: 'sorter_raw_media', trash: 'sorter_trash' } as const;
export type FolderKind = keyof typeof FOLDER_KEYS;
export type Folders = Record<FolderKind, string>;
const KINDS: FolderKind[] = ['output', 'media', 'trash'];
const LEAVES: Record<FolderKind, string> = { output: 'Shoots', media: 'Media', trash: 'Trash' };

type Storage_ = Pick<Storage, 'getItem' | 'setItem'>;
type PageStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
const noStorage: PageStorage = { getItem: () => null, setItem: () => {}, removeItem: () => {} };
// Local storage, or nothing outside a page (module set-up under tests).
export const pageStorage = (): PageStorage => (typeof localStorage === 'undefined' ? noStorage : localStorage);

export class FolderPaths {
  private listeners = new Set<() => void>();
  private value: Folders;

  constructor(private storage: Storage_ = pageStorage()) {
    this.value = {
      output: storage.getItem(FOLDER_KEYS.output) ?? '',
      media: storage.getItem(FOLDER_KEYS.media) ?? '',
      trash: storage.getItem(FOLDER_KEYS.trash) ?? '',
    };
  }

  get current(): Folders {
    return this.value;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  set(kind: FolderKind, p: string) {
    if (this.value[kind] === p) return;
    this.value = { ...this.value, [kind]: p };
    if (p) this.storage.setItem(FOLDER_KEYS[kind], p);
    for (const l of this.listeners) l();
  }

  // Page start: the defaults exist on disk, and each unset folder takes its default.
  async provisionAtStart(): Promise<void> {
    try {
      const defaults = await provisionDefaultFolders();
      for (const k of KINDS) if (!this.value[k]) this.set(k, defaults[k]);
    } catch (error) {
      console.error('Failed to provision default folders:', error);
    }
  }
}

// Documents / Kestrelbay / Shoots, Media and Trash; paths only.
export async function resolveDefaultFolders(): Promise<Folders> {
  const documents = await path.resolveDirectory('document');
  const base = await path.join(documents, 'Kestrelbay');
  const [output, media, trash] = await Promise.all(KINDS.map((k) => path.join(base, LEAVES[k])));
  return { output, media, trash };
}

// The defaults, each created with its parents when missing; a failure is
// logged and the others still go ahead.
export async function provisionDefaultFolders(): Promise<Folders> {
  const defaults = await resolveDefaultFolders();
  for (const k of KINDS) {
    const p = defaults[k];
    try {
      if (!(await fs.exists(p))) await fs.mkdir(p, { recursive: true });
    } catch (error) {
      console.error(`Failed to create default folder ${p}:`, error);
    }
  }
  return defaults;
}

export const folderPaths = new FolderPaths();

export function useFolders(store: FolderPaths = folderPaths): Folders {
  return useSyncExternalStore(store.subscribe, () => store.current);
}
