// The chat store: one for the page, alive while the Sync screen comes and
// goes, so the unread count and the live events work with the tab closed. It
// holds what the screens show and the use-cases that change it.
import { useSyncExternalStore } from 'react';
import { dialog, fs, path as paths } from '../native';
import { isMobileNow } from '../platform/device';
import { isNetworkFailure, ServerError } from '../server/client';
import { storedNames } from '../server/identity';
import {
  MAX_ATTACHMENT_BYTES,
  NotAList,
  syncApi,
  UPLOAD_ABORTED,
  uploadAttachment,
  type ChannelFields,
  type MemberAction,
  type SentMessage,
  type SyncSearchResult,
  type UploadHandle,
} from './api';
import { SyncCaches } from './caches';
import { ChatDrafts, type Drafts } from './drafts';
import { attachmentUrls } from './media';
import { linksOf } from './links';
import {
  applyLiveEvent,
  clearedChannel,
  patchMessage,
  readUpTo,
  withoutChannel,
  type ChatView,
  type LiveEffect,
  type LiveEvent,
  type OpenThread,
  type ThreadPanel,
} from './live';
import { mentionedEmails, mentionsEveryone, type PickedPerson } from './mentions';
import {
  candidateNames,
  displayName,
  fileTypeOf,
  isImageType,
  isVideoType,
  safeBaseName,
  threadKey,
  totalUnread,
  type SyncAttachment,
  type SyncChannel,
  type SyncConversation,
  type SyncMessage,
  type SyncPerson,
  type ThreadKind,
} from './model';
import { mergeLatestPage, PAGE_SIZE } from './pages';

export type { ChannelFields, MemberAction, SyncSearchResult } from './api';
export type { ListStatus, OpenThread, ThreadPanel } from './live';

export type ComposerName = 'main' | 'reply';

export interface PendingAttachment {
  localId: string;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  /** A local object address for pictures and videos, freed when the chip goes. */
  previewUrl: string | null;
  progress: number;
  uploadedId: number | null;
}

export interface ComposerState {
  text: string;
  sending: boolean;
  attachments: PendingAttachment[];
  /** The link whose preview the user removed. */
  dismissedLink: string | null;
  /** Shown for 4 s. */
  error: string | null;
  /** People picked from the mention list since the last send (main composer). */
  picked: PickedPerson[];
}

export interface SearchState {
  query: string;
  results: SyncSearchResult[];
  nextCursor: string | null;
  terms: string[];
  requested: boolean;
  loading: boolean;
  loadingMore: boolean;
}

export interface SyncState extends ChatView {
  userEmail: string;
  admins: SyncPerson[];
  isAdmin: boolean;
  /** Everyone else who uses the chat; null until a dialog first needs it. */
  directory: SyncPerson[] | null;
  directoryLoading: boolean;
  composers: Record<ComposerName, ComposerState>;
  search: SearchState;
  unreadCount: number;
  /** Thread key to the e-mails typing there. */
  typing: Record<string, string[]>;
  /** The message a search hit pointed at, for 2.5 s. */
  highlightedId: number | null;
  busy: { createChannel: boolean; updateChannel: boolean; deleteChannel: boolean; clearChannel: boolean; download: boolean };
  lastEvent: LiveEvent | null;
}

export const TYPING_MS = 5_000;
export const TYPING_NOTICE_MS = 2_500;
export const SEARCH_DELAY_MS = 500;
export const COMPOSER_ERROR_MS = 4_000;
export const SEARCH_LIMIT = 25;
export const HIGHLIGHT_MS = 2_500;

const emptyComposer = (): ComposerState => ({
  text: '',
  sending: false,
  attachments: [],
  dismissedLink: null,
  error: null,
  picked: [],
});

const emptySearch = (): SearchState => ({
  query: '',
  results: [],
  nextCursor: null,
  terms: [],
  requested: false,
  loading: false,
  loadingMore: false,
});

function initialState(userEmail = ''): SyncState {
  return {
    userEmail,
    conversations: [],
    channels: [],
    open: null,
    panel: null,
    members: {},
    admins: [],
    isAdmin: false,
    directory: null,
    directoryLoading: false,
    composers: { main: emptyComposer(), reply: emptyComposer() },
    search: emptySearch(),
    unreadCount: 0,
    typing: {},
    highlightedId: null,
    busy: { createChannel: false, updateChannel: false, deleteChannel: false, clearChannel: false, download: false },
    lastEvent: null,
  };
}

/** Its author may change a message, and in a channel every administrator. */
export function mayChange(message: SyncMessage, userEmail: string, kind: ThreadKind | null, isAdmin: boolean): boolean {
  if (message.senderEmail.toLowerCase() === userEmail.toLowerCase()) return true;
  return kind === 'channel' && isAdmin;
}

export const TOO_LARGE_SUFFIX = ' — the limit is 250MB.';
export const DOWNLOAD_FAILED_TEXT = "Couldn't download this file. Check your connection and try again.";

/** The composer error for refused files: one by name, several by count. */
export function tooLargeText(names: readonly string[]): string {
  const reason = names.length === 1 ? `"${names[0]}" is too large` : `${names.length} files are too large`;
  return reason + TOO_LARGE_SUFFIX;
}

/** What the store needs from outside, replaceable in tests. */
export interface SyncDeps {
  api: typeof syncApi;
  upload: typeof uploadAttachment;
  caches: SyncCaches;
  /** The typed texts and the open thread, kept for a page that loads again. */
  drafts: ChatDrafts;
  isMobile(): boolean;
  now(): number;
  objectUrl(file: Blob): string;
  revokeUrl(url: string): void;
  /** A HEIC or HEIF picture as a JPEG; throws when the web view can't decode it. */
  toJpeg(file: File): Promise<Blob>;
  clipboard(text: string): Promise<void>;
  saveDialog(defaultPath: string): Promise<string | null>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  exists(path: string): Promise<boolean>;
  documentsFolder(): Promise<string>;
  join(...parts: string[]): Promise<string>;
  message(text: string, title: string, kind?: string): Promise<void>;
}

async function canvasJpeg(file: File): Promise<Blob> {
  const bitmap = await createImageBitmap(file);
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
  bitmap.close();
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('JPEG encoding failed'))), 'image/jpeg', 0.92),
  );
}

export const browserDeps = (): SyncDeps => ({
  api: syncApi,
  upload: uploadAttachment,
  caches: new SyncCaches(),
  drafts: new ChatDrafts(),
  isMobile: isMobileNow,
  now: () => Date.now(),
  objectUrl: (file) => URL.createObjectURL(file),
  revokeUrl: (url) => URL.revokeObjectURL(url),
  toJpeg: canvasJpeg,
  clipboard: (text) => navigator.clipboard.writeText(text),
  saveDialog: (defaultPath) => dialog.save({ defaultPath }),
  writeFile: async (p, bytes) => void (await fs.writeFile(p, bytes)),
  exists: (p) => fs.exists(p),
  documentsFolder: () => paths.resolveDirectory('document'),
  join: (...parts) => paths.join(...parts),
  message: async (text, title, kind) => void (await dialog.message(text, { title, kind })),
});

