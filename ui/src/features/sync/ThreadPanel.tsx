// The thread panel: the root (a larger row), the reply count and the replies,
// each with its own buttons, then the reply composer.
import { ArrowLeft, Loader2, MessagesSquare, X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import type { SyncMessage } from '../../services/chat/model';
import { MessageRow } from './MessageRow';
import { repliesText } from './times';

export interface ThreadPanelProps {
  isMobile: boolean;
  root: SyncMessage | null;
  replies: readonly SyncMessage[];
  loading: boolean;
  highlightId: number | null;
  onClose(): void;
  composer: ReactNode;
  closing: boolean;
  style?: React.CSSProperties;
}

export function ThreadPanel(p: ThreadPanelProps) {
  const list = useRef<HTMLDivElement>(null);
  const count = useRef(p.replies.length);
  useEffect(() => {
    const el = list.current;
    if (!el) return;
    if (p.replies.length > count.current) el.scrollTo({ top: el.scrollHeight, behavior: 'smooth' });
    count.current = p.replies.length;
  }, [p.replies.length]);
  useEffect(() => {
    if (p.highlightId === null) return;
    list.current?.querySelector(`[data-message-id="${p.highlightId}"]`)?.scrollIntoView({ behavior: 'smooth', block: 'center' });
  }, [p.highlightId, p.replies]);
  return (
    <aside className={`sy-thread ${p.closing ? 'closing' : ''}`} id="sync-thread" aria-label="Thread" style={p.style}>
      <div className="sy-thread-head">
        {p.isMobile && (
          <button className="sy-icon-btn" title="Back" aria-label="Back" onClick={p.onClose}>
            <ArrowLeft size={18} />
          </button>
        )}
        <MessagesSquare size={16} aria-hidden="true" />
        <h3>Thread</h3>
        <span className="spacer" />
        {!p.isMobile && (
          <button className="sy-icon-btn" title="Close thread" aria-label="Close thread" onClick={p.onClose}>
            <X size={16} />
          </button>
        )}
      </div>
      <div className="sy-thread-list" ref={list}>
        {p.root && <MessageRow m={p.root} compact={false} variant="root" highlighted={p.highlightId === p.root.id} />}
        <div className="sy-thread-count">
          <span>{repliesText(p.replies.length)}</span>
        </div>
        {p.loading && p.replies.length === 0 ? (
          <div className="sy-center">
            <Loader2 className="sy-spin" size={18} aria-label="Loading replies" />
          </div>
        ) : (
          p.replies.map((m) => <MessageRow key={m.id} m={m} compact={false} variant="thread" highlighted={p.highlightId === m.id} />)
        )}
      </div>
      {p.composer}
    </aside>
  );
}
