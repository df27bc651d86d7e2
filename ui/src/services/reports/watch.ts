// A short-lived socket that pushes changes of the one report being read. It
// exists only while a report is open and names the user like the live socket.
import { liveSocketUrl } from '../config';
import { currentAccessToken } from '../google/tokens';
import { cachedEmail, getMachineId } from '../server/identity';
import { attach, browserSocket, closeQuietly, CONNECTING, OPEN, sendIfOpen, type SocketFactory, type SocketLike } from '../server/socketBase';

export const WATCH_RECONNECT_MS = 4_000;

export type WatchListener = (change: string) => void;

export type WatchIdentity = () => Promise<{ email: string | null; machineId: string; token: string | null }>;

const defaultIdentity: WatchIdentity = async () => ({
  email: cachedEmail(),
  machineId: getMachineId(),
  token: await currentAccessToken(),
});

export class ReportWatch {
  private socket: SocketLike | null = null;
  private ref: string | null = null;
  private listeners = new Set<WatchListener>();
  private reconnect: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private factory: SocketFactory = browserSocket,
    private url: () => string = () => liveSocketUrl(),
    private identity: WatchIdentity = defaultIdentity,
  ) {}

  private send(m: Record<string, unknown>) {
    sendIfOpen(this.socket, m);
  }

  watch(ref: string, listener: WatchListener): () => void {
    if (this.ref !== null && this.ref !== ref) this.send({ type: 'unwatch_report' });
    this.ref = ref;
    this.listeners.add(listener);
    if (!this.socket || (this.socket.readyState !== OPEN && this.socket.readyState !== CONNECTING)) this.connect();
    this.send({ type: 'watch_report', ref });
    return () => this.stop(listener);
  }

  private connect() {
    this.reconnect = null;
    let socket: SocketLike;
    try {
      socket = this.factory(this.url());
    } catch {
      // given up silently: the detail view still works without pushes
      return;
    }
    this.socket = socket;
    attach(socket, {
      open: () => void this.opened(socket),
      message: (data) => this.received(data),
      close: () => this.closed(socket),
    });
  }

  private async opened(socket: SocketLike) {
    const who = await this.identity().catch(() => null);
    if (socket !== this.socket || this.ref === null) return;
    if (who?.token) this.send({ type: 'auth', email: who.email, machineId: who.machineId, token: who.token });
    this.send({ type: 'watch_report', ref: this.ref });
    // Anything missed while away is caught up by one re-fetch.
    this.tell('report');
  }

  private received(data: unknown) {
    let m: { type?: unknown; ref?: unknown; change?: unknown };
    try {
      m = JSON.parse(String(data));
    } catch {
      return;
    }
    if (!m || m.type !== 'report_changed' || m.ref !== this.ref) return;
    this.tell(typeof m.change === 'string' ? m.change : String(m.change ?? ''));
  }

  private tell(change: string) {
    for (const l of [...this.listeners]) {
      try {
        l(change);
      } catch {
        // one listener's fault does not stop the others
      }
    }
  }

  private closed(socket: SocketLike) {
    if (socket !== this.socket) return;
    this.socket = null;
    if (this.listeners.size > 0 && this.reconnect === null) this.reconnect = setTimeout(() => this.connect(), WATCH_RECONNECT_MS);
  }

  private stop(listener: WatchListener) {
    this.listeners.delete(listener);
    if (this.listeners.size > 0) return;
    this.send({ type: 'unwatch_report' });
    if (this.reconnect !== null) clearTimeout(this.reconnect);
    this.reconnect = null;
    const socket = this.socket;
    this.socket = null;
    this.ref = null;
    closeQuietly(socket);
  }
}

export const reportWatch = new ReportWatch();
