// Small previews for rows, tiles and chips: a few at a time, newest request
// first, and kept for the paths seen lately.
import { commands } from '../native';

export const PARALLEL = 3;
const KEEP = 600;

type Job = { key: string; run: () => Promise<string>; resolve(v: string): void; reject(e: unknown): void; cancelled: boolean };

const cache = new Map<string, string>();
const waiting: Job[] = [];
let running = 0;

function pump() {
  while (running < PARALLEL && waiting.length > 0) {
    const job = waiting.pop()!;
    if (job.cancelled) continue;
    running++;
    job
      .run()
      .then((v) => {
        cache.set(job.key, v);
        if (cache.size > KEEP) cache.delete(cache.keys().next().value as string);
        job.resolve(v);
      }, job.reject)
      .finally(() => {
        running--;
        pump();
      });
  }
}

// The viewer's large pictures: a few, for stepping back and forth.
const KEEP_LARGE = 8;
const large = new Map<string, string>();

export const cachedPreview = (path: string, highRes: boolean) => (highRes ? large.get(path) : cache.get(`L${path}`));

// A queued preview; the answer's cancel drops it while it still waits. The
// viewer's one large picture never waits behind the tiles' small ones.
export function requestPreview(path: string, highRes: boolean, make?: () => Promise<string>): { done: Promise<string>; cancel(): void } {
  if (highRes) {
    const hit = large.get(path);
    if (hit) return { done: Promise.resolve(hit), cancel: () => {} };
    const done = (make ?? (() => commands.getImagePreview(path, true)))().then((v) => {
      large.set(path, v);
      if (large.size > KEEP_LARGE) large.delete(large.keys().next().value as string);
      return v;
    });
    return { done, cancel: () => {} };
  }
  const key = `L${path}`;
  const hit = cache.get(key);
  if (hit) return { done: Promise.resolve(hit), cancel: () => {} };
  let job!: Job;
  const done = new Promise<string>((resolve, reject) => {
    job = { key, run: make ?? (() => commands.getImagePreview(path, highRes)), resolve, reject, cancelled: false };
  });
  waiting.push(job);
  pump();
  return {
    done,
    cancel: () => {
      job.cancelled = true;
      const i = waiting.indexOf(job);
      if (i >= 0) waiting.splice(i, 1);
    },
  };
}

export const isBrowserPlayable = (name: string) => /\.(mp4|mov|webm|ogg)$/i.test(name);
export const streamUrl = (port: number, path: string) => `http://127.0.0.1:${port}/stream?path=${encodeURIComponent(path)}`;

// One frame of a clip through the loopback stream, as a JPEG data URL.
export function videoFrame(port: number, path: string, highRes: boolean): Promise<string> {
  return new Promise((resolve, reject) => {
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.preload = 'auto';
    video.crossOrigin = 'anonymous';
    const done = () => {
      video.removeAttribute('src');
      video.load();
    };
    video.onloadeddata = () => {
      video.currentTime = Math.min(2, (video.duration || 0) / 10);
    };
    video.onseeked = () => {
      try {
        if (!video.videoWidth || !video.videoHeight) throw new Error('no frame');
        const width = highRes ? 1200 : 600;
        const canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = Math.round((video.videoHeight / video.videoWidth) * width);
        canvas.getContext('2d')!.drawImage(video, 0, 0, canvas.width, canvas.height);
        resolve(canvas.toDataURL('image/jpeg', 0.8));
      } catch (error) {
        reject(error);
      } finally {
        done();
      }
    };
    video.onerror = () => {
      done();
      reject(new Error('video load failed'));
    };
    video.src = streamUrl(port, path);
  });
}

// What a tile shows: a frame of a playable clip when the stream is known,
// falling back to the back end's preview, which serves every other file.
export function requestTile(path: string, highRes: boolean, videoPort: number | null | undefined) {
  if (videoPort && isBrowserPlayable(path))
    return requestPreview(`${path}#frame`, highRes, () =>
      videoFrame(videoPort, path, highRes).catch(() => commands.getImagePreview(path, highRes)),
    );
  return requestPreview(path, highRes);
}
