// Holds the machine awake while a batch runs: the web view's wake lock where
// it has one, else the shell's sleep inhibitor, so sleep cannot cut an upload.
import type { TransferManager } from './manager';

type Sentinel = { release(): Promise<void> };
export type WakeDeps = {
  request?: () => Promise<Sentinel>;
  inhibit(reason: string): Promise<number>;
  release(id: number): Promise<unknown>;
};

export function holdWakeLockDuringBatches(manager: TransferManager, deps: WakeDeps): () => void {
  let held: Promise<(() => Promise<unknown>) | null> | null = null;
  const acquire = async (): Promise<(() => Promise<unknown>) | null> => {
    try {
      if (deps.request) {
        const sentinel = await deps.request();
        return () => sentinel.release();
      }
      const id = await deps.inhibit('Uploading files');
      return () => deps.release(id);
    } catch (error) {
      console.warn('Screen wake lock unavailable:', error);
      return null;
    }
  };
  const sync = () => {
    const active = manager.state.batchStatus.active;
    if (active && !held) {
      held = acquire().then((release) => {
        if (release) manager.log('Screen wake lock enabled.', 'info');
        return release;
      });
    } else if (!active && held) {
      const was = held;
      held = null;
      void was.then(async (release) => {
        if (!release) return;
        await release().catch(() => {});
        manager.log('Screen wake lock released.', 'info');
      });
    }
  };
  const stop = manager.subscribe(sync);
  return () => {
    stop();
    const was = held;
    held = null;
    void was?.then((release) => release?.().catch(() => {}));
  };
}
