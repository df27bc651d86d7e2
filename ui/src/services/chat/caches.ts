// The chat's copies in local storage: the two lists, the last messages of the
// recent threads and channel members. Each records whose it is; another
// address's copy counts as empty and the next write replaces it, so a second
// account on the machine never sees the first one's messages.
import type { SyncChannel, SyncConversation, SyncMessage, SyncPerson } from './model';

export const CACHE_KEYS = {
  threads: 'sync_cache_threads_v1',
  messages: 'sync_cache_messages_v2',
  members: 'sync_cache_channel_members_v1',
} as const;

export const CACHED_MESSAGES = 50;
export const CACHED_THREADS = 30;

export interface ThreadList {
  conversations: SyncConversation[];
  channels: SyncChannel[];
}

interface CachedThread {
  messages: SyncMessage[];
  lastAccessed: number;
}

type Owned<T> = { owner: string } & T;

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/**
 * After the next frame is drawn, or within half a second where no frame comes
 * (a hidden window): opening a thread or a live message draws first and
 * writes its copy afterwards.
 */
export function afterPaint(write: () => void): void {
  const timer = setTimeout(write, 500);
  if (typeof requestAnimationFrame === 'function')
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        write();
      }, 0),
    );
}

export class SyncCaches {
  private owner = '';
  private threads: ThreadList | null | undefined;
  private messages: Record<string, CachedThread> | undefined;
  private members: Record<string, SyncPerson[]> | undefined;
  // The messages' copy waiting to be written, by its failure text.
  private pendingMessages: string | null = null;

  constructor(
    // looked up at use: the store exists before anything is read
    private storage: Pick<Storage, 'getItem' | 'setItem'> = {
      getItem: (key) => localStorage.getItem(key),
      setItem: (key, value) => localStorage.setItem(key, value),
    },
    private now: () => number = () => Date.now(),
    // The messages' copy is the large one (up to 30 threads of 50) and is
    // rewritten with every change: writes wait for this and go out as one.
    private later: (write: () => void) => void = afterPaint,
  ) {}

  /** The address whose copies these are; a change forgets what was read. */
  setOwner(email: string) {
    if (email === this.owner) return;
    this.flush();
    this.owner = email;
    this.threads = undefined;
    this.messages = undefined;
    this.members = undefined;
  }

  // This owner's copy under the key, or null (missing, unreadable, someone else's).
  private read(key: string, label: string): Record<string, unknown> | null {
    let text: string | null;
    try {
      text = this.storage.getItem(key);
    } catch (error) {
      console.error(`[SyncCache] Failed to read cached ${label}`, error);
      return null;
    }
    if (text === null) return null;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch (error) {
      console.error(`[SyncCache] Failed to read cached ${label}`, error);
      return null;
    }
    if (!isObject(value) || value.owner !== this.owner || this.owner === '') return null;
    return value;
  }

  private write(key: string, value: unknown, failure: string): boolean {
    try {
      this.storage.setItem(key, JSON.stringify(value));
      return true;
    } catch (error) {
      console.error(failure, error);
      return false;
    }
  }

  getThreadList(): ThreadList | null {
    if (this.threads === undefined) {
      const v = this.read(CACHE_KEYS.threads, 'conversations/channels:');
      this.threads =
        v && Array.isArray(v.conversations) && Array.isArray(v.channels)
          ? { conversations: v.conversations as SyncConversation[], channels: v.channels as SyncChannel[] }
          : null;
    }
    return this.threads;
  }

  setThreadList(conversations: SyncConversation[], channels: SyncChannel[]) {
    if (this.owner === '') return;
    this.threads = { conversations, channels };
    const value: Owned<ThreadList> = { owner: this.owner, conversations, channels };
    this.write(CACHE_KEYS.threads, value, '[SyncCache] Failed to persist conversations/channels:');
  }

  private messageTable(): Record<string, CachedThread> {
    if (this.messages === undefined) {
      const v = this.read(CACHE_KEYS.messages, 'messages:');
      const table: Record<string, CachedThread> = {};
      if (v && isObject(v.threads))
        for (const [key, entry] of Object.entries(v.threads))
          if (isObject(entry) && Array.isArray(entry.messages))
            table[key] = { messages: entry.messages as SyncMessage[], lastAccessed: Number(entry.lastAccessed) || 0 };
      this.messages = table;
    }
    return this.messages;
  }

  getMessages(threadKey: string): SyncMessage[] | null {
    return Object.hasOwn(this.messageTable(), threadKey) ? this.messageTable()[threadKey].messages : null;
  }

  /** Keeps the last 50, stamps the time and drops the oldest threads above 30. */
  setMessages(threadKey: string, messages: readonly SyncMessage[]) {
    if (this.owner === '') return;
    const table = this.messageTable();
    delete table[threadKey];
    table[threadKey] = { messages: messages.slice(-CACHED_MESSAGES), lastAccessed: this.now() };
    const keys = Object.keys(table);
    let evicted = false;
    if (keys.length > CACHED_THREADS) {
      // stable: of two written in the same millisecond the earlier goes first
      const oldest = keys.sort((a, b) => table[a].lastAccessed - table[b].lastAccessed).slice(0, keys.length - CACHED_THREADS);
      for (const key of oldest) delete table[key];
      evicted = true;
    }
    this.persistMessages(evicted ? '[SyncCache] Failed to persist messages after eviction:' : '[SyncCache] Failed to persist messages:');
  }

  deleteMessages(threadKey: string) {
    if (this.owner === '') return;
    const table = this.messageTable();
    if (!Object.hasOwn(table, threadKey)) return;
    delete table[threadKey];
    this.persistMessages('[SyncCache] Failed to persist messages:');
  }

  private persistMessages(failure: string) {
    const waiting = this.pendingMessages !== null;
    // An eviction among the changes names the write.
    if (this.pendingMessages === null || failure.includes('eviction')) this.pendingMessages = failure;
    if (!waiting) this.later(() => this.flush());
  }

  /** Writes the messages' copy now, if a change is waiting. */
  flush() {
    const failure = this.pendingMessages;
    if (failure === null) return;
    this.pendingMessages = null;
    this.write(CACHE_KEYS.messages, { owner: this.owner, threads: this.messageTable() }, failure);
  }

  private memberTable(): Record<string, SyncPerson[]> {
    if (this.members === undefined) {
      const v = this.read(CACHE_KEYS.members, 'channel members:');
      const table: Record<string, SyncPerson[]> = {};
      if (v && isObject(v.channels))
        for (const [id, people] of Object.entries(v.channels)) if (Array.isArray(people)) table[id] = people as SyncPerson[];
      this.members = table;
    }
    return this.members;
  }

  getChannelMembers(channelId: number): SyncPerson[] | null {
    const table = this.memberTable();
    return Object.hasOwn(table, String(channelId)) ? table[String(channelId)] : null;
  }

  setChannelMembers(channelId: number, members: SyncPerson[]) {
    if (this.owner === '') return;
    this.memberTable()[String(channelId)] = members;
    this.write(
      CACHE_KEYS.members,
      { owner: this.owner, channels: this.memberTable() },
      '[SyncCache] Failed to persist channel members:',
    );
  }
}
