// A page that loads while the back end runs a job for an earlier page (the
// web process died, or the page was reloaded) takes that job up: it shows it
// as the page that started it would, and its end, whose answer went to the
// page that is gone.
import type { BatchRecord, Job, JobKind, JobList } from '../native/transfers';

export type JobTaker = {
  // A job of this kind runs that no page here started.
  takeUp(job: Job): void | Promise<void>;
  // A batch of this kind is open that no page here started, with its item
  // running now (or none between two items): this page carries it on.
  takeUpBatch?(batch: BatchRecord, running: Job | null): void | Promise<void>;
  // A job taken up here has ended (or ended while no page ran).
  ended(job: Job): void;
};

export type JobWatchDeps = {
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  list(): Promise<JobList>;
  onEnded(handler: (job: Job) => void): Promise<unknown>;
  takers: Partial<Record<JobKind, JobTaker>>;
};

// The ends the pages of this program run have heard, so a reloaded page does
// not tell one twice.
export const SEEN_KEY = 'transfer_jobs_seen';
const SEEN_KEPT = 32;
type Seen = { run: string; ids: number[] };

function readSeen(text: string | null, run: string): number[] {
  try {
    const v = JSON.parse(text ?? '') as Seen;
    return v && v.run === run && Array.isArray(v.ids) ? v.ids.filter((n) => typeof n === 'number') : [];
  } catch {
    return [];
  }
}

export function startJobWatch(deps: JobWatchDeps): Promise<void> {
  const taken = new Set<number>();
  let run: string | null = null;
  // ends heard before the list came: this page cannot yet tell whose they are
  let early: Job[] | null = [];

  const markSeen = (id: number) => {
    if (run === null) return;
    const ids = [...readSeen(safeGet(), run).filter((n) => n !== id), id].slice(-SEEN_KEPT);
    try {
      deps.storage.setItem(SEEN_KEY, JSON.stringify({ run, ids }));
    } catch {
      // a reload may then tell this end again
    }
  };
  const safeGet = () => {
    try {
      return deps.storage.getItem(SEEN_KEY);
    } catch {
      return null;
    }
  };
  const onEnd = (job: Job) => {
    if (early) return void early.push(job);
    markSeen(job.id);
    // a job this page started hears its end through its own command
    if (!taken.delete(job.id)) return;
    deps.takers[job.kind]?.ended(job);
  };

  return (async () => {
    await deps.onEnded(onEnd);
    let list: JobList;
    try {
      list = await deps.list();
    } catch (error) {
      console.warn('[Transfers] could not ask for running jobs', error);
      early = null;
      return;
    }
    run = list.run;
    const seen = new Set(readSeen(safeGet(), run));
    const ends = new Map<number, Job>();
    for (const job of [...list.ended, ...(early ?? [])]) ends.set(job.id, job);
    early = null;
    const takes: Promise<void>[] = [];
    const inBatch = new Set<number>();
    for (const batch of list.batches ?? []) {
      const taker = deps.takers[batch.kind];
      if (!taker?.takeUpBatch) continue;
      const running = list.running.find((j) => j.id === batch.running && !ends.has(j.id)) ?? null;
      if (running) {
        inBatch.add(running.id);
        taken.add(running.id);
      }
      takes.push(Promise.resolve(taker.takeUpBatch(batch, running)).catch((e) => console.warn('[Transfers] could not take up a batch', e)));
    }
    for (const job of list.running) {
      const taker = deps.takers[job.kind];
      if (!taker || ends.has(job.id) || inBatch.has(job.id)) continue;
      taken.add(job.id);
      takes.push(Promise.resolve(taker.takeUp(job)).catch((e) => console.warn('[Transfers] could not take up a job', e)));
    }
    // ended while no page listened: told once, by the first page that loads
    for (const job of ends.values()) {
      if (seen.has(job.id)) continue;
      markSeen(job.id);
      deps.takers[job.kind]?.ended(job);
    }
    await Promise.all(takes);
  })();
}
