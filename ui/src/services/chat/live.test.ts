import { describe, expect, it } from 'vitest';
import { applyLiveEvent, type ChatView, type LiveEffect, type LiveEvent } from './live';
import { totalUnread, type SyncMessage } from './model';

const ME = 'me@x.com';
const msg = (id: number, extra: Partial<SyncMessage> = {}): SyncMessage => ({
  id,
  senderEmail: 'ann@x.com',
  body: `m${id}`,
  createdAt: id * 1000,
  editedAt: null,
  deletedAt: null,
  reactions: [],
  ...extra,
});

// Conversations 1 and 2, channels 3 and 4; the open thread is dm:1 or channel:3.
function view(open: 'dm' | 'channel' | null): ChatView {
  return {
    conversations: [
      { id: 2, otherParticipants: [], lastMessageId: 20, lastReadMessageId: 20, lastMessageBody: 'old', lastMessageAt: 1 },
      { id: 1, otherParticipants: [], lastMessageId: 10, lastReadMessageId: 10 },
    ],
    channels: [
      { id: 3, name: 'general', isPrivate: false, isMember: true, mentionCount: 0, lastMessageId: 30, lastReadMessageId: 30 },
      { id: 4, name: 'random', isPrivate: false, isMember: true, mentionCount: 2, lastMessageId: 40, lastReadMessageId: 35 },
    ],
    open:
      open === null
        ? null
        : {
            kind: open,
            id: open === 'dm' ? 1 : 3,
            key: open === 'dm' ? 'dm:1' : 'channel:3',
            messages: [msg(8), msg(9, { replyCount: 1 })],
            status: 'loaded',
            moreHistory: false,
            loadingOlder: false,
            olderFailed: false,
            newMarkId: null,
          },
    panel: open === null ? null : { rootId: 9, root: msg(9, { replyCount: 1 }), replies: [msg(91)], loading: false },
    members: { 3: [{ email: 'ann@x.com' }, { email: ME }] },
  };
}

type Row = {
  name: string;
  open: 'dm' | 'channel' | null;
  event: LiveEvent;
  seen?: number[];
  check(v: ChatView, effects: LiveEffect[], seenId: number | undefined): void;
};

const ids = (v: ChatView) => v.open?.messages.map((m) => m.id);
const conv = (v: ChatView, id: number) => v.conversations.find((c) => c.id === id)!;
const chan = (v: ChatView, id: number) => v.channels.find((c) => c.id === id)!;
const kinds = (effects: LiveEffect[]) => effects.map((e) => e.kind);

