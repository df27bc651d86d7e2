// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { syncStore } from '../chat/store';
import { setServices } from '../config';
import { FakeNative } from '../native/fake';
import { connectLive } from './live';
import { FakeSocket } from './fakeSocket';

const requests: string[] = [];

beforeEach(() => {
  FakeSocket.made = [];
  requests.length = 0;
  vi.stubGlobal('WebSocket', FakeSocket);
  vi.stubGlobal('fetch', async (url: string) => {
    requests.push(new URL(url).pathname + new URL(url).search);
    const path = new URL(url).pathname;
    if (path === '/sync/conversations') return new Response(JSON.stringify([{ id: 1, otherParticipants: [], lastMessageId: 9, lastReadMessageId: 6 }]));
    if (path === '/sync/channels') return new Response(JSON.stringify([]));
    return new Response('{}');
  });
  new FakeNative({ 'plugin:os|os_type': () => 'linux', read_token_file: () => '[]' });
  setServices({ makerServer: 'https://chat.test' });
  for (const k of ['log', 'warn', 'error'] as const) vi.spyOn(console, k).mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('the live socket and the chat store', () => {
  it('gives the store its address and a fresh count before connecting, then carries typing and the active thread both ways', async () => {
    const stop = connectLive('me@x.com');
    expect(syncStore.userEmail).toBe('me@x.com');
    await vi.waitFor(() => expect(syncStore.unreadCount).toBe(3));
    await vi.waitFor(() => expect(FakeSocket.made).toHaveLength(1));
    expect(requests).toContain('/sync/conversations?user=me%40x.com');
    const socket = FakeSocket.made[0];
    expect(socket.url).toBe('wss://chat.test/live');

    syncStore.setActiveThread('dm:1');
    expect(socket.sent).toEqual([]); // not open yet: dropped
    socket.open();
    await vi.waitFor(() => expect(socket.sent.map((m) => m.type)).toEqual(['auth', 'active_thread']));
    expect(socket.sent[1]).toEqual({ type: 'active_thread', threadKey: 'dm:1' });

    syncStore.sendTyping?.('dm:1');
    syncStore.setActiveThread(null);
    expect(socket.sent.slice(2)).toEqual([
      { type: 'typing', threadKey: 'dm:1' },
      { type: 'active_thread', threadKey: null },
    ]);

    socket.receive({ type: 'typing', threadKey: 'dm:1', senderEmail: 'ann@x.com' });
    socket.receive({ type: 'typing', threadKey: 5, senderEmail: 'bob@x.com' });
    expect(syncStore.getTypingEmails('dm:1')).toEqual(['ann@x.com']);
    socket.receive({ type: 'chat_message', id: 10, conversationId: 1, senderEmail: 'ann@x.com', createdAt: 1 });
    expect(syncStore.get().lastEvent).toMatchObject({ type: 'chat_message', id: 10 });
    expect(syncStore.getTypingEmails('dm:1')).toEqual([]);

    stop();
    expect([syncStore.sendTyping, syncStore.reportActiveThread]).toEqual([null, null]);
    connectLive(null);
    expect(syncStore.userEmail).toBe('');
  });
});
