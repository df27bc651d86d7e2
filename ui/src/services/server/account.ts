// The small account calls: reminder settings, device registration, logout notice.
import type { ReminderSettings } from '../settings/keys';
import { serverPost } from './client';
import { cachedEmail, storedMachineId } from './identity';

export async function syncReminderSettings(values: ReminderSettings, failurePrefix = '❌ Error syncing settings:') {
  const calendarId = cachedEmail();
  const machineId = storedMachineId();
  if (!calendarId || !machineId) {
    console.warn('⚠️ Missing email or machine ID in cache. Cannot sync settings.');
    return;
  }
  try {
    const response = await serverPost('/update-settings', { calendarId, machineId, ...values });
    if (!response.ok) console.warn(`⚠️ Settings sync answered ${response.status}`);
  } catch (error) {
    console.error(failurePrefix, error);
  }
}

export async function notifyServerLogout(): Promise<void> {
  const calendarId = cachedEmail();
  const machineId = storedMachineId();
  if (!calendarId || !machineId) return;
  try {
    const response = await serverPost('/logout', { calendarId, machineId });
    if (!response.ok) throw new Error(`Server returned ${response.status}`);
  } catch (error) {
    console.warn('⚠️ Server logout notification failed (non-fatal):', error);
  }
}

export async function registerDevice(deviceToken: string): Promise<void> {
  const calendarId = cachedEmail();
  const machineId = storedMachineId();
  if (!calendarId || !machineId) return;
  try {
    const response = await serverPost('/register-device', { calendarId, machineId, deviceToken });
    if (!response.ok) throw new Error(`Server returned ${response.status}`);
    console.log('✅ Device securely registered with Node server');
  } catch (error) {
    console.error('❌ Failed to register mobile device:', error);
  }
}
