// Pictures and video tiles of attachments, fetched with the bearer (an <img>
// cannot send it) into blob: addresses while a screen shows them and revoked
// when the last one lets go; and link previews, fetched once per address.
import { useEffect, useSyncExternalStore } from 'react';
import { syncApi, type LinkPreview } from './api';

type Entry = { users: number; url: string | null; abort: AbortController | null };

export class AttachmentUrls {
  private entries = new Map<number, Entry>();
  private listeners = new Set<() => void>();

  constructor(
    private fetchBlob: (id: number, user: string, signal: AbortSignal) => Promise<Blob> = (id, user, signal) =>
      syncApi.attachment(id, user, false, signal),
    private objectUrl: (blob: Blob) => string = (b) => URL.createObjectURL(b),
    private revoke: (url: string) => void = (u) => URL.revokeObjectURL(u),
  ) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private tell() {
    for (const l of [...this.listeners]) l();
  }

  urlOf(id: number): string | null {
    return this.entries.get(id)?.url ?? null;
  }

  /** One more screen shows the attachment; the answer lets go. */
  acquire(id: number, user: string): () => void {
    let entry = this.entries.get(id);
    if (!entry) {
      const made: Entry = { users: 0, url: null, abort: new AbortController() };
      entry = made;
      this.entries.set(id, made);
      this.fetchBlob(id, user, made.abort!.signal).then(
        (blob) => {
          if (this.entries.get(id) !== made) return;
          made.url = this.objectUrl(blob);
          made.abort = null;
          this.tell();
        },
        (error) => {
          if (this.entries.get(id) !== made) return;
          if (!made.abort?.signal.aborted) console.error('Failed to load attachment preview:', error);
          // a later showing tries again
          this.entries.delete(id);
        },
      );
    }
    entry.users++;
    let released = false;
    const held = entry;
    return () => {
      if (released) return;
      released = true;
      held.users--;
      if (held.users > 0 || this.entries.get(id) !== held) return;
      this.entries.delete(id);
      held.abort?.abort();
      if (held.url) this.revoke(held.url);
      this.tell();
    };
  }

  /** Lets go of everything (sign-out). */
  clear() {
    for (const e of this.entries.values()) {
      e.abort?.abort();
      if (e.url) this.revoke(e.url);
    }
    this.entries.clear();
    this.tell();
  }
}

export const attachmentUrls = new AttachmentUrls();

/** The blob: address of an attachment while `visible`; null until it has come. */
export function useAttachmentUrl(id: number | null, user: string, visible = true): string | null {
  useEffect(() => {
    if (id === null || !visible || !user) return;
    return attachmentUrls.acquire(id, user);
  }, [id, user, visible]);
  return useSyncExternalStore(attachmentUrls.subscribe, () => (id === null || !visible ? null : attachmentUrls.urlOf(id)));
}

type PreviewEntry = { state: 'loading'; users: number; abort: AbortController } | { state: 'done'; preview: LinkPreview | null };

/** The page's table of link previews: one request per address, null for none. */
export class LinkPreviews {
  private table = new Map<string, PreviewEntry>();
  private listeners = new Set<() => void>();

  constructor(private fetchPreview: (url: string, signal: AbortSignal) => Promise<LinkPreview> = (u, s) => syncApi.linkPreview(u, s)) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private tell() {
    for (const l of [...this.listeners]) l();
  }

  /** The preview when known; undefined while unknown or loading. */
  get(url: string): LinkPreview | null | undefined {
    const e = this.table.get(url);
    return e?.state === 'done' ? e.preview : undefined;
  }

  /** Needed by one more screen; the answer says it no longer is (a request nobody needs is aborted). */
  want(url: string): () => void {
    const existing = this.table.get(url);
    if (existing?.state === 'done') return () => {};
    let entry = existing;
    if (!entry) {
      const made: PreviewEntry = { state: 'loading', users: 0, abort: new AbortController() };
      entry = made;
      this.table.set(url, made);
      this.fetchPreview(url, made.abort.signal).then(
        (p) => {
          if (this.table.get(url) !== made) return;
          const some = !!(p && (p.title || p.description || p.imageUrl));
          this.table.set(url, { state: 'done', preview: some ? p : null });
          this.tell();
        },
        (error) => {
          if (this.table.get(url) !== made || made.abort.signal.aborted) return;
          console.error('Failed to load link preview:', error);
          this.table.set(url, { state: 'done', preview: null });
          this.tell();
        },
      );
    }
    const loading = entry as Extract<PreviewEntry, { state: 'loading' }>;
    loading.users++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      loading.users--;
      if (loading.users === 0 && this.table.get(url) === loading) {
        this.table.delete(url);
        loading.abort.abort();
      }
    };
  }
}

export const linkPreviews = new LinkPreviews();

/** The preview of a link after `delayMs` (500 for a composer, 0 for a message); null for none. */
export function useLinkPreview(url: string | null, delayMs = 0): LinkPreview | null {
  useEffect(() => {
    if (!url) return;
    let release: (() => void) | null = null;
    const timer = setTimeout(() => {
      release = linkPreviews.want(url);
    }, delayMs);
    return () => {
      clearTimeout(timer);
      release?.();
    };
  }, [url, delayMs]);
  return useSyncExternalStore(linkPreviews.subscribe, () => (url ? linkPreviews.get(url) ?? null : null));
}
