// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { ensurePermission, notificationText, showDesktopNotification } from './notifications';

describe('notification texts', () => {
  const m = { title: 'Smith 12 Elm', reminderMinutes: 30, newTime: 'Tue 9:00', serviceLabel: 'Drone' };
  it.each([
    [{ action: 'reminder' }, '⏰ Upcoming Shoot', 'Starts in 30 minutes: Smith 12 Elm'],
    [{ action: 'rescheduled' }, '🔄 Shoot Rescheduled', 'Smith 12 Elm moved to Tue 9:00'],
    [{ action: 'cancelled' }, '❌ Shoot Cancelled', 'Smith 12 Elm was removed from your calendar'],
    [{ action: 'shoot_removed' }, '🗑️ Hold Removed', 'Smith 12 Elm has been removed'],
    [{ action: 'missing_notes' }, '📝 Missing Shoot Notes', "Don't forget to submit your notes for: Smith 12 Elm"],
    [{ action: 'floor_plan_reminder', location: '12 Elm St' }, '📏 Floor Plan Reminder', "Don't forget to upload the floor plan for: 12 Elm St"],
    [{ action: 'matterport_reminder' }, '🏠 Matterport Reminder', "Don't forget to upload the Matterport for: Smith 12 Elm"],
    [{ action: 'media_upload_reminder', detail: '3 of 40 photos', location: '12 Elm St' }, '📤 Upload Reminder', '3 of 40 photos — 12 Elm St'],
    [{ action: 'media_upload_reminder' }, '📤 Upload Reminder', "Don't forget to upload the media for: Smith 12 Elm"],
    [{ action: 'new' }, '📸 New Shoot Added', 'Smith 12 Elm scheduled for Tue 9:00'],
    [{ action: 'new_shoot' }, '📸 New Shoot Added', 'Smith 12 Elm scheduled for Tue 9:00'],
    [{ action: 'shoot_confirmed' }, '✅ Shoot Confirmed', 'Smith 12 Elm is now confirmed for Tue 9:00'],
    [{ action: 'service_added' }, '➕ Service Added', 'Drone added to Smith 12 Elm — Tue 9:00'],
    [{ action: 'service_removed' }, '➖ Service Removed', 'Drone removed from Smith 12 Elm — Tue 9:00'],
    [{ action: 'weird' }, '📅 Calendar Update', 'Your schedule has changed.'],
  ])('%o', (extra, title, body) => {
    expect(notificationText({ ...m, ...extra })).toEqual({ title, body });
  });
});

type WebN = { permission: string; requestPermission: () => Promise<string> };
function webNotification(permission: string, answer = 'denied') {
  const n: WebN = { permission, requestPermission: vi.fn(async () => answer) };
  (globalThis as { Notification?: WebN }).Notification = n;
  return n;
}

afterEach(() => {
  delete (globalThis as { Notification?: unknown }).Notification;
  vi.restoreAllMocks();
});

describe('permission cascade', () => {
  it.each([
    // web view permission, plug-in says, web view request answers → granted, asked the plug-in, asked the user
    ['granted', false, 'denied', true, false, false],
    ['denied', true, 'denied', false, false, true],
    ['default', true, 'denied', true, true, false],
    ['default', false, 'granted', true, true, true],
    ['default', false, 'denied', false, true, true],
  ])('web %s, plug-in %s, request %s → %s', async (perm, plugin, answer, granted, askedPlugin, askedUser) => {
    const native = new FakeNative({ 'plugin:notification|is_permission_granted': () => plugin });
    const web = webNotification(perm, answer);
    expect(await ensurePermission()).toBe(granted);
    expect(native.callsOf('plugin:notification|is_permission_granted').length > 0).toBe(askedPlugin);
    expect((web.requestPermission as ReturnType<typeof vi.fn>).mock.calls.length > 0).toBe(askedUser);
  });

  it('shows nothing while the window has focus, and the banner otherwise', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const native = new FakeNative({ 'plugin:notification|notify': () => null });
    webNotification('granted');
    await showDesktopNotification({ action: 'cancelled', title: 'A' }, () => true);
    expect(native.callsOf('plugin:notification|notify')).toEqual([]);
    await showDesktopNotification({ action: 'cancelled', title: 'A' }, () => false);
    expect(native.callsOf('plugin:notification|notify')).toEqual([
      { options: { title: '❌ Shoot Cancelled', body: 'A was removed from your calendar' } },
    ]);
  });
});