const rows: Row[] = [
  {
    name: 'chat_message in the open conversation: added, moved up, read',
    open: 'dm',
    event: { type: 'chat_message', id: 11, conversationId: 1, senderEmail: 'ann@x.com', body: 'hi', createdAt: 5 },
    check(v, effects, seenId) {
      expect(ids(v)).toEqual([8, 9, 11]);
      expect(v.open!.messages[2]).toMatchObject({ body: 'hi', reactions: [], editedAt: null, deletedAt: null });
      expect(v.conversations[0]).toMatchObject({ id: 1, lastMessageId: 11, lastReadMessageId: 11, lastMessageBody: 'hi', lastMessageAt: 5 });
      expect(effects).toEqual([{ kind: 'sendRead', thread: 'dm', id: 1, upTo: 11 }]);
      expect(seenId).toBe(11);
    },
  },
  {
    name: 'chat_message in another conversation: moved up and unread, the open list untouched',
    open: 'dm',
    event: { type: 'chat_message', id: 21, conversationId: 2, senderEmail: 'ann@x.com', body: 'yo', createdAt: 6 },
    check(v, effects) {
      expect(ids(v)).toEqual([8, 9]);
      expect(v.conversations.map((c) => c.id)).toEqual([2, 1]);
      expect(conv(v, 2)).toMatchObject({ lastMessageId: 21, lastReadMessageId: 20 });
      expect(totalUnread(v.conversations, [])).toBe(1);
      expect(effects).toEqual([]);
    },
  },
  {
    name: 'chat_message of an unknown conversation reloads the conversations',
    open: null,
    event: { type: 'chat_message', id: 51, conversationId: 5, senderEmail: 'ann@x.com', body: 'new', createdAt: 7 },
    check: (v, effects) => expect(kinds(effects)).toEqual(['reloadConversations']),
  },
  {
    name: 'a repeated message event changes nothing',
    open: 'dm',
    seen: [11],
    event: { type: 'chat_message', id: 11, conversationId: 1, senderEmail: 'ann@x.com', body: 'hi', createdAt: 5 },
    check(v, effects, seenId) {
      expect(v).toEqual(view('dm'));
      expect([effects, seenId]).toEqual([[], undefined]);
    },
  },
  {
    name: 'the echo of the user’s own sent message changes nothing',
    open: 'channel',
    seen: [31],
    event: { type: 'channel_message', id: 31, channelId: 3, senderEmail: ME, body: 'mine', createdAt: 5 },
    check: (v, effects) => expect([v, effects]).toEqual([view('channel'), []]),
  },
  {
    name: 'a reply: root counts in list and panel, reply joins the panel, no move to the top',
    open: 'dm',
    event: { type: 'chat_message', id: 12, conversationId: 1, replyToId: 9, senderEmail: 'bob@x.com', body: 're', createdAt: 8, rootReplyCount: 2, rootLastReplyAt: 8 },
    check(v, effects) {
      expect(ids(v)).toEqual([8, 9]);
      expect(v.open!.messages[1]).toMatchObject({ replyCount: 2, lastReplyAt: 8, lastReplySenderEmail: 'bob@x.com' });
      expect(v.panel!.root).toMatchObject({ replyCount: 2 });
      expect(v.panel!.replies.map((m) => m.id)).toEqual([91, 12]);
      expect(v.conversations.map((c) => c.id)).toEqual([2, 1]);
      expect([conv(v, 1).lastMessageId, conv(v, 1).lastMessageBody]).toEqual([12, undefined]);
      expect(effects).toEqual([{ kind: 'sendRead', thread: 'dm', id: 1, upTo: 12 }]);
    },
  },
  {
    name: 'a reply without root fields counts 0 and takes its own time',
    open: 'dm',
    event: { type: 'chat_message', id: 13, conversationId: 1, replyToId: 8, senderEmail: 'bob@x.com', createdAt: 9 },
    check: (v) => expect(v.open!.messages[0]).toMatchObject({ replyCount: 0, lastReplyAt: 9 }),
  },
  {
    name: 'channel_message mentioning the user in a closed channel raises its count by one',
    open: 'channel',
    event: { type: 'channel_message', id: 41, channelId: 4, senderEmail: 'ann@x.com', body: '@Me', createdAt: 5, mentionedEmails: ['ME@x.com'] },
    check(v) {
      expect(chan(v, 4)).toMatchObject({ mentionCount: 3, lastMessageId: 41, lastMessageBody: '@Me', isMember: true });
      expect(ids(v)).toEqual([8, 9]);
    },
  },
  {
    name: 'channel_message to everyone in the open channel: added, count 0, read, no member reload for a member',
    open: 'channel',
    event: { type: 'channel_message', id: 32, channelId: 3, senderEmail: 'ann@x.com', body: '@everyone', createdAt: 5, mentionsEveryone: true },
    check(v, effects) {
      expect(ids(v)).toEqual([8, 9, 32]);
      expect(chan(v, 3)).toMatchObject({ mentionCount: 0, lastReadMessageId: 32 });
      expect(effects).toEqual([{ kind: 'sendRead', thread: 'channel', id: 3, upTo: 32 }]);
    },
  },
  {
    name: 'channel_message from someone not among the members reloads them',
    open: 'channel',
    event: { type: 'channel_message', id: 33, channelId: 3, senderEmail: 'zoe@x.com', body: 'hello', createdAt: 5 },
    check: (v, effects) => expect(kinds(effects)).toEqual(['sendRead', 'reloadMembers']),
  },
  {
    name: 'channel_message not mentioning the user leaves the count',
    open: null,
    event: { type: 'channel_message', id: 42, channelId: 4, senderEmail: 'ann@x.com', body: 'x', createdAt: 5, mentionedEmails: ['bob@x.com'] },
    check: (v) => expect(chan(v, 4).mentionCount).toBe(2),
  },
  {
    name: 'channel_message of an unknown channel reloads the channels',
    open: null,
    event: { type: 'channel_message', id: 71, channelId: 7, senderEmail: 'ann@x.com', body: 'x', createdAt: 5 },
    check: (v, effects) => expect(kinds(effects)).toEqual(['reloadChannels']),
  },
  {
    name: '*_message_updated reaches the list, the root and the replies',
    open: 'dm',
    event: { type: 'chat_message_updated', id: 9, body: '', editedAt: null, deletedAt: 77 },
    check(v) {
      expect(v.open!.messages[1]).toMatchObject({ body: '', deletedAt: 77, replyCount: 1 });
      expect(v.panel!.root).toMatchObject({ deletedAt: 77 });
    },
  },
  {
    name: 'channel_message_updated on a reply',
    open: 'channel',
    event: { type: 'channel_message_updated', id: 91, body: 'fixed', editedAt: 66, deletedAt: null },
    check: (v) => expect(v.panel!.replies[0]).toMatchObject({ body: 'fixed', editedAt: 66 }),
  },
  {
    name: '*_reaction_changed replaces the reactions',
    open: 'channel',
    event: { type: 'channel_reaction_changed', messageId: 8, reactions: [{ emoji: '👍', emails: [ME] }] },
    check: (v) => expect(v.open!.messages[0].reactions).toEqual([{ emoji: '👍', emails: [ME] }]),
  },
  {
    name: 'chat_reaction_changed on the thread root',
    open: 'dm',
    event: { type: 'chat_reaction_changed', messageId: 9, reactions: [] },
    check: (v) => expect(v.panel!.root!.reactions).toEqual([]),
  },
  {
    name: '*_link_unfurl_removed replaces the removed links',
    open: 'dm',
    event: { type: 'chat_link_unfurl_removed', messageId: 8, removedUnfurlUrls: ['https://a.example'] },
    check: (v) => expect(v.open!.messages[0].removedUnfurlUrls).toEqual(['https://a.example']),
  },
  {
    name: 'channel_link_unfurl_removed on a reply',
    open: 'channel',
    event: { type: 'channel_link_unfurl_removed', messageId: 91, removedUnfurlUrls: ['https://b.example'] },
    check: (v) => expect(v.panel!.replies[0].removedUnfurlUrls).toEqual(['https://b.example']),
  },
  {
    name: 'channel_cleared of the open channel empties it and closes the panel',
    open: 'channel',
    event: { type: 'channel_cleared', channelId: 3 },
    check(v) {
      expect([ids(v), v.panel]).toEqual([[], null]);
      expect(chan(v, 3)).toMatchObject({ lastMessageBody: null, lastMessageAt: null, lastMessageId: 0, lastReadMessageId: 0 });
    },
  },
  {
    name: 'channel_cleared of another channel leaves the open one',
    open: 'channel',
    event: { type: 'channel_cleared', channelId: 4 },
    check: (v) => expect([ids(v), chan(v, 4).lastMessageId]).toEqual([[8, 9], 0]),
  },
  {
    name: 'channel_updated replaces name, topic and privacy',
    open: null,
    event: { type: 'channel_updated', channelId: 4, name: 'fun', topic: 'jokes', isPrivate: true },
    check: (v) => expect(chan(v, 4)).toMatchObject({ name: 'fun', topic: 'jokes', isPrivate: true }),
  },
  {
    name: 'channel_deleted of the open channel: gone, closed, cache deleted',
    open: 'channel',
    event: { type: 'channel_deleted', channelId: 3 },
    check(v, effects) {
      expect([v.channels.map((c) => c.id), v.open, v.panel]).toEqual([[4], null, null]);
      expect(effects).toEqual([{ kind: 'deleteCache', key: 'channel:3' }]);
    },
  },
  {
    name: 'channel_membership_changed "remove" closes the open channel and deletes its cache',
    open: 'channel',
    event: { type: 'channel_membership_changed', channelId: 3, action: 'remove' },
    check(v, effects) {
      expect(v.open).toBeNull();
      expect(effects).toEqual([{ kind: 'reloadChannels' }, { kind: 'deleteCache', key: 'channel:3' }]);
    },
  },
  {
    name: 'channel_membership_changed "add" only reloads',
    open: 'channel',
    event: { type: 'channel_membership_changed', channelId: 3, action: 'add' },
    check: (v, effects) => expect([v.open?.key, kinds(effects)]).toEqual(['channel:3', ['reloadChannels']]),
  },
  {
    name: 'admins_changed reloads the administrators',
    open: null,
    event: { type: 'admins_changed' },
    check: (v, effects) => expect(kinds(effects)).toEqual(['reloadAdmins']),
  },
  {
    name: 'sync_unread_changed reloads both lists',
    open: null,
    event: { type: 'sync_unread_changed' },
    check: (v, effects) => expect(kinds(effects)).toEqual(['reloadConversations', 'reloadChannels']),
  },
  {
    name: 'an unknown type, or one without its ids, changes nothing',
    open: 'dm',
    event: { type: 'channel_created', channelId: 9 },
    check: (v, effects) => expect([v, effects]).toEqual([view('dm'), []]),
  },
  {
    name: 'a message event without an id changes nothing',
    open: 'dm',
    event: { type: 'chat_message', conversationId: 1, body: 'x' },
    check: (v, effects) => expect([v, effects]).toEqual([view('dm'), []]),
  },
];

