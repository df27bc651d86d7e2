// Desktop notifications from the live socket: their texts and the permission
// cascade (the web view's own decision first, then the notification plug-in).
import { notification } from '../native';

export type NotificationMessage = Record<string, unknown> & {
  action?: unknown;
  title?: unknown;
  reminderMinutes?: unknown;
  newTime?: unknown;
  location?: unknown;
  detail?: unknown;
  serviceLabel?: unknown;
};

const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));

export function notificationText(m: NotificationMessage): { title: string; body: string } {
  const title = text(m.title);
  const place = text(m.location) || title;
  const newTime = text(m.newTime);
  switch (m.action) {
    case 'reminder':
      return { title: '⏰ Upcoming Shoot', body: `Starts in ${text(m.reminderMinutes)} minutes: ${title}` };
    case 'rescheduled':
      return { title: '🔄 Shoot Rescheduled', body: `${title} moved to ${newTime}` };
    case 'cancelled':
      return { title: '❌ Shoot Cancelled', body: `${title} was removed from your calendar` };
    case 'shoot_removed':
      return { title: '🗑️ Hold Removed', body: `${title} has been removed` };
    case 'missing_notes':
      return { title: '📝 Missing Shoot Notes', body: `Don't forget to submit your notes for: ${title}` };
    case 'floor_plan_reminder':
      return { title: '📏 Floor Plan Reminder', body: `Don't forget to upload the floor plan for: ${place}` };
    case 'matterport_reminder':
      return { title: '🏠 Matterport Reminder', body: `Don't forget to upload the Matterport for: ${place}` };
    case 'media_upload_reminder':
      return {
        title: '📤 Upload Reminder',
        body: text(m.detail) ? `${text(m.detail)} — ${place}` : `Don't forget to upload the media for: ${place}`,
      };
    case 'new_shoot':
    case 'new':
      return { title: '📸 New Shoot Added', body: `${title} scheduled for ${newTime}` };
    case 'shoot_confirmed':
      return { title: '✅ Shoot Confirmed', body: `${title} is now confirmed for ${newTime}` };
    case 'service_added':
      return { title: '➕ Service Added', body: `${text(m.serviceLabel)} added to ${title} — ${newTime}` };
    case 'service_removed':
      return { title: '➖ Service Removed', body: `${text(m.serviceLabel)} removed from ${title} — ${newTime}` };
    default:
      return { title: '📅 Calendar Update', body: 'Your schedule has changed.' };
  }
}

type WebNotification = { permission: string; requestPermission(): Promise<string> };
const webNotification = (): WebNotification | null =>
  (globalThis as { Notification?: WebNotification }).Notification ?? null;

// Whether permission is granted now, without asking the user.
export async function permissionGranted(): Promise<boolean> {
  const web = webNotification();
  if (web && web.permission !== 'default') return web.permission === 'granted';
  try {
    return await notification.isPermissionGranted();
  } catch {
    return false;
  }
}

// Granted now, or after asking the web view once.
export async function ensurePermission(): Promise<boolean> {
  if (await permissionGranted()) return true;
  const web = webNotification();
  if (!web) return false;
  try {
    return (await web.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

export async function showDesktopNotification(m: NotificationMessage, hasFocus: () => boolean): Promise<void> {
  const { title, body } = notificationText(m);
  if (hasFocus()) {
    console.log(`👀 App is actively focused. Skipping native banner for: ${title}`);
    return;
  }
  if (!(await ensurePermission())) return;
  await notification.notify(title, body);
}
