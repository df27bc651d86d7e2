// The page shell's background update check and its What's New window.
import { useEffect, useState } from 'react';
import { commands, updater } from '../../services/native';
import { runInstallUpdate } from '../../services/updates/install';
import { isFreshInstall, SEEN_KEY, startBackgroundChecks, whatsNewContent } from '../../services/updates/updates';

export type UpdateStore = { get: (k: string) => Promise<unknown>; set: (k: string, v: unknown) => Promise<unknown>; save: () => Promise<unknown> } | null;

const fresh = typeof localStorage !== 'undefined' && isFreshInstall(localStorage);

export function useBackgroundUpdates(store: UpdateStore, interval: string, isMobile: boolean) {
  useEffect(() => {
    if (!store || isMobile) return;
    return startBackgroundChecks(interval, {
      lastCheck: async () => {
        const v = await store.get('lastUpdateCheck');
        return typeof v === 'number' ? v : 0;
      },
      storeLastCheck: async (n) => {
        await store.set('lastUpdateCheck', n);
        await store.save();
      },
      check: () => updater.check(),
      install: async (offer) => void (await runInstallUpdate(offer, null)),
    });
  }, [store, interval, isMobile]);
}

export function useWhatsNew(version: string) {
  const [content, setContent] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    void whatsNewContent(version, localStorage, () => commands.getChangelogs()).then((c) => alive && setContent(c));
    return () => {
      alive = false;
    };
  }, [version]);
  const close = () => {
    localStorage.setItem(SEEN_KEY, version);
    setContent(null);
  };
  return { content, fresh, close };
}
