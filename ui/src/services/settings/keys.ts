// Every preference of the settings store: its type test, its default, and
// whether the default is written back when the stored value fails the test.
export type TabKey = 'calendar' | 'sorter' | 'generator' | 'upload' | 'sync' | 'settings' | 'stats' | 'console';
export type CleanupAge = '1d' | '3d' | '5d' | '1w' | '2w' | '1m' | '3m' | '6m' | '1y' | '2y' | 'never' | string;
export type CustomColors = { light: Record<string, string>; dark: Record<string, string> };

export type Settings = {
  lastFolder: string | null;
  includeExtras: boolean;
  autoAerials: boolean;
  autoVideos: boolean;
  numberVideosInOrder: boolean;
  darkMode: boolean;
  customCalendarEnabled: boolean;
  customCalendarColors: CustomColors;
  defaultTab: TabKey;
  maintainCurrentDate: boolean;
  autoScroll: boolean;
  defaultShowInstructions: boolean;
  defaultShowClientSpecific: boolean;
  defaultExposure: 'dark' | 'medium' | 'bright';
  autoUpdateInterval: 'daily' | 'weekly' | 'monthly' | 'never' | '30s';
  outputCleanupAge: CleanupAge;
  mediaCleanupAge: CleanupAge;
  trashCleanupAge: CleanupAge;
  cleanupArmedAt: number;
  cleanupNoticeSeen: boolean;
  cleanupNoticeSnoozedUntil: number;
  notificationsEnabled: boolean;
  remindersEnabled: boolean;
  reminderMinutes: 15 | 30 | 45 | 60 | 120;
  notesRemindersEnabled: boolean;
  notesReminderTime: string;
  floorPlanRemindersEnabled: boolean;
  floorPlanReminderTime: string;
  matterportRemindersEnabled: boolean;
  matterportReminderTime: string;
  mediaUploadRemindersEnabled: boolean;
  mediaUploadReminderTime: string;
  defaultReviewed: 'Yes' | 'No' | 'No, refused';
  defaultFONotes: string;
  defaultProcessing: string;
  conflictAction: 'overwrite' | 'resume' | 'skip';
  uploadSpeedLimit: number;
  downloadSpeedLimit: number;
  lastUpdateCheck: number;
};

export type SettingKey = keyof Settings;

export const SNOOZE_CAP_MS = 72 * 3600 * 1000;
export const CLEANUP_AGE_CODES = ['1d', '3d', '5d', '1w', '2w', '1m', '3m', '6m', '1y', '2y', 'never'];

export function defaultSettings(): Settings {
  return {
    lastFolder: null,
    includeExtras: true,
    autoAerials: true,
    autoVideos: true,
    numberVideosInOrder: true,
    darkMode: false,
    customCalendarEnabled: false,
    customCalendarColors: { light: {}, dark: {} },
    defaultTab: 'calendar',
    maintainCurrentDate: true,
    autoScroll: true,
    defaultShowInstructions: true,
    defaultShowClientSpecific: true,
    defaultExposure: 'medium',
    autoUpdateInterval: 'daily',
    outputCleanupAge: '1w',
    mediaCleanupAge: '1w',
    trashCleanupAge: '1w',
    cleanupArmedAt: 0,
    cleanupNoticeSeen: false,
    cleanupNoticeSnoozedUntil: 0,
    notificationsEnabled: true,
    remindersEnabled: true,
    reminderMinutes: 30,
    notesRemindersEnabled: true,
    notesReminderTime: '20:00',
    floorPlanRemindersEnabled: true,
    floorPlanReminderTime: '20:00',
    matterportRemindersEnabled: true,
    matterportReminderTime: '20:00',
    mediaUploadRemindersEnabled: true,
    mediaUploadReminderTime: '22:00',
    defaultReviewed: 'Yes',
    defaultFONotes: 'No Notes',
    defaultProcessing: '',
    conflictAction: 'overwrite',
    uploadSpeedLimit: 0,
    downloadSpeedLimit: 0,
    lastUpdateCheck: 0,
  };
}

const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
const isText = (v: unknown): v is string => typeof v === 'string';
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const oneOf =
  <T>(...values: T[]) =>
  (v: unknown): v is T =>
    values.includes(v as T);
const isTime = (v: unknown): v is string => isText(v) && /^([01]\d|2[0-3]):[0-5]\d$/.test(v);
const isColorMap = (v: unknown): v is Record<string, string> =>
  typeof v === 'object' && v !== null && !Array.isArray(v) && Object.values(v).every(isText);

export type ReadContext = { nowMs: number };

// How one key is read: the stored value (undefined when absent) becomes the
// in-memory value, and `writeBack` says what to store in its place, if anything.
export type KeyRule<K extends SettingKey> = {
  key: K;
  read(stored: unknown, ctx: ReadContext): { value: Settings[K]; writeBack?: Settings[K] };
};

