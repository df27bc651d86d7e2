// What a live chat event changes in the lists, the open thread and the thread
// panel, as a pure function: the store runs the effects it asks for (reloads,
// read marks, cache deletions).
import type { SyncAttachment, SyncChannel, SyncConversation, SyncMessage, SyncPerson, SyncReaction, ThreadKind } from './model';
import { threadKey } from './model';

export type ListStatus = 'loading' | 'loaded' | 'error' | 'context';

export interface OpenThread {
  kind: ThreadKind;
  id: number;
  key: string;
  messages: SyncMessage[];
  status: ListStatus;
  moreHistory: boolean;
  loadingOlder: boolean;
  /** A failed older page stops the automatic requests until the thread opens again. */
  olderFailed: boolean;
  /** Messages above this id are new since the thread was opened; null for none. */
  newMarkId: number | null;
}

export interface ThreadPanel {
  rootId: number;
  root: SyncMessage | null;
  replies: SyncMessage[];
  loading: boolean;
}

export interface ChatView {
  conversations: SyncConversation[];
  channels: SyncChannel[];
  open: OpenThread | null;
  panel: ThreadPanel | null;
  /** Channel id to its members, as last loaded. */
  members: Record<number, SyncPerson[]>;
}

export type LiveEvent = Record<string, unknown> & { type?: unknown };

export type LiveEffect =
  | { kind: 'reloadConversations' }
  | { kind: 'reloadChannels' }
  | { kind: 'reloadAdmins' }
  | { kind: 'sendRead'; thread: ThreadKind; id: number; upTo: number }
  | { kind: 'reloadMembers'; channelId: number }
  | { kind: 'deleteCache'; key: string };

export interface LiveContext {
  userEmail: string;
  /** Ids of message events already applied and of messages the user sent. */
  seen: ReadonlySet<number>;
}

