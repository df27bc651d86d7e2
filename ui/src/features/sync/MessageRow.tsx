// One message: avatar and name line (unless it follows compactly), the body or
// its edit box, link previews, attachments, reactions, the replies line and,
// on the desktop, the hover toolbar.
import { Download, File, FileText, Loader2, MessageSquare, MoreHorizontal, Play, SmilePlus, X } from 'lucide-react';
import { memo, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { linksOf } from '../../services/chat/links';
import { useLinkPreview } from '../../services/chat/media';
import {
  extensionLabel,
  fileSizeText,
  fileTypeOf,
  initials,
  isImageType,
  isVideoType,
  isolated,
  type SyncAttachment,
  type SyncMessage,
} from '../../services/chat/model';
import { contained } from '../../services/chat/direction';
import { rectOf, useRowApi } from './context';
import { MessageBody, openLink } from './MessageBody';
import { lastReplyTime, messageTime, repliesText } from './times';
import { useBlobUrl } from './useBlobUrl';
import { useGrowingTextArea } from './useGrowingTextArea';
import { useLongPress } from './useLongPress';

export function Avatar({ name, size = 36 }: { name: string; size?: number }) {
  return (
    <span className="sy-avatar" style={{ width: size, height: size, fontSize: Math.round(size * 0.38) }} aria-hidden="true">
      {initials(name)}
    </span>
  );
}

function EditBox({ m }: { m: SyncMessage }) {
  const api = useRowApi();
  const [text, setText] = useState(m.body ?? '');
  const ref = useGrowingTextArea(text);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [ref]);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      api.cancelEdit();
    } else if (e.key === 'Enter' && !e.shiftKey && !api.isMobile) {
      e.preventDefault();
      api.saveEdit(m, text);
    }
  };
  return (
    <div className="sy-edit">
      <textarea ref={ref} rows={1} value={text} aria-label="Edit message" onChange={(e) => setText(e.target.value)} onKeyDown={onKey} />
      <div className="sy-edit-buttons">
        <button onClick={api.cancelEdit}>Cancel</button>
        <button className="primary" onClick={() => api.saveEdit(m, text)}>
          Save
        </button>
      </div>
    </div>
  );
}

function PreviewCard({ m, url }: { m: SyncMessage; url: string }) {
  const api = useRowApi();
  const preview = useLinkPreview(url);
  const [imageFailed, setImageFailed] = useState(false);
  if (!preview) return null;
  const image = preview.imageUrl && /^https?:\/\//i.test(preview.imageUrl) && !imageFailed ? preview.imageUrl : null;
  return (
    <div
      className="sy-preview"
      role="link"
      tabIndex={0}
      title={url}
      onClick={() => openLink(url)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') openLink(url);
      }}
    >
      {image && <img className="sy-preview-img" src={image} alt="" onError={() => setImageFailed(true)} />}
      <div className="sy-preview-text">
        {preview.siteName && (
          <div className="sy-preview-site" dir="auto">
            {contained(preview.siteName)}
          </div>
        )}
        {preview.title && (
          <div className="sy-preview-title" dir="auto">
            {contained(preview.title)}
          </div>
        )}
        {preview.description && (
          <div className="sy-preview-desc" dir="auto">
            {contained(preview.description)}
          </div>
        )}
      </div>
      {api.canChange(m) && (
        <button
          className="sy-icon-btn sy-preview-remove"
          title="Remove preview"
          aria-label="Remove preview"
          onClick={(e) => {
            e.stopPropagation();
            api.removePreview(m, url);
          }}
        >
          <X size={14} />
        </button>
      )}
    </div>
  );
}

export function FileIcon({ type, size = 22 }: { type: string; size?: number }) {
  return type === 'application/pdf' || type.startsWith('text/') ? <FileText size={size} /> : <File size={size} />;
}

function MediaTile({ m, att, index }: { m: SyncMessage; att: SyncAttachment; index: number }) {
  const api = useRowApi();
  const ref = useRef<HTMLButtonElement>(null);
  const type = fileTypeOf(att.fileName, att.mimeType);
  const url = useBlobUrl(ref, att.id, api.userEmail);
  const [broken, setBroken] = useState(false);
  const video = isVideoType(type);
  const open = () => api.openViewer(m, index);
  if (broken) {
    return (
      <button ref={ref} className="sy-tile sy-tile-broken" title={att.fileName} onClick={open}>
        <FileIcon type={type} />
        <span className="sy-tile-name" dir="auto">
          {contained(att.fileName)}
        </span>
      </button>
    );
  }
  return (
    <button ref={ref} className="sy-tile" title={att.fileName} aria-label={att.fileName} onClick={open}>
      {url && !video && <img src={url} alt="" onError={() => setBroken(true)} />}
      {url && video && <video src={`${url}#t=0.1`} preload="metadata" muted playsInline onError={() => setBroken(true)} />}
      {!url && <Loader2 className="sy-spin" size={18} />}
      {video && (
        <span className="sy-play" aria-hidden="true">
          <Play size={18} />
        </span>
      )}
    </button>
  );
}

export function fileLine(att: SyncAttachment): string {
  const ext = extensionLabel(att.fileName);
  return ext ? `${ext} · ${fileSizeText(att.sizeBytes)}` : fileSizeText(att.sizeBytes);
}