const HEIC_TYPES = new Set(['image/heic', 'image/heif', 'image/heic-sequence', 'image/heif-sequence']);
const isHeic = (file: File) => HEIC_TYPES.has(file.type.toLowerCase()) || /\.(heic|heif)$/i.test(file.name);

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export class SyncStore {
  private state: SyncState;
  private listeners = new Set<() => void>();
  private deps: SyncDeps;
  private mounted = false;
  private mountGeneration = 0;
  private seen = new Set<number>();
  private typingTimers = new Map<string, Map<string, ReturnType<typeof setTimeout>>>();
  private uploads = new Map<string, UploadHandle>();
  private errorTimers: Partial<Record<ComposerName, ReturnType<typeof setTimeout>>> = {};
  private lastTypingNotice = 0;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private searchAbort: AbortController | null = null;
  private moreAbort: AbortController | null = null;
  private panelSeq = 0;
  private threadSeq = 0;
  private directoryAsked = false;
  private highlightTimer: ReturnType<typeof setTimeout> | null = null;
  // Text of failed sends whose thread was no longer shown, and drafts a page
  // before this one kept, by account and place: each goes back into its
  // composer when its thread (or root) opens.
  private returned = new Map<string, string>();
  // Texts on their way to the server, by account and place: kept as drafts
  // until the server has them.
  private sending = new Map<number, { key: string; text: string }>();
  private sendingSeq = 0;
  // The thread the main composer's text was last shown under: its draft's place.
  private mainPlace: string | null = null;
  // The accounts whose kept drafts this store has read.
  private draftsRead = new Set<string>();
  // The thread a page before this one had open is opened once, at the first
  // mount signed in.
  private reopenPending = true;

  activeThreadKey: string | null = null;
  sendTyping: ((threadKey: string) => void) | null = null;
  reportActiveThread: ((threadKey: string | null) => void) | null = null;

  constructor(deps: Partial<SyncDeps> = {}) {
    this.deps = { ...browserDeps(), ...deps };
    this.state = initialState();
  }

  // --- the small store ---

  get = (): SyncState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  emitChange() {
    for (const l of [...this.listeners]) l();
  }

  get syncTabMounted() {
    return this.mounted;
  }

  get unreadCount() {
    return this.state.unreadCount;
  }

  get userEmail() {
    return this.state.userEmail;
  }

  // Every change goes through here: the unread count follows the lists while
  // the screen is mounted, and the open thread's messages are cached.
  private set(part: Partial<SyncState>) {
    const prev = this.state;
    let next: SyncState = { ...prev, ...part };
    if (this.mounted && (next.conversations !== prev.conversations || next.channels !== prev.channels)) {
      next = { ...next, unreadCount: totalUnread(next.conversations, next.channels) };
    }
    this.state = next;
    const open = next.open;
    if (open && open.status !== 'loading' && (open.messages !== prev.open?.messages || open.key !== prev.open?.key)) {
      this.deps.caches.setMessages(open.key, open.messages);
    }
    const activeKey = open?.key ?? null;
    if (this.mounted && activeKey !== (prev.open?.key ?? null)) this.setActiveThread(activeKey);
    this.emitChange();
  }

  private composer(name: ComposerName): ComposerState {
    return this.state.composers[name];
  }

  private setComposer(name: ComposerName, part: Partial<ComposerState>) {
    this.set({ composers: { ...this.state.composers, [name]: { ...this.state.composers[name], ...part } } });
  }

  // --- session and screen ---

  /**
   * The signed-in address (empty without a Google token). Another address
   * starts from nothing: its lists, threads and caches are its own.
   */
  setSession(email: string | null) {
    const next = email ?? '';
    if (next === this.state.userEmail) return;
    this.resetWork();
    attachmentUrls.clear();
    this.deps.caches.setOwner(next);
    this.seen.clear();
    this.directoryAsked = false;
    this.state = initialState(next);
    this.mainPlace = null;
    this.readDrafts();
    if (this.mounted && next) {
      this.showCachedLists();
      void this.loadLists();
      this.reopenThread();
    }
    this.emitChange();
  }

  // --- drafts ---

  // The drafts an earlier page of this account kept wait for their threads.
  private readDrafts() {
    const user = this.state.userEmail;
    if (!user || this.draftsRead.has(user)) return;
    this.draftsRead.add(user);
    for (const [place, text] of Object.entries(this.deps.drafts.drafts(user))) {
      const key = `${user}|${place}`;
      if (!this.returned.has(key)) this.returned.set(key, text);
    }
  }

  // What the composers hold, what waits for its thread and what is on its way,
  // by place, written as it changes.
  private keepDrafts() {
    const user = this.state.userEmail;
    if (!user || !this.draftsRead.has(user)) return;
    const drafts: Drafts = {};
    const add = (place: string, text: string) => {
      if (text.trim() === '') return;
      drafts[place] = drafts[place] ? `${drafts[place]}\n${text}` : text;
    };
    const mine = `${user}|`;
    const kept = [...[...this.sending.values()].map((x) => [x.key, x.text] as const), ...this.returned];
    for (const [key, text] of kept) if (key.startsWith(mine)) add(key.slice(mine.length), text);
    if (this.mainPlace) add(this.mainPlace, this.composer('main').text);
    this.deps.drafts.setDrafts(user, drafts);
  }

  private keepOpenThread() {
    const open = this.state.open;
    this.deps.drafts.setOpenThread(this.state.userEmail, open ? { kind: open.kind, id: open.id } : null);
  }

  // The thread open in the page before this one of the program run, when it
  // is still one of the account's.
  private reopenThread() {
    const user = this.state.userEmail;
    if (!this.reopenPending || !user) return;
    this.reopenPending = false;
    const was = this.deps.drafts.openThread(user);
    if (!was || this.state.open) return;
    const lists = this.deps.caches.getThreadList();
    const known = lists ? (was.kind === 'dm' ? lists.conversations : lists.channels).some((t) => t.id === was.id) : true;
    if (known) void this.openThread(was.kind, was.id);
  }

  private resetWork() {
    for (const handle of this.uploads.values()) handle.abort();
    this.uploads.clear();
    for (const name of ['main', 'reply'] as const) {
      for (const a of this.state.composers[name].attachments) if (a.previewUrl) this.deps.revokeUrl(a.previewUrl);
      const t = this.errorTimers[name];
      if (t) clearTimeout(t);
    }
    this.errorTimers = {};
    for (const table of this.typingTimers.values()) for (const t of table.values()) clearTimeout(t);
    this.typingTimers.clear();
    this.cancelSearch();
    this.threadSeq++;
    this.panelSeq++;
  }

  /** The Sync screen's life: cached lists at once, then the server's. The answer unmounts. */
  mountScreen(): () => void {
    this.mounted = true;
    this.mountGeneration++;
    this.directoryAsked = false;
    if (this.state.userEmail) {
      this.showCachedLists();
      void this.loadLists();
      this.reopenThread();
    }
    return () => {
      this.mounted = false;
      this.closeThread();
      this.setActiveThread(null);
      this.cancelSearch();
      this.stopHighlight();
      this.set({ search: emptySearch(), directory: null, directoryLoading: false, highlightedId: null });
    };
  }

  private showCachedLists() {
    const cached = this.deps.caches.getThreadList();
    if (cached) this.set({ conversations: cached.conversations, channels: cached.channels });
  }

  loadLists(): Promise<void> {
    return Promise.all([this.loadConversations(), this.loadChannels(), this.loadAdmins()]).then(() => undefined);
  }

  async loadConversations(): Promise<void> {
    const user = this.state.userEmail;
    if (!user) return;
    try {
      const conversations = await this.deps.api.conversations(user);
      if (user !== this.state.userEmail) return;
      this.set({ conversations });
      this.deps.caches.setThreadList(conversations, this.state.channels);
    } catch (error) {
      console.error('Failed to load Sync conversations:', error);
    }
  }

  async loadChannels(): Promise<void> {
    const user = this.state.userEmail;
    if (!user) return;
    try {
      const channels = await this.deps.api.channels(user);
      if (user !== this.state.userEmail) return;
      this.set({ channels });
      this.deps.caches.setThreadList(this.state.conversations, channels);
    } catch (error) {
      console.error('Failed to load Sync channels:', error);
    }
  }

  async loadAdmins(): Promise<void> {
    const user = this.state.userEmail;
    if (!user) return;
    try {
      const admins = await this.deps.api.admins();
      if (user !== this.state.userEmail) return;
      const me = user.toLowerCase();
      this.set({ admins, isAdmin: admins.some((p) => (p.email ?? '').toLowerCase() === me) });
    } catch (error) {
      console.error('Failed to load Sync admins:', error);
    }
  }

  /** Asked by the first dialog that needs it in the screen's life. */
  async loadDirectory(): Promise<void> {
    const user = this.state.userEmail;
    if (!user || this.directoryAsked) return;
    this.directoryAsked = true;
    this.set({ directoryLoading: true });
    try {
      const directory = await this.deps.api.users(user);
      if (user === this.state.userEmail) this.set({ directory });
    } catch (error) {
      console.error('Failed to load Sync directory:', error);
      if (user === this.state.userEmail) this.set({ directory: [] });
    } finally {
      if (user === this.state.userEmail) this.set({ directoryLoading: false });
    }
  }

  /** The cached members at once, then the server's. */
  async loadMembers(channelId: number): Promise<void> {
    const user = this.state.userEmail;
    if (!user) return;
    const cached = this.deps.caches.getChannelMembers(channelId);
    if (cached && this.state.members[channelId] === undefined)
      this.set({ members: { ...this.state.members, [channelId]: cached } });
    try {
      const members = await this.deps.api.members(channelId);
      if (user !== this.state.userEmail) return;
      // The same people as shown keep the shown list: every drawn row reads it.
      if (!samePeople(this.state.members[channelId], members)) this.set({ members: { ...this.state.members, [channelId]: members } });
      this.deps.caches.setChannelMembers(channelId, members);
    } catch (error) {
      console.error('Failed to load channel members:', error);
      if (this.state.members[channelId] === undefined) this.set({ members: { ...this.state.members, [channelId]: [] } });
    }
  }

  // --- the stored copies of the lists, the messages and the members ---

  getCachedThreadList() {
    return this.deps.caches.getThreadList();
  }
  setCachedThreadList(conversations: SyncConversation[], channels: SyncChannel[]) {
    this.deps.caches.setThreadList(conversations, channels);
  }
  getCachedMessages(key: string) {
    return this.deps.caches.getMessages(key);
  }
  setCachedMessages(key: string, messages: SyncMessage[]) {
    this.deps.caches.setMessages(key, messages);
  }
  deleteCachedMessages(key: string) {
    this.deps.caches.deleteMessages(key);
  }
  getCachedChannelMembers(channelId: number) {
    return this.deps.caches.getChannelMembers(channelId);
  }
  setCachedChannelMembers(channelId: number, members: SyncPerson[]) {
    this.deps.caches.setChannelMembers(channelId, members);
  }

  // --- unread ---

  setUnreadCount(n: number) {
    if (n === this.state.unreadCount) return;
    this.set({ unreadCount: n });
  }

  /** The count from the server while the screen is not mounted. */
  async refreshUnreadCount(): Promise<void> {
    const user = this.state.userEmail;
    if (!user) {
      console.log('[SyncBadge] refreshUnreadCount skipped — userEmail not set yet');
      return;
    }
    const generation = this.mountGeneration;
    // a refused or misshapen answer is reported by its shape, not as a failure
    const shape = (e: unknown) => (e instanceof ServerError ? `Server returned ${e.status}` : e instanceof NotAList ? e.value : Promise.reject(e));
    try {
      const [conversations, channels] = await Promise.all([
        this.deps.api.conversations(user).catch(shape),
        this.deps.api.channels(user).catch(shape),
      ]);
      if (!Array.isArray(conversations) || !Array.isArray(channels)) {
        console.warn('[SyncBadge] unexpected response shape — conversations:', conversations, 'channels:', channels);
        return;
      }
      if (this.mounted || generation !== this.mountGeneration) {
        console.log('[SyncBadge] SyncTab mounted while this fetch was in flight — discarding result');
        return;
      }
      if (user !== this.state.userEmail) return;
      this.setUnreadCount(totalUnread(conversations, channels));
    } catch (error) {
      console.error('[SyncBadge] Failed to refresh Sync unread count:', error);
    }
  }

  // --- live events and typing ---

  ingestLiveMessage(event: LiveEvent) {
    const type = typeof event.type === 'string' ? event.type : '';
    if (type === 'chat_message' || type === 'channel_message') {
      const id = type === 'chat_message' ? event.conversationId : event.channelId;
      if (typeof id === 'number' && typeof event.senderEmail === 'string')
        this.clearTyping(threadKey(type === 'chat_message' ? 'dm' : 'channel', id), event.senderEmail);
    }
    const result = applyLiveEvent(this.view(), event, { userEmail: this.state.userEmail, seen: this.seen });
    if (result.seenId !== undefined) this.seen.add(result.seenId);
    this.set({ ...result.view, lastEvent: event });
    for (const effect of result.effects) this.run(effect);
    if (
      !this.mounted &&
      ['chat_message', 'channel_message', 'channel_cleared', 'channel_deleted', 'channel_membership_changed', 'sync_unread_changed'].includes(type)
    )
      void this.refreshUnreadCount();
  }

  private view(): ChatView {
    const { conversations, channels, open, panel, members } = this.state;
    return { conversations, channels, open, panel, members };
  }

  private run(effect: LiveEffect) {
    if (!this.mounted && effect.kind !== 'deleteCache') return;
    switch (effect.kind) {
      case 'reloadConversations':
        return void this.loadConversations();
      case 'reloadChannels':
        return void this.loadChannels();
      case 'reloadAdmins':
        return void this.loadAdmins();
      case 'reloadMembers':
        return void this.loadMembers(effect.channelId);
      case 'sendRead':
        return void this.sendRead(effect.thread, effect.id, effect.upTo);
      case 'deleteCache':
        return this.deps.caches.deleteMessages(effect.key);
    }
  }

  ingestTyping(key: string, senderEmail: string) {
    let table = this.typingTimers.get(key);
    if (!table) {
      table = new Map();
      this.typingTimers.set(key, table);
    }
    const old = table.get(senderEmail);
    if (old) clearTimeout(old);
    table.set(
      senderEmail,
      setTimeout(() => this.clearTyping(key, senderEmail), TYPING_MS),
    );
    this.publishTyping();
  }

  clearTyping(key: string, email: string) {
    const table = this.typingTimers.get(key);
    const timer = table?.get(email);
    if (!table || timer === undefined) return;
    clearTimeout(timer);
    table.delete(email);
    if (table.size === 0) this.typingTimers.delete(key);
    this.publishTyping();
  }

  getTypingEmails(key: string): string[] {
    return [...(this.typingTimers.get(key)?.keys() ?? [])];
  }

  private publishTyping() {
    const typing: Record<string, string[]> = {};
    for (const [key, table] of this.typingTimers) typing[key] = [...table.keys()];
    this.set({ typing });
  }

  setActiveThread(key: string | null) {
    if (key === this.activeThreadKey) return;
    this.activeThreadKey = key;
    this.reportActiveThread?.(key);
  }

  /** Installed by the live socket while it exists; the answer removes them. */
  installSocketHooks(hooks: { sendTyping(key: string): void; reportActiveThread(key: string | null): void }): () => void {
    this.sendTyping = hooks.sendTyping;
    this.reportActiveThread = hooks.reportActiveThread;
    return () => {
      if (this.sendTyping === hooks.sendTyping) this.sendTyping = null;
      if (this.reportActiveThread === hooks.reportActiveThread) this.reportActiveThread = null;
    };
  }

  // --- threads ---

  private record(kind: ThreadKind, id: number): SyncConversation | SyncChannel | undefined {
    return kind === 'dm' ? this.state.conversations.find((c) => c.id === id) : this.state.channels.find((c) => c.id === id);
  }

  /** Opens a thread: the cache at once, then the latest page; marked read. */
  async openThread(kind: ThreadKind, id: number, options: { withoutNewMark?: boolean } = {}): Promise<void> {
    const key = threadKey(kind, id);
    this.closePanel();
    const seq = ++this.threadSeq;
    const rec = this.record(kind, id);
    const newMarkId =
      !options.withoutNewMark && rec && rec.lastMessageId > rec.lastReadMessageId ? rec.lastReadMessageId : null;
    const cached = this.deps.caches.getMessages(key);
    const open: OpenThread = {
      kind,
      id,
      key,
      messages: cached ?? [],
      status: cached ? 'loaded' : 'loading',
      moreHistory: cached ? cached.length >= PAGE_SIZE : true,
      loadingOlder: false,
      olderFailed: false,
      newMarkId,
    };
    this.stopHighlight();
    this.set({ open, highlightedId: null });
    this.mainPlace = key;
    this.keepOpenThread();
    this.takeBack('main');
    this.keepDrafts();
    if (kind === 'channel') void this.loadMembers(id);
    await this.loadLatest(seq);
    if (seq !== this.threadSeq) return;
    const now = this.record(kind, id);
    if (now && now.lastMessageId > now.lastReadMessageId) await this.sendRead(kind, id, now.lastMessageId);
  }

  /** The latest page again (also "Jump to latest" from a search hit's page). */
  async loadLatest(seq = ++this.threadSeq): Promise<void> {
    const open = this.state.open;
    const user = this.state.userEmail;
    if (!open || !user) return;
    try {
      const page = await this.deps.api.messages(open.kind, open.id, user);
      const current = this.state.open;
      if (seq !== this.threadSeq || !current || current.key !== open.key) return;
      const shown = current.status === 'context' ? this.deps.caches.getMessages(open.key) : current.messages;
      const merged = mergeLatestPage(shown, page);
      // live messages that arrived while the page was on its way
      const lastId = page.length ? page[page.length - 1].id : -Infinity;
      const arrived = page.length ? current.messages.filter((m) => m.id > lastId) : [];
      this.set({
        open: { ...current, messages: [...merged.messages, ...arrived], moreHistory: merged.moreHistory, status: 'loaded' },
      });
    } catch (error) {
      console.error('Failed to load Sync messages:', error);
      const current = this.state.open;
      if (seq !== this.threadSeq || !current || current.key !== open.key) return;
      this.set({ open: { ...current, status: current.messages.length ? 'loaded' : 'error' } });
    }
  }

  /** The page before the first shown message, while more history is assumed. */
  async loadOlder(): Promise<void> {
    const open = this.state.open;
    const user = this.state.userEmail;
    if (!open || !user || !open.moreHistory || open.loadingOlder || open.olderFailed || open.messages.length === 0) return;
    const seq = this.threadSeq;
    this.set({ open: { ...open, loadingOlder: true } });
    try {
      const page = await this.deps.api.messages(open.kind, open.id, user, open.messages[0].id);
      const current = this.state.open;
      if (seq !== this.threadSeq || !current || current.key !== open.key) return;
      const known = new Set(current.messages.map((m) => m.id));
      this.set({
        open: {
          ...current,
          messages: [...page.filter((m) => !known.has(m.id)), ...current.messages],
          moreHistory: page.length >= PAGE_SIZE,
          loadingOlder: false,
        },
      });
    } catch (error) {
      console.error('Failed to load older Sync messages:', error);
      const current = this.state.open;
      if (seq !== this.threadSeq || !current || current.key !== open.key) return;
      this.set({ open: { ...current, loadingOlder: false, olderFailed: true } });
    }
  }

  /** A search hit: its thread, and the page ending at it (or, for a reply, its root's panel). */
  async openSearchHit(hit: SyncSearchResult): Promise<void> {
    const kind: ThreadKind = hit.kind === 'channel' ? 'channel' : 'dm';
    const id = kind === 'channel' ? hit.channelId : hit.conversationId;
    if (typeof id !== 'number') return;
    if (typeof hit.replyToId === 'number') {
      await this.openThread(kind, id, { withoutNewMark: true });
      if (this.state.open?.key !== threadKey(kind, id)) return;
      this.highlight(hit.messageId);
      await this.openThreadPanel(hit.replyToId);
      return;
    }
    const key = threadKey(kind, id);
    this.closePanel();
    const seq = ++this.threadSeq;
    const user = this.state.userEmail;
    this.set({
      open: { kind, id, key, messages: [], status: 'loading', moreHistory: true, loadingOlder: false, olderFailed: false, newMarkId: null },
    });
    this.mainPlace = key;
    this.keepOpenThread();
    this.takeBack('main');
    this.keepDrafts();
    this.highlight(hit.messageId);
    if (kind === 'channel') void this.loadMembers(id);
    try {
      const page = await this.deps.api.messages(kind, id, user, hit.messageId + 1);
      const current = this.state.open;
      if (seq !== this.threadSeq || current?.key !== key) return;
      this.set({ open: { ...current, messages: page, status: 'context', moreHistory: page.length >= PAGE_SIZE } });
    } catch (error) {
      console.error('Failed to load message context:', error);
      const current = this.state.open;
      if (seq !== this.threadSeq || current?.key !== key) return;
      this.set({ open: { ...current, status: 'error' } });
      return;
    }
    const rec = this.record(kind, id);
    if (rec && rec.lastMessageId > rec.lastReadMessageId) await this.sendRead(kind, id, rec.lastMessageId);
  }

  closeThread() {
    this.threadSeq++;
    this.closePanel();
    this.stopHighlight();
    if (this.state.open) this.set({ open: null, highlightedId: null });
    this.keepOpenThread();
  }

  // The timer lives here, not in the screen: a thread opened meanwhile must end
  // the highlight, and a repeated jump to the same hit must start it again.
  private highlight(id: number) {
    this.stopHighlight();
    this.set({ highlightedId: id });
    this.highlightTimer = setTimeout(() => {
      this.highlightTimer = null;
      this.set({ highlightedId: null });
    }, HIGHLIGHT_MS);
  }

  private stopHighlight() {
    if (this.highlightTimer !== null) clearTimeout(this.highlightTimer);
    this.highlightTimer = null;
  }

  /** The local record first, then the request; a failure keeps the local change. */
  async sendRead(kind: ThreadKind, id: number, upTo: number): Promise<void> {
    const user = this.state.userEmail;
    if (!user) return;
    if (kind === 'dm') {
      this.set({
        conversations: this.state.conversations.map((c) =>
          c.id === id ? readUpTo(c, upTo) : c,
        ),
      });
      try {
        await this.deps.api.markConversationRead(id, user, upTo);
      } catch (error) {
        console.error('Failed to mark DM read:', error);
      }
    } else {
      this.set({
        channels: this.state.channels.map((c) =>
          c.id === id ? { ...c, lastReadMessageId: Math.max(c.lastReadMessageId ?? 0, upTo), mentionCount: 0 } : c,
        ),
      });
      try {
        await this.deps.api.markChannelRead(id, user, upTo);
      } catch (error) {
        console.error('Failed to mark channel read:', error);
      }
    }
  }

  // --- the thread panel ---

  async openThreadPanel(rootId: number): Promise<void> {
    const open = this.state.open;
    const user = this.state.userEmail;
    if (!open || !user) return;
    if (this.state.panel?.rootId !== rootId) this.dropComposerAttachments('reply');
    const seq = ++this.panelSeq;
    const root = open.messages.find((m) => m.id === rootId) ?? null;
    this.setComposer('reply', { text: '' });
    this.set({ panel: { rootId, root, replies: [], loading: true } });
    this.takeBack('reply');
    try {
      const answer = await this.deps.api.thread(open.kind, rootId, user);
      if (seq !== this.panelSeq || this.state.panel?.rootId !== rootId) return;
      const panel: ThreadPanel = {
        rootId,
        root: answer.root ?? root,
        replies: Array.isArray(answer.replies) ? answer.replies : [],
        loading: false,
      };
      this.set({ panel });
    } catch (error) {
      console.error('Failed to load reply thread:', error);
      if (seq === this.panelSeq && this.state.panel) this.set({ panel: { ...this.state.panel, loading: false } });
    }
  }

  /** Closing the panel empties the reply composer and discards its attachments. */
  closeThreadPanel() {
    this.closePanel();
  }

  private closePanel() {
    this.panelSeq++;
    this.dropComposerAttachments('reply');
    this.setComposer('reply', { ...emptyComposer() });
    if (this.state.panel) this.set({ panel: null });
  }

  // --- composers ---

  /** The composer's text; a main composer with text tells the thread it types, at most every 2.5 s. */
  setComposerText(name: ComposerName, text: string) {
    this.setComposer(name, { text });
    if (name === 'main') this.keepDrafts();
    const key = this.state.open?.key;
    if (name !== 'main' || !key || text.trim() === '') return;
    const now = this.deps.now();
    if (now - this.lastTypingNotice < TYPING_NOTICE_MS) return;
    this.lastTypingNotice = now;
    this.sendTyping?.(key);
  }

  /** A person picked from the mention list joins the memory for the next send. */
  pickMention(person: PickedPerson) {
    const picked = this.composer('main').picked;
    if (!picked.some((p) => p.email === person.email && p.name === person.name))
      this.setComposer('main', { picked: [...picked, person] });
  }

  dismissPreview(name: ComposerName, link: string) {
    this.setComposer(name, { dismissedLink: link });
  }

  private showComposerError(name: ComposerName, error: string) {
    const old = this.errorTimers[name];
    if (old) clearTimeout(old);
    this.setComposer(name, { error });
    this.errorTimers[name] = setTimeout(() => {
      delete this.errorTimers[name];
      this.setComposer(name, { error: null });
    }, COMPOSER_ERROR_MS);
  }

  private canSend(name: ComposerName): boolean {
    const c = this.composer(name);
    const hasUploaded = c.attachments.some((a) => a.uploadedId !== null);
    if (c.text.trim() === '' && !hasUploaded) return false;
    if (!this.state.open || c.sending) return false;
    if (name === 'reply' && !this.state.panel) return false;
    return !c.attachments.some((a) => a.uploadedId === null);
  }

  private removedLinks(name: ComposerName, text: string): string[] {
    const dismissed = this.composer(name).dismissedLink;
    return dismissed && linksOf(text, 3).includes(dismissed) ? [dismissed] : [];
  }

  // The failed text goes back, ahead of anything typed while it was on its way.
  private restoreText(name: ComposerName, text: string) {
    const now = this.composer(name).text;
    this.setComposer(name, { text: now === '' ? text : `${text}\n${now}` });
    this.keepDrafts();
  }

  // Where a composer sends now: the open thread, or for replies its shown root.
  private placeOf(name: ComposerName): string | null {
    const open = this.state.open;
    if (!open) return null;
    if (name === 'main') return open.key;
    return this.state.panel ? `${open.key}/${this.state.panel.rootId}` : null;
  }

  // A failed send's text goes back into its composer while the composer still
  // sends where it did; otherwise it waits until that thread (or root) opens
  // again, so it is never put before another conversation.
  private giveBack(name: ComposerName, user: string, place: string, text: string) {
    if (user === this.state.userEmail && this.placeOf(name) === place) return this.restoreText(name, text);
    const key = `${user}|${place}`;
    const before = this.returned.get(key);
    this.returned.set(key, before ? `${before}\n${text}` : text);
    this.keepDrafts();
  }

  private takeBack(name: ComposerName) {
    const place = this.placeOf(name);
    const key = `${this.state.userEmail}|${place}`;
    const text = place === null ? undefined : this.returned.get(key);
    if (text === undefined) return;
    this.returned.delete(key);
    this.restoreText(name, text);
  }

  // A text leaves its composer for the server; it stays kept until the answer.
  private sendingFrom(user: string, place: string, text: string): () => void {
    const id = ++this.sendingSeq;
    this.sending.set(id, { key: `${user}|${place}`, text });
    this.keepDrafts();
    return () => {
      this.sending.delete(id);
      this.keepDrafts();
    };
  }

  private sentAttachmentsLeave(name: ComposerName, ids: number[]) {
    const gone = this.composer(name).attachments.filter((a) => a.uploadedId !== null && ids.includes(a.uploadedId));
    for (const a of gone) {
      if (a.previewUrl) this.deps.revokeUrl(a.previewUrl);
      this.uploads.delete(a.localId);
    }
    this.setComposer(name, {
      attachments: this.composer(name).attachments.filter((a) => !gone.includes(a)),
      dismissedLink: null,
    });
  }

  /** Sends the main composer into the open thread; true when it went. */
  async send(): Promise<boolean> {
    if (!this.canSend('main')) return false;
    const open = this.state.open as OpenThread;
    const user = this.state.userEmail;
    const c = this.composer('main');
    const raw = c.text;
    const text = raw.trim();
    const attachmentIds = c.attachments.map((a) => a.uploadedId as number);
    const removedUnfurlUrls = this.removedLinks('main', text);
    const names = (this.state.members[open.id] ?? []).map(displayName);
    const picked = c.picked;
    this.setComposer('main', { text: '', picked: [], sending: true });
    const answered = this.sendingFrom(user, open.key, raw);
    try {
      const sent =
        open.kind === 'dm'
          ? await this.deps.api.sendConversationMessage({
              conversationId: open.id,
              senderEmail: user,
              body: text,
              attachmentIds,
              removedUnfurlUrls,
            })
          : await this.deps.api.sendChannelMessage(open.id, {
              senderEmail: user,
              body: text,
              mentionedEmails: mentionedEmails(text, picked, open.kind === 'channel' ? names : []),
              mentionsEveryone: mentionsEveryone(text),
              attachmentIds,
              removedUnfurlUrls,
            });
      if (!sent || typeof sent.id !== 'number') throw new Error('Answer without an id');
      this.seen.add(sent.id);
      const message = ownMessage(sent, user, text);
      const current = this.state.open;
      if (current && current.key === open.key && !current.messages.some((m) => m.id === sent.id))
        this.set({ open: { ...current, messages: [...current.messages, message] } });
      const fields = { lastMessageBody: text, lastMessageAt: sent.createdAt, lastMessageId: sent.id, lastReadMessageId: sent.id };
      if (open.kind === 'dm') {
        const conv = this.state.conversations.find((x) => x.id === open.id);
        if (conv)
          this.set({
            conversations: [{ ...readUpTo(conv, sent.id), ...fields }, ...this.state.conversations.filter((x) => x !== conv)],
          });
      } else {
        this.set({
          channels: this.state.channels.map((x) => (x.id === open.id ? { ...x, ...fields, mentionCount: 0, isMember: true } : x)),
        });
      }
      this.sentAttachmentsLeave('main', attachmentIds);
      answered();
      return true;
    } catch (error) {
      console.error('Failed to send Sync message:', error);
      answered();
      this.giveBack('main', user, open.key, raw);
      return false;
    } finally {
      this.setComposer('main', { sending: false });
    }
  }

  /** Sends the reply composer into the open thread panel. */
  async sendReply(): Promise<boolean> {
    if (!this.canSend('reply')) return false;
    const open = this.state.open as OpenThread;
    const panel = this.state.panel as ThreadPanel;
    const user = this.state.userEmail;
    const c = this.composer('reply');
    const raw = c.text;
    const text = raw.trim();
    const attachmentIds = c.attachments.map((a) => a.uploadedId as number);
    const removedUnfurlUrls = this.removedLinks('reply', text);
    this.setComposer('reply', { text: '', sending: true });
    const answered = this.sendingFrom(user, `${open.key}/${panel.rootId}`, raw);
    try {
      const sent =
        open.kind === 'dm'
          ? await this.deps.api.sendConversationMessage({
              conversationId: open.id,
              senderEmail: user,
              body: text,
              replyToId: panel.rootId,
              attachmentIds,
              removedUnfurlUrls,
            })
          : await this.deps.api.sendChannelMessage(open.id, {
              senderEmail: user,
              body: text,
              replyToId: panel.rootId,
              attachmentIds,
              removedUnfurlUrls,
            });
      if (!sent || typeof sent.id !== 'number') throw new Error('Answer without an id');
      // The reply's own live event may have come first and set the root's count already.
      const arrivedLive = this.seen.has(sent.id);
      this.seen.add(sent.id);
      const reply = ownMessage(sent, user, text);
      const now = this.state.panel;
      if (now && now.rootId === panel.rootId && !now.replies.some((m) => m.id === sent.id))
        this.set({ panel: { ...now, replies: [...now.replies, reply] } });
      const root = (m: SyncMessage): SyncMessage => ({
        ...m,
        replyCount: (m.replyCount ?? 0) + 1,
        lastReplyAt: sent.createdAt,
        lastReplySenderEmail: user,
      });
      if (!arrivedLive) this.set(patchMessage(this.view(), panel.rootId, root));
      this.sentAttachmentsLeave('reply', attachmentIds);
      answered();
      return true;
    } catch (error) {
      console.error('Failed to send thread reply:', error);
      answered();
      this.giveBack('reply', user, `${open.key}/${panel.rootId}`, raw);
      return false;
    } finally {
      this.setComposer('reply', { sending: false });
    }
  }

  // --- attachments ---

  /** Files chosen in a composer: HEIC made JPEG, too large ones refused, the rest uploading side by side. */
  async chooseFiles(name: ComposerName, files: readonly File[]): Promise<void> {
    const user = this.state.userEmail;
    if (!user) return;
    const ready: { blob: Blob; fileName: string; type: string }[] = [];
    for (const file of files) {
      let blob: Blob = file;
      let fileName = file.name;
      if (isHeic(file)) {
        try {
          blob = await this.deps.toJpeg(file);
          fileName = file.name.replace(/\.[^.]*$/, '') + '.jpg';
        } catch (error) {
          console.warn('HEIC-to-JPEG conversion failed, uploading the original file instead:', error);
          blob = file;
        }
      }
      const type = blob === file ? fileTypeOf(fileName, file.type) : 'image/jpeg';
      ready.push({ blob, fileName, type });
    }
    const refused = ready.filter((f) => f.blob.size > MAX_ATTACHMENT_BYTES);
    if (refused.length) this.showComposerError(name, tooLargeText(refused.map((f) => f.fileName)));
    for (const f of ready) if (f.blob.size <= MAX_ATTACHMENT_BYTES) this.startUpload(name, user, f.blob, f.fileName, f.type);
  }

  private startUpload(name: ComposerName, user: string, blob: Blob, fileName: string, type: string) {
    const localId = `${this.deps.now()}-${Math.random().toString(36).slice(2, 10)}`;
    const pending: PendingAttachment = {
      localId,
      fileName,
      mimeType: type,
      sizeBytes: blob.size,
      previewUrl: isImageType(type) || isVideoType(type) ? this.deps.objectUrl(blob) : null,
      progress: 0,
      uploadedId: null,
    };
    this.setComposer(name, { attachments: [...this.composer(name).attachments, pending] });
    const update = (part: Partial<PendingAttachment>) =>
      this.setComposer(name, {
        attachments: this.composer(name).attachments.map((a) => (a.localId === localId ? { ...a, ...part } : a)),
      });
    const handle = this.deps.upload(blob, { uploaderEmail: user, name: fileName, type }, (progress) => {
      if (this.uploads.has(localId)) update({ progress });
    });
    this.uploads.set(localId, handle);
    handle.done.then(
      (id) => {
        if (!this.uploads.has(localId)) {
          // removed while the last bytes went: the server has it, so discard it
          void this.discard(id, user);
          return;
        }
        update({ uploadedId: id, progress: 100 });
      },
      (error) => {
        const wasLive = this.uploads.delete(localId);
        const text = failureText(error);
        if (!wasLive || text === UPLOAD_ABORTED) return;
        const gone = this.composer(name).attachments.find((a) => a.localId === localId);
        if (gone?.previewUrl) this.deps.revokeUrl(gone.previewUrl);
        this.setComposer(name, { attachments: this.composer(name).attachments.filter((a) => a.localId !== localId) });
        this.showComposerError(name, text);
      },
    );
  }

  private async discard(id: number, user: string) {
    try {
      await this.deps.api.discardAttachment(id, user);
    } catch (error) {
      console.error('Failed to discard uploaded attachment:', error);
    }
  }

  /** Aborts its upload, frees its preview, and discards what the server already has. */
  removeAttachment(name: ComposerName, localId: string) {
    const a = this.composer(name).attachments.find((x) => x.localId === localId);
    if (!a) return;
    const handle = this.uploads.get(localId);
    this.uploads.delete(localId);
    handle?.abort();
    if (a.previewUrl) this.deps.revokeUrl(a.previewUrl);
    this.setComposer(name, { attachments: this.composer(name).attachments.filter((x) => x.localId !== localId) });
    if (a.uploadedId !== null) void this.discard(a.uploadedId, this.state.userEmail);
  }

  private dropComposerAttachments(name: ComposerName) {
    for (const a of this.composer(name).attachments) this.removeAttachment(name, a.localId);
  }

  /** One download at a time: a save dialog on the desktop, a free name in the documents folder on a phone. */
  async downloadAttachment(attachment: SyncAttachment): Promise<void> {
    const user = this.state.userEmail;
    if (!user || this.state.busy.download) return;
    this.set({ busy: { ...this.state.busy, download: true } });
    try {
      const blob = await this.deps.api.attachment(attachment.id, user, true);
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const base = safeBaseName(attachment.fileName);
      if (!this.deps.isMobile()) {
        const target = await this.deps.saveDialog(base);
        if (!target) return;
        await this.deps.writeFile(target, bytes);
        return;
      }
      const folder = await this.deps.documentsFolder();
      let free: { name: string; path: string } | null = null;
      for (const name of candidateNames(base)) {
        const p = await this.deps.join(folder, name);
        if (!(await this.deps.exists(p))) {
          free = { name, path: p };
          break;
        }
      }
      if (!free) throw new Error(`Every name for ${base} is taken`);
      await this.deps.writeFile(free.path, bytes);
      await this.deps.message(`"${free.name}" was saved to Kestrelbay's folder in your Files app.`, 'Download complete');
    } catch (error) {
      console.error('Failed to download attachment:', error);
      await this.deps.message(DOWNLOAD_FAILED_TEXT, 'Download failed', 'error').catch(() => {});
    } finally {
      this.set({ busy: { ...this.state.busy, download: false } });
    }
  }

  // --- changing messages ---

  /** Its author, and in a channel every administrator. */
  canChange(message: SyncMessage): boolean {
    return mayChange(message, this.state.userEmail, this.state.open?.kind ?? null, this.state.isAdmin);
  }

  private patch(id: number, change: (m: SyncMessage) => SyncMessage) {
    this.set(patchMessage(this.view(), id, change));
  }

  /** False while the new text is empty (the edit box stays); true when the edit mode ends. */
  async editMessage(id: number, body: string): Promise<boolean> {
    const text = body.trim();
    const open = this.state.open;
    if (text === '' || !open) return false;
    try {
      const answer = await this.deps.api.edit(open.kind, id, this.state.userEmail, text);
      this.patch(id, (m) => ({ ...m, body: text, editedAt: answer.editedAt }));
    } catch (error) {
      console.error('Failed to edit message:', error);
    }
    return true;
  }

  async deleteMessage(id: number): Promise<void> {
    const open = this.state.open;
    if (!open) return;
    try {
      const answer = await this.deps.api.remove(open.kind, id, this.state.userEmail);
      this.patch(id, (m) => ({ ...m, body: '', deletedAt: answer.deletedAt }));
    } catch (error) {
      console.error('Failed to delete message:', error);
    }
  }

  async react(id: number, emoji: string): Promise<void> {
    const open = this.state.open;
    if (!open) return;
    try {
      const answer = await this.deps.api.react(open.kind, id, this.state.userEmail, emoji);
      this.patch(id, (m) => ({ ...m, reactions: Array.isArray(answer.reactions) ? answer.reactions : [] }));
    } catch (error) {
      console.error('Failed to react to message:', error);
    }
  }

  /** The preview goes at once; a failure puts the previous list back. */
  async removePreview(id: number, url: string): Promise<void> {
    const open = this.state.open;
    if (!open) return;
    const message = [...open.messages, ...(this.state.panel?.replies ?? []), this.state.panel?.root].find((m) => m?.id === id);
    const before = message?.removedUnfurlUrls ?? [];
    this.patch(id, (m) => ({ ...m, removedUnfurlUrls: [...(m.removedUnfurlUrls ?? []), url] }));
    try {
      const answer = await this.deps.api.unfurlRemove(open.kind, id, this.state.userEmail, url);
      this.patch(id, (m) => ({ ...m, removedUnfurlUrls: answer.removedUnfurlUrls ?? [] }));
    } catch (error) {
      console.error('Failed to remove link preview:', error);
      this.patch(id, (m) => ({ ...m, removedUnfurlUrls: before }));
    }
  }

  async copyText(message: SyncMessage): Promise<void> {
    try {
      await this.deps.clipboard(message.body ?? '');
    } catch (error) {
      console.error('Failed to copy message text:', error);
    }
  }

  // --- conversations and channels ---

  /** True when it started (the dialog closes and clears). */
  async startConversation(emails: string[]): Promise<boolean> {
    const user = this.state.userEmail;
    if (!user || emails.length === 0) return false;
    try {
      const answer = await this.deps.api.startConversation(user, emails);
      if (typeof answer?.conversationId !== 'number') throw new Error('Answer without a conversationId');
      await this.loadConversations();
      void this.openThread('dm', answer.conversationId);
      return true;
    } catch (error) {
      console.error('Failed to start Sync conversation:', error);
      return false;
    }
  }

  /** For the user only; only a success answer removes it. */
  async deleteConversation(id: number): Promise<boolean> {
    const user = this.state.userEmail;
    if (!user) return false;
    try {
      await this.deps.api.deleteConversation(id, user);
    } catch (error) {
      console.error('Failed to delete Sync conversation:', error);
      return false;
    }
    if (this.state.open?.kind === 'dm' && this.state.open.id === id) this.closeThread();
    this.set({ conversations: this.state.conversations.filter((c) => c.id !== id) });
    this.deps.caches.deleteMessages(threadKey('dm', id));
    return true;
  }

  private async once<T>(flag: 'createChannel' | 'updateChannel' | 'deleteChannel' | 'clearChannel', work: () => Promise<T>) {
    if (this.state.busy[flag]) return null;
    this.set({ busy: { ...this.state.busy, [flag]: true } });
    try {
      return await work();
    } finally {
      this.set({ busy: { ...this.state.busy, [flag]: false } });
    }
  }

  async createChannel(fields: ChannelFields): Promise<boolean> {
    const user = this.state.userEmail;
    const name = fields.name.trim();
    if (!user || name === '') return false;
    const id = await this.once('createChannel', async () => {
      try {
        const answer = await this.deps.api.createChannel(user, { name, topic: fields.topic.trim(), isPrivate: fields.isPrivate });
        if (typeof answer?.channelId !== 'number') throw new Error('Answer without a channelId');
        return answer.channelId;
      } catch (error) {
        console.error('Failed to create channel:', error);
        return null;
      }
    });
    if (id === null) return false;
    await this.loadChannels();
    void this.openThread('channel', id);
    return true;
  }

  /** Only a success answer makes it a member channel and opens it. */
  async joinChannel(id: number): Promise<boolean> {
    const user = this.state.userEmail;
    if (!user) return false;
    try {
      await this.deps.api.joinChannel(id, user);
    } catch (error) {
      console.error('Failed to join channel:', error);
      return false;
    }
    this.set({ channels: this.state.channels.map((c) => (c.id === id ? { ...c, isMember: true } : c)) });
    void this.openThread('channel', id);
    return true;
  }

  async updateChannel(id: number, fields: ChannelFields): Promise<boolean> {
    const user = this.state.userEmail;
    const name = fields.name.trim();
    if (!user || name === '') return false;
    const topic = fields.topic.trim();
    const ok = await this.once('updateChannel', async () => {
      try {
        const answer = await this.deps.api.updateChannel(id, user, { name, topic, isPrivate: fields.isPrivate });
        const stored = typeof answer?.name === 'string' && answer.name ? answer.name : name;
        this.set({
          channels: this.state.channels.map((c) => (c.id === id ? { ...c, name: stored, topic, isPrivate: fields.isPrivate } : c)),
        });
        return true;
      } catch (error) {
        console.error('Failed to update channel:', error);
        return false;
      }
    });
    return ok === true;
  }

  async deleteChannel(id: number): Promise<boolean> {
    const user = this.state.userEmail;
    if (!user) return false;
    const ok = await this.once('deleteChannel', async () => {
      try {
        await this.deps.api.deleteChannel(id, user);
        return true;
      } catch (error) {
        console.error('Failed to delete channel:', error);
        return false;
      }
    });
    if (ok !== true) return false;
    if (this.state.open?.kind === 'channel' && this.state.open.id === id) this.closeThread();
    this.set(withoutChannel(this.view(), id));
    this.deps.caches.deleteMessages(threadKey('channel', id));
    return true;
  }

  async clearChannel(id: number): Promise<boolean> {
    const user = this.state.userEmail;
    if (!user) return false;
    const ok = await this.once('clearChannel', async () => {
      try {
        await this.deps.api.clearChannel(id, user);
        return true;
      } catch (error) {
        console.error('Failed to clear channel history:', error);
        return false;
      }
    });
    if (ok !== true) return false;
    if (this.state.open?.kind === 'channel' && this.state.open.id === id) this.closePanel();
    this.set(clearedChannel(this.view(), id));
    return true;
  }

  /** Once the server has answered, whatever it said, the members are loaded again. */
  async setMember(channelId: number, email: string, action: MemberAction): Promise<void> {
    const user = this.state.userEmail;
    if (!user) return;
    try {
      await this.deps.api.setMember(channelId, user, email, action);
    } catch (error) {
      if (!(error instanceof ServerError) || isNetworkFailure(error)) {
        console.error(action === 'add' ? 'Failed to add channel member:' : 'Failed to remove channel member:', error);
        return;
      }
    }
    await this.loadMembers(channelId);
  }

  async setAdmin(email: string, action: MemberAction): Promise<void> {
    const user = this.state.userEmail;
    if (!user) return;
    try {
      await this.deps.api.setAdmin(user, email, action);
    } catch (error) {
      console.error(action === 'add' ? 'Failed to add admin:' : 'Failed to remove admin:', error);
    }
    await this.loadAdmins();
  }

  // --- search ---

  private cancelSearch() {
    if (this.searchTimer) clearTimeout(this.searchTimer);
    this.searchTimer = null;
    this.searchAbort?.abort();
    this.searchAbort = null;
    this.moreAbort?.abort();
    this.moreAbort = null;
  }

  /** The search panel opens again: the last query runs again after the same wait. */
  reopenSearch() {
    const { query } = this.state.search;
    if (query.trim() !== '') this.setSearchQuery(query);
  }

  /** A new query: 500 ms after the last change the request goes, aborting the one before. */
  setSearchQuery(query: string) {
    this.cancelSearch();
    if (query.trim() === '') {
      this.set({ search: { ...emptySearch(), query } });
      return;
    }
    this.set({ search: { ...this.state.search, query, requested: true, loading: true, loadingMore: false } });
    this.searchTimer = setTimeout(() => void this.runSearch(query), SEARCH_DELAY_MS);
  }

  private async runSearch(query: string) {
    this.searchTimer = null;
    const user = this.state.userEmail;
    if (!user) return;
    const controller = new AbortController();
    this.searchAbort = controller;
    try {
      const answer = await this.deps.api.search(user, query, null, controller.signal);
      if (controller.signal.aborted) return;
      this.set({
        search: {
          ...this.state.search,
          results: Array.isArray(answer.results) ? answer.results : [],
          nextCursor: answer.nextCursor ?? null,
          terms: Array.isArray(answer.terms) ? answer.terms : [],
          loading: false,
        },
      });
    } catch (error) {
      if (controller.signal.aborted) return;
      console.error('Search failed:', error);
      this.set({ search: { ...this.state.search, results: [], nextCursor: null, loading: false } });
    } finally {
      if (this.searchAbort === controller) this.searchAbort = null;
    }
  }

  async loadMoreSearch(): Promise<void> {
    const s = this.state.search;
    const user = this.state.userEmail;
    if (!user || !s.nextCursor || s.loadingMore || s.loading) return;
    const controller = new AbortController();
    this.moreAbort = controller;
    this.set({ search: { ...s, loadingMore: true } });
    try {
      const answer = await this.deps.api.search(user, s.query, s.nextCursor, controller.signal);
      if (controller.signal.aborted) return;
      const now = this.state.search;
      this.set({
        search: {
          ...now,
          results: [...now.results, ...(Array.isArray(answer.results) ? answer.results : [])],
          nextCursor: answer.nextCursor ?? null,
          loadingMore: false,
        },
      });
    } catch (error) {
      if (controller.signal.aborted) return;
      console.error('Failed to load more search results:', error);
      this.set({ search: { ...this.state.search, loadingMore: false } });
    } finally {
      if (this.moreAbort === controller) this.moreAbort = null;
    }
  }
}

