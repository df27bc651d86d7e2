// Existing reports: the filtered list, a report's detail and its comment thread.
// Everything the server sends is shown as text, never as markup.
import { ArrowLeft, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import {
  authorWord,
  badgeLabel,
  componentColour,
  countLine,
  DEFAULT_FILTERS,
  deleteComment,
  deletedLine,
  editComment,
  fetchComments,
  fetchReport,
  fetchReports,
  FILTER_CHOICES,
  filtered,
  KIND_LABELS,
  label,
  postComment,
  quoteForDelete,
  relativeTime,
  SEARCH_DELAY_MS,
  senderLine,
  SEVERITY_LABELS,
  STATUS_LABELS,
  threadOrder,
  timeLine,
  type Comment,
  type Filters,
  type ReportDetail,
  type ReportSummary,
} from '../../services/reports/browse';
import { reportUnread } from '../../services/reports/unread';
import { reportWatch } from '../../services/reports/watch';
import { isNetworkFailure } from '../../services/server/client';
import { chipColours } from './chips';
import { Backdrop } from '../../shared/Backdrop';

const sameComment = (a: Comment | null, b: Comment | null) => (a === null ? b === null : b !== null && a.id === b.id);
const errText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');
const MAX_COMMENT = 4000;

function Chip({ group, value, text, dark }: { group: 'kind' | 'severity' | 'status'; value: string; text: string; dark: boolean }) {
  return (
    <span className="rb-chip" style={chipColours(group, value, dark)}>
      {text}
    </span>
  );
}

function Chips({ r, dark }: { r: ReportSummary; dark: boolean }) {
  return (
    <span className="rb-chips">
      <Chip group="kind" value={r.kind} text={label(KIND_LABELS, r.kind)} dark={dark} />
      {r.severity && <Chip group="severity" value={r.severity} text={label(SEVERITY_LABELS, r.severity)} dark={dark} />}
      <Chip group="status" value={r.status} text={label(STATUS_LABELS, r.status)} dark={dark} />
      {r.mine && <span className="rb-chip rb-yours">Yours</span>}
    </span>
  );
}

function Component({ r, dark }: { r: ReportSummary; dark: boolean }) {
  if (!r.componentName) return null;
  return (
    <span className="rb-component" style={chipColours('component', componentColour(r.componentColor), dark)}>
      {r.componentName}
    </span>
  );
}

function useUnread() {
  return useSyncExternalStore(
    (l) => reportUnread.subscribe(l),
    () => reportUnread.byRef,
  );
}

export function ReportBrowser({ user, dark }: { user: string | null; dark: boolean }) {
  const [filters, setFilters] = useState<Filters>(DEFAULT_FILTERS);
  const [search, setSearch] = useState('');
  const [q, setQ] = useState('');
  const [list, setList] = useState<ReportSummary[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [listError, setListError] = useState('');
  const seq = useRef(0);
  const [openRef, setOpenRef] = useState<string | null>(null);
  const unread = useUnread();

  useEffect(() => {
    const t = setTimeout(() => setQ(search.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(t);
  }, [search]);

  const load = useCallback(async () => {
    const mine = ++seq.current;
    setLoading(true);
    setListError('');
    try {
      const got = await fetchReports(filters, q, user);
      if (mine !== seq.current) return;
      setList(got.reports);
      setTotal(got.total);
    } catch (e) {
      if (mine !== seq.current) return;
      setList([]);
      setTotal(0);
      setListError(isNetworkFailure(e) ? "Couldn't reach the server — check your connection." : errText(e) || 'Something went wrong.');
    } finally {
      if (mine === seq.current) setLoading(false);
    }
  }, [filters, q, user]);

  useEffect(() => {
    void load();
  }, [load]);

  if (openRef) return <ReportDetailView reportRef={openRef} user={user} dark={dark} back={() => setOpenRef(null)} />;

  const set = (k: keyof Filters, v: string) => setFilters((f) => ({ ...f, [k]: v }));
  return (
    <div className="rb">
      <div className="rb-filters">
        <input
          id="reports-search"
          type="search"
          className="rb-search"
          placeholder="Search reports…"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {(Object.keys(FILTER_CHOICES) as (keyof Filters)[]).map((k) => (
          <label key={k} className="rb-filter">
            <span>{FILTER_CHOICES[k].label}</span>
            <select id={`reports-filter-${k}`} value={filters[k]} onChange={(e) => set(k, e.target.value)}>
              {FILTER_CHOICES[k].choices.map(([v, text]) => {
                const off = k === 'by' && v !== 'all' && !user;
                return (
                  <option key={v} value={v} disabled={off}>
                    {off ? `${text} — sign in to use` : text}
                  </option>
                );
              })}
            </select>
          </label>
        ))}
      </div>
      <div className="rb-count">
        <span id="reports-count">{loading ? 'Loading…' : countLine(total)}</span>
        <button className="icon" id="reports-refresh" aria-label="Refresh" title="Refresh" onClick={() => void load()}>
          <RefreshCw size={14} />
        </button>
      </div>
      {listError && (
        <p id="reports-error" className="rw-error">
          {listError}
        </p>
      )}
      {!loading && !listError && list.length === 0 && (
        <p id="reports-empty" className="muted rb-empty">
          {filtered(filters, q) ? 'Nothing matches those filters.' : 'No reports yet.'}
        </p>
      )}
      <ul className="rb-list">
        {list.map((r) => {
          const n = unread[r.ref] ?? 0;
          return (
            <li key={r.ref}>
              <button className="rb-row" data-ref={r.ref} onClick={() => setOpenRef(r.ref)}>
                <span className="rb-row-top">
                  <Chips r={r} dark={dark} />
                  {n > 0 && (
                    <span className="rb-unread" aria-label={`${n} unread`}>
                      {badgeLabel(n)}
                    </span>
                  )}
                </span>
                <span className="rb-title">
                  <Component r={r} dark={dark} />
                  {r.title}
                </span>
                <span className="rb-meta muted">
                  {authorWord(r)} · {relativeTime(r.createdAt)}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}

function ReportDetailView({ reportRef, user, dark, back }: { reportRef: string; user: string | null; dark: boolean; back(): void }) {
  const [detail, setDetail] = useState<ReportDetail | null>(null);
  const [detailError, setDetailError] = useState('');
  const [comments, setComments] = useState<Comment[] | null>(null);
  const [commentsError, setCommentsError] = useState('');
  const [draft, setDraft] = useState('');
  const [replyTo, setReplyTo] = useState<Comment | null>(null);
  const [editing, setEditing] = useState<Comment | null>(null);
  const [posting, setPosting] = useState(false);
  const [actionError, setActionError] = useState('');
  const [confirm, setConfirm] = useState<Comment | null>(null);
  const alive = useRef(true);
  const editingRef = useRef<Comment | null>(null);
  editingRef.current = editing;
  const draftRef = useRef('');
  draftRef.current = draft;
  const replyToRef = useRef<Comment | null>(null);
  replyToRef.current = replyTo;

  const loadComments = useCallback(async () => {
    try {
      const got = await fetchComments(reportRef, user);
      if (!alive.current) return;
      setComments(got);
      setCommentsError('');
    } catch (e) {
      if (alive.current) setCommentsError(errText(e) || "Comments couldn't be loaded.");
    }
  }, [reportRef, user]);

  useEffect(() => {
    alive.current = true;
    void reportUnread.markRead(reportRef);
    void (async () => {
      try {
        const d = await fetchReport(reportRef, user);
        if (alive.current) setDetail(d);
      } catch (e) {
        if (alive.current) setDetailError(errText(e) || "Couldn't open that report.");
      }
      await loadComments();
    })();
    const stop = reportWatch.watch(reportRef, (change) => {
      if (!alive.current) return;
      if (change === 'deleted') {
        setDetail(null);
        setComments([]);
        setDetailError('This report is no longer available.');
      } else if (change === 'comments') {
        void loadComments();
        void reportUnread.markRead(reportRef);
      } else {
        fetchReport(reportRef, user).then(
          (d) => alive.current && (setDetail(d), setDetailError('')),
          (e) => {
            if (!alive.current) return;
            setDetail(null);
            setDetailError(errText(e) || 'This report is no longer available.');
          },
        );
      }
    });
    return () => {
      alive.current = false;
      stop();
    };
  }, [reportRef, user, loadComments]);

  const postDraft = async () => {
    const sent = { draft, editing, replyTo };
    const text = draft.trim();
    if (!text || posting || !user) return;
    setPosting(true);
    setActionError('');
    try {
      if (editing) await editComment(reportRef, user, editing.id, text);
      else await postComment(reportRef, user, text, replyTo ? replyTo.id : null);
      if (!alive.current) return;
      // Only what was posted is cleared: text typed since, or another comment's
      // edit opened meanwhile, stays with its target.
      if (draftRef.current === sent.draft) {
        setDraft('');
        if (sameComment(editingRef.current, sent.editing)) setEditing(null);
        if (sameComment(replyToRef.current, sent.replyTo)) setReplyTo(null);
      }
      await loadComments();
    } catch (e) {
      if (alive.current) setActionError(errText(e) || "That couldn't be posted.");
    } finally {
      if (alive.current) setPosting(false);
    }
  };

  const remove = async (c: Comment) => {
    setConfirm(null);
    if (!user) return;
    setActionError('');
    try {
      await deleteComment(reportRef, user, c.id);
      if (!alive.current) return;
      if (editingRef.current && editingRef.current.id === c.id) {
        setEditing(null);
        setDraft('');
      }
      await loadComments();
    } catch (e) {
      if (alive.current) setActionError(errText(e) || "That couldn't be deleted.");
    }
  };

  const topOf = (c: Comment) => (c.parentId === null || c.parentId === undefined ? c : (comments ?? []).find((x) => x.id === c.parentId) ?? c);
  const shown = comments ? threadOrder(comments) : [];
  const live = comments ? comments.filter((c) => !c.deleted).length : 0;
  const sections: [string, string | null | undefined][] = detail
    ? [
        ['What happens', detail.body],
        ['Steps to reproduce', detail.steps],
        ['Expected', detail.expected],
        ['Instead', detail.actual],
      ]
    : [];

  return (
    <div className="rb rb-detail">
      <button id="reports-back" className="rb-back" onClick={back}>
        <ArrowLeft size={14} /> All reports
      </button>
      {detailError && (
        <p id="report-detail-error" className="rw-error">
          {detailError}
        </p>
      )}
      {detail && (
        <article className="rb-article">
          <div className="rb-row-top">
            <Chips r={detail} dark={dark} />
            <span className="muted rb-ref">{detail.ref}</span>
          </div>
          <h3 className="rb-detail-title">
            <Component r={detail} dark={dark} />
            {detail.title}
          </h3>
          <p className="muted rb-meta">
            {[senderLine(detail), relativeTime(detail.createdAt), detail.appVersion ? `v${detail.appVersion}` : ''].filter(Boolean).join(' · ')}
          </p>
          {sections
            .filter(([, v]) => v && v.trim())
            .map(([h, v]) => (
              <section key={h}>
                <h4>{h}</h4>
                <p className="rw-text">{v}</p>
              </section>
            ))}
        </article>
      )}
      <section className="rb-thread">
        <h4 id="comments-heading">Comments{comments && comments.length > 0 ? ` (${live})` : ''}</h4>
        {actionError && <p className="rw-error">{actionError}</p>}
        {commentsError && <p className="rw-error">{commentsError}</p>}
        {!comments && !commentsError && <p className="muted">Loading…</p>}
        {comments && comments.length === 0 && (
          <p className="muted">No comments yet. {user ? 'Add anything that might help.' : 'Sign in to join the conversation.'}</p>
        )}
        <ul className="rb-comments">
          {shown.map(({ comment: c, reply }) => (
            <li key={String(c.id)} className={`rb-comment ${reply ? 'reply' : ''} ${c.isDeveloper ? 'dev' : ''}`} data-comment={String(c.id)}>
              {c.deleted ? (
                <p className="muted rb-deleted">{deletedLine(c)}</p>
              ) : (
                <>
                  <div className="rb-comment-head">
                    <b>{c.authorName}</b>
                    {c.isDeveloper && <span className="rb-chip rb-dev">Developer</span>}
                    <span className="muted">{timeLine(c)}</span>
                  </div>
                  <p className="rw-text rb-comment-body">{c.body}</p>
                  {user && (
                    <div className="rb-actions">
                      <button
                        className="link"
                        onClick={() => {
                          setEditing(null);
                          setReplyTo(topOf(c));
                        }}
                      >
                        Reply
                      </button>
                      {c.canEdit && (
                        <button
                          className="link"
                          onClick={() => {
                            setReplyTo(null);
                            setEditing(c);
                            setDraft(c.body);
                          }}
                        >
                          Edit
                        </button>
                      )}
                      {c.canDelete && (
                        <button className="link danger" onClick={() => setConfirm(c)}>
                          Delete
                        </button>
                      )}
                    </div>
                  )}
                </>
              )}
            </li>
          ))}
        </ul>
        {user ? (
          <div className="rb-composer">
            {(editing || replyTo) && (
              <div className="rb-target">
                <span>{editing ? 'Editing your comment' : 'Replying to this thread'}</span>
                <button
                  className="link"
                  onClick={() => {
                    if (editing) setDraft('');
                    setEditing(null);
                    setReplyTo(null);
                  }}
                >
                  Cancel
                </button>
              </div>
            )}
            <textarea
              id="comment-draft"
              rows={3}
              maxLength={MAX_COMMENT}
              value={draft}
              placeholder={editing ? undefined : replyTo ? 'Write a reply…' : 'Add a comment…'}
              onChange={(e) => setDraft(e.target.value)}
            />
            <div className="rb-composer-foot">
              <button id="comment-post" className="primary" disabled={!draft.trim() || posting} onClick={() => void postDraft()}>
                {posting ? 'Posting…' : editing ? 'Save changes' : replyTo ? 'Post reply' : 'Post comment'}
              </button>
            </div>
          </div>
        ) : (
          <p className="muted">Sign in to your Google account to comment.</p>
        )}
      </section>
      {confirm && <ConfirmDelete comment={confirm} cancel={() => setConfirm(null)} confirm={() => void remove(confirm)} />}
    </div>
  );
}

function ConfirmDelete({ comment, cancel, confirm }: { comment: Comment; cancel(): void; confirm(): void }) {
  const cancelButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancelButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        // the report window underneath stays open
        e.stopImmediatePropagation();
        cancel();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [cancel]);
  return (
    <Backdrop className="rb-confirm" press="mousedown" self stop onOutside={cancel}>
      <div className="rb-confirm-panel" role="alertdialog" aria-modal>
        <h4>Delete your comment?</h4>
        <blockquote className="rw-text">{quoteForDelete(comment.body)}</blockquote>
        <p className="muted">This can't be undone. Any replies to it stay.</p>
        <div className="rb-confirm-buttons">
          <button ref={cancelButton} onClick={cancel}>
            Cancel
          </button>
          <button id="comment-delete-confirm" className="danger" onClick={confirm}>
            Delete
          </button>
        </div>
      </div>
    </Backdrop>
  );
}
