// The page's one tracker, wired to the back end and the maker's server.
import { commands, events, type CalendarEvent } from '../native';
import { jobs } from '../native/transfers';
import { serverGet, serverPost } from '../server/client';
import { cachedEmail } from '../server/identity';
import { dateKey } from '../calendar/dates';
import { fetchRangeText } from '../calendar/range';
import { createTracker } from './tracker';

export const tracker = createTracker({
  fetchDay: async (date) => JSON.parse(await fetchRangeText(date, date)) as CalendarEvent[],
  signedIn: () => commands.checkTokenExists(),
  get: (path, query) => serverGet(path, query),
  post: (path, body) => serverPost(path, body),
  email: cachedEmail,
  storage: localStorage,
  listenUploadDone: async (cb) => {
    const stop = await events.onUploadFileDone(cb);
    return () => void stop();
  },
  uploadedSince: async (after) => {
    const board = await jobs.withUploaded(after);
    return { run: board.run, files: Array.isArray(board.uploaded) ? board.uploaded : [] };
  },
  today: () => dateKey(new Date()),
});

export type { MediaStatus, ImageCounts } from './rules';
export { needsMediaReminder, parseImageCounts } from './rules';
