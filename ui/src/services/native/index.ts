// The only door to the shell. Screens import from here and nowhere else.
import { addKnownSecret } from '../console/redact';
import { invokeBytes, listen, plugin } from './bridge';
import { urlRefusal } from './links';

export type { EventMessage, Handler } from './channel';
export { insideShell } from './bridge';

let watchCounter = 0;

export function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

export const fs = {
  exists: (path: string) => plugin<boolean>('fs', 'exists', { path }),
  readFile: async (path: string) => base64ToBytes((await plugin<{ base64: string }>('fs', 'read_file', { path })).base64),
  readTextFile: (path: string) => plugin<string>('fs', 'read_text_file', { path }),
  writeFile: (path: string, data: Uint8Array, options: { append?: boolean; mode?: number } = {}) =>
    invokeBytes<null>('plugin:fs|write_file', data, { path, options }),
  mkdir: (path: string, options: { recursive?: boolean } = {}) => plugin<null>('fs', 'mkdir', { path, options }),
  rename: (oldPath: string, newPath: string) => plugin<null>('fs', 'rename', { oldPath, newPath }),
  stat: (path: string) => plugin<FileInfo>('fs', 'stat', { path }),
  readDir: (path: string) => plugin<DirListing[]>('fs', 'read_dir', { path }),
  remove: (path: string, options: { recursive?: boolean } = {}) => plugin<null>('fs', 'remove', { path, options }),
  // Calls back with the changed paths, at most once per delay (the shell folds
  // what happened meanwhile into one call); the answer stops it.
  watch: async (
    paths: string | string[],
    onChange: (paths: string[]) => void,
    options: { recursive?: boolean; delayMs?: number } = {},
  ): Promise<() => Promise<void>> => {
    const event = `fs-watch-${++watchCounter}`;
    const unlisten = await listen<{ paths?: string[] }>(event, (e) => onChange(e.payload?.paths ?? []));
    let rid: number;
    try {
      rid = await plugin<number>('fs', 'watch', {
        paths: Array.isArray(paths) ? paths : [paths],
        event,
        options: { recursive: options.recursive ?? false, delayMs: options.delayMs ?? 2000 },
      });
    } catch (error) {
      await unlisten();
      throw error;
    }
    return async () => {
      try {
        await plugin<null>('resources', 'close', { rid });
      } finally {
        await unlisten();
      }
    };
  },
};
export type DirListing = { name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean };

export type FileInfo = { isFile: boolean; isDirectory: boolean; isSymlink: boolean; size: number; mtime: number };
export type DialogFilter = { name: string; extensions: string[] };

export const path = {
  resolveDirectory: (directory: string, sub?: string) =>
    plugin<string>('path', 'resolve_directory', { directory, path: sub ?? null }),
  join: (...paths: string[]) => plugin<string>('path', 'join', { paths }),
};

export const opener = {
  openUrl: (url: string) => {
    const refusal = urlRefusal(url);
    return refusal ? Promise.reject(new Error(refusal)) : plugin<null>('opener', 'open_url', { url });
  },
  openPath: (p: string) => plugin<null>('opener', 'open_path', { path: p }),
  reveal: (p: string) => plugin<null>('opener', 'reveal_item_in_dir', { path: p }),
};

export const dialog = {
  message: (message: string, options: { title?: string; kind?: string } = {}) =>
    plugin<null>('dialog', 'message', { message, ...options }),
  ask: (message: string, options: { title?: string; kind?: string; yesLabel?: string; noLabel?: string } = {}) =>
    plugin<boolean>('dialog', 'ask', { message, ...options }),
  confirm: (message: string, options: { title?: string; kind?: string } = {}) =>
    plugin<boolean>('dialog', 'confirm', { message, ...options }),
  save: (options: { defaultPath?: string; title?: string; filters?: DialogFilter[] } = {}) =>
    plugin<string | null>('dialog', 'save', { options }),
  open: (options: { directory?: boolean; multiple?: boolean; title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}) =>
    plugin<string | string[] | null>('dialog', 'open', { options }),
};

export const app = {
  version: () => plugin<string>('app', 'version'),
  name: () => plugin<string>('app', 'name'),
  identifier: () => plugin<string>('app', 'identifier'),
};

export const os = {
  type: () => plugin<string>('os', 'os_type'),
  version: () => plugin<string>('os', 'version'),
  arch: () => plugin<string>('os', 'arch'),
};

export const window_ = {
  setBadgeCount: (value: number | null) => plugin<null>('window', 'set_badge_count', { value }),
  isFocused: () => plugin<boolean>('window', 'is_focused'),
};

export const updater = {
  check: () => plugin<{ version: string; body?: string } | null>('updater', 'check'),
  downloadAndInstall: () => plugin<null>('updater', 'download_and_install'),
};

// The upload password in the system's credential store; every password seen
// is kept out of the console history and reports.
export type CredentialKey = { host: string; port: number; username: string };
export const credentials = {
  get: async (key: CredentialKey) => {
    const password = await plugin<string | null>('credentials', 'get', key);
    addKnownSecret(password);
    return password;
  },
  set: (key: CredentialKey, password: string) => {
    addKnownSecret(password);
    return plugin<null>('credentials', 'set', { ...key, password });
  },
  delete: (key: CredentialKey) => plugin<null>('credentials', 'delete', key),
};

export const autostart = {
  isEnabled: () => plugin<boolean>('autostart', 'is_enabled'),
  enable: () => plugin<null>('autostart', 'enable'),
  disable: () => plugin<null>('autostart', 'disable'),
};

export { commands, events } from './commands';
export type {
  AssetItem,
  AssetType,
  CalendarEvent,
  Changelog,
  DirEntry,
  GalleryHit,
  GalleryProbe,
  ImportProgress,
  NewAvailabilityEvent,
  SlotStatus,
  StoredToken,
  UpdateProgress,
  UploadFileDone,
} from './commands';
export * from './errors';
export { urlRefusal } from './links';

export const processes = {
  restart: () => plugin<null>('process', 'restart'),
};

export const notification = {
  isPermissionGranted: () => plugin<boolean>('notification', 'is_permission_granted'),
  requestPermission: () => plugin<string>('notification', 'request_permission'),
  notify: (title: string, body?: string) => plugin<null>('notification', 'notify', { options: { title, body } }),
};

// The page's settings file, kept by the shell in the configuration folder.
export class Store {
  private constructor(private rid: number) {}
  static async load(file: string, defaults: Record<string, unknown> = {}, autoSave = true): Promise<Store> {
    return new Store(await plugin<number>('store', 'load', { path: file, options: { defaults, autoSave } }));
  }
  async get<T>(key: string): Promise<T | undefined> {
    const [value, exists] = await plugin<[T, boolean]>('store', 'get', { rid: this.rid, key });
    return exists ? value : undefined;
  }
  set(key: string, value: unknown) {
    return plugin<null>('store', 'set', { rid: this.rid, key, value });
  }
  delete(key: string) {
    return plugin<boolean>('store', 'delete', { rid: this.rid, key });
  }
  keys() {
    return plugin<string[]>('store', 'keys', { rid: this.rid });
  }
  save() {
    return plugin<null>('store', 'save', { rid: this.rid });
  }
  close() {
    return plugin<null>('resources', 'close', { rid: this.rid });
  }
}
