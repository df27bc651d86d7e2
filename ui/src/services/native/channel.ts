// The page's one road to the shell: every command, plug-in call and event passes here.

// Posts one message and resolves with the shell's JSON text reply.
export type Post = (message: string) => Promise<string>;

export type EventMessage<T> = { event: string; id: number; payload: T };
export type Handler<T> = (event: EventMessage<T>) => void;

type Reply = { ok?: unknown; err?: string };

// The web view's message serialiser does not keep byte arrays, so bytes travel as base64.
export function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(text);
}

function unpack<T>(text: string): T {
  let reply: Reply;
  try {
    reply = JSON.parse(text) as Reply;
  } catch {
    throw `the shell sent an unreadable reply: ${text.slice(0, 80)}`;
  }
  // Commands fail with a plain text, as the screens match on it.
  if (typeof reply.err === 'string') throw reply.err;
  return reply.ok as T;
}

export class Channel {
  private handlers = new Map<string, Map<number, Handler<unknown>>>();

  constructor(private post: Post) {}

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return unpack<T>(await this.post(JSON.stringify({ cmd, args })));
  }

  // A call whose argument is raw bytes; the other values travel beside them.
  async invokeBytes<T>(cmd: string, body: Uint8Array, headers: Record<string, unknown>): Promise<T> {
    return unpack<T>(await this.post(JSON.stringify({ cmd, headers, body64: bytesToBase64(body) })));
  }

  async listen<T>(event: string, handler: Handler<T>): Promise<() => Promise<void>> {
    const id = await this.invoke<number>('plugin:event|listen', { event });
    let forEvent = this.handlers.get(event);
    if (!forEvent) this.handlers.set(event, (forEvent = new Map()));
    forEvent.set(id, handler as Handler<unknown>);
    return async () => {
      const current = this.handlers.get(event);
      if (!current?.delete(id)) return;
      if (current.size === 0) this.handlers.delete(event);
      await this.invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }

  emit(event: string, payload?: unknown): Promise<void> {
    return this.invoke('plugin:event|emit', { event, payload: payload ?? null });
  }

  // Called by the shell for every event it delivers.
  deliver(event: string, payload: unknown): void {
    const forEvent = this.handlers.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(`[native] handler of ${event} failed`, error);
      }
    }
  }
}

type WebKitHandlers = { ipc?: { postMessage(message: unknown): Promise<unknown> } };

// The transport of the real window: the web view's message handler with reply.
export function webViewPost(): Post {
  return async (message) => {
    const handlers = (globalThis as { webkit?: { messageHandlers?: WebKitHandlers } }).webkit?.messageHandlers;
    if (!handlers?.ipc) throw 'the page is not running inside the desktop window';
    return String(await handlers.ipc.postMessage(message));
  };
}
