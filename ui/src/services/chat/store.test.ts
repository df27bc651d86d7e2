import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../config';
import { FakeNative } from '../native/fake';
import { SyncCaches } from './caches';
import { ChatDrafts, DRAFTS_KEY, OPEN_THREAD_KEY } from './drafts';
import type { SyncChannel, SyncConversation, SyncMessage } from './model';
import { SyncStore, type SyncDeps } from './store';

const ME = 'me@x.com';
const BASE = 'https://chat.test';

// --- a small maker's server: fetch and XMLHttpRequest answered from routes ---

type Request = {
  method: string;
  path: string;
  query: Record<string, string>;
  headers: Record<string, string>;
  body: unknown;
  signal?: AbortSignal;
};
type Reply = { status?: number; body?: unknown; raw?: string } | 'network';
type Handler = (req: Request) => Reply | Promise<Reply>;

class FakeServer {
  requests: Request[] = [];
  private routes = new Map<string, Handler>();

  on(route: string, handler: Handler | Reply): this {
    this.routes.set(route, typeof handler === 'function' ? handler : () => handler);
    return this;
  }

  of(route: string): Request[] {
    return this.requests.filter((r) => `${r.method} ${r.path}` === route);
  }

  private parse(method: string, url: string, headers: Record<string, string>, body: unknown, signal?: AbortSignal): Request {
    const u = new URL(url);
    expect(u.origin).toBe(BASE);
    const req = { method, path: u.pathname, query: Object.fromEntries(u.searchParams), headers, body, signal };
    this.requests.push(req);
    return req;
  }

  private answer(req: Request): Promise<Reply> {
    const handler = this.routes.get(`${req.method} ${req.path}`);
    return Promise.resolve(handler ? handler(req) : { status: 404, body: { error: `no route ${req.path}` } });
  }

  fetch = async (url: string, init: RequestInit = {}): Promise<Response> => {
    const headers = (init.headers ?? {}) as Record<string, string>;
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
    const req = this.parse(init.method ?? 'GET', url, headers, body, init.signal ?? undefined);
    const aborted = new Promise<never>((_, reject) =>
      init.signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError'))),
    );
    const reply = await Promise.race([this.answer(req), aborted]);
    if (reply === 'network') throw new TypeError('Failed to fetch');
    return new Response(reply.raw ?? JSON.stringify(reply.body ?? {}), { status: reply.status ?? 200 });
  };

  xhr(x: FakeXHR, body: unknown) {
    const req = this.parse(x.method, x.url, x.headers, body);
    void this.answer(req).then((reply) => {
      if (x.readyState === 4) return;
      const size = (body as { size?: number }).size ?? 0;
      x.upload.onprogress?.({ lengthComputable: true, loaded: size / 3, total: size } as ProgressEvent);
      x.readyState = 4;
      if (reply === 'network') return x.onerror?.();
      x.status = reply.status ?? 200;
      x.responseText = reply.raw ?? JSON.stringify(reply.body ?? {});
      x.onload?.();
    });
  }
}

class FakeXHR {
  static UNSENT = 0;
  static DONE = 4;
  static server: FakeServer;
  static last: FakeXHR | null = null;
  readyState = 0;
  status = 0;
  responseText = '';
  method = '';
  url = '';
  headers: Record<string, string> = {};
  upload: { onprogress: ((e: ProgressEvent) => void) | null } = { onprogress: null };
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  onabort: (() => void) | null = null;
  aborted = false;
  open(method: string, url: string) {
    this.method = method;
    this.url = url;
    this.readyState = 1;
    FakeXHR.last = this;
  }
  setRequestHeader(k: string, v: string) {
    this.headers[k] = v;
  }
  send(body: unknown) {
    FakeXHR.server.xhr(this, body);
  }
  abort() {
    this.aborted = true;
    this.readyState = 4;
    this.onabort?.();
  }
}

function memoryStorage() {
  const items = new Map<string, string>();
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
}

const conversation = (id: number, extra: Partial<SyncConversation> = {}): SyncConversation => ({
  id,
  otherParticipants: [{ email: 'ann@x.com', firstName: 'Ann' }],
  lastMessageId: 10,
  lastReadMessageId: 10,
  ...extra,
});
const channel = (id: number, extra: Partial<SyncChannel> = {}): SyncChannel => ({
  id,
  name: `c${id}`,
  isPrivate: false,
  isMember: true,
  mentionCount: 0,
  lastMessageId: 30,
  lastReadMessageId: 30,
  ...extra,
});
const msg = (id: number): SyncMessage => ({ id, senderEmail: 'ann@x.com', body: `m${id}`, createdAt: id, editedAt: null, deletedAt: null });

// A file of any size without its bytes: the store reads name, type and size.
const fakeFile = (name: string, size: number, type = 'video/mp4') => ({ name, size, type }) as unknown as File;

let server: FakeServer;
let errors: ReturnType<typeof vi.spyOn>;

function makeStore(deps: Partial<SyncDeps> = {}) {
  const store = new SyncStore({
    caches: new SyncCaches(memoryStorage()),
    objectUrl: (b) => `blob:${(b as File).name}`,
    revokeUrl: vi.fn(),
    isMobile: () => false,
    ...deps,
  });
  store.setSession(ME);
  return store;
}

async function mounted(store: SyncStore) {
  store.mountScreen();
  await vi.waitFor(() => expect(server.of('GET /sync/admins')).toHaveLength(1));
  await vi.waitFor(() => expect(store.get().channels.length + store.get().conversations.length).toBeGreaterThan(0));
}

