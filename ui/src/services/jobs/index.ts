// The page's start takes up the jobs an earlier page of this program run left
// running: the Upload tab's batch and the card import.
import { jobs, type BatchRecord, type Job } from '../native/transfers';
import { importer } from '../importer/importer';
import { transferManager } from '../transfers';
import { startJobWatch } from '../transfers/jobs';
import { uploadSession } from '../upload';

let started = false;

export function takeUpRunningJobs() {
  if (started) return;
  started = true;
  const transfer = {
    takeUp: (j: Job) => uploadSession.takeUpJob(j),
    takeUpBatch: (b: BatchRecord, running: Job | null) => uploadSession.takeUpBatch(b, running),
    ended: (j: Job) => uploadSession.jobEnded(j),
  };
  const watch = startJobWatch({
    storage: localStorage,
    list: () => jobs.list(),
    onEnded: (h) => jobs.onEnded(h),
    takers: {
      upload: transfer,
      download: transfer,
      import: { takeUp: (j) => importer.takeUpJob(j), ended: (j) => importer.jobEnded(j) },
    },
  });
  transferManager.whileTakingUp(watch);
  void watch.catch((e) => console.warn('[Transfers] could not take up running jobs', e));
}
