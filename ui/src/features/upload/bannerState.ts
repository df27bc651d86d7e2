// Whether the photographer sent the unlinked-files banner away. It stays away
// until the next upload starts (`resetUnlinkedBanner`).
import { tracker } from '../../services/tracker';

let dismissed = false;
const listeners = new Set<() => void>();
const tell = () => listeners.forEach((l) => l());

export const bannerDismissed = () => dismissed;

export function subscribeBanner(l: () => void) {
  listeners.add(l);
  return () => void listeners.delete(l);
}

export function dismissBanner() {
  dismissed = true;
  tell();
}

// A new upload: the files of the last one are forgotten and the banner may show again.
export function resetUnlinkedBanner() {
  tracker.clearUnlinked();
  dismissed = false;
  tell();
}
