// The chat's requests to the maker's server. Every call names the acting user
// by the cached address in its e-mail field; the server client adds the bearer.
// A status outside 200-299 throws a ServerError with the answer's error text.
import { currentAccessToken } from '../google/tokens';
import { errorOfAnswer, serverGet, serverPost, serverUrl, ServerError, type QueryValue } from '../server/client';
import type {
  SyncAttachment,
  SyncChannel,
  SyncConversation,
  SyncMessage,
  SyncPerson,
  SyncReaction,
  ThreadKind,
} from './model';

export interface SyncSearchResult {
  kind: 'channel' | 'dm';
  messageId: number;
  channelId?: number;
  channelName?: string;
  conversationId?: number;
  otherParticipants?: SyncPerson[];
  senderName?: string;
  senderEmail?: string;
  createdAt: number;
  body?: string;
  replyToId?: number;
}

export interface SearchAnswer {
  results: SyncSearchResult[];
  nextCursor: string | null;
  terms: string[];
}

export interface LinkPreview {
  title?: string;
  description?: string;
  imageUrl?: string;
  siteName?: string;
}

export interface SentMessage {
  id: number;
  createdAt: number;
  attachments?: SyncAttachment[];
  removedUnfurlUrls?: string[];
}

export interface ThreadAnswer {
  root: SyncMessage;
  replies: SyncMessage[];
}

export interface ChannelFields {
  name: string;
  topic: string;
  isPrivate: boolean;
}

export type MemberAction = 'add' | 'remove';

async function answer<T>(response: Response): Promise<T> {
  if (!response.ok) throw new ServerError(await errorOfAnswer(response), response.status);
  return (await response.json()) as T;
}

// Answers whose body the page does not read.
async function done(response: Response): Promise<void> {
  if (!response.ok) throw new ServerError(await errorOfAnswer(response), response.status);
}

/** An answer that should have been a list and was something else. */
export class NotAList extends Error {
  constructor(readonly value: unknown) {
    super('Answer is not a list');
  }
}

async function list<T>(response: Response): Promise<T[]> {
  const value = await answer<unknown>(response);
  if (!Array.isArray(value)) throw new NotAList(value);
  return value as T[];
}

const get = (path: string, query: Record<string, QueryValue> = {}, signal?: AbortSignal) =>
  signal ? serverGetAbortable(path, query, signal) : serverGet(path, query);

async function serverGetAbortable(path: string, query: Record<string, QueryValue>, signal: AbortSignal) {
  const token = await currentAccessToken();
  const headers: Record<string, string> = token ? { Authorization: `Bearer ${token}` } : {};
  return fetch(serverUrl(path, query), { method: 'GET', headers, signal });
}

const messagePath = (kind: ThreadKind, id: number) =>
  kind === 'dm' ? `/sync/messages/${id}` : `/sync/channel-messages/${id}`;