beforeEach(() => {
  server = new FakeServer()
    .on('GET /sync/conversations', { body: [conversation(1), conversation(2, { lastMessageId: 25, lastReadMessageId: 20 })] })
    .on('GET /sync/channels', { body: [channel(3), channel(4, { isMember: false })] })
    .on('GET /sync/admins', { body: [] })
    .on('GET /sync/messages', { body: [msg(8), msg(9)] })
    .on('GET /sync/channels/3/messages', { body: [msg(28), msg(29)] })
    .on('GET /sync/channels/3/members', { body: [{ email: 'ann@x.com', firstName: 'Ann' }, { email: 'ann.lee@x.com', firstName: 'Ann', lastName: 'Lee' }] })
    .on('POST /sync/messages/read', { body: {} })
    .on('POST /sync/channels/3/read', { body: {} })
    .on('POST /sync/channels/4/read', { body: {} })
    .on('GET /sync/channels/4/messages', { body: [] })
    .on('GET /sync/channels/4/members', { body: [] });
  FakeXHR.server = server;
  vi.stubGlobal('fetch', server.fetch);
  vi.stubGlobal('XMLHttpRequest', FakeXHR);
  new FakeNative({ read_token_file: () => JSON.stringify([{ token: { access_token: 'tok-1', refresh_token: 'r-1' } }]) });
  setServices({ makerServer: BASE });
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// Waits on a condition without moving fake clocks (setImmediate is not faked).
const nextTurn = () => new Promise<void>((r) => (globalThis as unknown as { setImmediate(f: () => void): void }).setImmediate(r));
async function until(check: () => void) {
  for (let i = 0; ; i++) {
    try {
      return check();
    } catch (error) {
      if (i > 500) throw error;
      await nextTurn();
    }
  }
}

const logged = () => errors.mock.calls.map((c: unknown[]) => c[0]);

describe('joining and deleting need a success answer', () => {
  it('a refused join changes nothing; an accepted one makes a member channel and opens it', async () => {
    const store = makeStore();
    await mounted(store);
    server.on('POST /sync/channels/4/join', { status: 403, body: { error: 'Private channel' } });
    expect(await store.joinChannel(4)).toBe(false);
    expect(store.get().channels.find((c) => c.id === 4)?.isMember).toBe(false);
    expect(store.get().open).toBeNull();
    expect(logged()).toContain('Failed to join channel:');
    const join = server.of('POST /sync/channels/4/join')[0];
    expect(join.body).toEqual({ userEmail: ME });
    expect(join.headers.Authorization).toBe('Bearer tok-1');

    server.on('POST /sync/channels/4/join', { body: {} });
    expect(await store.joinChannel(4)).toBe(true);
    expect(store.get().channels.find((c) => c.id === 4)?.isMember).toBe(true);
    expect(store.get().open?.key).toBe('channel:4');
  });

  it('a refused conversation delete keeps it; an accepted one removes it, closes it and drops its cache', async () => {
    const caches = new SyncCaches(memoryStorage());
    const store = makeStore({ caches });
    await mounted(store);
    await store.openThread('dm', 1);
    expect(caches.getMessages('dm:1')?.map((m) => m.id)).toEqual([8, 9]);
    server.on('POST /sync/conversations/1/delete', { status: 500, body: { error: 'boom' } });
    expect(await store.deleteConversation(1)).toBe(false);
    expect([store.get().conversations.map((c) => c.id), store.get().open?.key]).toEqual([[1, 2], 'dm:1']);
    server.on('POST /sync/conversations/1/delete', { body: {} });
    expect(await store.deleteConversation(1)).toBe(true);
    expect([store.get().conversations.map((c) => c.id), store.get().open]).toEqual([[2], null]);
    expect(caches.getMessages('dm:1')).toBeNull();
    expect(server.of('POST /sync/conversations/1/delete')[1].body).toEqual({ userEmail: ME });
  });
});

describe('channel members', () => {
  it('an answer naming the people already shown keeps the shown list; a changed one replaces it', async () => {
    const store = makeStore();
    await mounted(store);
    await store.loadMembers(3);
    const shown = store.get().members[3];
    expect(shown.map((p) => p.email)).toEqual(['ann@x.com', 'ann.lee@x.com']);
    await store.loadMembers(3);
    expect(store.get().members[3]).toBe(shown);
    server.on('GET /sync/channels/3/members', { body: [{ email: 'ann@x.com', firstName: 'Ann' }, { email: 'ann.lee@x.com', firstName: 'Ann', lastName: 'Lee-Ortiz' }] });
    await store.loadMembers(3);
    expect(store.get().members[3].map((p) => p.lastName)).toEqual([undefined, 'Lee-Ortiz']);
  });
});

describe('sending', () => {
  it('does nothing without a thread, with blank text, or while a send or an upload of its composer runs', async () => {
    const store = makeStore();
    await mounted(store);
    store.setComposerText('main', 'hello');
    expect(await store.send()).toBe(false); // no thread open
    await store.openThread('dm', 1);
    store.setComposerText('main', '   ');
    expect(await store.send()).toBe(false);

    let release!: (r: Reply) => void;
    server.on('POST /sync/attachments', () => new Promise<Reply>((r) => (release = r)));
    await store.chooseFiles('main', [fakeFile('clip.mp4', 1000)]);
    await vi.waitFor(() => expect(server.of('POST /sync/attachments')).toHaveLength(1));
    store.setComposerText('main', 'with a clip');
    expect(await store.send()).toBe(false); // still uploading
    release({ body: { id: 77 } });
    await vi.waitFor(() => expect(store.get().composers.main.attachments[0]?.uploadedId).toBe(77));

    let answer!: (r: Reply) => void;
    server.on('POST /sync/messages', () => new Promise<Reply>((r) => (answer = r)));
    const first = store.send();
    expect(store.get().composers.main).toMatchObject({ text: '', sending: true });
    store.setComposerText('main', 'again');
    expect(await store.send()).toBe(false); // one send at a time
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    answer({ body: { id: 12, createdAt: 500, attachments: [{ id: 77, fileName: 'clip.mp4', mimeType: 'video/mp4', sizeBytes: 1000 }] } });
    expect(await first).toBe(true);
    expect(server.of('POST /sync/messages')).toHaveLength(1);
    expect(server.of('POST /sync/messages')[0].body).toEqual({
      conversationId: 1,
      senderEmail: ME,
      body: 'with a clip',
      attachmentIds: [77],
      removedUnfurlUrls: [],
    });
    expect(store.get().composers.main.attachments).toEqual([]);
    expect(store.get().composers.main.text).toBe('again');
  });

  it('an attachment alone sends an empty body', async () => {
    const store = makeStore();
    await mounted(store);
    await store.openThread('dm', 1);
    server.on('POST /sync/attachments', { body: { id: 5 } }).on('POST /sync/messages', { body: { id: 13, createdAt: 1 } });
    await store.chooseFiles('main', [fakeFile('a.pdf', 10, 'application/pdf')]);
    await vi.waitFor(() => expect(store.get().composers.main.attachments[0]?.uploadedId).toBe(5));
    expect(await store.send()).toBe(true);
    expect(server.of('POST /sync/messages')[0].body).toMatchObject({ body: '', attachmentIds: [5] });
  });

  it.each([
    ['an error status', { status: 500, body: { error: 'down' } } as Reply],
    ['an answer without an id', { body: { ok: true } } as Reply],
    ['an unreadable answer', { raw: '<html>' } as Reply],
    ['no answer', 'network' as Reply],
  ])('%s puts the text back and changes nothing else', async (_name, reply) => {
    const store = makeStore();
    await mounted(store);
    await store.openThread('dm', 1);
    server.on('POST /sync/messages', reply);
    store.setComposerText('main', '  keep me ');
    expect(await store.send()).toBe(false);
    expect(store.get().composers.main).toMatchObject({ text: '  keep me ', sending: false });
    expect(store.get().open?.messages.map((m) => m.id)).toEqual([8, 9]);
    expect(logged()).toContain('Failed to send Sync message:');
  });

  it.each(['main', 'reply'] as const)('a %s send failing after the user moved on waits for the conversation or root it was written in', async (composer) => {
    const store = makeStore();
    await mounted(store);
    await store.openThread('dm', 1);
    server.on('GET /sync/messages/9/thread', { body: { root: msg(9), replies: [] } });
    server.on('GET /sync/messages/8/thread', { body: { root: msg(8), replies: [] } });
    if (composer === 'reply') await store.openThreadPanel(9);
    let answer!: (r: Reply) => void;
    server.on('POST /sync/messages', () => new Promise<Reply>((r) => (answer = r)));
    store.setComposerText(composer, 'for dm 1 only');
    const sent = composer === 'main' ? store.send() : store.sendReply();
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    // elsewhere when the answer comes: another conversation, or another root
    if (composer === 'main') await store.openThread('channel', 3);
    else await store.openThreadPanel(8);
    store.setComposerText(composer, 'typed here');
    answer({ status: 500, body: { error: 'down' } });
    expect(await sent).toBe(false);
    expect(store.get().composers[composer].text).toBe('typed here');

    // back where it was written: the text is there, ahead of what the composer
    // holds (the main composer keeps its text across threads, a panel's does not)
    const back = composer === 'main' ? () => store.openThread('dm', 1) : () => store.openThreadPanel(9);
    const want = composer === 'main' ? 'for dm 1 only\ntyped here' : 'for dm 1 only';
    await back();
    expect(store.get().composers[composer].text).toBe(want);
    // once only
    if (composer === 'main') await store.openThread('channel', 3);
    await back();
    expect(store.get().composers[composer].text).toBe(composer === 'main' ? want : '');
  });

  it('a failed send of one account never shows in another’s composer', async () => {
    const store = makeStore();
    await mounted(store);
    await store.openThread('dm', 1);
    let answer!: (r: Reply) => void;
    server.on('POST /sync/messages', () => new Promise<Reply>((r) => (answer = r)));
    store.setComposerText('main', 'private words');
    const sent = store.send();
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    store.setSession('other@x.com');
    answer('network');
    expect(await sent).toBe(false);
    expect(store.get().composers.main.text).toBe('');
    await store.openThread('dm', 1);
    expect(store.get().composers.main.text).toBe('');
  });

  it('a success shows the message once, moves the conversation up, and the echo is ignored', async () => {
    const store = makeStore();
    await mounted(store);
    await store.openThread('dm', 2);
    server.on('POST /sync/messages', { body: { id: 40, createdAt: 900 } });
    store.setComposerText('main', 'hi there');
    expect(await store.send()).toBe(true);
    store.ingestLiveMessage({ type: 'chat_message', id: 40, conversationId: 2, senderEmail: ME, body: 'hi there', createdAt: 900 });
    expect(store.get().open?.messages.map((m) => m.id)).toEqual([8, 9, 40]);
    expect(store.get().conversations[0]).toMatchObject({ id: 2, lastMessageId: 40, lastReadMessageId: 40, lastMessageBody: 'hi there' });
    expect(store.get().unreadCount).toBe(0);
  });

  it('in a channel: mentions by the drawn match, everyone, and the dismissed link only while in the first three', async () => {
    const store = makeStore();
    await mounted(store);
    await store.openThread('channel', 3);
    await vi.waitFor(() => expect(store.get().members[3]).toHaveLength(2));
    server.on('POST /sync/channels/3/messages', { body: { id: 50, createdAt: 1 } });
    store.pickMention({ email: 'ann@x.com', name: 'Ann' });
    store.dismissPreview('main', 'https://a.example/x');
    store.setComposerText('main', '@Ann Lee look https://a.example/x. @Everyone');
    await store.send();
    store.setComposerText('main', 'https://1.example https://2.example https://3.example https://a.example/x');
    store.dismissPreview('main', 'https://a.example/x');
    store.pickMention({ email: 'ann@x.com', name: 'Ann' });
    store.setComposerText('main', 'https://1.example https://2.example https://3.example https://a.example/x @Ann!');
    await store.send();
    const [first, second] = server.of('POST /sync/channels/3/messages').map((r) => r.body);
    expect(first).toEqual({
      senderEmail: ME,
      body: '@Ann Lee look https://a.example/x. @Everyone',
      mentionedEmails: [],
      mentionsEveryone: true,
      attachmentIds: [],
      removedUnfurlUrls: ['https://a.example/x'],
    });
    expect(second).toMatchObject({ mentionedEmails: ['ann@x.com'], mentionsEveryone: false, removedUnfurlUrls: [] });
  });

  it('a reply goes to the panel with the root counted, and its failure puts the text back', async () => {
    const store = makeStore();
    await mounted(store);
    await store.openThread('dm', 1);
    server.on('GET /sync/messages/9/thread', { body: { root: msg(9), replies: [msg(91)] } });
    await store.openThreadPanel(9);
    expect(server.of('GET /sync/messages/9/thread')[0].query).toEqual({ user: ME });
    server.on('POST /sync/messages', { body: { id: 92, createdAt: 7 } });
    store.setComposerText('reply', 'sure');
    expect(await store.sendReply()).toBe(true);
    expect(server.of('POST /sync/messages')[0].body).toMatchObject({ replyToId: 9, body: 'sure', conversationId: 1 });
    expect(store.get().panel?.replies.map((m) => m.id)).toEqual([91, 92]);
    expect(store.get().open?.messages.map((m) => m.id)).toEqual([8, 9]);
    expect(store.get().open?.messages[1]).toMatchObject({ replyCount: 1, lastReplyAt: 7, lastReplySenderEmail: ME });
    // The reply's own live event before the send's answer: the server's count stands.
    server.on('POST /sync/messages', () => {
      store.ingestLiveMessage({
        type: 'chat_message', id: 93, conversationId: 1, senderEmail: ME, body: 'live first', createdAt: 8,
        replyToId: 9, rootReplyCount: 2, rootLastReplyAt: 8,
      });
      return { status: 200, body: { id: 93, createdAt: 8 } };
    });
    store.setComposerText('reply', 'live first');
    expect(await store.sendReply()).toBe(true);
    expect(store.get().panel?.replies.map((m) => m.id)).toEqual([91, 92, 93]);
    expect(store.get().open?.messages[1]).toMatchObject({ replyCount: 2, lastReplyAt: 8 });
    server.on('POST /sync/messages', { status: 400 });
    store.setComposerText('reply', 'again');
    expect(await store.sendReply()).toBe(false);
    expect(store.get().composers.reply.text).toBe('again');
    expect(logged()).toContain('Failed to send thread reply:');
  });
});

describe('typed text across a page that loads again', () => {
  function storages() {
    const local = new Map<string, string>();
    const session = new Map<string, string>();
    const of = (m: Map<string, string>) => ({
      getItem: (k: string) => m.get(k) ?? null,
      setItem: (k: string, v: string) => void m.set(k, v),
      removeItem: (k: string) => void m.delete(k),
    });
    // the messages' copy is the same for every page, as the lists are
    const caches = memoryStorage();
    // A page: its store over the storages the pages share.
    const page = () => makeStore({ drafts: new ChatDrafts(() => of(local), () => of(session)), caches: new SyncCaches(caches) });
    return { local, session, page };
  }
  const kept = (local: Map<string, string>) => JSON.parse(local.get(DRAFTS_KEY) ?? 'null');
  // The screen of a page, its lists loaded.
  const mounted = async (store: SyncStore) => {
    const asked = server.of('GET /sync/admins').length;
    const unmount = store.mountScreen();
    await vi.waitFor(() => expect(server.of('GET /sync/admins')).toHaveLength(asked + 1));
    await vi.waitFor(() => expect(store.get().conversations.length).toBeGreaterThan(0));
    return unmount;
  };

  it('a text typed in a conversation is back in its composer, the conversation open, in the page that comes next', async () => {
    const st = storages();
    const first = st.page();
    await mounted(first);
    await first.openThread('dm', 1);
    first.setComposerText('main', 'typed before the kill, not sent');
    expect(kept(st.local)).toEqual({ owner: ME, drafts: { 'dm:1': 'typed before the kill, not sent' } });
    expect(JSON.parse(st.session.get(OPEN_THREAD_KEY)!)).toEqual({ owner: ME, kind: 'dm', id: 1 });

    // the page dies: nothing of it runs any more
    const next = st.page();
    await mounted(next);
    await until(() => expect(next.get().open?.key).toBe('dm:1'));
    expect(next.get().composers.main.text).toBe('typed before the kill, not sent');
    // once: opening it again adds nothing
    await next.openThread('dm', 2);
    await next.openThread('dm', 1);
    expect(next.get().composers.main.text).toBe('typed before the kill, not sent');

    // sent, the draft is gone
    server.on('POST /sync/messages', { body: { id: 41, createdAt: 5 } });
    expect(await next.send()).toBe(true);
    expect(st.local.has(DRAFTS_KEY)).toBe(false);
    const third = st.page();
    await mounted(third);
    await until(() => expect(third.get().open?.key).toBe('dm:1'));
    expect(third.get().composers.main.text).toBe('');
  });

  it('the text belongs to the conversation it was last shown under', async () => {
    const st = storages();
    const first = st.page();
    const unmount = await mounted(first);
    await first.openThread('dm', 1);
    first.setComposerText('main', 'moving along');
    await first.openThread('dm', 2);
    expect(kept(st.local).drafts).toEqual({ 'dm:2': 'moving along' });
    // the screen closed (another tab): no thread is opened by the next page
    unmount();
    expect(st.session.has(OPEN_THREAD_KEY)).toBe(false);
    const next = st.page();
    await mounted(next);
    expect(next.get().open).toBeNull();
    await next.openThread('dm', 1);
    expect(next.get().composers.main.text).toBe('');
    await next.openThread('dm', 2);
    expect(next.get().composers.main.text).toBe('moving along');
  });

  it('a text on its way when the page goes is kept until the server has it; a failed one waits for its thread in the next page', async () => {
    const st = storages();
    const first = st.page();
    await mounted(first);
    await first.openThread('dm', 1);
    let answer!: (r: Reply) => void;
    server.on('POST /sync/messages', () => new Promise<Reply>((r) => (answer = r)));
    first.setComposerText('main', 'on its way');
    const sent = first.send();
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    expect(first.get().composers.main.text).toBe('');
    expect(kept(st.local).drafts).toEqual({ 'dm:1': 'on its way' });
    await first.openThread('channel', 3);
    answer({ status: 500, body: { error: 'down' } });
    expect(await sent).toBe(false);
    // it waits for dm 1, here and in the next page
    expect(kept(st.local).drafts).toEqual({ 'dm:1': 'on its way' });
    const next = st.page();
    await mounted(next);
    await until(() => expect(next.get().open?.key).toBe('channel:3'));
    expect(next.get().composers.main.text).toBe('');
    await next.openThread('dm', 1);
    expect(next.get().composers.main.text).toBe('on its way');
  });

  it('another account never sees the drafts', async () => {
    const st = storages();
    const first = st.page();
    await mounted(first);
    await first.openThread('dm', 1);
    first.setComposerText('main', 'mine');
    const other = st.page();
    other.setSession('other@x.com');
    await other.openThread('dm', 1);
    expect(other.get().composers.main.text).toBe('');
    expect(kept(st.local)).toEqual({ owner: ME, drafts: { 'dm:1': 'mine' } });
  });
});

describe('attachments', () => {
  it('262,144,000 bytes upload; one more is refused before any request, by name or by count', async () => {
    const store = makeStore();
    await mounted(store);
    server.on('POST /sync/attachments', { body: { id: 1 } });
    await store.chooseFiles('main', [fakeFile('exact.mov', 262_144_000, ''), fakeFile('over.mov', 262_144_001)]);
    expect(store.get().composers.main.error).toBe('"over.mov" is too large — the limit is 250MB.');
    await vi.waitFor(() => expect(server.of('POST /sync/attachments')).toHaveLength(1));
    const sent = server.of('POST /sync/attachments')[0];
    expect(sent.query).toEqual({ uploaderEmail: ME, name: 'exact.mov', type: 'video/quicktime' });
    expect(sent.headers).toEqual({ 'Content-Type': 'application/octet-stream', Authorization: 'Bearer tok-1' });

    await store.chooseFiles('reply', [fakeFile('a.mp4', 3e8), fakeFile('b.txt', 10, 'text/plain'), fakeFile('c.mp4', 3e8)]);
    expect(store.get().composers.reply.error).toBe('2 files are too large — the limit is 250MB.');
    await vi.waitFor(() => expect(server.of('POST /sync/attachments')).toHaveLength(2));
    expect(server.of('POST /sync/attachments')[1].query.name).toBe('b.txt');
  });

  it.each([
    ['413', { status: 413, body: { error: 'too big' } } as Reply, 'Files must be under 250MB'],
    ['a network failure', 'network' as Reply, 'Upload failed — check your connection'],
    ['an unreadable success', { raw: 'ok' } as Reply, 'Upload failed'],
    ['a success without an id', { body: {} } as Reply, 'Upload failed'],
    ['another status with a text', { status: 415, body: { error: 'Type not allowed' } } as Reply, 'Type not allowed'],
    ['another status without one', { status: 500, raw: '' } as Reply, 'Upload failed'],
  ])('%s removes the attachment, frees its preview and shows its text for 4 s', async (_name, reply, text) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const revokeUrl = vi.fn();
    const store = makeStore({ revokeUrl });
    server.on('POST /sync/attachments', reply);
    await store.chooseFiles('main', [fakeFile('pic.jpg', 100, 'image/jpeg')]);
    await until(() => expect(store.get().composers.main.error).toBe(text));
    expect(store.get().composers.main.attachments).toEqual([]);
    expect(revokeUrl).toHaveBeenCalledWith('blob:pic.jpg');
    await vi.advanceTimersByTimeAsync(3_999);
    expect(store.get().composers.main.error).toBe(text);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.get().composers.main.error).toBeNull();
  });

  it('HEIC pictures go up as JPEG named .jpg; one the web view cannot decode goes up as it is', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const toJpeg = vi.fn(async (f: File) => {
      if (f.name.startsWith('bad')) throw new Error('cannot decode');
      return { size: 50, type: 'image/jpeg', name: 'converted' } as unknown as Blob;
    });
    const store = makeStore({ toJpeg });
    server.on('POST /sync/attachments', { body: { id: 3 } });
    await store.chooseFiles('main', [fakeFile('IMG_1.HEIC', 900, ''), fakeFile('bad.heif', 800, 'image/heif'), fakeFile('x.png', 5, 'image/png')]);
    await vi.waitFor(() => expect(server.of('POST /sync/attachments')).toHaveLength(3));
    expect(server.of('POST /sync/attachments').map((r) => r.query.name + ' ' + r.query.type)).toEqual([
      'IMG_1.jpg image/jpeg',
      'bad.heif image/heif',
      'x.png image/png',
    ]);
    expect(toJpeg).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledWith('HEIC-to-JPEG conversion failed, uploading the original file instead:', expect.any(Error));
    expect(store.get().composers.main.attachments.map((a) => a.sizeBytes)).toEqual([50, 800, 5]);
  });

  it('closing the thread panel aborts and discards the reply composer’s attachments; the main one keeps its own', async () => {
    const store = makeStore();
    await mounted(store);
    await store.openThread('dm', 1);
    server.on('GET /sync/messages/9/thread', { body: { root: msg(9), replies: [] } }).on('POST /sync/attachments/8/delete', { body: {} });
    await store.openThreadPanel(9);
    server.on('POST /sync/attachments', { body: { id: 8 } });
    await store.chooseFiles('reply', [fakeFile('r.pdf', 1, 'application/pdf')]);
    await store.chooseFiles('main', [fakeFile('m.pdf', 1, 'application/pdf')]);
    await vi.waitFor(() => expect(store.get().composers.reply.attachments[0]?.uploadedId).toBe(8));
    store.setComposerText('main', 'draft');
    store.setComposerText('reply', 'reply draft');
    store.closeThreadPanel();
    expect(store.get().composers.reply).toMatchObject({ text: '', attachments: [] });
    expect(store.get().composers.main.text).toBe('draft');
    expect(store.get().composers.main.attachments).toHaveLength(1);
    await vi.waitFor(() => expect(server.of('POST /sync/attachments/8/delete')).toHaveLength(1));
    // the main composer is not tied to a thread
    await store.openThread('dm', 2);
    expect(store.get().composers.main.text).toBe('draft');
  });

  it('progress is a whole percentage; removing aborts an upload and discards one the server has', async () => {
    const store = makeStore();
    let release!: (r: Reply) => void;
    server.on('POST /sync/attachments', () => new Promise<Reply>((r) => (release = r)));
    await store.chooseFiles('main', [fakeFile('a.mp4', 300)]);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    const xhr = FakeXHR.last!;
    const [pending] = store.get().composers.main.attachments;
    store.removeAttachment('main', pending.localId);
    expect(xhr.aborted).toBe(true);
    expect(store.get().composers.main.attachments).toEqual([]);

    server.on('POST /sync/attachments', { body: { id: 66 } }).on('POST /sync/attachments/66/delete', { body: {} });
    await store.chooseFiles('main', [fakeFile('b.mp4', 300)]);
    await vi.waitFor(() => expect(store.get().composers.main.attachments[0]?.uploadedId).toBe(66));
    expect(store.get().composers.main.attachments[0].progress).toBe(100);
    store.removeAttachment('main', store.get().composers.main.attachments[0].localId);
    await vi.waitFor(() => expect(server.of('POST /sync/attachments/66/delete')).toHaveLength(1));
    expect(server.of('POST /sync/attachments/66/delete')[0].body).toEqual({ requesterEmail: ME });
    expect(store.get().composers.main.error).toBeNull();
  });
});