describe('live chat events', () => {
  it.each(rows)('$name', (row) => {
    const before = view(row.open);
    const r = applyLiveEvent(before, row.event, { userEmail: ME, seen: new Set(row.seen ?? []) });
    row.check(r.view, r.effects, r.seenId);
    expect(before).toEqual(view(row.open)); // never changed in place
  });

  it("with the server's own unread counts: others' messages add one, reading the open one sets none", () => {
    const v = view('dm');
    v.conversations = v.conversations.map((c) => ({ ...c, unreadCount: 0 }));
    const other = applyLiveEvent(v, { type: 'chat_message', id: 21, conversationId: 2, senderEmail: 'ann@x.com', createdAt: 1 }, { userEmail: ME, seen: new Set() });
    const mine = applyLiveEvent(other.view, { type: 'chat_message', id: 22, conversationId: 2, senderEmail: ME, createdAt: 2 }, { userEmail: ME, seen: new Set() });
    const open = applyLiveEvent(mine.view, { type: 'chat_message', id: 23, conversationId: 1, senderEmail: 'ann@x.com', createdAt: 3 }, { userEmail: ME, seen: new Set() });
    expect(totalUnread(other.view.conversations, [])).toBe(1);
    // the id difference would say 2 here; the count says the user's own message is no news
    expect(totalUnread(mine.view.conversations, [])).toBe(1);
    expect(totalUnread(open.view.conversations, [])).toBe(1);
    expect(conv(open.view, 1).unreadCount).toBe(0);
  });
});
