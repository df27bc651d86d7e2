// The report browser's words, filters and the calls behind them.
import { errorOfAnswer, serverGet, serverPost, ServerError, type QueryValue } from '../server/client';

export const STATUS_LABELS: Record<string, string> = {
  new: 'New',
  triaged: 'Triaged',
  'in-progress': 'In progress',
  fixed: 'Fixed',
  released: 'Released',
  'wont-fix': "Won't fix",
  duplicate: 'Duplicate',
};
export const KIND_LABELS: Record<string, string> = { major: 'Major change', feature: 'Feature', improvement: 'Improvement', bug: 'Bug' };
export const SEVERITY_LABELS: Record<string, string> = { low: 'Minor', medium: 'Moderate', high: 'Serious', critical: 'Critical' };

export const label = (table: Record<string, string>, value: string) => table[value] ?? value;

export type ReportSummary = {
  ref: string;
  kind: string;
  severity?: string | null;
  status: string;
  mine?: boolean;
  componentName?: string | null;
  componentColor?: string | null;
  title: string;
  author?: string;
  createdAt?: number | null;
};
export type ReportDetail = ReportSummary & {
  body?: string | null;
  steps?: string | null;
  expected?: string | null;
  actual?: string | null;
  appVersion?: string | null;
};
export type Comment = {
  id: string | number;
  parentId: string | number | null;
  authorName: string;
  isDeveloper?: boolean;
  body: string;
  createdAt?: number | null;
  editedAt?: number | null;
  editedByDeveloper?: boolean;
  deleted?: boolean;
  deletedBy?: string | null;
  canEdit?: boolean;
  canDelete?: boolean;
};

export type Filters = { status: string; kind: string; severity: string; by: string; sort: string };
export const DEFAULT_FILTERS: Filters = { status: 'open', kind: 'all', severity: 'all', by: 'all', sort: 'newest' };

export const FILTER_CHOICES: Record<keyof Filters, { label: string; choices: [string, string][] }> = {
  status: { label: 'Status', choices: [['open', 'Open'], ['all', 'All statuses'], ...Object.entries(STATUS_LABELS)] },
  kind: {
    label: 'Type',
    choices: [
      ['all', 'All types'],
      ['major', 'Major changes'],
      ['feature', 'Features'],
      ['improvement', 'Improvements'],
      ['bug', 'Bugs'],
    ],
  },
  severity: { label: 'Severity', choices: [['all', 'All severities'], ['unset', 'Not set'], ...Object.entries(SEVERITY_LABELS)] },
  by: { label: 'Written by', choices: [['all', 'Anyone'], ['you', 'By you'], ['others', 'By others']] },
  sort: { label: 'Order', choices: [['newest', 'Newest first'], ['oldest', 'Oldest first']] },
};

export const COMPONENT_COLOURS = ['blue', 'green', 'amber', 'red', 'purple', 'teal', 'pink', 'slate'] as const;
export const componentColour = (c: string | null | undefined) => (c && (COMPONENT_COLOURS as readonly string[]).includes(c) ? c : 'slate');

export const SEARCH_DELAY_MS = 350;
export const LIST_LIMIT = 50;

// Whether anything narrows the list (the order does not).
export const filtered = (f: Filters, q: string) =>
  q !== '' || f.status !== DEFAULT_FILTERS.status || f.kind !== 'all' || f.severity !== 'all' || f.by !== 'all';

export function listQuery(f: Filters, q: string, user: string | null): Record<string, QueryValue> {
  const all: Record<string, string | number | null> = { user, by: f.by, status: f.status, kind: f.kind, severity: f.severity, sort: f.sort, q, limit: LIST_LIMIT };
  const out: Record<string, QueryValue> = {};
  for (const [k, v] of Object.entries(all)) if (v !== null && v !== '') out[k] = v;
  return out;
}

export const countLine = (total: number) => `${total} ${total === 1 ? 'report' : 'reports'}`;
export const badgeLabel = (n: number) => (n > 99 ? '99+' : String(n));

