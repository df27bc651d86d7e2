// Chat records as the server gives them and the texts derived from them.
import { contained } from './direction';

export interface SyncPerson {
  email?: string;
  firstName?: string;
  lastName?: string;
}

export interface SyncReaction {
  emoji: string;
  emails: string[];
}

export interface SyncAttachment {
  id: number;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
}

export interface SyncMessage {
  id: number;
  senderEmail: string;
  body?: string;
  createdAt: number;
  editedAt: number | null;
  deletedAt: number | null;
  reactions?: SyncReaction[];
  attachments?: SyncAttachment[];
  removedUnfurlUrls?: string[];
  replyCount?: number;
  lastReplyAt?: number | null;
  lastReplySenderEmail?: string | null;
}

export interface SyncConversation {
  id: number;
  otherParticipants: SyncPerson[];
  lastMessageId: number;
  lastReadMessageId: number;
  lastMessageBody?: string | null;
  lastMessageAt?: number | null;
  /** Sent by servers that count unread messages themselves. */
  unreadCount?: number;
}

export interface SyncChannel {
  id: number;
  name: string;
  topic?: string;
  isPrivate: boolean;
  isMember: boolean;
  mentionCount: number;
  lastMessageId: number;
  lastReadMessageId: number;
  lastMessageBody?: string | null;
  lastMessageAt?: number | null;
}

export type ThreadKind = 'dm' | 'channel';

export function threadKey(kind: ThreadKind, id: number): string {
  return `${kind}:${id}`;
}

export function displayName(person: SyncPerson): string {
  const full = `${person.firstName ?? ''} ${person.lastName ?? ''}`.trim();
  if (full !== '') return full;
  return person.email ? person.email : 'Unknown';
}

// Invisible characters (controls, and format characters such as the
// bidirectional overrides and isolates, zero-width joiners and spaces, the
// byte order mark) that can make a name read as something else.
const INVISIBLE = /[\p{Cc}\p{Cf}]/gu;

/**
 * Someone else's text set into a plain string (a tooltip, a placeholder) as a
 * first-strong isolate, so that no direction control in it reorders the text
 * around it; controls of its own that would close the isolate early go.
 */
export function isolated(text: string): string {
  return `\u2068${contained(text)}\u2069`;
}

export function initials(fullName: string): string {
  const name = fullName.replace(INVISIBLE, '');
  const words = name.split(' ').filter((w) => w !== '');
  if (words.length >= 2) {
    return words
      .slice(0, 2)
      .map((w) => Array.from(w)[0])
      .join('')
      .toUpperCase();
  }
  return Array.from(name.trim()).slice(0, 2).join('').toUpperCase();
}

export function conversationTitle(others: readonly SyncPerson[]): string {
  const names = others.map(displayName);
  if (names.length === 0) return 'Unknown';
  if (names.length <= 3) return names.join(', ');
  return `${names.slice(0, 2).join(', ')} +${names.length - 2}`;
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function fileSizeText(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(1)} GB`;
}

/** The part after the last dot, when that dot is neither the first nor the last character. */
function extensionOf(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 && dot < fileName.length - 1 ? fileName.slice(dot + 1) : '';
}

/** The extension as shown beside a file, read like the name a download suggests: without invisible characters. */
export function extensionLabel(fileName: string): string {
  return extensionOf(fileName.replace(INVISIBLE, '')).toUpperCase();
}

const TYPE_BY_EXTENSION: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  heic: 'image/heic',
  heif: 'image/heif',
  mp4: 'video/mp4',
  mov: 'video/quicktime',
  m4v: 'video/x-m4v',
  avi: 'video/x-msvideo',
  webm: 'video/webm',
  '3gp': 'video/3gpp',
  pdf: 'application/pdf',
};

const GENERIC = 'application/octet-stream';

/** The reported type unless it says nothing; then the extension's; then the generic one. */
export function fileTypeOf(fileName: string, reported: string): string {
  if (reported !== '' && reported !== GENERIC) return reported;
  const ext = extensionOf(fileName).toLowerCase();
  return (Object.hasOwn(TYPE_BY_EXTENSION, ext) ? TYPE_BY_EXTENSION[ext] : undefined) ?? (reported || GENERIC);
}

export const isImageType = (type: string) => type.startsWith('image/');
export const isVideoType = (type: string) => type.startsWith('video/');

const FALLBACK_NAME = 'attachment';
const MAX_NAME_BYTES = 255;

/**
 * A file name chosen by another user, made fit to be a save dialog's default or
 * to be joined to a folder: its last path part, without control or format
 * characters (so "\u202Egnp.exe" is offered as "gnp.exe", not as something
 * reading "exe.png"), never "." or "..", never hidden (a leading "." becomes
 * "_"), at most 255 bytes; else "attachment".
 */
export function safeBaseName(fileName: string): string {
  const base = (fileName.split(/[/\\]/).pop() ?? '').replace(INVISIBLE, '');
  if (base === '' || base === '.' || base === '..') return FALLBACK_NAME;
  if (new TextEncoder().encode(base).length > MAX_NAME_BYTES) return FALLBACK_NAME;
  return base.startsWith('.') ? `_${base.slice(1)}` : base;
}

/** "name.ext", then "name (2).ext" up to "name (99).ext": the names a download may take. */
export function candidateNames(fileName: string): string[] {
  const ext = extensionOf(fileName);
  const stem = ext === '' ? fileName : fileName.slice(0, -(ext.length + 1));
  const out = [fileName];
  for (let n = 2; n <= 99; n++) out.push(ext === '' ? `${stem} (${n})` : `${stem} (${n}).${ext}`);
  return out;
}

/** The unread number of a conversation: the server's count when it gives one. */
export function conversationUnread(c: SyncConversation): number {
  if (typeof c.unreadCount === 'number' && Number.isFinite(c.unreadCount)) return Math.max(0, c.unreadCount);
  return Math.max(0, (c.lastMessageId ?? 0) - (c.lastReadMessageId ?? 0));
}

/** Direct conversations' unread numbers plus the mentions of the user's channels. */
export function totalUnread(conversations: readonly SyncConversation[], channels: readonly SyncChannel[]): number {
  let total = 0;
  for (const c of conversations) total += conversationUnread(c);
  for (const ch of channels) if (ch.isMember) total += Math.max(0, ch.mentionCount ?? 0);
  return total;
}
