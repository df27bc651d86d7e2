// The message list: day dividers, the "New" line, compact grouping, and the
// scrolling rules (bottom after a load, kept place when older pages come in
// front, pinned to the bottom while pictures load, older pages near the top).
import { Loader2 } from 'lucide-react';
import { Fragment, memo, useCallback, useEffect, useLayoutEffect, useRef } from 'react';
import type { SyncMessage } from '../../services/chat/model';
import { dayLabel, followsCompactly, sameLocalDay } from '../../services/chat/pages';
import { MessageRow } from './MessageRow';

const PINNED_PX = 80;
const OLDER_PX = 120;
// Rows go in groups by id, so that a message added at either end renders its
// own group again and compares nothing else: a channel can hold thousands.
const GROUP_IDS = 64;

interface GroupProps {
  messages: readonly SyncMessage[];
  /** The message before the group's first, for its divider and grouping. */
  prev: SyncMessage | undefined;
  newMark: number | null;
  highlightId: number | null;
  /** Local midnight of today: day texts change only with it. */
  today: number;
}

const RowGroup = memo(function RowGroup({ messages, prev: before, newMark, highlightId, today }: GroupProps) {
  return (
    <>
      {messages.map((m, i) => {
        const prev = i > 0 ? messages[i - 1] : before;
        const newDay = !prev || !sameLocalDay(prev.createdAt, m.createdAt);
        const isNew = newMark !== null && m.id > newMark && (!prev || prev.id <= newMark);
        return (
          <Fragment key={m.id}>
            {newDay && (
              <div className="sy-day" role="separator">
                <span>{dayLabel(m.createdAt, today)}</span>
              </div>
            )}
            {isNew && (
              <div className="sy-new" role="separator">
                <span>New</span>
              </div>
            )}
            <MessageRow m={m} compact={followsCompactly(prev, m)} highlighted={highlightId === m.id} />
          </Fragment>
        );
      })}
    </>
  );
});

const groupKey = (g: readonly SyncMessage[]) => Math.floor(g[0].id / GROUP_IDS);

/** The messages in groups by id; a group whose messages are unchanged keeps its array. */
function groupsOf(messages: readonly SyncMessage[], kept: Map<number, SyncMessage[]>): SyncMessage[][] {
  const out: SyncMessage[][] = [];
  for (const m of messages) {
    const last = out[out.length - 1];
    if (last && Math.floor(last[0].id / GROUP_IDS) === Math.floor(m.id / GROUP_IDS)) last.push(m);
    else out.push([m]);
  }
  const next = new Map<number, SyncMessage[]>();
  const groups = out.map((g) => {
    const bucket = groupKey(g);
    const old = kept.get(bucket);
    const same = old && old.length === g.length && old.every((m, i) => m === g[i]);
    const group = same ? old : g;
    next.set(bucket, group);
    return group;
  });
  kept.clear();
  for (const [k, v] of next) kept.set(k, v);
  return groups;
}

export interface MessageListProps {
  threadKey: string;
  messages: readonly SyncMessage[];
  loading: boolean;
  loadingOlder: boolean;
  moreHistory: boolean;
  error: boolean;
  olderFailed: boolean;
  newMark: number | null;
  highlightId: number | null;
  onNeedOlder(): void;
  /** Bumped by the composer's focus: scroll to the bottom smoothly. */
  bottomRequest: number;
}

