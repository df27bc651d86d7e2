// The message list: day dividers, the "New" line, compact grouping, and the
// scrolling rules (bottom after a load, kept place when older pages come in
// front, pinned to the bottom while pictures load, older pages near the top).
//
// A channel can hold thousands of messages, and laying all of them out made
// every change cost as much as the whole history. So only the rows near the
// view are in the document; spacers above and below stand for the rest, sized
// by each message's measured height (kept by id) or, before it was ever drawn,
// an estimate. The place in the list is held as a message and its distance
// from the top of the view: whatever changes above it (an older page, a row
// measured for the first time, a picture loading), the view is put back so that
// this message stays where it was.
import { Loader2 } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { SyncMessage } from '../../services/chat/model';
import { dayLabel, followsCompactly, sameLocalDay } from '../../services/chat/pages';
import { MessageRow } from './MessageRow';

const PINNED_PX = 80;
const OLDER_PX = 120;
// Rows drawn beyond each edge of the view, so that a scroll rarely shows a spacer.
const OVERSCAN_PX = 400;
// Before the list has been laid out once (and in documents without layout).
const FALLBACK_VIEW_PX = 800;
// First guesses for rows never drawn, until measured rows give averages.
const FULL_GUESS_PX = 58;
const COMPACT_GUESS_PX = 24;
const COMPACT_MS = 300_000;

interface ItemProps {
  message: SyncMessage;
  compact: boolean;
  /** The day divider's text, when a new day starts here. */
  day: string | null;
  isNew: boolean;
  highlighted: boolean;
}

// One message with the dividers before it: the unit that is measured.
const Item = memo(function Item({ message, compact, day, isNew, highlighted }: ItemProps) {
  return (
    <div className="sy-item" data-item-id={message.id}>
      {day !== null && (
        <div className="sy-day" role="separator">
          <span>{day}</span>
        </div>
      )}
      {isNew && (
        <div className="sy-new" role="separator">
          <span>New</span>
        </div>
      )}
      <MessageRow m={message} compact={compact} highlighted={highlighted} />
    </div>
  );
});

/**
 * A message and how far its top was below the top of the view when the view
 * was scrolled to `top`: a scroll since moves it by as much.
 */
interface Anchor {
  id: number;
  offset: number;
  top: number;
}

interface Range {
  start: number;
  end: number;
}

