// Typed wrappers of the back-end commands and events the page uses.
import { emit, invoke, listen } from './bridge';
import { urlRefusal } from './links';

export type CalendarEvent = {
  id: string;
  summary: string;
  date: string;
  time: string;
  endTime: string;
  location: string;
  tags: string[];
  description: string;
  recurrence: string[] | null;
  recurringEventId: string | null;
  startTimestamp: number;
};

export type StoredToken = {
  scopes?: string[];
  token: { access_token?: string | null; refresh_token?: string | null; expires_at?: unknown; id_token?: unknown };
};

export type Changelog = { version: string; content: string };

// Earlier client galleries of an address, as the back end's probe found them.
export type GalleryHit = {
  url: string;
  suffix: number;
  galleryId: number | null;
  address: string | null;
  deliveredOn: string | null;
};
export type GalleryProbe = { baseUrl: string; hits: GalleryHit[]; errored: boolean };

export type SlotStatus = 'Open' | 'Unavailable';
export type NewAvailabilityEvent = {
  summary: string;
  startTime: string;
  endTime: string;
  date: string;
  isRecurring: boolean;
  recurrenceDays: number[];
};

// `seq` numbers the file among those uploads finished in this program run.
export type UploadFileDone = { local_path: string; relative_path: string; size: number; skipped?: boolean; seq?: number };
export type UpdateProgress =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export type AssetType = 'Bracket' | 'Video' | 'Folder';
export type AssetItem = {
  id: string;
  primary_path: string;
  all_exposures: string[];
  room_label: string;
  timestamp: number;
  created: number;
  asset_type: AssetType;
  name: string;
  // the page's own mark of a reel copy: the id of the item it copies
  copy_of?: string;
};
export type DirEntry = { name: string; path: string; is_dir: boolean; modified_at: number | null };
export type ImportProgress = { current_file: string; bytes_copied: number; total_bytes: number; bytes_per_second: number };

