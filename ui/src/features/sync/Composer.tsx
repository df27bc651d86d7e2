// A composer: error banner and attachment chips, the mention list (main only),
// the formatting toolbar, the attach button, the text area with its live
// preview layer (main only), the send button and the first link's preview.
import {
  Bold,
  Code,
  Italic,
  Link2,
  List,
  ListOrdered,
  Loader2,
  Paperclip,
  Quote,
  SendHorizontal,
  SquareCode,
  Strikethrough,
  Underline,
  X,
} from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import {
  linkMarkup,
  mentionItems,
  mentionQuery,
  moveHighlight,
  pickMention,
  prefixLines,
  wrapSelection,
  type Edit,
  type LinePrefix,
  type MentionItem,
  type WrapFormat,
} from '../../services/chat/composer';
import { linksOf } from '../../services/chat/links';
import { useLinkPreview } from '../../services/chat/media';
import { fileSizeText, isImageType, isVideoType, type SyncPerson } from '../../services/chat/model';
import { contained } from '../../services/chat/direction';
import { FileIcon } from './MessageRow';
import { CompactPreview } from './MessageBody';
import { Modal } from './Modal';
import { MAX_TEXTAREA_PX } from './useGrowingTextArea';

export interface PendingChip {
  localId: string;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  previewUrl: string | null;
  progress: number;
  uploadedId: number | null;
}

export interface ComposerProps {
  kind: 'main' | 'reply';
  text: string;
  onText(text: string): void;
  placeholder: string;
  offline: boolean;
  isMobile: boolean;
  sending: boolean;
  attachments: readonly PendingChip[];
  error: string | null;
  onSend(): void;
  onFiles(files: File[]): void;
  onRemoveAttachment(localId: string): void;
  dismissedLink: string | null;
  onDismissPreview(url: string): void;
  onFocusChange(focused: boolean): void;
  /** Main composer only. */
  mention?: {
    people: readonly SyncPerson[];
    names: readonly string[];
    userEmail: string;
    inChannel: boolean;
    onPick(item: MentionItem): void;
  };
  onTyping?(): void;
  /** Bumped after a send: the focus comes back. */
  focusRequest?: number;
}

type Tool = { title: string; icon: ReactNode; wrap?: WrapFormat; prefix?: LinePrefix; link?: true } | 'sep';

const TOOLS: Tool[] = [
  { title: 'Bold', icon: <Bold size={15} />, wrap: 'bold' },
  { title: 'Italic', icon: <Italic size={15} />, wrap: 'italic' },
  { title: 'Underline', icon: <Underline size={15} />, wrap: 'underline' },
  { title: 'Strikethrough', icon: <Strikethrough size={15} />, wrap: 'strike' },
  'sep',
  { title: 'Link', icon: <Link2 size={15} />, link: true },
  'sep',
  { title: 'Numbered list', icon: <ListOrdered size={15} />, prefix: 'numbered' },
  { title: 'Bulleted list', icon: <List size={15} />, prefix: 'bullet' },
  { title: 'Quote', icon: <Quote size={15} />, prefix: 'quote' },
  'sep',
  { title: 'Inline code', icon: <Code size={15} />, wrap: 'code' },
  { title: 'Code block', icon: <SquareCode size={15} />, wrap: 'codeBlock' },
];

const TYPING_EVERY_MS = 2500;
const PREVIEW_WAIT_MS = 500;