describe('search', () => {
  const hit = (id: number) => ({ kind: 'dm', messageId: id, conversationId: 1, createdAt: id, body: `hit ${id}` });

  it('waits 500 ms after the last change, sends one request, and pages with the cursor', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const store = makeStore();
    server.on('GET /sync/search', (req) =>
      req.query.cursor
        ? { body: { results: [hit(2)], nextCursor: null, terms: ['x'] } }
        : { body: { results: [hit(1)], nextCursor: 'c1', terms: ['roo'] } },
    );
    store.setSearchQuery('r');
    await vi.advanceTimersByTimeAsync(300);
    store.setSearchQuery('ro');
    await vi.advanceTimersByTimeAsync(300);
    store.setSearchQuery('roo');
    expect(store.get().search).toMatchObject({ requested: true, loading: true });
    await vi.advanceTimersByTimeAsync(499);
    expect(server.of('GET /sync/search')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(store.get().search.loading).toBe(false));
    expect(server.of('GET /sync/search').map((r) => r.query)).toEqual([{ user: ME, q: 'roo', limit: '25' }]);
    expect(store.get().search).toMatchObject({ nextCursor: 'c1', terms: ['roo'] });
    await store.loadMoreSearch();
    expect(server.of('GET /sync/search')[1].query).toEqual({ user: ME, q: 'roo', limit: '25', cursor: 'c1' });
    expect(store.get().search.results.map((r) => r.messageId)).toEqual([1, 2]);
    expect(store.get().search.nextCursor).toBeNull();
    await store.loadMoreSearch(); // no cursor: nothing
    expect(server.of('GET /sync/search')).toHaveLength(2);

    store.setSearchQuery('   ');
    expect(store.get().search).toMatchObject({ results: [], nextCursor: null, terms: [], requested: false });
    await vi.advanceTimersByTimeAsync(1000);
    expect(server.of('GET /sync/search')).toHaveLength(2);
  });

  it('reopening the panel shows the last results and runs the query again after the wait; a blank one runs nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const store = makeStore();
    let n = 0;
    server.on('GET /sync/search', () => ({ body: { results: [hit(++n)], nextCursor: null, terms: [] } }));
    store.setSearchQuery('porch');
    await vi.advanceTimersByTimeAsync(500);
    await until(() => expect(store.get().search.results.map((r) => r.messageId)).toEqual([1]));
    store.reopenSearch();
    expect(store.get().search).toMatchObject({ query: 'porch', loading: true });
    expect(store.get().search.results.map((r) => r.messageId)).toEqual([1]);
    await vi.advanceTimersByTimeAsync(499);
    expect(server.of('GET /sync/search')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => expect(store.get().search.results.map((r) => r.messageId)).toEqual([2]));
    expect(server.of('GET /sync/search').map((r) => r.query.q)).toEqual(['porch', 'porch']);

    store.setSearchQuery('  ');
    store.reopenSearch();
    await vi.advanceTimersByTimeAsync(1000);
    expect(server.of('GET /sync/search')).toHaveLength(2);
  });

  it('a new query aborts the request in flight, whose answer never shows; a real failure clears', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const store = makeStore();
    const held: ((r: Reply) => void)[] = [];
    server.on('GET /sync/search', () => new Promise<Reply>((r) => held.push(r)));
    store.setSearchQuery('first');
    await vi.advanceTimersByTimeAsync(500);
    await until(() => expect(held).toHaveLength(1));
    store.setSearchQuery('second');
    expect(server.of('GET /sync/search')[0].signal?.aborted).toBe(true);
    held[0]({ body: { results: [hit(1)], nextCursor: null, terms: [] } });
    await vi.advanceTimersByTimeAsync(500);
    await until(() => expect(held).toHaveLength(2));
    held[1]({ body: { results: [hit(2)], nextCursor: null, terms: ['second'] } });
    await until(() => expect(store.get().search.loading).toBe(false));
    expect(store.get().search.results.map((r) => r.messageId)).toEqual([2]);
    expect(logged()).not.toContain('Search failed:');

    server.on('GET /sync/search', { status: 500 });
    store.setSearchQuery('third');
    await vi.advanceTimersByTimeAsync(500);
    await until(() => expect(logged()).toContain('Search failed:'));
    expect(store.get().search).toMatchObject({ results: [], nextCursor: null, loading: false });
  });
});