export function relativeTime(createdAt: number | null | undefined, now = Date.now()): string {
  if (createdAt === null || createdAt === undefined || !Number.isFinite(createdAt)) return '';
  const minutes = Math.round((now - createdAt) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)}h ago`;
  if (minutes < 10080) return `${Math.round(minutes / 1440)}d ago`;
  return new Date(createdAt).toLocaleDateString();
}

// A colour text is dark when its luminance is below one half; anything that
// is not a hex colour counts as dark.
export function isDarkColour(colour: string): boolean {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour.trim());
  if (!m) return true;
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  return 0.2126 * r + 0.7152 * g + 0.0722 * b < 0.5;
}

// Top-level comments in server order, each followed by its own replies.
export function threadOrder(comments: readonly Comment[]): { comment: Comment; reply: boolean }[] {
  const out: { comment: Comment; reply: boolean }[] = [];
  for (const top of comments) {
    if (top.parentId !== null && top.parentId !== undefined) continue;
    out.push({ comment: top, reply: false });
    for (const r of comments) if (r.parentId === top.id) out.push({ comment: r, reply: true });
  }
  return out;
}

export function deletedLine(c: Comment): string {
  return `Comment deleted${c.deletedBy === 'developer' ? ' by a developer' : ''}.`;
}

export function timeLine(c: Comment, now = Date.now()): string {
  const when = relativeTime(c.createdAt, now);
  if (c.editedByDeveloper) return `${when} · edited by a developer`;
  if (c.editedAt) return `${when} · edited`;
  return when;
}

export const authorWord = (r: ReportSummary) => (r.mine ? 'You' : r.author === 'developer' ? 'Developer' : 'Another user');
export const senderLine = (r: ReportSummary) =>
  r.mine ? 'You sent this' : r.author === 'developer' ? 'Posted by the developer' : 'Sent by another user';

export const quoteForDelete = (body: string) => (body.length > 90 ? `${body.slice(0, 90)}…` : body);

// GET calls report a refusal by its status alone.
async function getJson<T>(path: string, query: Record<string, QueryValue>): Promise<T> {
  const response = await serverGet(path, query);
  if (!response.ok) throw new ServerError(`Server returned ${response.status}`, response.status);
  return (await response.json()) as T;
}

const userQuery = (user: string | null): Record<string, QueryValue> => (user ? { user } : {});
const refPath = (ref: string) => `/reports/public/${encodeURIComponent(ref)}`;

export const NO_LONGER_AVAILABLE = 'That report is no longer available.';

export async function fetchReports(f: Filters, q: string, user: string | null) {
  const a = await getJson<{ reports?: unknown; total?: unknown }>('/reports/public', listQuery(f, q, user));
  const reports = Array.isArray(a?.reports) ? (a.reports as ReportSummary[]) : [];
  return { reports, total: typeof a?.total === 'number' ? a.total : reports.length };
}

export async function fetchReport(ref: string, user: string | null): Promise<ReportDetail> {
  try {
    return await getJson<ReportDetail>(refPath(ref), userQuery(user));
  } catch (e) {
    if (e instanceof ServerError && e.status === 404) throw new ServerError(NO_LONGER_AVAILABLE, 404);
    throw e;
  }
}

export async function fetchComments(ref: string, user: string | null): Promise<Comment[]> {
  const a = await getJson<{ comments?: unknown }>(`${refPath(ref)}/comments`, userQuery(user));
  return Array.isArray(a?.comments) ? (a.comments as Comment[]) : [];
}

// POST calls report a refusal by the answer's error text; only the status counts.
export async function postOk(path: string, body: unknown): Promise<unknown> {
  const response = await serverPost(path, body);
  if (!response.ok) throw new ServerError(await errorOfAnswer(response), response.status);
  return response.json().catch(() => null);
}

export const postComment = (ref: string, user: string, body: string, parentId: Comment['id'] | null) =>
  postOk(`${refPath(ref)}/comments`, { user, body, parentId });
export const editComment = (ref: string, user: string, id: Comment['id'], body: string) =>
  postOk(`${refPath(ref)}/comments/${encodeURIComponent(String(id))}/edit`, { user, body });
export const deleteComment = (ref: string, user: string, id: Comment['id']) =>
  postOk(`${refPath(ref)}/comments/${encodeURIComponent(String(id))}/delete`, { user });

