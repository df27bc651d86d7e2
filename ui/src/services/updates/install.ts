// The one install flow of an update offer, shared by the background check and Settings.
import { dialog, events, processes, updater } from '../native';
import { installUpdate, type UpdateOffer } from './updates';

export function runInstallUpdate(offer: UpdateOffer, onProgress: ((percent: number) => void) | null) {
  return installUpdate(offer, onProgress, {
    ask: (text, o) => dialog.ask(text, o),
    message: (text, o) => dialog.message(text, o),
    downloadAndInstall: async (on) => {
      const stop = await events.onUpdateProgress(on);
      try {
        await updater.downloadAndInstall();
      } finally {
        stop();
      }
    },
    restart: () => processes.restart(),
  });
}
