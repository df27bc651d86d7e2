// The page's settings while it runs: the values screens read, the store file
// they are written to, and the start-up read in its order.
import { useValue, ValueStore } from '../../shared/valueStore';
import { defaultSettings, reminderSettings, type SettingKey, type Settings } from './keys';
import { loadSettings, openSettingsStore, writeSetting, type LoadResult, type SettingsStore } from './store';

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

// A change from a screen: shown at once, then written.
export function setSetting<K extends SettingKey>(key: K, value: Settings[K]) {
  setValue(key, value);
  for (const l of [...changeListeners]) l(key, value);
  void writeSetting(settingsState.get().store, key, value);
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
    opened = await openSettingsStore();
  } catch (error) {
    console.error('Error loading settings:', error);
    return null;
  }
  if (!hooks.alive()) return null;
  settingsState.patch({ store: opened });
  return loadSettings(opened, {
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