/** The user's own display name, from the names kept at sign-in. */
export function ownDisplayName(email: string): string {
  const { first, last } = storedNames();
  return displayName({ email, firstName: first, lastName: last });
}

export const syncStore = new SyncStore();

/** The user's message as shown once the server has taken it: no reactions yet. */
function ownMessage(sent: SentMessage, user: string, text: string): SyncMessage {
  return {
    id: sent.id,
    senderEmail: user,
    body: text,
    createdAt: sent.createdAt,
    editedAt: null,
    deletedAt: null,
    reactions: [],
    attachments: sent.attachments ?? [],
    removedUnfurlUrls: sent.removedUnfurlUrls ?? [],
  };
}

function samePeople(a: readonly SyncPerson[] | undefined, b: readonly SyncPerson[]): boolean {
  return (
    a !== undefined &&
    a.length === b.length &&
    a.every((p, i) => p.email === b[i].email && p.firstName === b[i].firstName && p.lastName === b[i].lastName)
  );
}

export function useSyncState(): SyncState {
  return useSyncExternalStore(syncStore.subscribe, syncStore.get);
}

/** A part of the state; the selector must return a value kept between changes (a field, not a new object). */
export function useSyncSelector<T>(select: (s: SyncState) => T): T {
  return useSyncExternalStore(syncStore.subscribe, () => select(syncStore.get()));
}

export const useSyncUnread = () => useSyncSelector((s) => s.unreadCount);

const NO_ONE: string[] = [];
export const useTypingEmails = (key: string | null) => useSyncSelector((s) => (key ? s.typing[key] ?? NO_ONE : NO_ONE));
