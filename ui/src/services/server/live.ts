// The page's one live socket to the maker's server while signed in, and where
// each of its messages goes.
import { currentAccessToken } from '../google/tokens';
import { liveCalendarRefresh, uploadAnswers } from '../calendar/schedule';
import { osTypeOnce } from '../platform/platform';
import { reportUnread } from '../reports/unread';
import { tracker, type MediaStatus } from '../tracker';
import { getMachineId } from './identity';
import { showDesktopNotification } from './notifications';
import { LiveSocket, type LiveRoutes } from './socket';

const routes: LiveRoutes = {
  calendarRefresh: () => liveCalendarRefresh(),
  uploadStatusChanged: (m) => uploadAnswers().applyLive(m),
  mediaUploadChanged: (m) => tracker.applyMediaStatus(m as unknown as MediaStatus),
  reportUnread: () => void reportUnread.refresh(),
  desktopNotification: (m) => void showDesktopNotification(m, () => document.hasFocus()).catch(() => {}),
};

let current: LiveSocket | null = null;

// The socket of this address (none without one) and the report replies of its
// user; the answer closes the socket for good.
export function connectLive(email: string | null): () => void {
  if (!email) {
    reportUnread.setUser(null);
    void reportUnread.refresh();
    return () => {};
  }
  let socket: LiveSocket | null = null;
  let cancelled = false;
  reportUnread.setUser(email);
  void reportUnread.refresh();
  void osTypeOnce().then((type) => {
    if (cancelled) return;
    socket = new LiveSocket({ email, machineId: getMachineId(), os: type ?? 'linux', token: currentAccessToken }, routes);
    current = socket;
    socket.start();
  });
  return () => {
    cancelled = true;
    socket?.stop();
    if (current === socket) current = null;
  };
}

// Back in front on a phone: a socket the network dropped quietly reconnects.
export function checkLiveLiveness() {
  current?.checkLiveness();
}
