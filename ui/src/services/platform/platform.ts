// Which kind of device the page runs on, and whether it is online.
import { os } from '../native';

export type OsType = 'windows' | 'macos' | 'linux' | 'ios' | 'android' | string;

export function mobileFromUserAgent(userAgent: string, maxTouchPoints: number): boolean {
  if (/iPad|iPhone|iPod|Android/.test(userAgent)) return true;
  return /Macintosh/.test(userAgent) && maxTouchPoints > 0;
}

export function isMobileOs(type: OsType): boolean {
  return type === 'ios' || type === 'android';
}

let osType: Promise<OsType | null> | null = null;

// The OS type, asked once; null when the plug-in fails.
export function osTypeOnce(): Promise<OsType | null> {
  osType ??= os.type().catch(() => null);
  return osType;
}

export function resetOsType() {
  osType = null;
}

export async function detectMobile(): Promise<boolean> {
  const type = await osTypeOnce();
  if (type !== null) return isMobileOs(type);
  return mobileFromUserAgent(navigator.userAgent, navigator.maxTouchPoints ?? 0);
}

// Offline mode: forced by the override, or a phone without a usable network.
export function offlineMode(flags: { override: boolean; isMobile: boolean; online: boolean; slowNetwork: boolean }) {
  return flags.override || (flags.isMobile && (!flags.online || flags.slowNetwork));
}

// The user's name for the system, as the settings screen shows it.
export function osDisplayName(type: OsType | null, userAgent: string, maxTouchPoints: number): string {
  const fromUa = (): string | null => {
    if (/iPad/.test(userAgent) || (/Macintosh/.test(userAgent) && maxTouchPoints > 0)) return 'iPadOS';
    if (/iPhone|iPod/.test(userAgent)) return 'iOS';
    if (/Android/.test(userAgent)) return 'Android';
    if (/Windows/.test(userAgent)) return 'Windows';
    if (/Macintosh/.test(userAgent)) return 'macOS';
    if (/Linux/.test(userAgent)) return 'Linux';
    return null;
  };
  switch (type) {
    case 'windows':
      return 'Windows';
    case 'macos':
      return 'macOS';
    case 'linux':
      return 'Linux';
    case 'android':
      return 'Android';
    case 'ios':
      return /iPad/.test(userAgent) || (/Macintosh/.test(userAgent) && maxTouchPoints > 0) ? 'iPadOS' : 'iOS';
    default:
      return fromUa() ?? 'your computer';
  }
}

// The network override of the developer console: a forced offline or slow
// state, kept in local storage across restarts; the shell takes it as the truth
// about connectivity.
export type NetworkOverride = 'offline' | 'slow' | null;
type OverrideListener = (value: NetworkOverride) => void;
export const OVERRIDE_KEY = 'dev_force_offline';

function readOverride(): NetworkOverride {
  try {
    const v = localStorage.getItem(OVERRIDE_KEY);
    return v === 'offline' || v === 'slow' ? v : null;
  } catch {
    return null;
  }
}

let override: NetworkOverride = readOverride();
const overrideListeners = new Set<OverrideListener>();
const webViewOnline = () => typeof navigator === 'undefined' || navigator.onLine !== false;

export const networkOverride = {
  get: () => override,
  isSet: () => override !== null,
  online: () => override !== 'offline' && webViewOnline(),
  set(value: NetworkOverride) {
    if (value === override) return;
    const wasOnline = networkOverride.online();
    override = value;
    try {
      if (value) localStorage.setItem(OVERRIDE_KEY, value);
      else localStorage.removeItem(OVERRIDE_KEY);
    } catch {
      // kept in memory for this run
    }
    for (const l of [...overrideListeners]) l(value);
    const online = networkOverride.online();
    if (online !== wasOnline && typeof window !== 'undefined') window.dispatchEvent(new Event(online ? 'online' : 'offline'));
  },
  describe: () =>
    override === 'offline'
      ? 'FORCED OFFLINE (no connection)'
      : override === 'slow'
        ? 'FORCED SLOW (poor connection)'
        : 'off (using the real network state)',
  subscribe(listener: OverrideListener): () => void {
    overrideListeners.add(listener);
    return () => overrideListeners.delete(listener);
  },
  // Tests start from what local storage holds.
  reloadForTests() {
    override = readOverride();
    overrideListeners.clear();
  },
};
