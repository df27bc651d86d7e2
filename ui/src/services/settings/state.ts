// The page's settings while it runs: the values screens read, the store file
// they are written to, and the start-up read in its order.
import { useValue, ValueStore } from '../../shared/valueStore';
import { defaultSettings, reminderSettings, type SettingKey, type Settings } from './keys';
import { loadSettings, oneAtATime, openSettingsStore, writeSetting, type LoadResult, type SettingsStore } from './store';

export type SettingsState = {
  settings: Settings;
  store: SettingsStore | null;
  // Set once the keys the automatic cleanup waits for are read.
  loaded: boolean;
};

export const settingsState = new ValueStore<SettingsState>(() => ({ settings: defaultSettings(), store: null, loaded: false }));

export const currentSettings = () => settingsState.get().settings;
export const currentReminders = () => reminderSettings(currentSettings());

function setValue<K extends SettingKey>(key: K, value: Settings[K]) {
  const s = settingsState.get();
  settingsState.set({ ...s, settings: { ...s.settings, [key]: value } });
}

type ChangeListener = <K extends SettingKey>(key: K, value: Settings[K]) => void;
const changeListeners = new Set<ChangeListener>();

// Keys a screen changed since the page opened: the start-up read leaves them
// as the user set them.
const changedByUser = new Set<SettingKey>();
// Changes made before the file is open, written as soon as it is.
let waitingForStore: Map<SettingKey, unknown> | null = new Map();

// A change from a screen: shown at once, then written.
export function setSetting<K extends SettingKey>(key: K, value: Settings[K]) {
  changedByUser.add(key);
  setValue(key, value);
  for (const l of [...changeListeners]) l(key, value);
  const store = settingsState.get().store;
  if (!store && waitingForStore) waitingForStore.set(key, value);
  else void writeSetting(store, key, value);
}

// Hears every change a screen makes (not the start-up read); the answer stops.
export function followSettingChanges(listener: ChangeListener): () => void {
  changeListeners.add(listener);
  return () => {
    changeListeners.delete(listener);
  };
}

// Opens the file and reads every key, each shown as soon as it is read.
// Null when the file could not be opened.
export async function readSettingsAtStart(hooks: {
  alive(): boolean;
  onValue?<K extends SettingKey>(key: K, value: Settings[K]): void;
}): Promise<LoadResult | null> {
  let opened: SettingsStore;
  try {
    opened = oneAtATime(await openSettingsStore());
  } catch (error) {
    console.error('Error loading settings:', error);
    waitingForStore = null;
    return null;
  }
  if (!hooks.alive()) return null;
  settingsState.patch({ store: opened });
  // queued ahead of the read, so the read finds them in the file
  const waiting = waitingForStore ?? new Map<SettingKey, unknown>();
  waitingForStore = null;
  for (const [key, value] of waiting) void writeSetting(opened, key, value);
  return loadSettings(opened, {
    keep: (key) => changedByUser.has(key),
    onValue: (key, value) => {
      if (!hooks.alive()) return;
      setValue(key, value);
      hooks.onValue?.(key, value);
    },
    onCleanupReady: () => hooks.alive() && settingsState.patch({ loaded: true }),
  });
}

export const useSettingsState = () => useValue(settingsState);
export const useSettings = () => useValue(settingsState).settings;