describe('downloads take a safe base name and never overwrite', () => {
  const attachment = (fileName: string) => ({ id: 9, fileName, mimeType: 'text/plain', sizeBytes: 3 });

  it.each([
    ['../../.ssh/authorized_keys', 'authorized_keys'],
    ['C:\\Users\\x\\evil\u0007.bat', 'evil.bat'],
    ['..', 'attachment'],
    ['dir/', 'attachment'],
    [`${'é'.repeat(128)}.txt`, 'attachment'],
    ['\u202Egnp.exe', 'gnp.exe'],
    ['../.bashrc', '_bashrc'],
  ])('on the desktop %j is offered as %j and the bytes go where the user chose', async (name, offered) => {
    const saveDialog = vi.fn(async () => '/home/me/chosen.txt');
    const writeFile = vi.fn(async () => {});
    const store = makeStore({ saveDialog, writeFile });
    server.on('GET /sync/attachments/9', { raw: 'abc' });
    await store.downloadAttachment(attachment(name));
    expect(saveDialog).toHaveBeenCalledWith(offered);
    expect(writeFile).toHaveBeenCalledWith('/home/me/chosen.txt', new TextEncoder().encode('abc'));
    expect(server.of('GET /sync/attachments/9')[0].query).toEqual({ user: ME, download: '1' });
  });

  it('a cancelled dialog writes nothing; a refused download shows the failure', async () => {
    const writeFile = vi.fn(async () => {});
    const message = vi.fn(async () => {});
    const store = makeStore({ saveDialog: async () => null, writeFile, message });
    server.on('GET /sync/attachments/9', { raw: 'abc' });
    await store.downloadAttachment(attachment('a.txt'));
    server.on('GET /sync/attachments/9', { status: 404 });
    await store.downloadAttachment(attachment('a.txt'));
    expect(writeFile).not.toHaveBeenCalled();
    expect(message).toHaveBeenCalledWith("Couldn't download this file. Check your connection and try again.", 'Download failed', 'error');
    expect(errors.mock.calls.find((c: unknown[]) => c[0] === 'Failed to download attachment:')?.[1]).toMatchObject({
      message: 'Server responded 404',
    });
  });

  it('on a phone: the first free numbered name; with every name taken it fails and writes nothing', async () => {
    const taken = new Set(['/docs/report.pdf', '/docs/report (2).pdf']);
    const writeFile = vi.fn(async () => {});
    const message = vi.fn(async () => {});
    const store = makeStore({
      isMobile: () => true,
      documentsFolder: async () => '/docs',
      join: async (...p: string[]) => p.join('/'),
      exists: async (p: string) => taken.has(p),
      writeFile,
      message,
    });
    server.on('GET /sync/attachments/9', { raw: 'pdf' });
    await store.downloadAttachment(attachment('../report.pdf'));
    expect(writeFile).toHaveBeenCalledWith('/docs/report (3).pdf', expect.any(Uint8Array));
    expect(message).toHaveBeenLastCalledWith(`"report (3).pdf" was saved to Kestrelbay's folder in your Files app.`, 'Download complete');

    for (let n = 3; n <= 99; n++) taken.add(`/docs/report (${n}).pdf`);
    writeFile.mockClear();
    await store.downloadAttachment(attachment('report.pdf'));
    expect(writeFile).not.toHaveBeenCalled();
    expect(message).toHaveBeenLastCalledWith("Couldn't download this file. Check your connection and try again.", 'Download failed', 'error');
  });
});

