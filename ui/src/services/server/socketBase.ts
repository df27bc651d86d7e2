// What the page's two sockets to the maker's server share: the browser socket
// as they see it, sending only while open, and closing one for good.
export type SocketLike = {
  readyState: number;
  send(data: string): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
};
export type SocketFactory = (url: string) => SocketLike;

export const CONNECTING = 0;
export const OPEN = 1;

export const browserSocket: SocketFactory = (url) => new WebSocket(url) as unknown as SocketLike;

// Dropped unless the socket is open.
export function sendIfOpen(socket: SocketLike | null, message: Record<string, unknown>) {
  if (socket && socket.readyState === OPEN) socket.send(JSON.stringify(message));
}

// Routes a new socket's events; an error closes it, so its close handler
// decides about reconnecting.
export function attach(socket: SocketLike, on: { open(): void; message(data: unknown): void; close(): void }) {
  socket.onopen = () => on.open();
  socket.onmessage = (ev) => on.message(ev.data);
  socket.onerror = () => socket.close();
  socket.onclose = () => on.close();
}

// Closes without any of its handlers running again.
export function closeQuietly(socket: SocketLike | null) {
  if (!socket) return;
  socket.onclose = null;
  socket.onerror = null;
  socket.onmessage = null;
  socket.onopen = null;
  socket.close();
}