function FileRow({ m, att, index }: { m: SyncMessage; att: SyncAttachment; index: number }) {
  const api = useRowApi();
  const type = fileTypeOf(att.fileName, att.mimeType);
  const busy = api.downloadingId === att.id;
  return (
    <div className="sy-file" role="button" tabIndex={0} onClick={() => api.openViewer(m, index)} onKeyDown={(e) => e.key === 'Enter' && api.openViewer(m, index)}>
      <FileIcon type={type} />
      <div className="sy-file-text">
        <div className="sy-file-name" dir="auto">
          {contained(att.fileName)}
        </div>
        <div className="sy-file-line">{fileLine(att)}</div>
      </div>
      <button
        className="sy-icon-btn"
        title="Download"
        aria-label="Download"
        disabled={busy}
        onClick={(e) => {
          e.stopPropagation();
          api.download(att);
        }}
      >
        {busy ? <Loader2 className="sy-spin" size={16} /> : <Download size={16} />}
      </button>
    </div>
  );
}

function Attachments({ m }: { m: SyncMessage }) {
  const list = m.attachments ?? [];
  if (list.length === 0) return null;
  const media = (a: SyncAttachment) => {
    const t = fileTypeOf(a.fileName, a.mimeType);
    return isImageType(t) || isVideoType(t);
  };
  return (
    <div className="sy-attachments">
      {list.some(media) && (
        <div className="sy-tiles">
          {list.map((a, i) => (media(a) ? <MediaTile key={a.id} m={m} att={a} index={i} /> : null))}
        </div>
      )}
      {list.map((a, i) => (media(a) ? null : <FileRow key={a.id} m={m} att={a} index={i} />))}
    </div>
  );
}

function Reactions({ m }: { m: SyncMessage }) {
  const api = useRowApi();
  const list = (m.reactions ?? []).filter((r) => r.emails.length > 0);
  if (list.length === 0) return null;
  return (
    <div className="sy-reactions">
      {list.map((r) => {
        const mine = r.emails.includes(api.userEmail);
        return (
          <button
            key={r.emoji}
            className={`sy-chip ${mine ? 'mine' : ''}`}
            title={r.emails.map((e) => isolated(api.nameOf(e))).join(', ')}
            aria-pressed={mine}
            onClick={() => api.react(m, r.emoji)}
          >
            <span className="sy-chip-emoji">{r.emoji}</span>
            <span>{r.emails.length}</span>
          </button>
        );
      })}
    </div>
  );
}

function RepliesLine({ m }: { m: SyncMessage }) {
  const api = useRowApi();
  const n = m.replyCount ?? 0;
  if (n <= 0) return null;
  return (
    <button className="sy-replies" onClick={() => api.openThread(m)}>
      <span className="sy-replies-count">{repliesText(n)}</span>
      {m.lastReplyAt ? <span className="sy-replies-last"> · Last reply {lastReplyTime(m.lastReplyAt)}</span> : null}
    </button>
  );
}

function Toolbar({ m, inThread }: { m: SyncMessage; inThread: boolean }) {
  const api = useRowApi();
  return (
    <div className={inThread ? 'sy-row-actions' : 'sy-toolbar'}>
      <button className="sy-icon-btn" title="React" aria-label="React" onClick={(e) => api.openPicker(m, rectOf(e.currentTarget))}>
        <SmilePlus size={16} />
      </button>
      {!inThread && (
        <button className="sy-icon-btn" title="Reply in thread" aria-label="Reply in thread" onClick={() => api.openThread(m)}>
          <MessageSquare size={16} />
        </button>
      )}
      <button
        className="sy-icon-btn"
        title="More"
        aria-label="More"
        onClick={(e) => (api.isMobile ? api.openSheet(m, true) : api.openMenu(m, rectOf(e.currentTarget), inThread))}
      >
        <MoreHorizontal size={16} />
      </button>
    </div>
  );
}

export interface MessageRowProps {
  m: SyncMessage;
  compact: boolean;
  /** Thread panel rows show their buttons at all times; the root is larger. */
  variant?: 'list' | 'thread' | 'root';
  highlighted?: boolean;
}

// A list holds thousands of rows: one renders again only when its message,
// its neighbours' grouping or the screen's row API changes.
export const MessageRow = memo(function MessageRow({ m, compact, variant = 'list', highlighted = false }: MessageRowProps) {
  const api = useRowApi();
  const deleted = m.deletedAt != null;
  const editing = api.editingId === m.id;
  const inThread = variant !== 'list';
  const press = useLongPress(api.isMobile && !deleted && !editing, () => api.openSheet(m, inThread));
  const name = api.nameOf(m.senderEmail);
  const body = m.body ?? '';
  const links = deleted ? [] : linksOf(body).filter((u) => !(m.removedUnfurlUrls ?? []).includes(u));
  const actions = !deleted && !editing;
  return (
    <div
      className={`sy-msg ${compact ? 'compact' : ''} ${variant} ${highlighted ? 'highlight' : ''}`}
      data-message-id={m.id}
      {...press}
    >
      <div className="sy-msg-gutter">
        {compact ? <span className="sy-msg-hover-time">{messageTime(m.createdAt)}</span> : <Avatar name={name} size={variant === 'root' ? 40 : 36} />}
      </div>
      <div className="sy-msg-main">
        {!compact && (
          <div className="sy-msg-head">
            <span className="sy-msg-name" dir="auto">
              {contained(name)}
            </span>
            <span className="sy-msg-time">{messageTime(m.createdAt)}</span>
          </div>
        )}
        {deleted ? (
          <div className="sy-deleted">This message was deleted</div>
        ) : editing ? (
          <EditBox m={m} />
        ) : (
          <>
            {body !== '' && <MessageBody body={body} names={api.mentionNames} edited={m.editedAt != null} />}
            {links.map((u) => (
              <PreviewCard key={u} m={m} url={u} />
            ))}
            <Attachments m={m} />
            <Reactions m={m} />
            {variant === 'list' && <RepliesLine m={m} />}
          </>
        )}
      </div>
      {actions && (inThread || !api.isMobile) && <Toolbar m={m} inThread={inThread} />}
    </div>
  );
});
