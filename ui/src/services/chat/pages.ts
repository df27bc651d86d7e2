// Message lists: merging the cache with the latest page, day dividers, compact
// grouping and search snippets.
import type { SyncMessage } from './model';

export const PAGE_SIZE = 50;

export interface MergedPage {
  messages: SyncMessage[];
  moreHistory: boolean;
}

/**
 * The cached messages stay in front of the latest page only when the cache
 * reaches it (a cached id at or above the page's first id); otherwise messages
 * between the two would be silently missing, so the page shows alone and more
 * history is assumed.
 */
export function mergeLatestPage(cached: readonly SyncMessage[] | null, page: readonly SyncMessage[]): MergedPage {
  if (page.length === 0) return { messages: [], moreHistory: false };
  const firstId = page[0].id;
  const full = page.length >= PAGE_SIZE;
  const older = (cached ?? []).filter((m) => m.id < firstId);
  const reaches = (cached ?? []).some((m) => m.id >= firstId);
  if (older.length > 0 && !reaches) return { messages: [...page], moreHistory: true };
  return { messages: [...older, ...page], moreHistory: full };
}

const DAY_MS = 86_400_000;
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

function localMidnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function ordinal(day: number): string {
  if (day % 100 >= 11 && day % 100 <= 13) return `${day}th`;
  const suffix = ['th', 'st', 'nd', 'rd'][day % 10] ?? 'th';
  return `${day}${suffix}`;
}

/** "Today", "Yesterday", else "Monday, March 3rd"; days counted between local midnights. */
export function dayLabel(ms: number, now: number): string {
  // Rounded, so a day of 23 or 25 hours at a clock change still counts as one.
  const days = Math.round((localMidnight(now) - localMidnight(ms)) / DAY_MS);
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  const d = new Date(ms);
  return `${WEEKDAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${ordinal(d.getDate())}`;
}

export function sameLocalDay(a: number, b: number): boolean {
  return localMidnight(a) === localMidnight(b);
}

export const GROUP_MS = 300_000;

/** A message follows the one before it compactly: same sender, same day, under five minutes. */
export function followsCompactly(prev: SyncMessage | undefined, msg: SyncMessage): boolean {
  return (
    prev !== undefined &&
    prev.senderEmail === msg.senderEmail &&
    sameLocalDay(prev.createdAt, msg.createdAt) &&
    msg.createdAt - prev.createdAt < GROUP_MS
  );
}

const SNIPPET = 140;
const LEAD = 40;

/** A search hit's body cut to 140 characters around the first term. */
export function snippet(body: string, terms: readonly string[]): string {
  if (body.length <= SNIPPET) return body;
  const lower = body.toLowerCase();
  let first = -1;
  for (const t of terms) {
    if (t === '') continue;
    const i = lower.indexOf(t.toLowerCase());
    if (i !== -1 && (first === -1 || i < first)) first = i;
  }
  if (first === -1) return `${body.slice(0, SNIPPET)}…`;
  const start = Math.max(0, first - LEAD);
  const end = start + SNIPPET;
  return `${start > 0 ? '…' : ''}${body.slice(start, end)}${end < body.length ? '…' : ''}`;
}
