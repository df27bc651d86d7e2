import { describe, expect, it, vi } from 'vitest';
import { defaultSettings, reminderSettings } from '../../services/settings/keys';
import { changeReminder, speedLimitFromText, type ReminderDeps } from './reminders';
import { searchSections, SECTION_ORDER } from './sections';

const openOnes = (q: string) => SECTION_ORDER.filter((k) => searchSections(q)[k].open);
const shownOnes = (q: string) => SECTION_ORDER.filter((k) => searchSections(q)[k].shown);

describe('section search', () => {
  it.each([
    ['auto s', ['general', 'calendar']],
    ['AUTO S', ['general', 'calendar']],
    ['matterport', ['notifications']],
    ['dark mode', ['general', 'appearance']],
    ['cleanup', ['folders']],
    ['mbps', ['upload']],
    ['zzz', []],
  ])('%j opens %j and hides the rest', (q, want) => {
    expect(openOnes(q)).toEqual(want);
    expect(shownOnes(q)).toEqual(want);
  });

  it('an empty or blank query restores the start: all shown, only App Info open', () => {
    for (const q of ['', '   ']) {
      expect(shownOnes(q)).toEqual(SECTION_ORDER);
      expect(openOnes(q)).toEqual(['appInfo']);
    }
  });
});

function deps(granted: boolean) {
  const s = defaultSettings();
  const d = {
    current: () => reminderSettings(s),
    ensurePermission: vi.fn(async () => granted),
    denied: vi.fn(),
    set: vi.fn(),
    sync: vi.fn(async () => {}),
    isMobile: false,
  } satisfies ReminderDeps;
  return d;
}

describe('reminder changes', () => {
  it('switching on without permission stores nothing, sends nothing and says why', async () => {
    for (const [key, text] of [
      ['remindersEnabled', 'Notification permission is required. Please enable it in your system settings.'],
      ['matterportRemindersEnabled', 'Notification permission is required.'],
    ] as const) {
      const d = deps(false);
      expect(await changeReminder(d, key, true)).toBe(false);
      expect(d.set).not.toHaveBeenCalled();
      expect(d.sync).not.toHaveBeenCalled();
      expect(d.denied).toHaveBeenCalledWith(text);
    }
  });

  it('switching off, or changing a time, never asks for permission and sends the full body', async () => {
    const d = deps(false);
    await changeReminder(d, 'notesRemindersEnabled', false);
    await changeReminder(d, 'notesReminderTime', '07:15');
    expect(d.ensurePermission).not.toHaveBeenCalled();
    expect(d.set.mock.calls).toEqual([
      ['notesRemindersEnabled', false],
      ['notesReminderTime', '07:15'],
    ]);
    expect(d.sync).toHaveBeenLastCalledWith({ ...reminderSettings(defaultSettings()), notesReminderTime: '07:15' });
  });

  it('switching on with permission stores and sends', async () => {
    const d = deps(true);
    expect(await changeReminder(d, 'floorPlanRemindersEnabled', true)).toBe(true);
    expect(d.set).toHaveBeenCalledWith('floorPlanRemindersEnabled', true);
    expect(d.sync).toHaveBeenCalledOnce();
  });
});

it.each([
  ['', 0],
  ['abc', 0],
  ['2.5', 2.5],
  ['-3', 0],
  ['10', 10],
])('speed limit text %j is %d', (text, n) => expect(speedLimitFromText(text)).toBe(n));