export interface LiveResult {
  view: ChatView;
  effects: LiveEffect[];
  /** A message id to remember as applied. */
  seenId?: number;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const arrayOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const timeOrNull = (v: unknown): number | null => num(v);

/**
 * A conversation read up to an id. A count the server gave stays true only
 * when everything is read; else the id difference stands in for it.
 */
export function readUpTo(c: SyncConversation, upTo: number): SyncConversation {
  const lastReadMessageId = Math.max(c.lastReadMessageId ?? 0, upTo);
  if (typeof c.unreadCount !== 'number') return { ...c, lastReadMessageId };
  const { unreadCount: _stale, ...rest } = c;
  return lastReadMessageId >= c.lastMessageId ? { ...rest, lastReadMessageId, unreadCount: 0 } : { ...rest, lastReadMessageId };
}

/** Applies a change to a message wherever it shows: the list, the thread root and the replies. */
export function patchMessage(view: ChatView, id: number, change: (m: SyncMessage) => SyncMessage): ChatView {
  let next = view;
  if (view.open && view.open.messages.some((m) => m.id === id)) {
    next = { ...next, open: { ...view.open, messages: view.open.messages.map((m) => (m.id === id ? change(m) : m)) } };
  }
  const panel = view.panel;
  if (panel && (panel.root?.id === id || panel.replies.some((m) => m.id === id))) {
    next = {
      ...next,
      panel: {
        ...panel,
        root: panel.root && panel.root.id === id ? change(panel.root) : panel.root,
        replies: panel.replies.map((m) => (m.id === id ? change(m) : m)),
      },
    };
  }
  return next;
}

function messageOf(e: LiveEvent, id: number): SyncMessage {
  return {
    id,
    senderEmail: text(e.senderEmail),
    body: text(e.body),
    createdAt: num(e.createdAt) ?? 0,
    editedAt: null,
    deletedAt: null,
    reactions: [],
    attachments: arrayOf<SyncAttachment>(e.attachments),
    removedUnfurlUrls: arrayOf<string>(e.removedUnfurlUrls),
  };
}

// A reply's root takes the reply count and last-reply fields; the panel showing it gains the reply.
function applyReply(view: ChatView, e: LiveEvent, reply: SyncMessage, rootId: number): ChatView {
  const createdAt = reply.createdAt;
  const root = (m: SyncMessage): SyncMessage => ({
    ...m,
    replyCount: num(e.rootReplyCount) ?? 0,
    lastReplyAt: num(e.rootLastReplyAt) ?? createdAt,
    lastReplySenderEmail: reply.senderEmail,
  });
  let next = patchMessage(view, rootId, root);
  const panel = next.panel;
  if (panel && panel.rootId === rootId && !panel.replies.some((m) => m.id === reply.id)) {
    next = { ...next, panel: { ...panel, replies: [...panel.replies, reply] } };
  }
  return next;
}

function addToOpen(view: ChatView, message: SyncMessage): ChatView {
  const open = view.open;
  if (!open || open.messages.some((m) => m.id === message.id)) return view;
  return { ...view, open: { ...open, messages: [...open.messages, message] } };
}

function chatMessage(view: ChatView, e: LiveEvent, id: number, ctx: LiveContext, effects: LiveEffect[]): ChatView {
  const conversationId = num(e.conversationId);
  if (conversationId === null) return view;
  const message = messageOf(e, id);
  const rootId = num(e.replyToId);
  const isOpen = view.open?.kind === 'dm' && view.open.id === conversationId;
  let next = view;
  const index = view.conversations.findIndex((c) => c.id === conversationId);
  if (index === -1) effects.push({ kind: 'reloadConversations' });
  else {
    const old = view.conversations[index];
    let c: SyncConversation =
      rootId === null
        ? { ...old, lastMessageBody: message.body, lastMessageAt: message.createdAt, lastMessageId: id }
        : { ...old, lastMessageId: id };
    if (isOpen) c = readUpTo(c, id);
    else if (typeof c.unreadCount === 'number' && message.senderEmail.toLowerCase() !== ctx.userEmail.toLowerCase())
      c = { ...c, unreadCount: c.unreadCount + 1 };
    const rest = view.conversations.filter((_, i) => i !== index);
    next = { ...next, conversations: rootId === null ? [c, ...rest] : view.conversations.map((x, i) => (i === index ? c : x)) };
  }
  if (rootId !== null) next = applyReply(next, e, message, rootId);
  if (isOpen) {
    if (rootId === null) next = addToOpen(next, message);
    effects.push({ kind: 'sendRead', thread: 'dm', id: conversationId, upTo: id });
  }
  return next;
}

function channelMessage(view: ChatView, e: LiveEvent, id: number, ctx: LiveContext, effects: LiveEffect[]): ChatView {
  const channelId = num(e.channelId);
  if (channelId === null) return view;
  const message = messageOf(e, id);
  const rootId = num(e.replyToId);
  const isOpen = view.open?.kind === 'channel' && view.open.id === channelId;
  const me = ctx.userEmail.toLowerCase();
  const mentioned =
    e.mentionsEveryone === true || arrayOf<unknown>(e.mentionedEmails).some((x) => typeof x === 'string' && x.toLowerCase() === me);
  let next = view;
  const index = view.channels.findIndex((c) => c.id === channelId);
  if (index === -1) effects.push({ kind: 'reloadChannels' });
  else {
    const old = view.channels[index];
    let ch: SyncChannel = { ...old, lastMessageId: id, isMember: true };
    if (rootId === null) ch = { ...ch, lastMessageBody: message.body, lastMessageAt: message.createdAt };
    ch = isOpen
      ? { ...ch, mentionCount: 0, lastReadMessageId: Math.max(ch.lastReadMessageId ?? 0, id) }
      : { ...ch, mentionCount: (old.mentionCount ?? 0) + (mentioned ? 1 : 0) };
    next = { ...next, channels: view.channels.map((x, i) => (i === index ? ch : x)) };
  }
  if (rootId !== null) next = applyReply(next, e, message, rootId);
  if (isOpen) {
    if (rootId === null) next = addToOpen(next, message);
    effects.push({ kind: 'sendRead', thread: 'channel', id: channelId, upTo: id });
    const members = view.members[channelId];
    const sender = message.senderEmail.toLowerCase();
    if (sender !== me && !(members ?? []).some((p) => (p.email ?? '').toLowerCase() === sender))
      effects.push({ kind: 'reloadMembers', channelId });
  }
  return next;
}

function closeChannel(view: ChatView, channelId: number): ChatView {
  return view.open?.kind === 'channel' && view.open.id === channelId ? { ...view, open: null, panel: null } : view;
}

/** The channel's last-message fields reset; an open one empties and loses its thread panel. */
export function clearedChannel(view: ChatView, channelId: number): ChatView {
  let next: ChatView = {
    ...view,
    channels: view.channels.map((c) =>
      c.id === channelId ? { ...c, lastMessageBody: null, lastMessageAt: null, lastMessageId: 0, lastReadMessageId: 0 } : c,
    ),
  };
  if (next.open?.kind === 'channel' && next.open.id === channelId) {
    next = { ...next, open: { ...next.open, messages: [], moreHistory: false }, panel: null };
  }
  return next;
}

/** The view after a channel is gone: out of the list, closed if open. */
export function withoutChannel(view: ChatView, channelId: number): ChatView {
  return closeChannel({ ...view, channels: view.channels.filter((c) => c.id !== channelId) }, channelId);
}

export function applyLiveEvent(view: ChatView, e: LiveEvent, ctx: LiveContext): LiveResult {
  const type = text(e.type);
  const effects: LiveEffect[] = [];
  const unchanged = { view, effects };
  switch (type) {
    case 'chat_message':
    case 'channel_message': {
      const id = num(e.id);
      if (id === null || ctx.seen.has(id)) return unchanged;
      const next = type === 'chat_message' ? chatMessage(view, e, id, ctx, effects) : channelMessage(view, e, id, ctx, effects);
      return { view: next, effects, seenId: id };
    }
    case 'chat_message_updated':
    case 'channel_message_updated': {
      const id = num(e.id);
      if (id === null) return unchanged;
      const change = (m: SyncMessage): SyncMessage => ({
        ...m,
        body: text(e.body),
        editedAt: timeOrNull(e.editedAt),
        deletedAt: timeOrNull(e.deletedAt),
      });
      return { view: patchMessage(view, id, change), effects };
    }
    case 'chat_reaction_changed':
    case 'channel_reaction_changed': {
      const id = num(e.messageId);
      if (id === null) return unchanged;
      const reactions = arrayOf<SyncReaction>(e.reactions);
      return { view: patchMessage(view, id, (m) => ({ ...m, reactions })), effects };
    }
    case 'chat_link_unfurl_removed':
    case 'channel_link_unfurl_removed': {
      const id = num(e.messageId);
      if (id === null) return unchanged;
      const removedUnfurlUrls = arrayOf<string>(e.removedUnfurlUrls);
      return { view: patchMessage(view, id, (m) => ({ ...m, removedUnfurlUrls })), effects };
    }
    case 'channel_cleared': {
      const id = num(e.channelId);
      return id === null ? unchanged : { view: clearedChannel(view, id), effects };
    }
    case 'channel_updated': {
      const id = num(e.channelId);
      if (id === null) return unchanged;
      const channels = view.channels.map((c) =>
        c.id === id ? { ...c, name: text(e.name), topic: text(e.topic), isPrivate: e.isPrivate === true } : c,
      );
      return { view: { ...view, channels }, effects };
    }
    case 'channel_deleted': {
      const id = num(e.channelId);
      if (id === null) return unchanged;
      effects.push({ kind: 'deleteCache', key: threadKey('channel', id) });
      return { view: withoutChannel(view, id), effects };
    }
    case 'channel_membership_changed': {
      const id = num(e.channelId);
      effects.push({ kind: 'reloadChannels' });
      if (id === null || e.action !== 'remove') return { view, effects };
      effects.push({ kind: 'deleteCache', key: threadKey('channel', id) });
      return { view: closeChannel(view, id), effects };
    }
    case 'admins_changed':
      effects.push({ kind: 'reloadAdmins' });
      return { view, effects };
    case 'sync_unread_changed':
      effects.push({ kind: 'reloadConversations' }, { kind: 'reloadChannels' });
      return { view, effects };
    default:
      return unchanged;
  }
}
