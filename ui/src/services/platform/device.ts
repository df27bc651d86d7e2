// What the page knows of its device: phone or desktop (known once the OS type
// answers), and whether the developer console's network override is on.
import { useValue, ValueStore } from '../../shared/valueStore';
import { detectMobile, networkOverride } from './platform';

export type DeviceState = { isMobile: boolean; override: boolean };

export const device = new ValueStore<DeviceState>(() => ({ isMobile: false, override: networkOverride.get() !== null }));

export const isMobileNow = () => device.get().isMobile;

// The window's user agent names an iPhone on every system, so the answer
// waits for the OS type.
export async function detectDevice(): Promise<boolean> {
  const mobile = await detectMobile();
  device.patch({ isMobile: mobile });
  return mobile;
}

// Follows the override; the answer stops following.
export function followOverride(changed: () => void): () => void {
  return networkOverride.subscribe((v) => {
    device.patch({ override: v !== null });
    changed();
  });
}

export const useDevice = () => useValue(device);