describe('unread and typing', () => {
  it('the refresh sums the id differences, or the server counts when given, with member mentions', async () => {
    const store = makeStore();
    server
      .on('GET /sync/conversations', { body: [conversation(1, { lastMessageId: 15, lastReadMessageId: 10 }), conversation(2, { lastMessageId: 3, lastReadMessageId: 9 })] })
      .on('GET /sync/channels', { body: [channel(3, { mentionCount: 2 }), channel(4, { isMember: false, mentionCount: 7 })] });
    await store.refreshUnreadCount();
    expect(store.unreadCount).toBe(7);
    server.on('GET /sync/conversations', {
      body: [conversation(1, { lastMessageId: 15, lastReadMessageId: 10, unreadCount: 2 }), conversation(2, { lastMessageId: 3, lastReadMessageId: 9 })],
    });
    await store.refreshUnreadCount();
    expect(store.unreadCount).toBe(4);
    expect(server.of('GET /sync/channels')[0].query).toEqual({ user: ME });
  });

  it('a refresh is dropped when the screen mounted meanwhile, when the answers are no lists, or without an address', async () => {
    const store = makeStore();
    let release!: (r: Reply) => void;
    server.on('GET /sync/conversations', () => new Promise<Reply>((r) => (release = r)));
    server.on('GET /sync/channels', { body: [channel(3, { mentionCount: 5 })] });
    const refresh = store.refreshUnreadCount();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    const unmount = store.mountScreen();
    release({ body: [conversation(1, { lastMessageId: 99, lastReadMessageId: 0 })] });
    await refresh;
    expect(console.log).toHaveBeenCalledWith('[SyncBadge] SyncTab mounted while this fetch was in flight — discarding result');
    unmount();
    // mounted and unmounted again before the answer: still dropped
    const before = store.unreadCount;
    let hold!: (r: Reply) => void;
    server.on('GET /sync/conversations', () => new Promise<Reply>((r) => (hold = r)));
    const again = store.refreshUnreadCount();
    await vi.waitFor(() => expect(hold).toBeTypeOf('function'));
    store.mountScreen()();
    release = hold;
    release({ body: [conversation(1, { lastMessageId: 99, lastReadMessageId: 0 })] });
    await again;
    expect(store.unreadCount).toBe(before);

    server.on('GET /sync/conversations', { body: { error: 'nope' } });
    await store.refreshUnreadCount();
    expect(console.warn).toHaveBeenCalledWith('[SyncBadge] unexpected response shape — conversations:', { error: 'nope' }, 'channels:', expect.any(Array));
    server.on('GET /sync/conversations', 'network');
    await store.refreshUnreadCount();
    expect(logged()).toContain('[SyncBadge] Failed to refresh Sync unread count:');

    const count = server.requests.length;
    store.setSession(null);
    await store.refreshUnreadCount();
    expect(server.requests.length).toBe(count);
    expect(console.log).toHaveBeenCalledWith('[SyncBadge] refreshUnreadCount skipped — userEmail not set yet');
  });

  it('while mounted the count follows the lists; unmounted, a live message asks the server', async () => {
    const store = makeStore();
    const unmount = await (async () => {
      const u = store.mountScreen();
      await vi.waitFor(() => expect(store.get().conversations).toHaveLength(2));
      return u;
    })();
    expect(store.unreadCount).toBe(5);
    await store.openThread('dm', 2);
    expect(store.unreadCount).toBe(0);
    expect(server.of('POST /sync/messages/read')[0].body).toEqual({ conversationId: 2, userEmail: ME, upToMessageId: 25 });
    unmount();
    const asked = server.of('GET /sync/conversations').length;
    store.ingestLiveMessage({ type: 'chat_message', id: 70, conversationId: 1, senderEmail: 'ann@x.com', body: 'x', createdAt: 1 });
    await vi.waitFor(() => expect(server.of('GET /sync/conversations').length).toBe(asked + 1));
  });

  it('typing shows for 5 s after the last notice and goes when that person’s message arrives', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const store = makeStore();
    store.ingestTyping('dm:1', 'ann@x.com');
    store.ingestTyping('dm:1', 'bob@x.com');
    await vi.advanceTimersByTimeAsync(4_000);
    store.ingestTyping('dm:1', 'ann@x.com');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.getTypingEmails('dm:1')).toEqual(['ann@x.com']);
    await vi.advanceTimersByTimeAsync(3_999);
    expect(store.get().typing['dm:1']).toEqual(['ann@x.com']);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.get().typing['dm:1']).toBeUndefined();

    store.ingestTyping('channel:3', 'ann@x.com');
    store.ingestLiveMessage({ type: 'channel_message', id: 80, channelId: 3, senderEmail: 'ann@x.com', createdAt: 1 });
    expect(store.getTypingEmails('channel:3')).toEqual([]);
  });

  it('the main composer tells the open thread it types, at most every 2.5 s; the active thread is reported', async () => {
    let now = 10_000;
    const store = makeStore({ now: () => now });
    const sendTyping = vi.fn();
    const reportActiveThread = vi.fn();
    const unhook = store.installSocketHooks({ sendTyping, reportActiveThread });
    await mounted(store);
    await store.openThread('dm', 1);
    expect(reportActiveThread).toHaveBeenLastCalledWith('dm:1');
    store.setComposerText('main', 'h');
    now += 2_499;
    store.setComposerText('main', 'he');
    store.setComposerText('reply', 'x');
    now += 1;
    store.setComposerText('main', '   ');
    store.setComposerText('main', 'hel');
    expect(sendTyping.mock.calls).toEqual([['dm:1'], ['dm:1']]);
    store.closeThread();
    expect(reportActiveThread).toHaveBeenLastCalledWith(null);
    unhook();
    expect([store.sendTyping, store.reportActiveThread]).toEqual([null, null]);
  });
});

