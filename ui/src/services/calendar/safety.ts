// Neighbourhood tiers of the shoots that still need notes: one look-up at a
// time with a pause between them, so the outside services are never flooded.
import { parseNotes } from './notes';

export const SAFETY_CACHE_KEY = 'safety_scores_cache';
export const SAFETY_PAUSE_MS = 350;
// The dots are drawn at most this often while a run goes on: without a GPU a
// redraw of the month costs a quarter of a second of CPU, and a run of a
// hundred look-ups would otherwise draw twice a look-up for a minute.
export const SAFETY_DRAW_MS = 3000;

// "green", "yellow", "red", "unknown", or the page's own "loading" and "error".
export type SafetyMap = Record<string, string>;

export type SafetyEvent = { id: string; location: string; description: string };

export type SafetyDeps = {
  calculate(address: string): Promise<{ tier: string }>;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  sleep?(ms: number): Promise<void>;
  log?(...args: unknown[]): void;
};

export function readSafetyMap(storage: Pick<Storage, 'getItem'>): SafetyMap {
  try {
    const v = JSON.parse(storage.getItem(SAFETY_CACHE_KEY) ?? '{}');
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out: SafetyMap = {};
    for (const [k, t] of Object.entries(v)) if (typeof t === 'string') out[k] = t;
    return out;
  } catch {
    return {};
  }
}

// The notes block is parsed once per description text.
const notesCache = new Map<string, { description: string; wanted: boolean }>();
function needsTier(e: SafetyEvent): boolean {
  if (!e.location) return false;
  const hit = notesCache.get(e.id);
  if (hit && hit.description === e.description) return hit.wanted;
  const n = parseNotes(e.description);
  const wanted = n.hasPhotogSection && !n.hasNotes;
  notesCache.set(e.id, { description: e.description, wanted });
  return wanted;
}

export type SafetyDot = { colour: string; glow: boolean };

// The dot's theme variable; only real tiers glow.
export function safetyDot(tier: string): SafetyDot {
  if (tier === 'yellow') return { colour: 'var(--status-warning)', glow: true };
  if (tier === 'red') return { colour: 'var(--status-danger)', glow: true };
  if (tier === 'loading' || tier === 'error' || tier === 'unknown') return { colour: 'var(--cal-safety-unknown)', glow: false };
  return { colour: 'var(--status-safe)', glow: true };
}

export class SafetyRunner {
  private map: SafetyMap;
  private run = 0;
  private listeners = new Set<() => void>();
  private drawTimer: ReturnType<typeof setTimeout> | null = null;
  private lastDraw = -Infinity;
  private readonly sleep: (ms: number) => Promise<void>;
  private readonly log: (...args: unknown[]) => void;

  constructor(private deps: SafetyDeps) {
    this.map = readSafetyMap(deps.storage);
    this.sleep = deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.log = deps.log ?? ((...a) => console.warn(...a));
  }

  snapshot(): SafetyMap {
    return this.map;
  }

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  // Stops the running pass at its next step.
  cancel() {
    this.run++;
  }

  private set(next: SafetyMap) {
    this.map = next;
    try {
      this.deps.storage.setItem(SAFETY_CACHE_KEY, JSON.stringify(next));
    } catch {
      // A full storage only loses the cache, not the dots.
    }
    this.changed();
  }

  // The first change draws at once; later ones wait for the next draw, so
  // many changes in a moment draw once.
  private changed() {
    if (this.drawTimer !== null) return;
    const wait = this.lastDraw + SAFETY_DRAW_MS - Date.now();
    if (wait <= 0) this.draw();
    else
      this.drawTimer = setTimeout(() => {
        this.drawTimer = null;
        this.draw();
      }, wait);
  }

  private draw() {
    this.lastDraw = Date.now();
    for (const l of this.listeners) l();
  }

  // One pass over the events in list order; a newer pass ends this one.
  async start(events: SafetyEvent[]): Promise<void> {
    const mine = ++this.run;
    const current = () => mine === this.run;
    // Marks of requests cut off earlier are forgotten so they are asked again.
    if (Object.values(this.map).includes('loading'))
      this.set(Object.fromEntries(Object.entries(this.map).filter(([, t]) => t !== 'loading')));
    for (const e of events) {
      if (!current()) return;
      if (!needsTier(e)) continue;
      const entry = this.map[e.id];
      if (entry !== undefined && entry !== 'error') continue;
      this.set({ ...this.map, [e.id]: 'loading' });
      let tier: string;
      try {
        tier = (await this.deps.calculate(e.location)).tier;
      } catch (err) {
        this.log(`Safety API dropped request for ${e.location}:`, err);
        tier = 'error';
      }
      if (!current()) return;
      this.set({ ...this.map, [e.id]: tier });
      await this.sleep(SAFETY_PAUSE_MS);
    }
  }
}
