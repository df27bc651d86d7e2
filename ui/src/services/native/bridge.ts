// The raw calls over the channel. Only the typed wrappers beside this file use them.
import { Channel, webViewPost, type Handler } from './channel';

let channel = new Channel(webViewPost());

(globalThis as { __kestrelbay_event?: (name: string, payload: unknown) => void }).__kestrelbay_event = (
  name,
  payload,
) => channel.deliver(name, payload);

// Tests put a channel over a fake transport here.
export function setChannel(next: Channel): void {
  channel = next;
}

export const invoke = <T>(cmd: string, args?: Record<string, unknown>) => channel.invoke<T>(cmd, args);
export const invokeBytes = <T>(cmd: string, body: Uint8Array, headers: Record<string, unknown>) =>
  channel.invokeBytes<T>(cmd, body, headers);
export const listen = <T>(event: string, handler: Handler<T>) => channel.listen<T>(event, handler);
export const emit = (event: string, payload?: unknown) => channel.emit(event, payload);
export const plugin = <T>(name: string, cmd: string, args?: Record<string, unknown>) =>
  channel.invoke<T>(`plugin:${name}|${cmd}`, args);

// Whether the page runs inside the desktop window at all.
export const insideShell = () =>
  !!(globalThis as { webkit?: { messageHandlers?: { ipc?: unknown } } }).webkit?.messageHandlers?.ipc;