describe('threads', () => {
  it('another account starts from nothing: no lists, no cached messages of the first', async () => {
    const caches = new SyncCaches(memoryStorage());
    const store = makeStore({ caches });
    await mounted(store);
    await store.openThread('dm', 1);
    store.setSession('bob@x.com');
    expect([store.get().conversations, store.get().open, store.get().userEmail]).toEqual([[], null, 'bob@x.com']);
    expect(caches.getMessages('dm:1')).toBeNull();
    expect(caches.getThreadList()).toBeNull();
  });

  it('an answer for a thread no longer open changes nothing', async () => {
    const store = makeStore();
    await mounted(store);
    let release!: (r: Reply) => void;
    server.on('GET /sync/messages', () => new Promise<Reply>((r) => (release = r)));
    const slow = store.openThread('dm', 1);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    await store.openThread('channel', 3);
    release({ body: [msg(1)] });
    await slow;
    expect(store.get().open).toMatchObject({ key: 'channel:3', status: 'loaded' });
    expect(store.get().open?.messages.map((m) => m.id)).toEqual([28, 29]);
  });

  it('the latest page joins the cache only when the cache reaches it; older pages go in front', async () => {
    const caches = new SyncCaches(memoryStorage());
    const store = makeStore({ caches });
    await mounted(store);
    caches.setMessages('dm:1', [msg(1), msg(2)]);
    const page = Array.from({ length: 50 }, (_, i) => msg(100 + i));
    server.on('GET /sync/messages', (req) => ({ body: req.query.beforeId ? [msg(60), msg(61)] : page }));
    await store.openThread('dm', 1);
    expect(store.get().open).toMatchObject({ moreHistory: true, status: 'loaded' });
    expect(store.get().open?.messages[0].id).toBe(100); // the old cache does not reach the page
    await store.loadOlder();
    expect(server.of('GET /sync/messages').at(-1)?.query).toEqual({ conversationId: '1', limit: '50', beforeId: '100' });
    expect(store.get().open?.messages.slice(0, 3).map((m) => m.id)).toEqual([60, 61, 100]);
    expect(store.get().open?.moreHistory).toBe(false);

    server.on('GET /sync/messages', 'network');
    await store.openThread('dm', 2);
    expect(store.get().open?.status).toBe('error');
    expect(logged()).toContain('Failed to load Sync messages:');
  });
});

