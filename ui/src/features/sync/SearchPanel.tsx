// Message search: a dialog in the upper part of the screen on the desktop, a
// full-screen panel on phones.
import { ArrowLeft, Loader2, Search } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { SyncSearchResult } from '../../services/chat/api';
import { conversationTitle, initials } from '../../services/chat/model';
import { highlightSegments } from '../../services/chat/mentions';
import { snippet } from '../../services/chat/pages';
import { contained } from '../../services/chat/direction';
import { messageTime } from './times';
import { Backdrop } from '../../shared/Backdrop';

export interface SearchPanelProps {
  isMobile: boolean;
  query: string;
  onQuery(q: string): void;
  results: readonly SyncSearchResult[];
  terms: readonly string[];
  requested: boolean;
  loading: boolean;
  loadingMore: boolean;
  hasMore: boolean;
  onMore(): void;
  onChoose(hit: SyncSearchResult): void;
  onClose(): void;
}

function Highlighted({ text, terms }: { text: string; terms: readonly string[] }) {
  return (
    <>
      {highlightSegments(text, terms).map((s, i) => (s.hit ? <mark key={i}>{s.text}</mark> : <span key={i}>{s.text}</span>))}
    </>
  );
}

function Where({ hit }: { hit: SyncSearchResult }) {
  return hit.kind === 'channel' ? (
    <>
      #<bdi>{contained(hit.channelName ?? '')}</bdi>
    </>
  ) : (
    <>
      DM: <bdi>{contained(conversationTitle(hit.otherParticipants ?? []))}</bdi>
    </>
  );
}

function Hit({ hit, terms, onChoose }: { hit: SyncSearchResult; terms: readonly string[]; onChoose(): void }) {
  const who = hit.senderName || hit.senderEmail || '';
  const body = hit.body ?? '';
  return (
    <button className="sy-hit" onClick={onChoose}>
      <span className="sy-avatar" style={{ width: 30, height: 30, fontSize: 11 }} aria-hidden="true">
        {initials(who)}
      </span>
      <span className="sy-hit-main">
        <span className="sy-hit-head">
          <b dir="auto">{contained(hit.senderName ?? '')}</b>
          <span className="sy-muted">
            {' '}
            in <Where hit={hit} />
          </span>
          <span className="sy-muted sy-hit-time">{messageTime(hit.createdAt)}</span>
        </span>
        <span className="sy-hit-body" dir="auto">
          {body === '' ? <i>Sent a file</i> : <Highlighted text={contained(snippet(body, terms))} terms={terms} />}
        </span>
      </span>
    </button>
  );
}

const EXAMPLE_NAME = 'anna';

export function SearchPanel(p: SearchPanelProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const closeRef = useRef(p.onClose);
  closeRef.current = p.onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && closeRef.current();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const empty = p.query.trim() === '';
  let content;
  if (empty) {
    content = (
      <div className="sy-search-help">
        <p>Search messages across every channel and DM.</p>
        <ul>
          <li>
            <code>in:general</code> — only that channel
          </li>
          <li>
            <code>in:@{EXAMPLE_NAME}</code> — only that DM
          </li>
          <li>
            <code>from:{EXAMPLE_NAME}</code> — only messages from them
          </li>
        </ul>
      </div>
    );
  } else if (p.results.length === 0 && p.loading) {
    content = (
      <div className="sy-center">
        <Loader2 className="sy-spin" size={20} aria-label="Searching" />
      </div>
    );
  } else if (p.results.length === 0) {
    content = p.requested ? <div className="sy-muted sy-empty">No results for &quot;{p.query}&quot;</div> : null;
  } else {
    content = (
      <>
        {p.results.map((h) => (
          <Hit key={`${h.kind}:${h.messageId}`} hit={h} terms={p.terms} onChoose={() => p.onChoose(h)} />
        ))}
        {p.hasMore && (
          <button className="sy-more" onClick={p.onMore} disabled={p.loadingMore}>
            {p.loadingMore ? 'Loading…' : 'Load more'}
          </button>
        )}
      </>
    );
  }
  const box = (
    <div className={`sy-search ${p.isMobile ? 'phone' : 'card'}`} id="sync-search" role="dialog" aria-label="Search messages">
      <div className="sy-search-bar">
        {p.isMobile ? (
          <button className="sy-icon-btn" title="Back" aria-label="Back" onClick={p.onClose}>
            <ArrowLeft size={18} />
          </button>
        ) : (
          <Search size={16} className="sy-muted" aria-hidden="true" />
        )}
        <input
          ref={field}
          id="sync-search-field"
          placeholder="Search messages…"
          aria-label="Search messages"
          value={p.query}
          onChange={(e) => p.onQuery(e.target.value)}
        />
      </div>
      <div className="sy-search-results">{content}</div>
    </div>
  );
  if (p.isMobile) return box;
  return (
    <Backdrop className="sy-overlay top" press="mousedown" self onOutside={p.onClose}>
      {box}
    </Backdrop>
  );
}