export function MessageList(p: MessageListProps) {
  const ref = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  const seen = useRef<{ key: string; count: number; first: number | null; last: number | null; loaded: boolean }>({
    key: '',
    count: 0,
    first: null,
    last: null,
    loaded: false,
  });
  // Read before React changes the list: the height an older page adds above.
  const heightBefore = useRef(0);
  heightBefore.current = ref.current?.scrollHeight ?? 0;
  const needOlder = useRef(p.onNeedOlder);
  needOlder.current = p.onNeedOlder;
  const kept = useRef(new Map<number, SyncMessage[]>());
  // The first row in view and where it sits in the content (not the view, so
  // that scrolling does not move it), noted at every scroll and after every
  // correction: what stays in place when something above it changes size.
  const anchor = useRef<{ row: Element; at: number } | null>(null);
  const contentTop = (row: Element) => row.getBoundingClientRect().top - (inner.current?.getBoundingClientRect().top ?? 0);
  const noteAnchor = useCallback(() => {
    const el = ref.current;
    const rows = inner.current?.children;
    if (!el || !rows || rows.length === 0) return void (anchor.current = null);
    const top = el.getBoundingClientRect().top;
    let lo = 0;
    let hi = rows.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (rows[mid].getBoundingClientRect().bottom <= top) lo = mid + 1;
      else hi = mid;
    }
    anchor.current = { row: rows[lo], at: contentTop(rows[lo]) };
  }, []);

  const toBottom = (smooth: boolean) => {
    const el = ref.current;
    if (!el) return;
    el.scrollTo({ top: el.scrollHeight, behavior: smooth ? 'smooth' : 'auto' });
    pinned.current = true;
  };

  useLayoutEffect(() => {
    const el = ref.current;
    const s = seen.current;
    const first = p.messages[0]?.id ?? null;
    const last = p.messages[p.messages.length - 1]?.id ?? null;
    const timers: ReturnType<typeof setTimeout>[] = [];
    let frame = 0;
    if (s.key !== p.threadKey) {
      seen.current = { key: p.threadKey, count: p.messages.length, first, last, loaded: !p.loading };
      toBottom(false);
      if (!p.loading) {
        frame = requestAnimationFrame(() => toBottom(false));
        timers.push(setTimeout(() => toBottom(false), 280));
      }
    } else if (!s.loaded && !p.loading) {
      seen.current = { key: p.threadKey, count: p.messages.length, first, last, loaded: true };
      toBottom(false);
      frame = requestAnimationFrame(() => toBottom(false));
      timers.push(setTimeout(() => toBottom(false), 280));
    } else if (s.count !== p.messages.length) {
      const prepended = s.first !== null && first !== null && first < s.first && last === s.last;
      if (prepended && el) el.scrollTop += el.scrollHeight - heightBefore.current;
      else toBottom(true);
      // The page in front is made up for here, not again by the size watch.
      noteAnchor();
      seen.current = { ...s, count: p.messages.length, first, last };
    }
    return () => {
      cancelAnimationFrame(frame);
      timers.forEach(clearTimeout);
    };
  }, [p.threadKey, p.messages, p.loading, noteAnchor]);

  useEffect(() => {
    if (p.bottomRequest === 0) return;
    const frame = requestAnimationFrame(() => toBottom(true));
    const t = setTimeout(() => toBottom(true), 320);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(t);
    };
  }, [p.bottomRequest]);

  // While pinned, a message that changes size (a picture, a preview) keeps the bottom in view.
  useEffect(() => {
    const el = ref.current;
    const content = inner.current;
    if (!el || !content || typeof ResizeObserver === 'undefined') return;
    // Otherwise a picture or preview that grows above the view would push it.
    const watch = new ResizeObserver(() => {
      if (pinned.current) {
        el.scrollTop = el.scrollHeight;
        return;
      }
      const a = anchor.current;
      if (!a || !a.row.isConnected) return;
      const grown = contentTop(a.row) - a.at;
      if (Math.abs(grown) >= 1) el.scrollTop += grown;
      noteAnchor();
    });
    watch.observe(content);
    return () => watch.disconnect();
  }, [noteAnchor]);

  // A list too short to scroll asks for older pages by itself.
  useEffect(() => {
    const el = ref.current;
    if (!el || p.loading || p.loadingOlder || !p.moreHistory || p.olderFailed || p.messages.length === 0) return;
    if (el.scrollHeight <= el.clientHeight) needOlder.current();
  }, [p.messages, p.loading, p.loadingOlder, p.moreHistory, p.olderFailed]);

  useEffect(() => {
    if (p.highlightId === null) return;
    const row = ref.current?.querySelector(`[data-message-id="${p.highlightId}"]`);
    row?.scrollIntoView({ behavior: 'smooth', block: 'center' });
    pinned.current = false;
  }, [p.highlightId, p.messages]);

  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < PINNED_PX;
    noteAnchor();
    if (el.scrollTop < OLDER_PX && p.moreHistory && !p.loadingOlder && !p.loading && !p.olderFailed && p.messages.length > 0) {
      needOlder.current();
    }
  };

  const today = new Date().setHours(0, 0, 0, 0);
  const groups = groupsOf(p.messages, kept.current);
  let body;
  if (p.loading && p.messages.length === 0) {
    body = (
      <div className="sy-center">
        <Loader2 className="sy-spin" size={22} aria-label="Loading" />
      </div>
    );
  } else if (p.error && p.messages.length === 0) {
    body = <div className="sy-center sy-muted">Couldn&apos;t load this conversation — check your connection.</div>;
  } else {
    body = (
      <>
        {p.loadingOlder && (
          <div className="sy-older">
            <Loader2 className="sy-spin" size={16} aria-label="Loading older messages" />
          </div>
        )}
        {!p.moreHistory && !p.loading && <div className="sy-beginning">Beginning of conversation</div>}
        {groups.map((g, i) => {
          const prev = i > 0 ? groups[i - 1][groups[i - 1].length - 1] : undefined;
          const lit = p.highlightId !== null && g.some((m) => m.id === p.highlightId) ? p.highlightId : null;
          return <RowGroup key={groupKey(g)} messages={g} prev={prev} newMark={p.newMark} highlightId={lit} today={today} />;
        })}
      </>
    );
  }
  return (
    <div className="sy-list" ref={ref} onScroll={onScroll} id="sync-messages">
      <div ref={inner} className="sy-list-inner">
        {body}
      </div>
    </div>
  );
}