describe('channels and administration', () => {
  it('an administrator may change anyone’s message in a channel, not in a conversation; an author always', async () => {
    server.on('GET /sync/admins', { body: [{ email: 'ME@x.com' }] });
    const store = makeStore();
    await mounted(store);
    await vi.waitFor(() => expect(store.get().isAdmin).toBe(true));
    const theirs = msg(1);
    const mine = { ...msg(2), senderEmail: ME };
    await store.openThread('channel', 3);
    expect([store.canChange(theirs), store.canChange(mine)]).toEqual([true, true]);
    await store.openThread('dm', 1);
    expect([store.canChange(theirs), store.canChange(mine)]).toEqual([false, true]);
  });

  it('create, update, delete and clear run one at a time and change the lists only on success', async () => {
    const store = makeStore();
    await mounted(store);
    let release!: (r: Reply) => void;
    server.on('POST /sync/channels', () => new Promise<Reply>((r) => (release = r)));
    expect(await store.createChannel({ name: '   ', topic: '', isPrivate: false })).toBe(false);
    const creating = store.createChannel({ name: ' news ', topic: ' daily ', isPrivate: true });
    expect(store.get().busy.createChannel).toBe(true);
    expect(await store.createChannel({ name: 'again', topic: '', isPrivate: false })).toBe(false);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    server.on('GET /sync/channels', { body: [channel(3), channel(4, { isMember: false }), channel(5, { name: 'news' })] });
    server.on('GET /sync/channels/5/messages', { body: [] }).on('GET /sync/channels/5/members', { body: [] });
    release({ body: { channelId: 5 } });
    expect(await creating).toBe(true);
    expect(server.of('POST /sync/channels').map((r) => r.body)).toEqual([{ requesterEmail: ME, name: 'news', topic: 'daily', isPrivate: true }]);
    expect(store.get().open?.key).toBe('channel:5');

    server.on('POST /sync/channels/5/update', { body: { name: 'news-desk' } });
    expect(await store.updateChannel(5, { name: 'News Desk', topic: 'x', isPrivate: false })).toBe(true);
    expect(store.get().channels.find((c) => c.id === 5)).toMatchObject({ name: 'news-desk', topic: 'x', isPrivate: false });

    server.on('POST /sync/channels/5/clear', { status: 403, body: { error: 'Administrators only' } });
    store.ingestLiveMessage({ type: 'channel_message', id: 60, channelId: 5, senderEmail: 'ann@x.com', body: 'x', createdAt: 1 });
    expect(await store.clearChannel(5)).toBe(false);
    expect(store.get().open?.messages.map((m) => m.id)).toEqual([60]);
    expect(logged()).toContain('Failed to clear channel history:');
    server.on('POST /sync/channels/5/clear', { body: {} });
    expect(await store.clearChannel(5)).toBe(true);
    expect(store.get().open?.messages).toEqual([]);

    server.on('POST /sync/channels/5/delete', { body: {} });
    expect(await store.deleteChannel(5)).toBe(true);
    expect([store.get().open, store.get().channels.map((c) => c.id)]).toEqual([null, [3, 4]]);
  });

  it('members load again once the server answered, even with a refusal; not when it was out of reach', async () => {
    const store = makeStore();
    await mounted(store);
    server.on('POST /sync/channels/3/members', { status: 403, body: { error: 'no' } });
    await store.setMember(3, 'zoe@x.com', 'add');
    expect(server.of('POST /sync/channels/3/members')[0].body).toEqual({ requesterEmail: ME, memberEmail: 'zoe@x.com', action: 'add' });
    expect(server.of('GET /sync/channels/3/members')).toHaveLength(1);
    server.on('POST /sync/channels/3/members', 'network');
    await store.setMember(3, 'zoe@x.com', 'remove');
    expect(server.of('GET /sync/channels/3/members')).toHaveLength(1);
    expect(logged()).toContain('Failed to remove channel member:');

    server.on('POST /sync/admins', { status: 400, body: { error: 'Cannot remove the last administrator' } });
    await store.setAdmin(ME, 'remove');
    expect(server.of('POST /sync/admins')[0].body).toEqual({ requesterEmail: ME, targetEmail: ME, action: 'remove' });
    expect(logged()).toContain('Failed to remove admin:');
    expect(server.of('GET /sync/admins')).toHaveLength(2);
  });
});
