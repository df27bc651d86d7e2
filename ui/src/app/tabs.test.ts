import { describe, expect, it } from 'vitest';
import { firstTab, forPlatform, offlineMode, reloadedTab, rememberShownTab, tabAfterStoredDefault, tabWhileOffline, type TabKey } from './tabs';

const storage = (items: Record<string, string>) => ({ getItem: (k: string) => items[k] ?? null });

describe('tab keys per platform', () => {
  it.each([
    ['sorter', false, 'sorter'],
    ['sorter', true, 'generator'],
    ['generator', false, 'sorter'],
    ['generator', true, 'generator'],
    ['upload', true, 'upload'],
    ['stats', false, 'stats'],
    [null, false, 'calendar'],
    ['nonsense', true, 'calendar'],
  ] as const)('%s on a phone=%s is %s', (tab, mobile, want) => {
    expect(forPlatform(tab, mobile)).toBe(want);
  });
});

describe('start tab', () => {
  it('first render: desktop reads the start-tab mirror, phones the last tab', () => {
    expect(firstTab(false, storage({}))).toBe('calendar');
    expect(firstTab(false, storage({ default_startup_tab: 'generator', last_active_tab: 'upload' }))).toBe('sorter');
    expect(firstTab(true, storage({ default_startup_tab: 'settings', last_active_tab: 'sorter' }))).toBe('sorter');
  });

  it.each<[string | null, TabKey, boolean, boolean, TabKey, TabKey]>([
    // stored, shown, user changed, phone → preference, shown
    ['upload', 'calendar', false, false, 'upload', 'upload'],
    ['upload', 'sync', true, false, 'upload', 'sync'], // the user's choice stays
    [null, 'settings', false, false, 'calendar', 'calendar'],
    ['sorter', 'sorter', false, true, 'generator', 'generator'], // phone: Files becomes Folders
    ['upload', 'sync', false, true, 'upload', 'sync'], // phone: the last tab stays
  ])('stored %s while %s shown (changed=%s, phone=%s)', (stored, shown, changed, mobile, pref, next) => {
    expect(tabAfterStoredDefault(stored, shown, changed, mobile)).toEqual({ preference: pref, shown: next });
  });
});

describe('offline mode', () => {
  it.each([
    [{ override: true, isMobile: false, online: true, slowNetwork: false }, true],
    [{ override: false, isMobile: false, online: false, slowNetwork: true }, false], // desktop: only the override
    [{ override: false, isMobile: true, online: false, slowNetwork: false }, true],
    [{ override: false, isMobile: true, online: true, slowNetwork: true }, true],
    [{ override: false, isMobile: true, online: true, slowNetwork: false }, false],
  ])('%o → %s', (flags, want) => expect(offlineMode(flags)).toBe(want));

  it('keeps only the tabs that work offline', () => {
    const kept = (['calendar', 'sorter', 'generator', 'upload', 'sync', 'settings', 'stats', 'console'] as TabKey[]).map((t) =>
      tabWhileOffline(t, true),
    );
    expect(kept).toEqual(['calendar', 'calendar', 'calendar', 'calendar', 'sync', 'settings', 'stats', 'console']);
    expect(tabWhileOffline('upload', false)).toBe('upload');
  });
});

describe('the tab a reload comes back on', () => {
  it('is the one shown last in this page session; a new run, a bad value or no session storage gives none', () => {
    const items: Record<string, string> = {};
    const session = { getItem: (k: string) => items[k] ?? null, setItem: (k: string, v: string) => void (items[k] = v) };
    expect(reloadedTab(session)).toBe(null);
    rememberShownTab(session, 'upload');
    expect(reloadedTab(session)).toBe('upload');
    items.shown_tab = 'nonsense';
    expect(reloadedTab(session)).toBe(null);
    const refusing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    expect(() => rememberShownTab(refusing, 'sync')).not.toThrow();
    expect(reloadedTab(refusing)).toBe(null);
    expect(reloadedTab(null)).toBe(null);
  });
});