/** The first index whose value is above `y` (offsets ascend). */
function firstAbove(offsets: Float64Array, y: number): number {
  let lo = 0;
  let hi = offsets.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The index of the message with this id, looked for first where it was last. */
function indexOfId(messages: readonly SyncMessage[], id: number, hint: number): number {
  if (messages[hint]?.id === id) return hint;
  // Ids ascend: a binary search, and a scan for a list that does not.
  let lo = 0;
  let hi = messages.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const at = messages[mid].id;
    if (at === id) return mid;
    if (at < id) lo = mid + 1;
    else hi = mid - 1;
  }
  return messages.findIndex((m) => m.id === id);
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
  const rowsRef = useRef<HTMLDivElement>(null);
  const pinned = useRef(true);
  const anchor = useRef<Anchor | null>(null);
  const seen = useRef<{ key: string; count: number; first: number | null; last: number | null; loaded: boolean }>({
    key: '',
    count: 0,
    first: null,
    last: null,
    loaded: false,
  });
  const needOlder = useRef(p.onNeedOlder);
  needOlder.current = p.onNeedOlder;
  const [, setVersion] = useState(0);
  const redraw = useCallback(() => setVersion((v) => v + 1), []);

  // Measured heights by message id, for the width they were measured at, and
  // the sums behind the guesses for rows not drawn yet.
  const heights = useRef(new Map<number, number>());
  const sums = useRef({ full: 0, fulls: 0, compact: 0, compacts: 0, changes: 0 });
  const view = useRef({ height: 0, width: 0 });
  const offsetCache = useRef<{ messages: readonly SyncMessage[]; changes: number; offsets: Float64Array } | null>(null);
  // What the last commit drew, and what the place was last kept for.
  const drawn = useRef<{ messages: readonly SyncMessage[]; range: Range; hint: number }>({ messages: [], range: { start: 0, end: 0 }, hint: 0 });
  const settled = useRef<{ messages: readonly SyncMessage[]; start: number; end: number; rowsTop: number } | null>(null);
  // A scroll to the bottom asked for, done once the bottom rows are drawn.
  const bottomAsked = useRef<'jump' | 'smooth' | null>(null);
  // A jump to a row that was not drawn: centred once it is.
  const jumpTo = useRef<number | null>(null);

  /** The top of each row in the rows' own space; offsets[n] is their total height. */
  const offsetsOf = useCallback((messages: readonly SyncMessage[]): Float64Array => {
    const s = sums.current;
    const c = offsetCache.current;
    if (c && c.messages === messages && c.changes === s.changes) return c.offsets;
    const full = s.fulls ? s.full / s.fulls : FULL_GUESS_PX;
    const compact = s.compacts ? s.compact / s.compacts : COMPACT_GUESS_PX;
    const known = heights.current;
    const out = new Float64Array(messages.length + 1);
    for (let i = 0; i < messages.length; i++) {
      const m = messages[i];
      let h = known.get(m.id);
      if (h === undefined) {
        // Near enough for a guess: the day boundary is left out.
        const prev = messages[i - 1];
        const gap = prev ? m.createdAt - prev.createdAt : -1;
        h = prev && prev.senderEmail === m.senderEmail && gap >= 0 && gap < COMPACT_MS ? compact : full;
      }
      out[i + 1] = out[i] + h;
    }
    offsetCache.current = { messages, changes: s.changes, offsets: out };
    return out;
  }, []);

  /** The rows to draw: around the anchor, or at the bottom while pinned. */
  const rangeFor = useCallback(
    (messages: readonly SyncMessage[], hint: number): { range: Range; hint: number } => {
      const n = messages.length;
      if (n === 0) return { range: { start: 0, end: 0 }, hint: 0 };
      const offs = offsetsOf(messages);
      const viewPx = view.current.height || FALLBACK_VIEW_PX;
      const a = anchor.current;
      let idx = -1;
      let top = offs[n] - viewPx;
      if (!pinned.current && a) {
        idx = indexOfId(messages, a.id, hint);
        if (idx >= 0) top = offs[idx] - a.offset + ((ref.current?.scrollTop ?? a.top) - a.top);
      }
      const startAt = (px: number) => Math.max(0, firstAbove(offs, top - px) - 1);
      const endAt = (px: number) => Math.min(n, firstAbove(offs, top + viewPx + px));
      // An edge of the drawn rows stays while it is between half the overscan
      // and twice it: rows come and go in batches, and a message added at
      // one end draws that message alone.
      const d = drawn.current;
      const was = (i: number) => (d.messages[i] ? indexOfId(messages, d.messages[i].id, i + messages.length - d.messages.length) : -1);
      const oldStart = d.range.end > d.range.start ? was(d.range.start) : -1;
      const oldLast = d.range.end > d.range.start ? was(d.range.end - 1) : -1;
      let start = oldStart >= 0 && oldStart <= startAt(OVERSCAN_PX / 2) && oldStart >= startAt(OVERSCAN_PX * 2) ? oldStart : startAt(OVERSCAN_PX);
      let end = oldLast >= 0 && oldLast + 1 >= endAt(OVERSCAN_PX / 2) && oldLast + 1 <= endAt(OVERSCAN_PX * 2) ? oldLast + 1 : endAt(OVERSCAN_PX);
      if (idx >= 0) {
        start = Math.min(start, idx);
        end = Math.max(end, idx + 1);
      }
      if (end <= start) end = Math.min(n, start + 1);
      return { range: { start, end }, hint: Math.max(0, idx) };
    },
    [offsetsOf],
  );

  // Reads the anchor off the document: the first drawn row whose bottom is in
  // the view, or, when the view shows only a spacer, the row the sums put there.
  const noteAnchor = useCallback(() => {
    const el = ref.current;
    const rows = rowsRef.current;
    const d = drawn.current;
    if (!el || !rows || d.messages.length === 0) return void (anchor.current = null);
    const viewTop = el.getBoundingClientRect().top;
    const items = rows.children;
    if (items.length > 0) {
      const first = items[0].getBoundingClientRect();
      const last = items[items.length - 1].getBoundingClientRect();
      if (first.top > viewTop && d.range.start === 0) {
        // The view begins above the first message. That row changes at its top
        // when a page comes in front of it (its day divider or name line may
        // go), so the next one holds the place while it starts in the view.
        const next = items.length > 1 ? items[1].getBoundingClientRect() : null;
        const held = next && next.top < viewTop + el.clientHeight ? 1 : 0;
        const top = held ? next!.top : first.top;
        anchor.current = { id: d.messages[held].id, offset: top - viewTop, top: el.scrollTop };
        return;
      }
      if (first.top <= viewTop && last.bottom > viewTop) {
        let lo = 0;
        let hi = items.length - 1;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (items[mid].getBoundingClientRect().bottom <= viewTop) lo = mid + 1;
          else hi = mid;
        }
        // The row cut by the top edge may itself change at its top (its day
        // divider or name line goes when an older page puts its like before it):
        // the next row, when it starts in the view, holds the place instead.
        if (lo + 1 < items.length && items[lo].getBoundingClientRect().top < viewTop && items[lo + 1].getBoundingClientRect().top < viewTop + el.clientHeight) lo++;
        const id = Number((items[lo] as HTMLElement).dataset.itemId);
        anchor.current = { id, offset: items[lo].getBoundingClientRect().top - viewTop, top: el.scrollTop };
        return;
      }
    }
    // Where the drawn rows begin, in the view; the rest from the sums.
    const offs = offsetsOf(d.messages);
    const y = offs[d.range.start] - (rows.getBoundingClientRect().top - viewTop);
    const i = Math.min(d.messages.length - 1, Math.max(0, firstAbove(offs, y) - 1));
    anchor.current = { id: d.messages[i].id, offset: offs[i] - y, top: el.scrollTop };
  }, [offsetsOf]);

  /**
   * After the document changed: measures the drawn rows and, when anything
   * moved, puts the view back on its anchor (or the bottom). Answers whether
   * other rows should be drawn.
   */
  const settle = useCallback(
    (resized: boolean): boolean => {
      const el = ref.current;
      const rows = rowsRef.current;
      if (!el || !rows) return false;
      const d = drawn.current;
      const known = heights.current;
      const s = sums.current;
      let measured = false;
      for (const child of rows.children) {
        const h = child.getBoundingClientRect().height;
        if (h === 0) continue; // not laid out
        const id = Number((child as HTMLElement).dataset.itemId);
        const old = known.get(id);
        if (old !== undefined && Math.abs(old - h) < 0.01) continue;
        if (old === undefined) {
          if (child.childElementCount === 1 && child.firstElementChild?.classList.contains('compact')) {
            s.compact += h;
            s.compacts++;
          } else {
            s.full += h;
            s.fulls++;
          }
        }
        known.set(id, h);
        measured = true;
      }
      if (measured) s.changes++;
      const last = settled.current;
      // The rows also move when what stands above them changes ("Beginning of
      // conversation" in place of more history).
      const rowsTop = rows.offsetTop;
      const moved =
        resized || measured || !last || last.messages !== d.messages || last.start !== d.range.start || last.end !== d.range.end || last.rowsTop !== rowsTop;
      settled.current = { messages: d.messages, start: d.range.start, end: d.range.end, rowsTop };
      const asked = bottomAsked.current;
      if (pinned.current && (moved || asked)) {
        const end = el.scrollHeight - el.clientHeight;
        if (asked === 'smooth') {
          // From far up, a jump to the drawn rows near the bottom first.
          if (end - el.scrollTop > OVERSCAN_PX) el.scrollTop = end - OVERSCAN_PX;
          el.scrollTo({ top: end, behavior: 'smooth' });
        } else if (asked === 'jump' || el.scrollTop !== end) {
          el.scrollTop = end;
        }
        bottomAsked.current = null;
      } else if (moved && anchor.current) {
        const a = anchor.current;
        const row = [...rows.children].find((c) => Number((c as HTMLElement).dataset.itemId) === a.id);
        if (row) {
          // Where the row should be: a scroll not yet seen by the handler counts.
          const viewTop = el.getBoundingClientRect().top;
          const off = row.getBoundingClientRect().top - viewTop - (a.offset - (el.scrollTop - a.top));
          if (Math.abs(off) >= 0.5) el.scrollTop += off;
          anchor.current = { id: a.id, offset: row.getBoundingClientRect().top - viewTop, top: el.scrollTop };
        }
      }
      const want = rangeFor(d.messages, d.hint).range;
      return want.start !== d.range.start || want.end !== d.range.end;
    },
    [rangeFor],
  );

  const toBottom = useCallback(
    (smooth: boolean) => {
      pinned.current = true;
      bottomAsked.current = smooth ? 'smooth' : 'jump';
      redraw();
    },
    [redraw],
  );

  const { range, hint } = rangeFor(p.messages, drawn.current.hint);
  const offsets = offsetsOf(p.messages);

  // Every commit: measure, keep the place, and draw again until the rows cover the view.
  const passes = useRef(0);
  useLayoutEffect(() => {
    drawn.current = { messages: p.messages, range, hint };
    if (settle(false) && passes.current < 4) {
      passes.current++;
      redraw();
      return;
    }
    passes.current = 0;
    const id = jumpTo.current;
    if (id !== null) {
      const row = rowsRef.current?.querySelector(`[data-item-id="${id}"]`);
      if (row) {
        jumpTo.current = null;
        row.scrollIntoView({ behavior: 'smooth', block: 'center' });
      }
    }
  });

  useLayoutEffect(() => {
    const s = seen.current;
    const first = p.messages[0]?.id ?? null;
    const last = p.messages[p.messages.length - 1]?.id ?? null;
    const timers: ReturnType<typeof setTimeout>[] = [];
    let frame = 0;
    const again = () => {
      frame = requestAnimationFrame(() => toBottom(false));
      timers.push(setTimeout(() => toBottom(false), 280));
    };
    if (s.key !== p.threadKey) {
      seen.current = { key: p.threadKey, count: p.messages.length, first, last, loaded: !p.loading };
      anchor.current = null;
      toBottom(false);
      if (!p.loading) again();
    } else if (!s.loaded && !p.loading) {
      seen.current = { key: p.threadKey, count: p.messages.length, first, last, loaded: true };
      toBottom(false);
      again();
    } else if (s.count !== p.messages.length) {
      // An older page in front keeps the anchor; anything else goes to the bottom.
      const prepended = s.first !== null && first !== null && first < s.first && last === s.last;
      if (!prepended) toBottom(true);
      seen.current = { ...s, count: p.messages.length, first, last };
    }
    return () => {
      cancelAnimationFrame(frame);
      timers.forEach(clearTimeout);
    };
  }, [p.threadKey, p.messages, p.loading, toBottom]);

  useEffect(() => {
    if (p.bottomRequest === 0) return;
    const frame = requestAnimationFrame(() => toBottom(true));
    const t = setTimeout(() => toBottom(true), 320);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(t);
    };
  }, [p.bottomRequest, toBottom]);

  // The view's size (a new width makes every measured height stale) and the
  // drawn rows' sizes: a picture or preview that loads keeps the place, or the
  // bottom while pinned.
  useEffect(() => {
    const el = ref.current;
    const rows = rowsRef.current;
    if (!el || !rows || typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(() => {
      const v = view.current;
      const width = el.clientWidth;
      if (v.width !== 0 && width !== v.width) {
        heights.current.clear();
        sums.current = { full: 0, fulls: 0, compact: 0, compacts: 0, changes: sums.current.changes + 1 };
      }
      const resized = width !== v.width || el.clientHeight !== v.height;
      view.current = { height: el.clientHeight, width };
      if (settle(true) || resized) flushSync(redraw);
    });
    watch.observe(el);
    watch.observe(rows);
    return () => watch.disconnect();
  }, [settle, redraw]);

  // A list too short to scroll asks for older pages by itself.
  useEffect(() => {
    const el = ref.current;
    if (!el || p.loading || p.loadingOlder || !p.moreHistory || p.olderFailed || p.messages.length === 0) return;
    if (el.scrollHeight <= el.clientHeight) needOlder.current();
  }, [p.messages, p.loading, p.loadingOlder, p.moreHistory, p.olderFailed]);

  useEffect(() => {
    const id = p.highlightId;
    if (id === null) return;
    pinned.current = false;
    const row = rowsRef.current?.querySelector(`[data-item-id="${id}"]`);
    if (row) {
      row.scrollIntoView({ behavior: 'smooth', block: 'center' });
      return;
    }
    // Not drawn: draw it about the middle, then centre it exactly.
    if (indexOfId(p.messages, id, 0) < 0) return;
    const viewPx = view.current.height || FALLBACK_VIEW_PX;
    const offset = Math.max(0, viewPx / 2 - (heights.current.get(id) ?? FULL_GUESS_PX) / 2);
    anchor.current = { id, offset, top: ref.current?.scrollTop ?? 0 };
    jumpTo.current = id;
    redraw();
  }, [p.highlightId, p.messages, redraw]);

  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    pinned.current = el.scrollHeight - el.scrollTop - el.clientHeight < PINNED_PX;
    noteAnchor();
    if (el.scrollTop < OLDER_PX && p.moreHistory && !p.loadingOlder && !p.loading && !p.olderFailed && p.messages.length > 0) {
      needOlder.current();
    }
    const d = drawn.current;
    const want = rangeFor(d.messages, d.hint).range;
    // Drawn before the frame, so that rows coming into view are never blank.
    if (want.start !== d.range.start || want.end !== d.range.end) flushSync(redraw);
  };

  const today = new Date().setHours(0, 0, 0, 0);
  const items = [];
  for (let i = range.start; i < range.end; i++) {
    const m = p.messages[i];
    const prev = p.messages[i - 1];
    const newDay = !prev || !sameLocalDay(prev.createdAt, m.createdAt);
    items.push(
      <Item
        key={m.id}
        message={m}
        compact={followsCompactly(prev, m)}
        day={newDay ? dayLabel(m.createdAt, today) : null}
        isNew={p.newMark !== null && m.id > p.newMark && (!prev || prev.id <= p.newMark)}
        highlighted={p.highlightId === m.id}
      />,
    );
  }
  const empty = p.messages.length === 0;
  return (
    <div className="sy-list" ref={ref} onScroll={onScroll} id="sync-messages" data-messages={p.messages.length}>
      <div className="sy-list-inner">
        {p.loading && empty ? (
          <div className="sy-center">
            <Loader2 className="sy-spin" size={22} aria-label="Loading" />
          </div>
        ) : p.error && empty ? (
          <div className="sy-center sy-muted">Couldn&apos;t load this conversation — check your connection.</div>
        ) : (
          <>
            {p.loadingOlder && (
              <div className="sy-older">
                <Loader2 className="sy-spin" size={16} aria-label="Loading older messages" />
              </div>
            )}
            {!p.moreHistory && !p.loading && <div className="sy-beginning">Beginning of conversation</div>}
          </>
        )}
        <div className="sy-spacer" style={{ height: offsets[range.start] }} />
        <div ref={rowsRef} className="sy-rows">
          {items}
        </div>
        <div className="sy-spacer" style={{ height: offsets[p.messages.length] - offsets[range.end] }} />
      </div>
    </div>
  );
}
