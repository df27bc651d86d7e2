// Typed wrappers of the storage commands: measuring, emptying and the
// automatic cleanup's sweep and purge.
import { invoke } from './bridge';

export type DirectoryStats = {
  path: string;
  exists: boolean;
  sizeBytes: number;
  fileCount: number;
  diskTotalBytes: number;
  diskFreeBytes: number;
  volumeId: string;
};
export type TrashMoveResult = { moved: string[]; movedCount: number; movedBytes: number; failed: string[]; kept: string[] };
export type ClearResult = { removed: number; failed: string[] };

export const storage = {
  getDirectoryStats: (path: string) => invoke<DirectoryStats>('get_directory_stats', { path }),
  emptyDirectoryToTrash: (path: string, trashPath: string) =>
    invoke<TrashMoveResult>('empty_directory_to_trash', { path, trashPath }),
  emptyTrash: (trashPath: string) => invoke<ClearResult>('empty_trash', { trashPath }),
  sweepDirectoryToTrash: (path: string, trashPath: string, maxAgeSecs: number, armedAt: number) =>
    invoke<TrashMoveResult>('sweep_directory_to_trash', {
      path,
      trashPath,
      maxAgeSecs: Math.floor(maxAgeSecs),
      armedAt: Math.floor(armedAt),
    }),
  purgeTrashByAge: (trashPath: string, maxAgeSecs: number) =>
    invoke<ClearResult>('purge_trash_by_age', { trashPath, maxAgeSecs: Math.floor(maxAgeSecs) }),
};
