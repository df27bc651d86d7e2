// Mounted once by the page shell: background checks and What's New.
import { WhatsNewWindow } from './UpdateWindows';
import { type UpdateStore, useBackgroundUpdates, useWhatsNew } from './useUpdates';

export function UpdatesLayer(p: {
  store: UpdateStore;
  autoUpdateInterval: string;
  isMobile: boolean;
  version: string;
  theme: { accent: string; highlight: string; statusSafe: string };
}) {
  useBackgroundUpdates(p.store, p.autoUpdateInterval, p.isMobile);
  const news = useWhatsNew(p.version);
  if (news.content === null) return null;
  return (
    <WhatsNewWindow
      version={p.version}
      content={news.content}
      fresh={news.fresh}
      phone={p.isMobile}
      theme={p.theme}
      onClose={news.close}
    />
  );
}
