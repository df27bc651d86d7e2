// The tracker's pure rules: expected counts from a description, media kinds,
// shoot folders from local paths, and the reminder test.

export type ImageCounts = { baseCount: number; aerialCount: number; expectedImages: number; needsVideo: boolean };

export type MediaStatus = {
  eventId: string;
  imageCount: number;
  videoCount: number;
  override: 'yes' | 'no' | null;
  overrideSource?: 'manual' | 'auto' | null;
  [member: string]: unknown;
};

const BASE_LABELS = ['Full Shoot', 'Mini Shoot', 'Exterior Only', 'Reshoot', 'Airbnb/Lease', 'Photography', 'Standard'];
const AERIAL_LABELS = ['Aerial Photos', 'Aerial Curb Appeal Video and Photo'];

function escapeRe(s: string) {
  return s.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

// The number after the first label (in text order) that is followed by one; null when none.
const labelPatterns = new WeakMap<string[], RegExp>();
export function countAfter(text: string, labels: string[]): number | null {
  let re = labelPatterns.get(labels);
  if (!re) {
    re = new RegExp(`(?:${labels.map(escapeRe).join('|')})[:\\s]*(\\d+)`, 'i');
    labelPatterns.set(labels, re);
  }
  const m = re.exec(text);
  return m ? Number(m[1]) : null;
}

// Every card, the media poll and the tracker read the same descriptions again.
const countsCache = new Map<string, Readonly<ImageCounts> | null>();
const COUNTS_CACHE_MAX = 2000;

export function parseImageCounts(description: string | null | undefined): Readonly<ImageCounts> | null {
  if (!description) return null;
  const hit = countsCache.get(description);
  if (hit !== undefined) return hit;
  const counts = readImageCounts(description);
  if (countsCache.size >= COUNTS_CACHE_MAX) countsCache.clear();
  countsCache.set(description, counts);
  return counts;
}

function readImageCounts(description: string): Readonly<ImageCounts> | null {
  const text = description
    .replace(/<\s*br\s*\/?\s*>/gi, '\n')
    .replace(/&nbsp;/gi, ' ')
    .replace(/&amp;/gi, '&');
  const baseCount = countAfter(text, BASE_LABELS) ?? 0;
  const aerialCount = countAfter(text, AERIAL_LABELS) ?? 0;
  if (baseCount + aerialCount === 0) return null;
  let needsVideo = false;
  const s = text.indexOf('Services:');
  if (s >= 0) {
    const end = text.indexOf('%', s);
    const services = text.slice(s, end < 0 ? undefined : end).toUpperCase();
    needsVideo = services.includes('VIDEO') || services.includes('ZUVO');
  }
  return Object.freeze({ baseCount, aerialCount, expectedImages: (baseCount + aerialCount) * 3, needsVideo });
}

const IMAGE_EXT = new Set('jpg jpeg png gif webp bmp tif tiff arw cr2 cr3 nef dng orf raf rw2 pef srw x3f erf'.split(' '));
const VIDEO_EXT = new Set('mp4 mov avi mkv webm m4v'.split(' '));

export function mediaKindOf(name: string): 'image' | 'video' | null {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  return IMAGE_EXT.has(ext) ? 'image' : VIDEO_EXT.has(ext) ? 'video' : null;
}

export type ShootFolder = { shootPath: string; shootFolder: string; date: string; hour: number; minute: number };

export function shootFolderOf(localPath: string): ShootFolder | null {
  const segs = localPath.split(/[\\/]/).filter(Boolean);
  for (let i = segs.length - 1; i >= 1; i--) {
    const m = /^\d+_(\d{1,4})(am|pm)_/i.exec(segs[i]);
    const d = /^(\d{1,2})-(\d{1,2})-(\d{2})$/.exec(segs[i - 1]);
    if (!m || !d) continue;
    const digits = m[1];
    let hour: number;
    let minute = 0;
    if (digits.length <= 2) hour = Number(digits);
    else if (digits.length === 3) {
      hour = Number(digits.slice(0, 1));
      minute = Number(digits.slice(1));
    } else {
      hour = Number(digits.slice(0, 2));
      minute = Number(digits.slice(2));
    }
    if (hour > 12 || minute > 59) return null;
    const pm = m[2].toLowerCase() === 'pm';
    if (hour === 12 && !pm) hour = 0;
    else if (pm && hour < 12) hour += 12;
    const sep = localPath.includes('\\') ? '\\' : '/';
    const lead = localPath.startsWith('/') ? '/' : '';
    return {
      shootPath: lead + segs.slice(0, i + 1).join(sep),
      shootFolder: segs[i],
      date: `20${d[3]}-${d[1].padStart(2, '0')}-${d[2].padStart(2, '0')}`,
      hour,
      minute,
    };
  }
  return null;
}

// Minutes after midnight of the first "H:MM AM" in an event time; null when none.
export function eventMinutes(time: string): number | null {
  const m = /(\d{1,2}):(\d{2})\s*(am|pm)/i.exec(time ?? '');
  if (!m) return null;
  let h = Number(m[1]);
  const pm = m[3].toLowerCase() === 'pm';
  if (h === 12 && !pm) h = 0;
  else if (pm && h < 12) h += 12;
  return h * 60 + Number(m[2]);
}

export function needsMediaReminder(description: string | null | undefined, status: MediaStatus | null | undefined): boolean {
  const counts = parseImageCounts(description);
  if (!counts || !status || status.override === 'yes') return false;
  if (status.override === 'no' || (status.imageCount ?? 0) < counts.expectedImages) return true;
  return counts.needsVideo && (status.videoCount ?? 0) < 1;
}

// A file's name within its shoot folder, "/" separated; outside it, the relative path.
export function nameInShoot(localPath: string, shootPath: string, relativePath: string): string {
  const l = localPath.replace(/\\/g, '/');
  const s = shootPath.replace(/\\/g, '/').replace(/\/+$/, '');
  return l.startsWith(`${s}/`) ? l.slice(s.length + 1) : relativePath;
}
