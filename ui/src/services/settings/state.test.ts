// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';

// The shell's store plug-in over one in-memory file, with any call held open
// until the test lets it answer.
function fakeStoreShell(file: Record<string, unknown>) {
  const held = new Map<string, () => void>();
  const holds = new Set<string>();
  // only the first call of that name waits
  const maybeHold = (name: string) => {
    if (!holds.delete(name)) return Promise.resolve();
    return new Promise<void>((go) => held.set(name, go));
  };
  return {
    file,
    hold: (name: string) => holds.add(name),
    release: (name: string) => {
      held.get(name)?.();
      held.delete(name);
    },
    isHeld: (name: string) => held.has(name),
    answers: {
      'plugin:store|load': async () => (await maybeHold('load'), 7),
      'plugin:store|get': async (a: Record<string, unknown>) => {
        const key = a.key as string;
        const value = file[key];
        await maybeHold(`get ${key}`);
        return [value ?? null, key in file];
      },
      'plugin:store|set': async (a: Record<string, unknown>) => {
        await maybeHold(`set ${a.key as string}`);
        file[a.key as string] = a.value;
      },
      'plugin:store|save': () => null,
    },
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

async function freshPage(file: Record<string, unknown>) {
  vi.resetModules();
  const { FakeNative } = await import('../native/fake');
  const state = await import('./state');
  const shell = fakeStoreShell(file);
  new FakeNative(shell.answers);
  return { shell, ...state };
}

const FILLED = { numberVideosInOrder: true, outputCleanupAge: '1w', mediaCleanupAge: '1w', trashCleanupAge: '1w', cleanupArmedAt: 1 };

describe('a setting changed while the page reads the settings file at start', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));

  // what the file held, the change, and when it is made
  it.each<[string, Record<string, unknown>, 'darkMode' | 'numberVideosInOrder' | 'defaultTab', unknown, string]>([
    ['before the file is open', { ...FILLED, darkMode: false }, 'darkMode', true, 'load'],
    ['while its key is being read', { ...FILLED, darkMode: false }, 'darkMode', true, 'get darkMode'],
    ['while an earlier key is read', { ...FILLED, defaultTab: 'upload' }, 'defaultTab', 'sorter', 'get lastFolder'],
    ['before a missing key is written back', { ...FILLED, numberVideosInOrder: undefined }, 'numberVideosInOrder', false, 'get numberVideosInOrder'],
    ['while a written-back default is on its way', { ...FILLED, numberVideosInOrder: 'no' }, 'numberVideosInOrder', false, 'set numberVideosInOrder'],
  ])('%s wins: shown and in the file', async (_, file, key, value, during) => {
    const { shell, readSettingsAtStart, setSetting, settingsState } = await freshPage(file);
    shell.hold(during);
    const read = readSettingsAtStart({ alive: () => true });
    for (let i = 0; i < 50 && !shell.isHeld(during); i++) await settle();
    expect(shell.isHeld(during)).toBe(true);

    setSetting(key, value as never);
    expect(settingsState.get().settings[key]).toBe(value);
    shell.release(during);
    const result = await read;

    expect(result?.failed).toBeNull();
    expect(settingsState.get().settings[key]).toBe(value);
    await settle();
    expect(shell.file[key]).toBe(value);
    expect(settingsState.get().loaded).toBe(true);
  });

  it('the other keys are still read from the file, and a change after the read is written at once', async () => {
    const { shell, readSettingsAtStart, setSetting, settingsState } = await freshPage({ ...FILLED, autoScroll: false, reminderMinutes: 45 });
    shell.hold('load');
    const read = readSettingsAtStart({ alive: () => true });
    await settle();
    setSetting('darkMode', true);
    shell.release('load');
    await read;
    expect(settingsState.get().settings).toMatchObject({ darkMode: true, autoScroll: false, reminderMinutes: 45 });

    setSetting('autoScroll', true);
    await settle();
    expect(shell.file).toMatchObject({ darkMode: true, autoScroll: true });
  });
});
