// What the chat's composers hold that is not sent yet, kept in the web view's
// storage as it is typed (as the notes drafts are): a page that loads again,
// its web process having died or the window having reloaded it, puts each
// text back in the composer of its conversation, and opens again the thread
// that was open. A draft is the text of one place: a thread key (the
// conversation's composer) or a thread key, "/" and a root's id (a reply);
// a sent message leaves it.
import { pageSession } from '../../shared/pageSession';
import type { ThreadKind } from './model';

export const DRAFTS_KEY = 'sync_drafts_v1';
// The open thread, for this program run's pages only (as the shown tab).
export const OPEN_THREAD_KEY = 'sync_open_thread_v1';
export const DRAFTS_KEPT = 30;

export type Drafts = Record<string, string>;
export type OpenRecord = { kind: ThreadKind; id: number };

type Store = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

export class ChatDrafts {
  constructor(
    // looked up at use: the store exists before anything is read
    private storage: () => Store | null = () => (typeof localStorage === 'undefined' ? null : localStorage),
    private session: () => Store | null = pageSession,
  ) {}

  private read(store: Store | null, key: string, owner: string): Record<string, unknown> | null {
    if (!store || !owner) return null;
    try {
      const v: unknown = JSON.parse(store.getItem(key) ?? 'null');
      return isObject(v) && v.owner === owner ? v : null;
    } catch {
      return null;
    }
  }

  private write(store: Store | null, key: string, value: Record<string, unknown> | null) {
    try {
      if (value) store?.setItem(key, JSON.stringify(value));
      else store?.removeItem(key);
    } catch (error) {
      console.error('[SyncDrafts] Failed to keep the typed text:', error);
    }
  }

  /** The address's drafts by place (another address's count as none). */
  drafts(owner: string): Drafts {
    const v = this.read(this.storage(), DRAFTS_KEY, owner);
    const out: Drafts = {};
    if (v && isObject(v.drafts)) for (const [place, text] of Object.entries(v.drafts)) if (typeof text === 'string' && text.trim()) out[place] = text;
    return out;
  }

  /** The address's drafts as they are now; none removes the record. */
  setDrafts(owner: string, drafts: Drafts) {
    if (!owner) return;
    const places = Object.keys(drafts).slice(-DRAFTS_KEPT);
    const kept = Object.fromEntries(places.map((p) => [p, drafts[p]]));
    const before = this.read(this.storage(), DRAFTS_KEY, owner);
    if (places.length === 0 && !before) return;
    this.write(this.storage(), DRAFTS_KEY, places.length ? { owner, drafts: kept } : null);
  }

  openThread(owner: string): OpenRecord | null {
    const v = this.read(this.session(), OPEN_THREAD_KEY, owner);
    return v && (v.kind === 'dm' || v.kind === 'channel') && typeof v.id === 'number' ? { kind: v.kind, id: v.id } : null;
  }

  setOpenThread(owner: string, open: OpenRecord | null) {
    if (!owner) return;
    this.write(this.session(), OPEN_THREAD_KEY, open ? { owner, ...open } : null);
  }
}
