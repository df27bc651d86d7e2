// Changing one of the reminder settings: switching a notification on needs
// permission first; every accepted change is stored and sent to the server.
import type { ReminderKey, ReminderSettings, Settings } from '../../services/settings/keys';

// The switches that show notifications, with the text when permission is refused.
export const PERMISSION_SWITCHES: Partial<Record<ReminderKey, 'system' | 'plain'>> = {
  notificationsEnabled: 'system',
  remindersEnabled: 'system',
  notesRemindersEnabled: 'system',
  mediaUploadRemindersEnabled: 'plain',
  floorPlanRemindersEnabled: 'plain',
  matterportRemindersEnabled: 'plain',
};

export function deniedText(key: ReminderKey, isMobile: boolean): string {
  const kind = PERMISSION_SWITCHES[key];
  if (isMobile && (key === 'notificationsEnabled' || key === 'remindersEnabled' || key === 'notesRemindersEnabled' || key === 'mediaUploadRemindersEnabled'))
    return 'Notification permission is required. Please enable it in your iOS Settings.';
  return kind === 'system'
    ? 'Notification permission is required. Please enable it in your system settings.'
    : 'Notification permission is required.';
}

export type ReminderDeps = {
  current(): ReminderSettings;
  ensurePermission(): Promise<boolean>;
  denied(text: string): Promise<void> | void;
  set<K extends ReminderKey>(key: K, value: Settings[K]): void;
  sync(values: ReminderSettings): Promise<void>;
  isMobile: boolean;
};

// True when the change was taken.
export async function changeReminder<K extends ReminderKey>(deps: ReminderDeps, key: K, value: Settings[K]): Promise<boolean> {
  if (value === true && PERMISSION_SWITCHES[key]) {
    if (!(await deps.ensurePermission())) {
      await deps.denied(deniedText(key, deps.isMobile));
      return false;
    }
  }
  deps.set(key, value);
  await deps.sync({ ...deps.current(), [key]: value });
  return true;
}

// A speed-limit field's text as a number; anything that is no number is 0.
export function speedLimitFromText(text: string): number {
  const n = parseFloat(text);
  return Number.isFinite(n) && n > 0 ? n : 0;
}