export const syncApi = {
  conversations: async (user: string) => list<SyncConversation>(await get('/sync/conversations', { user })),
  channels: async (user: string) => list<SyncChannel>(await get('/sync/channels', { user })),
  admins: async () => list<SyncPerson>(await get('/sync/admins')),
  setAdmin: async (requesterEmail: string, targetEmail: string, action: MemberAction) =>
    done(await serverPost('/sync/admins', { requesterEmail, targetEmail, action })),
  users: async (self: string) => list<SyncPerson>(await get('/sync/users', { self })),
  members: async (channelId: number) => list<SyncPerson>(await get(`/sync/channels/${channelId}/members`)),
  setMember: async (channelId: number, requesterEmail: string, memberEmail: string, action: MemberAction) =>
    done(await serverPost(`/sync/channels/${channelId}/members`, { requesterEmail, memberEmail, action })),
  createChannel: async (requesterEmail: string, fields: ChannelFields) =>
    answer<{ channelId: number }>(await serverPost('/sync/channels', { requesterEmail, ...fields })),
  updateChannel: async (channelId: number, requesterEmail: string, fields: ChannelFields) =>
    answer<{ name?: string }>(await serverPost(`/sync/channels/${channelId}/update`, { requesterEmail, ...fields })),
  deleteChannel: async (channelId: number, requesterEmail: string) =>
    done(await serverPost(`/sync/channels/${channelId}/delete`, { requesterEmail })),
  clearChannel: async (channelId: number, requesterEmail: string) =>
    done(await serverPost(`/sync/channels/${channelId}/clear`, { requesterEmail })),
  joinChannel: async (channelId: number, userEmail: string) =>
    done(await serverPost(`/sync/channels/${channelId}/join`, { userEmail })),
  markChannelRead: async (channelId: number, userEmail: string, upToMessageId: number) =>
    done(await serverPost(`/sync/channels/${channelId}/read`, { userEmail, upToMessageId })),
  startConversation: async (requesterEmail: string, participantEmails: string[]) =>
    answer<{ conversationId?: number }>(await serverPost('/sync/conversations', { requesterEmail, participantEmails })),
  deleteConversation: async (conversationId: number, userEmail: string) =>
    done(await serverPost(`/sync/conversations/${conversationId}/delete`, { userEmail })),
  markConversationRead: async (conversationId: number, userEmail: string, upToMessageId: number) =>
    done(await serverPost('/sync/messages/read', { conversationId, userEmail, upToMessageId })),

  /** A page of 50, oldest first: the newest, or the newest older than `beforeId`. */
  messages: async (kind: ThreadKind, id: number, user: string, beforeId?: number) => {
    const page: Record<string, QueryValue> = { limit: 50 };
    if (beforeId !== undefined) page.beforeId = beforeId;
    return kind === 'dm'
      ? list<SyncMessage>(await get('/sync/messages', { conversationId: id, ...page }))
      : list<SyncMessage>(await get(`/sync/channels/${id}/messages`, { user, ...page }));
  },
  sendConversationMessage: async (body: {
    conversationId: number;
    senderEmail: string;
    body: string;
    replyToId?: number;
    attachmentIds: number[];
    removedUnfurlUrls: string[];
  }) => answer<SentMessage>(await serverPost('/sync/messages', body)),
  sendChannelMessage: async (
    channelId: number,
    body: {
      senderEmail: string;
      body: string;
      mentionedEmails?: string[];
      mentionsEveryone?: boolean;
      replyToId?: number;
      attachmentIds: number[];
      removedUnfurlUrls: string[];
    },
  ) => answer<SentMessage>(await serverPost(`/sync/channels/${channelId}/messages`, body)),
  edit: async (kind: ThreadKind, messageId: number, requesterEmail: string, body: string) =>
    answer<{ editedAt: number }>(await serverPost(`${messagePath(kind, messageId)}/edit`, { requesterEmail, body })),
  remove: async (kind: ThreadKind, messageId: number, requesterEmail: string) =>
    answer<{ deletedAt: number }>(await serverPost(`${messagePath(kind, messageId)}/delete`, { requesterEmail })),
  react: async (kind: ThreadKind, messageId: number, requesterEmail: string, emoji: string) =>
    answer<{ reactions: SyncReaction[] }>(await serverPost(`${messagePath(kind, messageId)}/react`, { requesterEmail, emoji })),
  unfurlRemove: async (kind: ThreadKind, messageId: number, requesterEmail: string, url: string) =>
    answer<{ removedUnfurlUrls: string[] }>(
      await serverPost(`${messagePath(kind, messageId)}/unfurl-remove`, { requesterEmail, url }),
    ),
  thread: async (kind: ThreadKind, messageId: number, user: string) =>
    answer<ThreadAnswer>(await get(`${messagePath(kind, messageId)}/thread`, { user })),
  search: async (user: string, q: string, cursor: string | null, signal?: AbortSignal) => {
    const query: Record<string, QueryValue> = { user, q, limit: 25 };
    if (cursor) query.cursor = cursor;
    return answer<SearchAnswer>(await get('/sync/search', query, signal));
  },
  linkPreview: async (url: string, signal?: AbortSignal) => answer<LinkPreview>(await get('/sync/link-preview', { url }, signal)),
  discardAttachment: async (attachmentId: number, requesterEmail: string) =>
    done(await serverPost(`/sync/attachments/${attachmentId}/delete`, { requesterEmail })),

  /** The file's bytes, fetched with the bearer (an <img> cannot send it). */
  attachment: async (attachmentId: number, user: string, download = false, signal?: AbortSignal) => {
    const query: Record<string, QueryValue> = { user };
    if (download) query.download = 1;
    const response = await get(`/sync/attachments/${attachmentId}`, query, signal);
    if (!response.ok) throw new ServerError(`Server responded ${response.status}`, response.status);
    return response.blob();
  },
};

// Uploads: the file itself as the body, progress as it goes, abortable.

export const MAX_ATTACHMENT_BYTES = 262_144_000;
export const UPLOAD_FAILED = 'Upload failed';
export const UPLOAD_TOO_LARGE = `Files must be under ${MAX_ATTACHMENT_BYTES / 1024 / 1024}MB`;
export const UPLOAD_NETWORK = 'Upload failed — check your connection';
export const UPLOAD_ABORTED = 'aborted';

export interface UploadHandle {
  /** The server's id; rejects with one of the texts above or the answer's error. */
  done: Promise<number>;
  abort(): void;
}

export function uploadAttachment(
  file: Blob,
  meta: { uploaderEmail: string; name: string; type: string },
  onProgress: (percent: number) => void,
): UploadHandle {
  const xhr = new XMLHttpRequest();
  let aborted = false;
  const done = (async () => {
    const token = await currentAccessToken();
    if (aborted) throw new Error(UPLOAD_ABORTED);
    return new Promise<number>((resolve, reject) => {
      xhr.open('POST', serverUrl('/sync/attachments', meta));
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      if (token) xhr.setRequestHeader('Authorization', `Bearer ${token}`);
      xhr.upload.onprogress = (e: ProgressEvent) => {
        if (e.lengthComputable && e.total > 0) onProgress(Math.round((e.loaded / e.total) * 100));
      };
      xhr.onload = () => {
        let body: unknown = null;
        try {
          body = JSON.parse(xhr.responseText);
        } catch {
          body = null;
        }
        const error = (body as { error?: unknown } | null)?.error;
        if (xhr.status >= 200 && xhr.status < 300) {
          const id = (body as { id?: unknown } | null)?.id;
          if (typeof id === 'number') resolve(id);
          else reject(new Error(UPLOAD_FAILED));
        } else if (xhr.status === 413) reject(new Error(UPLOAD_TOO_LARGE));
        else reject(new Error(typeof error === 'string' && error ? error : UPLOAD_FAILED));
      };
      xhr.onerror = () => reject(new Error(UPLOAD_NETWORK));
      xhr.onabort = () => reject(new Error(UPLOAD_ABORTED));
      xhr.send(file);
    });
  })();
  return {
    done,
    abort: () => {
      aborted = true;
      if (xhr.readyState !== XMLHttpRequest.UNSENT && xhr.readyState !== XMLHttpRequest.DONE) xhr.abort();
    },
  };
}
