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

// The network override of the developer console; idle until that screen lands.
export type NetworkOverride = 'offline' | 'slow' | null;
type OverrideListener = (value: NetworkOverride) => void;
let override: NetworkOverride = null;
const overrideListeners = new Set<OverrideListener>();

export const networkOverride = {
  get: () => override,
  set(value: NetworkOverride) {
    override = value;
    for (const l of overrideListeners) l(value);
  },
  describe: () => (override === 'offline' ? 'forced offline' : override === 'slow' ? 'forced slow network' : 'none'),
  subscribe(listener: OverrideListener): () => void {
    overrideListeners.add(listener);
    return () => overrideListeners.delete(listener);
  },
};