function Chips({ list, onRemove }: { list: readonly PendingChip[]; onRemove(id: string): void }) {
  if (list.length === 0) return null;
  return (
    <div className="sy-chips">
      {list.map((a) => {
        const uploading = a.uploadedId === null;
        const media = a.previewUrl && (isImageType(a.mimeType) || isVideoType(a.mimeType));
        return (
          <div key={a.localId} className={`sy-pending ${media ? 'media' : 'file'}`} title={a.fileName}>
            {media ? (
              <>
                {isVideoType(a.mimeType) ? <video src={a.previewUrl!} muted preload="metadata" /> : <img src={a.previewUrl!} alt="" />}
                {uploading && <span className="sy-pending-pct">{a.progress}%</span>}
              </>
            ) : (
              <>
                <FileIcon type={a.mimeType} size={18} />
                <span className="sy-pending-name" dir="auto">
                  {contained(a.fileName)}
                </span>
                <span className="sy-pending-size">{uploading ? `${a.progress}%` : fileSizeText(a.sizeBytes)}</span>
              </>
            )}
            <button className="sy-pending-remove" title="Remove" aria-label="Remove" onClick={() => onRemove(a.localId)}>
              <X size={12} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

function LinkDialog({ initialText, onCancel, onInsert }: { initialText: string; onCancel(): void; onInsert(label: string, link: string): void }) {
  const [label, setLabel] = useState(initialText);
  const [link, setLink] = useState('');
  const ok = link.trim() !== '';
  const insert = () => {
    if (ok) onInsert(label, link.trim());
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      insert();
    }
  };
  return (
    <Modal title="Insert Link" onClose={onCancel} width={340} id="sync-link-dialog">
      <label className="sy-field">
        <span>Text to display</span>
        <input value={label} placeholder="(optional)" onChange={(e) => setLabel(e.target.value)} onKeyDown={onKey} />
      </label>
      <label className="sy-field">
        <span>Link</span>
        <input autoFocus value={link} placeholder="https://example.com" onChange={(e) => setLink(e.target.value)} onKeyDown={onKey} />
      </label>
      <div className="sy-dialog-buttons">
        <button onClick={onCancel}>Cancel</button>
        <button className="primary" disabled={!ok} onClick={insert}>
          Insert
        </button>
      </div>
    </Modal>
  );
}

export function Composer(p: ComposerProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const pendingSelection = useRef<{ start: number; end: number } | null>(null);
  const [caret, setCaret] = useState(0);
  const [highlight, setHighlight] = useState(0);
  const [mentionClosed, setMentionClosed] = useState(false);
  const [linkDialog, setLinkDialog] = useState<{ start: number; end: number; text: string } | null>(null);
  const lastTyping = useRef(0);
  const disabled = p.offline;

  // Height follows the content; the preview layer follows the scroll offset.
  const syncLayer = () => {
    const el = area.current;
    if (el && layer.current) layer.current.style.transform = `translateY(${-el.scrollTop}px)`;
  };
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_TEXTAREA_PX)}px`;
    el.style.overflowY = el.scrollHeight > MAX_TEXTAREA_PX ? 'auto' : 'hidden';
    const sel = pendingSelection.current;
    if (sel) {
      pendingSelection.current = null;
      el.focus();
      el.setSelectionRange(sel.start, sel.end);
      setCaret(sel.end);
    }
    syncLayer();
  }, [p.text]);

  useEffect(() => {
    if (p.focusRequest) area.current?.focus();
  }, [p.focusRequest]);

  const apply = (edit: Edit) => {
    pendingSelection.current = { start: edit.selectionStart, end: edit.selectionEnd };
    change(edit.text, edit.selectionEnd);
  };

  const change = (text: string, at: number) => {
    p.onText(text);
    setCaret(at);
    setMentionClosed(false);
    setHighlight(0);
    if (p.onTyping && text.trim() !== '') {
      const now = Date.now();
      if (now - lastTyping.current >= TYPING_EVERY_MS) {
        lastTyping.current = now;
        p.onTyping();
      }
    }
  };

  const query = p.mention && !mentionClosed ? mentionQuery(p.text, caret) : null;
  const items = query && p.mention ? mentionItems(query.query, p.mention.people, p.mention.userEmail, p.mention.inChannel) : [];
  const listOpen = query !== null && items.length > 0;

  const pick = (item: MentionItem) => {
    if (!query || !p.mention) return;
    const out = pickMention(p.text, query, item.label);
    p.mention.onPick(item);
    pendingSelection.current = { start: out.caret, end: out.caret };
    p.onText(out.text);
    setCaret(out.caret);
    setMentionClosed(true);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (listOpen) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setHighlight((h) => moveHighlight(h, items.length, e.key === 'ArrowDown' ? 1 : -1));
        return;
      }
      if (e.key === 'Enter' || e.key === 'Tab') {
        e.preventDefault();
        pick(items[Math.min(highlight, items.length - 1)]);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setMentionClosed(true);
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey && !p.isMobile) {
      e.preventDefault();
      p.onSend();
    }
  };

  const runTool = (t: Exclude<Tool, 'sep'>) => {
    const el = area.current;
    const start = el?.selectionStart ?? p.text.length;
    const end = el?.selectionEnd ?? p.text.length;
    if (t.link) setLinkDialog({ start, end, text: p.text.slice(start, end) });
    else if (t.wrap) apply(wrapSelection(p.text, start, end, t.wrap));
    else if (t.prefix) apply(prefixLines(p.text, start, end, t.prefix));
  };

  const insertLink = (label: string, link: string) => {
    const d = linkDialog!;
    const inserted = linkMarkup(label, link);
    setLinkDialog(null);
    const text = p.text.slice(0, d.start) + inserted + p.text.slice(d.end);
    const at = d.start + inserted.length;
    pendingSelection.current = { start: at, end: at };
    change(text, at);
  };

  const firstLink = linksOf(p.text, 1)[0] ?? '';
  const previewLink = firstLink !== p.dismissedLink ? firstLink : '';
  const preview = useLinkPreview(previewLink || null, PREVIEW_WAIT_MS);
  const uploading = p.attachments.some((a) => a.uploadedId === null);
  const uploaded = p.attachments.some((a) => a.uploadedId !== null);
  const canSend = !p.sending && !uploading && !disabled && (p.text.trim() !== '' || uploaded);
  const main = p.kind === 'main';
  const readCaret = () => {
    const el = area.current;
    if (el) setCaret(el.selectionEnd);
    syncLayer();
  };

  return (
    <div className={`sy-composer ${p.kind}`} id={main ? 'sync-composer' : 'sync-reply-composer'}>
      {p.error && (
        <div className="sy-composer-error" role="alert">
          {p.error}
        </div>
      )}
      <Chips list={p.attachments} onRemove={p.onRemoveAttachment} />
      <div className="sy-composer-box">
        {listOpen && (
          <ul className="sy-mentions" role="listbox" aria-label="Mention someone">
            {items.map((it, i) => (
              <li
                key={`${it.email ?? '*'}:${it.label}`}
                role="option"
                aria-selected={i === highlight}
                className={i === highlight ? 'active' : ''}
                onMouseDown={(e) => {
                  e.preventDefault();
                  pick(it);
                }}
                onMouseEnter={() => setHighlight(i)}
              >
                <span className="sy-mention-label">
                  @<bdi>{contained(it.label)}</bdi>
                </span>
                {it.hint && <span className="sy-mention-hint">{it.hint}</span>}
              </li>
            ))}
          </ul>
        )}
        <div className="sy-format" role="toolbar" aria-label="Formatting">
          {TOOLS.map((t, i) =>
            t === 'sep' ? (
              <span key={i} className="sy-sep" />
            ) : (
              <button
                key={t.title}
                className="sy-icon-btn"
                title={t.title}
                aria-label={t.title}
                disabled={disabled}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => runTool(t)}
              >
                {t.icon}
              </button>
            ),
          )}
        </div>
        <div className="sy-compose-row">
          <label className={`sy-icon-btn sy-attach ${disabled ? 'disabled' : ''}`} title="Attach files" aria-label="Attach files">
            <Paperclip size={17} />
            <input
              type="file"
              multiple
              hidden
              disabled={disabled}
              onChange={(e) => {
                const files = Array.from(e.target.files ?? []);
                e.target.value = '';
                if (files.length > 0) p.onFiles(files);
              }}
            />
          </label>
          <div className={`sy-textwrap ${main ? 'with-layer' : ''}`}>
            {main && p.text !== '' && (
              <div className="sy-layer" aria-hidden="true">
                <div ref={layer} className="sy-layer-inner">
                  <CompactPreview text={p.text} names={p.mention?.names ?? []} />
                  {'\u200b'}
                </div>
              </div>
            )}
            <textarea
              ref={area}
              rows={1}
              value={p.text}
              disabled={disabled}
              placeholder={p.placeholder}
              aria-label={p.placeholder}
              onChange={(e) => change(e.target.value, e.target.selectionEnd)}
              onKeyDown={onKeyDown}
              onKeyUp={readCaret}
              onClick={readCaret}
              onScroll={syncLayer}
              onFocus={() => p.onFocusChange(true)}
              onBlur={() => p.onFocusChange(false)}
            />
          </div>
          <button className="sy-send primary" title="Send" aria-label="Send" disabled={!canSend} onClick={p.onSend}>
            {p.sending ? <Loader2 className="sy-spin" size={16} /> : <SendHorizontal size={16} />}
          </button>
        </div>
        {preview && previewLink && (
          <div className="sy-compose-preview">
            <div className="sy-compose-preview-text">
              <div className="sy-preview-title" dir="auto">
                {contained(preview.title || preview.siteName || '')}
              </div>
              <div className="sy-preview-desc">
                {preview.siteName && (
                  <b>
                    <bdi>{contained(preview.siteName)}</bdi>
                  </b>
                )}
                {preview.siteName && preview.description ? ' | ' : ''}
                {preview.description && <bdi>{contained(preview.description)}</bdi>}
              </div>
            </div>
            <button className="sy-icon-btn" title="Remove preview" aria-label="Remove preview" onClick={() => p.onDismissPreview(previewLink)}>
              <X size={14} />
            </button>
          </div>
        )}
      </div>
      {linkDialog && <LinkDialog initialText={linkDialog.text} onCancel={() => setLinkDialog(null)} onInsert={insertLink} />}
    </div>
  );
}
