// Typed wrappers of the upload server's commands and events.
import { invoke, listen, plugin } from './bridge';
import type { UploadFileDone } from './commands';

export type TlsMode = 'sftp' | 'explicit' | 'implicit' | 'plain';
export type Login = { host: string; port: number; username: string; password: string; tlsMode: TlsMode | string };
export type FileEntry = { name: string; is_dir: boolean; size: number; modified: number };
export type DriveInfo = { name: string; path: string };
// `job`: the back end's job the event belongs to; `batch`: that job's batch, if any.
export type UploadProgress = { percentage: number; speed: string; filename: string; job?: number; batch?: number };
export type UploadLog = { message: string; log_type: string };
export type UploadRequest = {
  localPath: string;
  remoteTarget: string;
  isDirectory: boolean;
  conflictAction: string;
  speedLimitMbps: number;
} & Login;

// A long job the back end runs for the pages, as `transfer_jobs` and the
// "job-ended" event give it.
export type JobKind = 'upload' | 'download' | 'import';
export type JobOutcome = 'done' | 'failed' | 'cancelled';
export type Job = {
  id: number;
  kind: JobKind;
  request: Record<string, unknown>;
  progress: unknown;
  done: string[];
  outcome?: JobOutcome;
  error?: string;
};
// One item of a batch as the back end keeps it: what it sends (`path`) where
// (`target`: the remote folder of an upload, the local one of a download), and
// the sizes of its files (none when the batch held too many to keep).
export type BatchItemSpec = {
  name: string;
  path: string;
  target: string;
  isDir: boolean;
  conflictAction?: string;
  speedLimitMbps: number;
  files: { name: string; size: number }[] | null;
};
// "selection": the Upload tab's selection; "picked": "Upload File/Folder".
export type BatchOrigin = 'selection' | 'picked';
// A batch still open: `next` items have started, `running` is the job of the
// one running now.
export type BatchRecord = {
  id: number;
  kind: 'upload' | 'download';
  origin: BatchOrigin | string;
  items: BatchItemSpec[];
  next: number;
  running: number | null;
};
// The item a command starts, for the page that carries its batch on.
export type BatchClaim = { id: number; index: number; driver: string };
export type JobList = { run: string; running: Job[]; ended: Job[]; batches?: BatchRecord[] };

// The answer to an item this page may no longer start (src/core/jobs.hpp).
export const BATCH_ELSEWHERE = 'This batch is carried on by another page';

export const jobs = {
  list: () => invoke<JobList>('transfer_jobs'),
  // The board with the files uploads finished in this run numbered above `after`.
  withUploaded: (after: number) => invoke<JobList & { uploaded: UploadFileDone[] }>('transfer_jobs', { uploadedAfter: after }),
  onEnded: (handler: (job: Job) => void) => listen<Job>('job-ended', (e) => handler(e.payload)),
  openBatch: (kind: 'upload' | 'download', origin: BatchOrigin, items: BatchItemSpec[], driver: string) =>
    invoke<number>('transfer_batch_open', { kind, origin, items, driver }),
  takeBatch: (id: number, driver: string) => invoke<BatchRecord>('transfer_batch_take', { id, driver }),
  closeBatch: (id: number, driver: string) => invoke<null>('transfer_batch_close', { id, driver }),
};

export const transfers = {
  connectFtp: (login: Login) => invoke<null>('connect_ftp', { ...login }),
  disconnectFtp: () => invoke<null>('disconnect_ftp'),
  isConnected: () => invoke<boolean>('is_connected'),
  keepAlive: () => invoke<null>('keep_alive'),
  listFtpFiles: (path: string) => invoke<FileEntry[]>('list_ftp_files', { path }),
  uploadFileFtp: (request: UploadRequest, batch?: BatchClaim) =>
    invoke<null>('upload_file_ftp', batch ? { ...request, batch } : { ...request }),
  ftpDownload: (remotePath: string, localTargetDir: string, isDir: boolean, speedLimitMbps: number, batch?: BatchClaim) =>
    invoke<null>('ftp_download', batch ? { remotePath, localTargetDir, isDir, speedLimitMbps, batch } : { remotePath, localTargetDir, isDir, speedLimitMbps }),
  ftpDelete: (path: string, isDir: boolean) => invoke<null>('ftp_delete', { path, isDir }),
  ftpRename: (oldPath: string, newPath: string) => invoke<null>('ftp_rename', { oldPath, newPath }),
  ftpMakeDirectory: (path: string) => invoke<null>('ftp_make_directory', { path }),
  getLocalDrives: () => invoke<DriveInfo[]>('get_local_drives'),
  cancelUpload: () => invoke<null>('cancel_upload'),
  // A data URI of the picture.
  getImagePreview: (path: string) => invoke<string>('get_image_preview', { path, highRes: true }),
  getVideoServerPort: () => invoke<number>('get_video_server_port'),
  onProgress: (handler: (p: UploadProgress) => void) => listen<UploadProgress>('upload-progress', (e) => handler(e.payload)),
  onLog: (handler: (p: UploadLog) => void) => listen<UploadLog>('upload-log', (e) => handler(e.payload)),
  onLoggedOut: (handler: () => void) => listen('logged-out', () => handler()),
};

// Keeps the machine awake while a batch runs, where the web view has no
// wake lock of its own; gives back the call that lets it sleep again.
export const power = {
  inhibit: (reason: string) => plugin<number>('power', 'inhibit', { reason }),
  release: (id: number) => plugin<null>('power', 'release', { id }),
};
