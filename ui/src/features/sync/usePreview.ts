// A link's preview for the screen: undefined while unknown, null without one.
import { useEffect, useSyncExternalStore } from 'react';
import { syncApi, type LinkPreview } from '../../services/chat/api';

const table = new Map<string, LinkPreview | null>();
const running = new Map<string, { abort: AbortController; users: number }>();
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};

function want(url: string): () => void {
  if (table.has(url)) return () => undefined;
  let job = running.get(url);
  if (!job) {
    const abort = new AbortController();
    job = { abort, users: 0 };
    running.set(url, job);
    syncApi
      .linkPreview(url, abort.signal)
      .then((p) => {
        if (abort.signal.aborted) return;
        table.set(url, p && (p.title || p.description || p.imageUrl) ? p : null);
      })
      .catch((e: unknown) => {
        if (abort.signal.aborted) return;
        console.error('Failed to load link preview:', e);
        table.set(url, null);
      })
      .finally(() => {
        if (running.get(url)?.abort === abort) running.delete(url);
        notify();
      });
  }
  job.users++;
  const mine = job;
  return () => {
    mine.users--;
    if (mine.users === 0 && running.get(url) === mine) {
      mine.abort.abort();
      running.delete(url);
    }
  };
}

export function usePreview(url: string): LinkPreview | null | undefined {
  useEffect(() => (url ? want(url) : undefined), [url]);
  return useSyncExternalStore(subscribe, () => (url ? table.get(url) : undefined));
}
