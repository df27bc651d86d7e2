// Mounted once by the page shell: background checks and What's New.
import type { Shell } from '../../app/useShell';
import { WhatsNewWindow } from './UpdateWindows';
import { useBackgroundUpdates, useWhatsNew } from './useUpdates';

export function UpdatesLayer({ shell }: { shell: Shell }) {
  useBackgroundUpdates(shell.store, shell.settings.autoUpdateInterval, shell.isMobile);
  const news = useWhatsNew(shell.version);
  if (news.content === null) return null;
  return (
    <WhatsNewWindow
      version={shell.version}
      content={news.content}
      fresh={news.fresh}
      phone={shell.isMobile}
      theme={shell.theme}
      onClose={news.close}
    />
  );
}
