// The automatic cleanup: a run at once and every 6 hours, restarted whenever
// its inputs change; a stopped run ends before its next command.
import type { ClearResult, TrashMoveResult } from '../native/storage';
import { cleanupPlan, formatSweepSize, type Ages, type Folders } from './rules';

export const CLEANUP_EVERY_MS = 21_600_000;

export type CleanupInputs = {
  isMobile: boolean;
  loaded: boolean;
  armedAt: number;
  folders: Folders;
  ages: Ages;
};

export type CleanupDeps = {
  osType(): Promise<string | null>;
  sweep(path: string, trashPath: string, maxAgeSecs: number, armedAt: number): Promise<TrashMoveResult>;
  purge(trashPath: string, maxAgeSecs: number): Promise<ClearResult>;
  console?: Pick<Console, 'log' | 'warn' | 'error'>;
};

const inputsKey = (i: CleanupInputs) => JSON.stringify([i.isMobile, i.loaded, i.armedAt, i.folders, i.ages]);

export class CleanupSchedule {
  private key = '';
  private timer: ReturnType<typeof setInterval> | null = null;
  private run = 0;

  constructor(private deps: CleanupDeps) {}

  // Called with the current inputs; a change restarts the schedule.
  update(inputs: CleanupInputs) {
    const key = inputsKey(inputs);
    if (key === this.key) return;
    this.key = key;
    this.stop();
    const plan = cleanupPlan(inputs.folders, inputs.ages);
    if (inputs.isMobile || !inputs.loaded || !inputs.armedAt || !inputs.folders.trash) return;
    const out = this.deps.console ?? console;
    for (const r of plan.refused) out.warn(`[cleanup] ${r.reason}`);
    if (plan.candidates.length === 0 && plan.trashSeconds === 0) return;
    const id = ++this.run;
    const once = () => void this.runOnce(id, inputs).catch((e) => out.error('[cleanup] run failed:', e));
    once();
    this.timer = setInterval(once, CLEANUP_EVERY_MS);
  }

  stop() {
    this.run++;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  get scheduled() {
    return this.timer !== null;
  }

  private async runOnce(id: number, inputs: CleanupInputs) {
    const out = this.deps.console ?? console;
    const stopped = () => id !== this.run;
    const type = await this.deps.osType().catch(() => null);
    if (type === null || type === 'ios' || type === 'android' || stopped()) return;
    const plan = cleanupPlan(inputs.folders, inputs.ages);
    const trash = inputs.folders.trash;
    for (const c of plan.candidates) {
      if (stopped()) return;
      try {
        const r = await this.deps.sweep(c.path, trash, c.seconds, inputs.armedAt);
        if (r.movedCount > 0)
          out.log(
            `[cleanup] ${c.label}: moved ${r.movedCount} item(s) older than ${c.age} to the Trash, freeing ${formatSweepSize(r.movedBytes)} — ${r.moved.join(', ')}`,
          );
        if (r.failed.length > 0) out.warn(`[cleanup] ${c.label}: ${r.failed.length} item(s) could not be moved — ${r.failed.join('; ')}`);
      } catch (error) {
        out.error(`[cleanup] ${c.label} sweep failed:`, error);
      }
    }
    if (stopped() || plan.trashSeconds <= 0) return;
    try {
      const r = await this.deps.purge(trash, plan.trashSeconds);
      if (r.removed > 0) out.log(`[cleanup] Trash: permanently deleted ${r.removed} item(s) held longer than ${plan.trashAge}`);
      if (r.failed.length > 0) out.warn(`[cleanup] Trash: ${r.failed.length} item(s) could not be deleted — ${r.failed.join('; ')}`);
    } catch (error) {
      out.error('[cleanup] Trash purge failed:', error);
    }
  }
}