function plain<K extends SettingKey>(key: K, test: (v: unknown) => boolean): KeyRule<K> {
  return {
    key,
    read: (stored) => ({ value: test(stored) ? (stored as Settings[K]) : defaultSettings()[key] }),
  };
}

function writtenBack<K extends SettingKey>(key: K, test: (v: unknown) => boolean): KeyRule<K> {
  return {
    key,
    read: (stored) => {
      if (test(stored)) return { value: stored as Settings[K] };
      const value = defaultSettings()[key];
      return { value, writeBack: value };
    },
  };
}

// A stored age that is text but no known code is used as "1w" and left alone.
function cleanupAge<K extends 'outputCleanupAge' | 'mediaCleanupAge' | 'trashCleanupAge'>(key: K): KeyRule<K> {
  return {
    key,
    read: (stored) => {
      if (!isText(stored)) return { value: '1w', writeBack: '1w' };
      return { value: CLEANUP_AGE_CODES.includes(stored) ? stored : '1w' };
    },
  };
}

function customColors(stored: unknown): CustomColors {
  const out: CustomColors = { light: {}, dark: {} };
  if (typeof stored !== 'object' || stored === null) return out;
  const s = stored as Record<string, unknown>;
  if (isColorMap(s.light)) out.light = { ...s.light };
  if (isColorMap(s.dark)) out.dark = { ...s.dark };
  return out;
}

// In the order the page reads them at start.
export const KEY_RULES: KeyRule<SettingKey>[] = [
  plain('lastFolder', isText),
  plain('includeExtras', isBool),
  plain('autoAerials', isBool),
  plain('autoVideos', isBool),
  writtenBack('numberVideosInOrder', isBool),
  plain('darkMode', isBool),
  plain('customCalendarEnabled', isBool),
  { key: 'customCalendarColors', read: (stored) => ({ value: customColors(stored) }) },
  plain('defaultTab', oneOf('calendar', 'sorter', 'generator', 'upload', 'sync', 'settings')),
  plain('maintainCurrentDate', isBool),
  plain('autoScroll', isBool),
  plain('defaultShowInstructions', isBool),
  plain('defaultShowClientSpecific', isBool),
  plain('defaultExposure', oneOf('dark', 'medium', 'bright')),
  plain('autoUpdateInterval', oneOf('daily', 'weekly', 'monthly', 'never', '30s')),
  cleanupAge('outputCleanupAge'),
  cleanupAge('mediaCleanupAge'),
  cleanupAge('trashCleanupAge'),
  {
    key: 'cleanupArmedAt',
    read: (stored, { nowMs }) => {
      if (isNumber(stored) && stored > 0) return { value: stored };
      const value = Math.floor(nowMs / 1000);
      return { value, writeBack: value };
    },
  },
  { key: 'cleanupNoticeSeen', read: (stored) => ({ value: stored === true }) },
  {
    key: 'cleanupNoticeSnoozedUntil',
    read: (stored, { nowMs }) => ({
      value: isNumber(stored) && stored > 0 ? Math.min(stored, nowMs + SNOOZE_CAP_MS) : 0,
    }),
  },
  plain('notificationsEnabled', isBool),
  plain('remindersEnabled', isBool),
  plain('reminderMinutes', oneOf(15, 30, 45, 60, 120)),
  plain('notesRemindersEnabled', isBool),
  plain('notesReminderTime', isTime),
  plain('floorPlanRemindersEnabled', isBool),
  plain('floorPlanReminderTime', isTime),
  plain('matterportRemindersEnabled', isBool),
  plain('matterportReminderTime', isTime),
  plain('mediaUploadRemindersEnabled', isBool),
  plain('mediaUploadReminderTime', isTime),
  plain('defaultReviewed', oneOf('Yes', 'No', 'No, refused')),
  plain('defaultFONotes', isText),
  plain('defaultProcessing', isText),
  plain('conflictAction', oneOf('overwrite', 'resume', 'skip')),
  plain('uploadSpeedLimit', (v) => isNumber(v) && v >= 0),
  plain('downloadSpeedLimit', (v) => isNumber(v) && v >= 0),
  plain('lastUpdateCheck', isNumber),
] as KeyRule<SettingKey>[];

// The reminder settings the maker's server keeps, in the order they are sent.
export const REMINDER_KEYS = [
  'notificationsEnabled',
  'remindersEnabled',
  'reminderMinutes',
  'notesRemindersEnabled',
  'notesReminderTime',
  'floorPlanRemindersEnabled',
  'floorPlanReminderTime',
  'matterportRemindersEnabled',
  'matterportReminderTime',
  'mediaUploadRemindersEnabled',
  'mediaUploadReminderTime',
] as const satisfies readonly SettingKey[];

export type ReminderKey = (typeof REMINDER_KEYS)[number];
export type ReminderSettings = Pick<Settings, ReminderKey>;

export function reminderSettings(s: Settings): ReminderSettings {
  return Object.fromEntries(REMINDER_KEYS.map((k) => [k, s[k]])) as ReminderSettings;
}
