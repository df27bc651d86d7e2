// The live socket to the maker's server: auth on open, a ping every 30 s, a
// reconnect 5 s after any close, and a silence limit that catches a socket the
// network dropped without telling us (only received traffic counts).
import { liveSocketUrl } from '../config';
import { attach, browserSocket, closeQuietly, OPEN, sendIfOpen, type SocketFactory, type SocketLike } from './socketBase';

export const PING_MS = 30_000;
export const SILENCE_MS = 65_000;
export const RECONNECT_MS = 5_000;

export type LiveMessage = Record<string, unknown> & { type?: unknown };

export type LiveRoutes = {
  calendarRefresh?(m: LiveMessage): void;
  uploadStatusChanged?(m: LiveMessage): void;
  mediaUploadChanged?(m: LiveMessage): void;
  chat?(m: LiveMessage): void;
  reportUnread?(m: LiveMessage): void;
  typing?(m: LiveMessage): void;
  desktopNotification?(m: LiveMessage): void;
};

export type LiveIdentity = {
  email: string;
  machineId: string;
  os: string;
  // The Google access token, for the server to check who is asking.
  token(): Promise<string | null>;
  activeThreadKey?(): string | null;
};

export type { SocketFactory };

// Runs each handler of a message in the fixed order of the routing table.
export function routeMessage(m: LiveMessage, routes: LiveRoutes) {
  const type = typeof m.type === 'string' ? m.type : '';
  if (type === 'calendar_refresh') {
    console.log(`⚡ LIVE ENGINE: Shoot ${String(m.action ?? '').toUpperCase()} -> ${String(m.title ?? '')}`);
    routes.calendarRefresh?.(m);
  }
  if (type === 'upload_status_changed') routes.uploadStatusChanged?.(m);
  if (type === 'media_upload_changed') routes.mediaUploadChanged?.(m);
  if (/^(chat_|channel_|admins_)/.test(type) || type === 'sync_unread_changed') routes.chat?.(m);
  if (type === 'sync_unread_changed') routes.reportUnread?.(m);
  if (type === 'typing') routes.typing?.(m);
  if (type === 'desktop_notification') routes.desktopNotification?.(m);
}

export class LiveSocket {
  private socket: SocketLike | null = null;
  private lastTraffic = 0;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private stopped = false;
  private onVisibility = () => this.send({ type: document.hidden ? 'app_backgrounded' : 'app_foregrounded' });

  constructor(
    private identity: LiveIdentity,
    private routes: LiveRoutes,
    private factory: SocketFactory = browserSocket,
    private url = liveSocketUrl(),
  ) {}

  start() {
    this.stopped = false;
    if (typeof document !== 'undefined') document.addEventListener('visibilitychange', this.onVisibility);
    this.connect();
  }

  get isOpen() {
    return this.socket?.readyState === OPEN;
  }

  // Dropped unless the socket is open.
  send(message: Record<string, unknown>) {
    sendIfOpen(this.socket, message);
  }

  // Closes a socket that has heard nothing for too long; its close reconnects.
  checkLiveness() {
    if (this.isOpen && Date.now() - this.lastTraffic > SILENCE_MS) {
      console.warn('💀 WebSocket looks silently dead (no traffic in a while) — forcing reconnect');
      this.socket?.close();
    }
  }

  private connect() {
    this.reconnectTimer = null;
    if (this.stopped) return;
    let socket: SocketLike;
    try {
      socket = this.factory(this.url);
    } catch (error) {
      console.error('❌ CRITICAL: Failed to initialize WebSocket. CSP blocked?', error);
      return;
    }
    this.socket = socket;
    this.lastTraffic = Date.now();
    attach(socket, {
      open: () => void this.opened(socket),
      message: (data) => this.received(data),
      close: () => this.closed(socket),
    });
  }

  private async opened(socket: SocketLike) {
    if (socket !== this.socket) return;
    console.log('🔗 Desktop WebSocket Tunnel Established!');
    this.lastTraffic = Date.now();
    const token = await this.identity.token().catch(() => null);
    if (socket !== this.socket) return;
    this.send({ type: 'auth', email: this.identity.email, machineId: this.identity.machineId, os: this.identity.os, token });
    const thread = this.identity.activeThreadKey?.();
    if (thread) this.send({ type: 'active_thread', threadKey: thread });
    this.stopPing();
    this.pingTimer = setInterval(() => {
      this.checkLiveness();
      if (this.isOpen) this.send({ type: 'ping' });
    }, PING_MS);
  }

  private received(data: unknown) {
    this.lastTraffic = Date.now();
    try {
      const m = JSON.parse(String(data)) as LiveMessage;
      if (!m || typeof m !== 'object') throw new Error('not an object');
      routeMessage(m, this.routes);
    } catch (error) {
      console.warn('⚠️ WS Parse Error', error);
    }
  }

  private closed(socket: SocketLike) {
    if (socket !== this.socket) return;
    this.stopPing();
    this.socket = null;
    if (this.stopped) return;
    console.log('🔌 WebSocket Disconnected. Retrying in 5s...');
    this.reconnectTimer = setTimeout(() => this.connect(), RECONNECT_MS);
  }

  private stopPing() {
    if (this.pingTimer) clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  // No reconnect after this.
  stop() {
    this.stopped = true;
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.stopPing();
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', this.onVisibility);
    const socket = this.socket;
    this.socket = null;
    closeQuietly(socket);
  }
}
