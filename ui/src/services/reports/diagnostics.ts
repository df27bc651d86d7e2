// The facts a problem report carries about the build, the device and the
// session, gathered when the user goes to review.
import { consoleEntries, droppedCount, historyPath, levelCounts, persistenceOn, restoredCount } from '../console/capture';
import { app, commands, fs, os, path } from '../native';
import { KEYS } from '../server/identity';
import { transferManager } from '../transfers';

export type Diagnostics = {
  appVersion: string;
  osName: string;
  osVersion: string;
  arch: string;
  deviceModel: string;
  machineId: string;
  signedInAs: string | null;
  googleConnected: boolean | null;
  locale: string;
  timezone: string;
  screen: string;
  viewport: string;
  userAgent: string;
  online: boolean;
  sessionUptime: string;
  outputFolder: string | null;
  mediaFolder: string | null;
  logStats: { entries: number; dropped: number; fromEarlierRuns: number; errors: number; warnings: number; persistedTo: string };
  crashLog: { present: boolean; chars: number };
  uploadLog: { entries: number; errors: number };
  storageKeys: string[];
  collectedAt: string;
};

export type UploadLogEntry = { timestamp: string; type: string; message: string };

// The record plus the two texts the bundle quotes in full.
export type Gathered = { record: Diagnostics; crashLog: string | null; uploadLog: UploadLogEntry[] };

export const CRASH_LOG_FILE = 'frontend_crashes.log';
export const CRASH_LOG_KEEP = 60_000;
export const CRASH_TRIM_MARK = '…[earlier crashes trimmed]';
export const UPLOAD_LOG_KEY = 'uploadTab_logs';
export const UPLOAD_LOG_KEEP = 999;
export const MEMORY_ONLY = 'memory only (not saved)';

const OS_NAMES: Record<string, string> = { macos: 'macOS', windows: 'Windows', ios: 'iOS', android: 'Android' };

export function uptimeText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${s}s`;
}

export function trimCrashLog(text: string): string | null {
  if (!text.trim()) return null;
  if (text.length <= CRASH_LOG_KEEP) return text;
  return `${CRASH_TRIM_MARK}\n${text.slice(-CRASH_LOG_KEEP)}`;
}

export async function readCrashLog(): Promise<string | null> {
  try {
    const file = await path.join(await path.resolveDirectory('appConfig'), CRASH_LOG_FILE);
    if (!(await fs.exists(file))) return null;
    return trimCrashLog(await fs.readTextFile(file));
  } catch {
    return null;
  }
}

export function readUploadLog(storage: Storage = localStorage): UploadLogEntry[] {
  try {
    const list = JSON.parse(storage.getItem(UPLOAD_LOG_KEY) ?? '[]') as unknown;
    if (!Array.isArray(list)) return [];
    return list
      .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object' && typeof (e as { message?: unknown }).message === 'string')
      .slice(-UPLOAD_LOG_KEEP)
      .map((e) => ({ timestamp: String(e.timestamp ?? ''), type: String(e.type ?? ''), message: e.message as string }));
  } catch {
    return [];
  }
}

type Nav = Navigator & { deviceMemory?: number };

export function deviceModel(osName: string, nav: Nav = navigator): string {
  const parts = [osName];
  if ((nav.maxTouchPoints ?? 0) > 1) parts.push('touch');
  if (nav.hardwareConcurrency) parts.push(`${nav.hardwareConcurrency} cores`);
  if (nav.deviceMemory) parts.push(`${nav.deviceMemory}GB`);
  if (osName === 'iPadOS' && /Macintosh/.test(nav.userAgent)) parts.push('desktop-class Safari UA');
  return parts.join(' · ');
}

const orUnknown = async (p: Promise<string>) => {
  try {
    return (await p) || 'unknown';
  } catch {
    return 'unknown';
  }
};

export async function gatherDiagnostics(
  version: string,
  osNameIn: string,
  folders: { output?: string | null; media?: string | null } = {},
): Promise<Gathered> {
  const appVersion = version && version !== 'Loading...' ? version : await orUnknown(commands.getAppVersion());
  let osName = osNameIn;
  if (!osName || osName === 'your computer') {
    try {
      const type = await os.type();
      osName = OS_NAMES[type] ?? type;
    } catch {
      osName = 'unknown';
    }
  }
  const [osVersion, arch] = await Promise.all([orUnknown(os.version()), orUnknown(os.arch())]);
  let googleConnected: boolean | null = null;
  try {
    googleConnected = (await commands.checkTokenExists()) === true;
  } catch {
    googleConnected = null;
  }
  const crashLog = await readCrashLog();
  // the stored log trails the shown one by up to a second
  transferManager.flushLogs();
  const uploadLog = readUploadLog();
  const counts = levelCounts();
  const scr = typeof screen !== 'undefined' ? screen : null;
  let timezone = 'unknown';
  try {
    timezone = Intl.DateTimeFormat().resolvedOptions().timeZone || 'unknown';
  } catch {
    // keep unknown
  }
  const keys: string[] = [];
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i);
    if (k !== null) keys.push(k);
  }
  const record: Diagnostics = {
    appVersion,
    osName,
    osVersion,
    arch,
    deviceModel: deviceModel(osName),
    machineId: localStorage.getItem(KEYS.machineId) || 'unknown',
    signedInAs: localStorage.getItem(KEYS.email) || null,
    googleConnected,
    locale: navigator.language || 'unknown',
    timezone,
    screen: `${scr?.width || '?'}×${scr?.height || '?'} @${window.devicePixelRatio || 1}x`,
    viewport: `${window.innerWidth}×${window.innerHeight}`,
    userAgent: navigator.userAgent,
    online: navigator.onLine,
    sessionUptime: uptimeText(performance.now()),
    outputFolder: folders.output || null,
    mediaFolder: folders.media || null,
    logStats: {
      entries: consoleEntries().length,
      dropped: droppedCount(),
      fromEarlierRuns: restoredCount(),
      errors: counts.error,
      warnings: counts.warn,
      persistedTo: persistenceOn() ? historyPath() : MEMORY_ONLY,
    },
    crashLog: { present: crashLog !== null, chars: crashLog?.length ?? 0 },
    uploadLog: { entries: uploadLog.length, errors: uploadLog.filter((e) => e.type === 'error').length },
    storageKeys: keys.sort(),
    collectedAt: new Date().toISOString(),
  };
  return { record, crashLog, uploadLog };
}

// What a report carries when gathering failed outright: who and where from.
export function fallbackDiagnostics(): Diagnostics {
  let machineId = 'unknown';
  let signedInAs: string | null = null;
  try {
    machineId = localStorage.getItem(KEYS.machineId) || 'unknown';
    signedInAs = localStorage.getItem(KEYS.email) || null;
  } catch {
    // storage unreadable too
  }
  return {
    appVersion: 'unknown', osName: 'unknown', osVersion: 'unknown', arch: 'unknown', deviceModel: 'unknown', machineId, signedInAs,
    googleConnected: null, locale: 'unknown', timezone: 'unknown', screen: '?', viewport: '?', userAgent: '', online: true,
    sessionUptime: '', outputFolder: null, mediaFolder: null,
    logStats: { entries: 0, dropped: 0, fromEarlierRuns: 0, errors: 0, warnings: 0, persistedTo: MEMORY_ONLY },
    crashLog: { present: false, chars: 0 }, uploadLog: { entries: 0, errors: 0 }, storageKeys: [], collectedAt: new Date().toISOString(),
  };
}
