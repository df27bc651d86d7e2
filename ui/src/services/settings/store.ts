// The page's settings file and the order it is read in at start.
import { Store } from '../native';
import { KEY_RULES, type SettingKey, type Settings } from './keys';

export const SETTINGS_FILE = '.settings.dat';

// What the page needs of the store plug-in.
export interface SettingsStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<unknown>;
  save(): Promise<unknown>;
}

export function openSettingsStore(): Promise<SettingsStore> {
  return Store.load(SETTINGS_FILE, {}, true);
}

// The shell runs store calls on a pool, so two sent back to back may land in
// either order; this one starts each call only after the one before it ended,
// so a later write always wins on disk.
export function oneAtATime(store: SettingsStore): SettingsStore {
  let last: Promise<unknown> = Promise.resolve();
  const run = <T>(call: () => Promise<T>): Promise<T> => {
    const next = last.then(call, call);
    last = next.catch(() => {});
    return next;
  };
  return {
    get: (key) => run(() => store.get(key)),
    set: (key, value) => run(() => store.set(key, value)),
    save: () => run(() => store.save()),
  };
}

export type LoadHooks = {
  nowMs?: number;
  // Each key as soon as it has been read.
  onValue?<K extends SettingKey>(key: K, value: Settings[K]): void;
  // After the last key the automatic cleanup waits for.
  onCleanupReady?(): void;
  // A key the user has changed since the page opened: what the file held
  // before is neither used nor written back over it.
  keep?(key: SettingKey): boolean;
};

export type LoadResult = { values: Partial<Settings>; failed: unknown | null };

// Reads every key in order with its type test and writes back the defaults the
// rules ask for. A failure stops the reading: the keys not yet read keep their
// defaults (absent from `values`, as are the keys kept).
export async function loadSettings(store: SettingsStore, hooks: LoadHooks = {}): Promise<LoadResult> {
  const ctx = { nowMs: hooks.nowMs ?? Date.now() };
  const values: Partial<Settings> = {};
  try {
    for (const rule of KEY_RULES) {
      const kept = () => hooks.keep?.(rule.key) ?? false;
      const stored = await store.get(rule.key);
      if (!kept()) {
        const { value, writeBack } = rule.read(stored, ctx);
        if (writeBack !== undefined) {
          await store.set(rule.key, writeBack);
          await store.save();
        }
        // the user may have changed it while the write-back ran
        if (!kept()) {
          (values as Record<string, unknown>)[rule.key] = value;
          hooks.onValue?.(rule.key, value);
        }
      }
      if (rule.key === 'cleanupNoticeSnoozedUntil') hooks.onCleanupReady?.();
    }
    return { values, failed: null };
  } catch (error) {
    console.error('Error loading settings:', error);
    return { values, failed: error };
  }
}

// A change from a screen: set, then save. Failures stay in the console; the
// value stays changed for this run.
export async function writeSetting(store: SettingsStore | null, key: SettingKey, value: unknown): Promise<void> {
  if (!store) return;
  try {
    await store.set(key, value);
    await store.save();
  } catch (error) {
    console.error(`Failed to save setting ${key}:`, error);
  }
}
