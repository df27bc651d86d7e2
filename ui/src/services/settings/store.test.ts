// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultSettings, KEY_RULES, SNOOZE_CAP_MS } from './keys';
import { loadSettings, type SettingsStore } from './store';

class MemoryStore implements SettingsStore {
  data: Record<string, unknown>;
  saves = 0;
  writes: [string, unknown][] = [];
  failOn: string | null = null;
  constructor(data: Record<string, unknown> = {}) {
    this.data = { ...data };
  }
  async get(key: string) {
    if (key === this.failOn) throw 'store unreadable';
    return key in this.data ? this.data[key] : undefined;
  }
  async set(key: string, value: unknown) {
    this.writes.push([key, value]);
    this.data[key] = value;
  }
  async save() {
    this.saves++;
  }
}

const NOW = Date.UTC(2026, 0, 15, 12, 0, 0);
afterEach(() => vi.restoreAllMocks());

describe('loading the settings store', () => {
  it('an empty store gives every default and writes back only the keys that say so', async () => {
    const store = new MemoryStore();
    const { values, failed } = await loadSettings(store, { nowMs: NOW });
    expect(failed).toBeNull();
    expect(values).toEqual({ ...defaultSettings(), cleanupArmedAt: Math.floor(NOW / 1000) });
    expect(store.writes).toEqual([
      ['numberVideosInOrder', true],
      ['outputCleanupAge', '1w'],
      ['mediaCleanupAge', '1w'],
      ['trashCleanupAge', '1w'],
      ['cleanupArmedAt', Math.floor(NOW / 1000)],
    ]);
    expect(store.saves).toBe(store.writes.length);
  });

  // key, stored value, value used, value written back (undefined: file untouched)
  it.each<[string, unknown, unknown, unknown]>([
    ['darkMode', 'yes', false, undefined],
    ['darkMode', true, true, undefined],
    ['numberVideosInOrder', false, false, undefined],
    ['numberVideosInOrder', 'no', true, true],
    ['outputCleanupAge', 7, '1w', '1w'],
    ['outputCleanupAge', '10d', '1w', undefined],
    ['mediaCleanupAge', '3m', '3m', undefined],
    ['cleanupArmedAt', 0, Math.floor(NOW / 1000), Math.floor(NOW / 1000)],
    ['cleanupArmedAt', 1_700_000_000, 1_700_000_000, undefined],
    ['cleanupNoticeSeen', 'true', false, undefined],
    ['cleanupNoticeSnoozedUntil', NOW + 7 * 24 * 3600_000, NOW + SNOOZE_CAP_MS, undefined],
    ['cleanupNoticeSnoozedUntil', -5, 0, undefined],
    ['cleanupNoticeSnoozedUntil', NOW + 1000, NOW + 1000, undefined],
    ['defaultTab', 'upload', 'upload', undefined],
    ['defaultTab', 'elsewhere', 'calendar', undefined],
    ['reminderMinutes', 45, 45, undefined],
    ['reminderMinutes', 20, 30, undefined],
    ['notesReminderTime', '7:00', '20:00', undefined],
    ['notesReminderTime', '07:30', '07:30', undefined],
    ['autoUpdateInterval', '30s', '30s', undefined],
    ['uploadSpeedLimit', -1, 0, undefined],
    ['uploadSpeedLimit', 2.5, 2.5, undefined],
    ['customCalendarColors', { light: { calBg: '#fff' }, dark: 3 }, { light: { calBg: '#fff' }, dark: {} }, undefined],
    ['lastFolder', 42, null, undefined],
  ])('%s stored as %j is used as %j', async (key, stored, used, written) => {
    const store = new MemoryStore({
      [key]: stored,
      numberVideosInOrder: true,
      outputCleanupAge: '1w',
      mediaCleanupAge: '1w',
      trashCleanupAge: '1w',
      cleanupArmedAt: 1,
      ...(key === 'numberVideosInOrder' || key.endsWith('CleanupAge') || key === 'cleanupArmedAt' ? { [key]: stored } : {}),
    });
    const { values } = await loadSettings(store, { nowMs: NOW });
    expect((values as Record<string, unknown>)[key]).toEqual(used);
    expect(store.writes.filter(([k]) => k === key).map(([, v]) => v)).toEqual(written === undefined ? [] : [written]);
    if (written === undefined) expect(store.data[key]).toEqual(stored);
  });

  it('reads in the fixed order, marks cleanup ready after the snooze key, and a restart keeps the arming time', async () => {
    const store = new MemoryStore();
    const order: string[] = [];
    await loadSettings(store, { nowMs: NOW, onValue: (k) => order.push(k), onCleanupReady: () => order.push('READY') });
    const keys = KEY_RULES.map((r) => r.key as string);
    const snooze = keys.indexOf('cleanupNoticeSnoozedUntil');
    expect(order).toEqual([...keys.slice(0, snooze + 1), 'READY', ...keys.slice(snooze + 1)]);

    const again = await loadSettings(store, { nowMs: NOW + 86_400_000 });
    expect(again.values.cleanupArmedAt).toBe(Math.floor(NOW / 1000));
  });

  it('a failure mid-way stops the reading: later keys keep their defaults', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new MemoryStore({ darkMode: true, autoScroll: false });
    store.failOn = 'maintainCurrentDate';
    const { values, failed } = await loadSettings(store, { nowMs: NOW });
    expect(failed).toBe('store unreadable');
    expect(values.darkMode).toBe(true);
    expect(values).not.toHaveProperty('maintainCurrentDate');
    expect(values).not.toHaveProperty('autoScroll');
    expect(error).toHaveBeenCalledWith('Error loading settings:', 'store unreadable');
  });
});
