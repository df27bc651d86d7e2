// Unread replies to the user's own reports, page-wide: the badge on Settings
// and on the report button. Failures keep the last known counts.
import { serverGet, serverPost } from '../server/client';

type Answer = { total?: unknown; byRef?: unknown };

export class ReportUnreadStore {
  unreadCount = 0;
  byRef: Record<string, number> = {};
  private user: string | null = null;
  private listeners = new Set<() => void>();

  constructor(
    private get: (path: string, query: Record<string, string>) => Promise<Response> = serverGet,
    private post: (path: string, body: unknown) => Promise<Response> = serverPost,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private tell() {
    for (const l of [...this.listeners]) l();
  }

  setUser(user: string | null) {
    this.user = user || null;
  }

  countFor(ref: string): number {
    return this.byRef[ref] ?? 0;
  }

  private apply(a: Answer | null) {
    this.unreadCount = typeof a?.total === 'number' && Number.isFinite(a.total) ? a.total : 0;
    const map: Record<string, number> = {};
    if (a?.byRef && typeof a.byRef === 'object' && !Array.isArray(a.byRef))
      for (const [k, v] of Object.entries(a.byRef as Record<string, unknown>)) if (typeof v === 'number' && v > 0) map[k] = v;
    this.byRef = map;
    this.tell();
  }

  async refresh(): Promise<void> {
    const user = this.user;
    if (!user) {
      if (this.unreadCount !== 0 || Object.keys(this.byRef).length) {
        this.unreadCount = 0;
        this.byRef = {};
        this.tell();
      }
      return;
    }
    try {
      const response = await this.get('/reports/unread', { user });
      if (!response.ok || user !== this.user) return;
      this.apply((await response.json()) as Answer);
    } catch {
      // the badge keeps its last count
    }
  }

  async markRead(ref: string): Promise<void> {
    const user = this.user;
    if (!user) return;
    const n = this.byRef[ref];
    if (n) {
      const { [ref]: _gone, ...rest } = this.byRef;
      this.byRef = rest;
      this.unreadCount = Math.max(0, this.unreadCount - n);
      this.tell();
    }
    try {
      const response = await this.post(`/reports/public/${encodeURIComponent(ref)}/read`, { user });
      if (!response.ok || user !== this.user) return;
      this.apply((await response.json()) as Answer);
    } catch {
      // the local drop stands
    }
  }
}

export const reportUnread = new ReportUnreadStore();