export const commands = {
  getAppVersion: () => invoke<string>('get_app_version'),
  getChangelogs: () => invoke<Changelog[]>('get_changelogs'),
  checkTokenExists: () => invoke<boolean>('check_token_exists'),
  // JSON text of a CalendarEvent list.
  fetchCalendarJson: (start: string, end: string) => invoke<string>('fetch_calendar_json', { start, end }),
  searchCalendarEvents: (query: string) => invoke<CalendarEvent[]>('search_calendar_events', { query }),
  updateEventDescription: (eventId: string, newDescription: string) =>
    invoke<null>('update_event_description', { eventId, newDescription }),
  toggleAvailability: (eventId: string, newStatus: SlotStatus) => invoke<null>('toggle_availability', { eventId, newStatus }),
  createAvailabilityEvent: (event: NewAvailabilityEvent) => invoke<null>('create_availability_event', event),
  deleteEvent: (eventId: string, deleteSeries: boolean) => invoke<null>('delete_event', { eventId, deleteSeries }),
  swapEvents: (workEventId: string, targetEventId: string) => invoke<null>('swap_events', { workEventId, targetEventId }),
  calculateSafetyTier: (address: string) => invoke<{ tier: string }>('calculate_safety_tier', { address }),
  probeGalleries: (address: string) => invoke<GalleryProbe>('probe_galleries', { address }),
  logFrontendError: (message: string, stack: string) => invoke<null>('log_frontend_error', { message, stack }),
  logoutGoogle: () => invoke<null>('logout_google'),
  // The request target the loopback receiver caught, path and query.
  startOauthLoopback: (authUrl: string) => invoke<string>('start_oauth_loopback', { authUrl }),
  // Ends a running start_oauth_loopback with "Sign-in cancelled."; nothing when none runs.
  cancelOauthLoopback: () => invoke<null>('cancel_oauth_loopback'),
  saveGoogleToken: (refresh: string, access: string, expiresIn: number | null = null) =>
    invoke<null>('save_google_token', { refresh, access, expiresIn }),
  // JSON text of a StoredToken list.
  readTokenFile: () => invoke<string>('read_token_file'),
  getGoogleCredentials: () => invoke<[string, string]>('get_google_credentials'),
  pairWatch: (payload: string) => invoke<null>('pair_watch', { payload }),
  // The system's handler for the address's scheme; refused here before the
  // back end refuses it too.
  openAppUrl: (url: string, fallbackUrl: string) => {
    const refusal = urlRefusal(url);
    return refusal ? Promise.reject(new Error(refusal)) : invoke<null>('open_app_url', { url, fallbackUrl });
  },
  setAppBadge: (count: number) => invoke<null>('set_app_badge', { count }),
  // The shoot folder as created, markers removed.
  generateFolders: (outputDir: string, includeExtras: boolean, autoCreateAerials: boolean, autoCreateVideos: boolean) =>
    invoke<string>('generate_folders', { outputDir, includeExtras, autoCreateAerials, autoCreateVideos }),
  getConnectedDrives: () => invoke<string[]>('get_connected_drives'),
  // Each drive's card, as a text that changes when another card is mounted at the same place.
  getDriveIdentities: () => invoke<Record<string, string>>('get_drive_identities'),
  listDirectory: (path: string) => invoke<DirEntry[]>('list_directory', { path }),
  copyMedia: (sources: string[], destination: string) => invoke<null>('copy_media', { sources, destination }),
  cancelImport: () => invoke<null>('cancel_import'),
  ejectDrive: (drivePath: string) => invoke<null>('eject_drive', { drivePath }),
  scanDirectory: (folderPath: string) => invoke<AssetItem[]>('scan_directory', { folderPath }),
  // The room items of a shoot folder; "MISSING_SHOOT" when it is gone.
  scanSortedShoot: (shootFolder: string) => invoke<AssetItem[]>('scan_sorted_shoot', { shootFolder }),
  // The new paths of the moved files.
  moveSortedAsset: (shootFolder: string, files: string[], targetRoom: string) =>
    invoke<string[]>('move_sorted_asset', { shootFolder, files, targetRoom }),
  unsortAsset: (files: string[], targetDir: string) => invoke<string[]>('unsort_asset', { files, targetDir }),
  renameAsset: (stack: AssetItem, newNames: string[]) => invoke<null>('rename_asset', { stack, newNames }),
  deleteAsset: (stack: AssetItem) => invoke<null>('delete_asset', { stack }),
  // The path of the "_trimmed" copy.
  trimVideo: (inputPath: string, startTime: number, endTime: number) =>
    invoke<string>('trim_video', { inputPath, startTime, endTime }),
  checkDirectoryHasFiles: (path: string) => invoke<boolean>('check_directory_has_files', { path }),
  commitSortedStacks: (stacks: AssetItem[], outputFolder: string) =>
    invoke<null>('commit_sorted_stacks', { stacks, outputFolder }),
  // A JPEG data URI.
  getImagePreview: (path: string, highRes: boolean) => invoke<string>('get_image_preview', { path, highRes }),
  getVideoServerPort: () => invoke<number>('get_video_server_port'),
  updateLiveSpeedLimit: (limitType: 'upload' | 'download', speedLimitMbps: number) =>
    invoke<null>('update_live_speed_limit', { limitType, speedLimitMbps }),
  // The developer console's free command line: any command by name, as typed.
  consoleInvoke: (command: string, args?: Record<string, unknown>) => invoke<unknown>(command, args),
};

export const events = {
  // A phone host's "the app is in front again"; the desktop never sends it.
  onResumePing: (handler: () => void) => listen('native-resume-ping', () => handler()),
  heartbeat: () => emit('js-heartbeat'),
  onUploadFileDone: (handler: (done: UploadFileDone) => void) =>
    listen<UploadFileDone>('upload-file-done', (e) => handler(e.payload)),
  onUpdateProgress: (handler: (progress: UpdateProgress) => void) =>
    listen<UpdateProgress>('updater://download-progress', (e) => handler(e.payload)),
  onImportProgress: (handler: (p: ImportProgress) => void) =>
    listen<ImportProgress>('import_progress', (e) => handler(e.payload)),
  // No browser could be opened for the sign-in; the receiver keeps waiting.
  onSignInBrowserFailed: (handler: (reason: string) => void) =>
    listen<{ reason?: string }>('sign-in-browser-failed', (e) => handler(e.payload?.reason ?? '')),
};
