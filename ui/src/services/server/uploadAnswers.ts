// The floor-plan and Matterport answers per calendar event. The latest writer
// wins: a live update or a save invalidates every fetch started before it.
import type { CalendarEvent } from '../native';
import { serverGet, serverPost } from './client';
import { cachedEmail } from './identity';
import { NOT_SIGNED_IN } from '../native/errors';

export type Answer = 'yes' | 'no' | null;
export type UploadAnswer = { floorPlan: Answer; matterport: Answer };
export type UploadAnswerMap = Record<string, UploadAnswer>;

export const CACHE_KEY = 'cached_upload_statuses';

function readCache(): UploadAnswerMap {
  try {
    const v = JSON.parse(localStorage.getItem(CACHE_KEY) ?? '{}') as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as UploadAnswerMap) : {};
  } catch {
    return {};
  }
}

const asAnswer = (v: unknown): Answer => (v === 'yes' || v === 'no' ? v : null);

export class UploadAnswers {
  private map: UploadAnswerMap = readCache();
  private seq = 0;
  private listeners = new Set<(map: UploadAnswerMap) => void>();

  get current(): UploadAnswerMap {
    return this.map;
  }

  subscribe(listener: (map: UploadAnswerMap) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private replace(next: UploadAnswerMap) {
    this.map = next;
    localStorage.setItem(CACHE_KEY, JSON.stringify(next));
    for (const l of this.listeners) l(next);
  }

  // Drops every fetch in flight.
  invalidate() {
    this.seq++;
  }

  apply(eventId: string, answers: { floorPlan?: unknown; matterport?: unknown }) {
    const floorPlan = asAnswer(answers.floorPlan);
    const matterport = asAnswer(answers.matterport);
    const next = { ...this.map };
    if (floorPlan === null && matterport === null) delete next[eventId];
    else next[eventId] = { floorPlan, matterport };
    this.replace(next);
  }

  // A live "upload_status_changed".
  applyLive(message: Record<string, unknown>) {
    if (typeof message.eventId !== 'string') return;
    this.invalidate();
    this.apply(message.eventId, message);
  }

  clear() {
    this.invalidate();
    this.replace({});
  }

  async fetchFor(events: CalendarEvent[]): Promise<void> {
    const user = cachedEmail();
    const ids = events
      .filter((e) => Array.isArray(e.tags) && (e.tags.includes('Floor Plan') || e.tags.includes('Matterport')))
      .map((e) => e.id);
    if (!user || ids.length === 0) return;
    const mine = ++this.seq;
    let response: Response;
    try {
      response = await serverGet('/upload-status', { user, eventIds: ids });
    } catch (error) {
      console.warn('Failed to fetch upload answers (keeping cached copy):', error);
      return;
    }
    if (!response.ok) return;
    const body = (await response.json().catch(() => null)) as Record<string, { floorPlan?: unknown; matterport?: unknown }> | null;
    if (mine !== this.seq || !body || typeof body !== 'object') return;
    const next: UploadAnswerMap = {};
    let same = true;
    for (const [id, a] of Object.entries(body)) {
      const entry = { floorPlan: asAnswer(a?.floorPlan), matterport: asAnswer(a?.matterport) };
      if (entry.floorPlan === null && entry.matterport === null) continue;
      // An unchanged answer keeps its object, so its card does not draw again.
      const old = this.map[id];
      if (old && old.floorPlan === entry.floorPlan && old.matterport === entry.matterport) next[id] = old;
      else {
        next[id] = entry;
        same = false;
      }
    }
    if (same && Object.keys(next).length === Object.keys(this.map).length) return;
    this.replace(next);
  }

  async save(eventId: string, answers: UploadAnswer): Promise<void> {
    const calendarId = cachedEmail();
    if (!calendarId) throw NOT_SIGNED_IN;
    this.invalidate();
    const response = await serverPost('/upload-status', { calendarId, eventId, ...answers });
    if (!response.ok) throw `Server responded ${response.status}`;
    this.apply(eventId, answers);
  }
}
