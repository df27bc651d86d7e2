import { afterEach, describe, expect, it, vi } from 'vitest';
import { CACHE_KEYS, SyncCaches } from './caches';
import type { SyncMessage } from './model';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  };
}

// Writes at once, where a test reads the storage right after a change.
const atOnce = (write: () => void) => write();

const msg = (id: number): SyncMessage => ({ id, senderEmail: 'a@x.com', body: `m${id}`, createdAt: id, editedAt: null, deletedAt: null });

afterEach(() => vi.restoreAllMocks());

describe('the chat caches', () => {
  it('keep the last 50 of a thread and, writing the 31st thread, drop the one written longest ago', () => {
    const storage = memoryStorage();
    let now = 1000;
    const caches = new SyncCaches(storage, () => now, atOnce);
    caches.setOwner('me@x.com');
    caches.setMessages('dm:1', Array.from({ length: 60 }, (_, i) => msg(i + 1)));
    expect(caches.getMessages('dm:1')?.map((m) => m.id)).toEqual(Array.from({ length: 50 }, (_, i) => i + 11));
    for (let i = 2; i <= 30; i++) {
      now += 10;
      caches.setMessages(`dm:${i}`, [msg(i)]);
    }
    // touching the first again makes the second the oldest
    now += 10;
    caches.setMessages('dm:1', [msg(1)]);
    now += 10;
    caches.setMessages('channel:31', [msg(31)]);
    expect(caches.getMessages('dm:2')).toBeNull();
    expect(caches.getMessages('dm:1')).not.toBeNull();
    expect(caches.getMessages('channel:31')).not.toBeNull();
    const stored = JSON.parse(storage.items.get(CACHE_KEYS.messages)!);
    expect(Object.keys(stored.threads)).toHaveLength(30);
    expect(stored.owner).toBe('me@x.com');
  });

  it('count unreadable JSON as empty, say so, and write over it', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = memoryStorage({
      [CACHE_KEYS.threads]: '{not json',
      [CACHE_KEYS.messages]: '[[[',
      [CACHE_KEYS.members]: 'undefined',
    });
    const caches = new SyncCaches(storage);
    caches.setOwner('me@x.com');
    expect(caches.getThreadList()).toBeNull();
    expect(caches.getMessages('dm:1')).toBeNull();
    expect(caches.getChannelMembers(3)).toBeNull();
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      '[SyncCache] Failed to read cached conversations/channels:',
      '[SyncCache] Failed to read cached messages:',
      '[SyncCache] Failed to read cached channel members:',
    ]);
    caches.setChannelMembers(3, [{ email: 'b@x.com' }]);
    expect(new SyncCaches(storage).getChannelMembers(3)).toBeNull(); // nobody's until an owner is set
    const again = new SyncCaches(storage);
    again.setOwner('me@x.com');
    expect(again.getChannelMembers(3)).toEqual([{ email: 'b@x.com' }]);
  });

  it("ignore another address's copies and replace them under the same keys", () => {
    const storage = memoryStorage();
    const first = new SyncCaches(storage, undefined, atOnce);
    first.setOwner('ann@x.com');
    first.setThreadList([{ id: 1, otherParticipants: [], lastMessageId: 5, lastReadMessageId: 5 }], []);
    first.setMessages('dm:1', [msg(5)]);
    first.setChannelMembers(2, [{ email: 'ann@x.com' }]);

    const second = new SyncCaches(storage, undefined, atOnce);
    second.setOwner('bob@x.com');
    expect([second.getThreadList(), second.getMessages('dm:1'), second.getChannelMembers(2)]).toEqual([null, null, null]);
    second.setMessages('dm:9', [msg(9)]);
    const stored = JSON.parse(storage.items.get(CACHE_KEYS.messages)!);
    expect(stored.owner).toBe('bob@x.com');
    expect(Object.keys(stored.threads)).toEqual(['dm:9']);

    // the same object switching owners forgets what it had read
    first.setOwner('bob@x.com');
    expect(first.getMessages('dm:1')).toBeNull();
    expect(first.getMessages('dm:9')?.map((m) => m.id)).toEqual([9]);
  });

  it('a failed write says so and changes nothing else', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const storage = {
      getItem: () => null,
      setItem: () => {
        throw new Error('quota');
      },
    };
    const caches = new SyncCaches(storage, undefined, atOnce);
    caches.setOwner('me@x.com');
    caches.setThreadList([], []);
    caches.setMessages('dm:1', [msg(1)]);
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      '[SyncCache] Failed to persist conversations/channels:',
      '[SyncCache] Failed to persist messages:',
    ]);
    expect(caches.getMessages('dm:1')?.length).toBe(1);
  });

  it('write the messages after the change is shown: one write for changes in a row, read back at once', () => {
    const storage = memoryStorage();
    const writes = vi.fn(storage.setItem);
    const due: (() => void)[] = [];
    const caches = new SyncCaches({ getItem: storage.getItem, setItem: writes }, undefined, (w) => void due.push(w));
    caches.setOwner('me@x.com');
    caches.setMessages('dm:1', [msg(1)]);
    caches.setMessages('dm:1', [msg(1), msg(2)]);
    caches.setMessages('dm:2', [msg(3)]);
    expect(caches.getMessages('dm:1')?.map((m) => m.id)).toEqual([1, 2]);
    expect(writes).not.toHaveBeenCalled();
    expect(due).toHaveLength(1);
    due[0]();
    expect(writes).toHaveBeenCalledTimes(1);
    expect(Object.keys(JSON.parse(storage.items.get(CACHE_KEYS.messages)!).threads)).toEqual(['dm:1', 'dm:2']);
    // A new owner first gets the old one's waiting copy written under the old name.
    caches.setMessages('dm:3', [msg(4)]);
    caches.setOwner('bob@x.com');
    expect(JSON.parse(storage.items.get(CACHE_KEYS.messages)!).owner).toBe('me@x.com');
    expect(writes).toHaveBeenCalledTimes(2);
  });
});
