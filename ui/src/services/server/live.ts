// The page's one live socket to the maker's server while signed in, and where
// each of its messages goes.
import { currentAccessToken } from '../google/tokens';
import { liveCalendarRefresh, uploadAnswers } from '../calendar/schedule';
import { osTypeOnce } from '../platform/platform';
import { reportUnread } from '../reports/unread';
import { tracker, type MediaStatus } from '../tracker';
import { syncStore } from '../chat/store';
import { getMachineId } from './identity';
import { showDesktopNotification } from './notifications';
import { LiveSocket, type LiveRoutes } from './socket';

const routes: LiveRoutes = {
  calendarRefresh: () => liveCalendarRefresh(),
  uploadStatusChanged: (m) => uploadAnswers().applyLive(m),
  mediaUploadChanged: (m) => tracker.applyMediaStatus(m as unknown as MediaStatus),
  chat: (m) => syncStore.ingestLiveMessage(m),
  typing: (m) => {
    if (typeof m.threadKey === 'string' && typeof m.senderEmail === 'string') syncStore.ingestTyping(m.threadKey, m.senderEmail);
  },
  reportUnread: () => void reportUnread.refresh(),
  desktopNotification: (m) => void showDesktopNotification(m, () => document.hasFocus()).catch(() => {}),
};

let current: LiveSocket | null = null;

// The socket of this address (none without one) and the report replies of its
// user; the answer closes the socket for good.
export function connectLive(email: string | null): () => void {
  syncStore.setSession(email);
  if (!email) {
    reportUnread.setUser(null);
    void reportUnread.refresh();
    return () => {};
  }
  let socket: LiveSocket | null = null;
  let cancelled = false;
  let unhook = () => {};
  void syncStore.refreshUnreadCount();
  reportUnread.setUser(email);
  void reportUnread.refresh();
  void osTypeOnce().then((type) => {
    if (cancelled) return;
    const live = new LiveSocket(
      { email, machineId: getMachineId(), os: type ?? 'linux', token: currentAccessToken, activeThreadKey: () => syncStore.activeThreadKey },
      routes,
    );
    socket = live;
    current = live;
    unhook = syncStore.installSocketHooks({
      sendTyping: (threadKey) => live.send({ type: 'typing', threadKey }),
      reportActiveThread: (threadKey) => live.send({ type: 'active_thread', threadKey }),
    });
    live.start();
  });
  return () => {
    cancelled = true;
    unhook();
    socket?.stop();
    if (current === socket) current = null;
  };
}

// Back in front on a phone: a socket the network dropped quietly reconnects.
export function checkLiveLiveness() {
  current?.checkLiveness();
}
