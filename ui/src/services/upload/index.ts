// The page's one Upload tab session, beside the transfer manager.
import { useSyncExternalStore } from 'react';
import { fs } from '../native';
import { services } from '../config';
import { detectMobile } from '../platform/platform';
import { tracker } from '../tracker';
import { transferManager } from '../transfers';
import { FOLDER_KEYS, provisionDefaultFolders } from '../folders/paths';
import { UploadSession, type SessionState } from './session';

let mobile = false;
void detectMobile()
  .then((m) => (mobile = m))
  .catch(() => {});

// The Output Destination when it is on disk, else the provisioned default.
async function outputFolder(): Promise<string | null> {
  const saved = localStorage.getItem(FOLDER_KEYS.output);
  if (saved && (await fs.exists(saved).catch(() => false))) return saved;
  return (await provisionDefaultFolders()).output;
}

export const uploadSession = new UploadSession({
  manager: transferManager,
  storage: localStorage,
  companyHost: () => services().uploadHost,
  outputFolder,
  clearUnlinked: () => tracker.clearUnlinked(),
  isMobile: () => mobile,
});

export function useUploadSession(): SessionState {
  return useSyncExternalStore(uploadSession.subscribe, () => uploadSession.state);
}

export type { Clipboard, Pane, QuickAccess, SessionState, Side } from './session';
