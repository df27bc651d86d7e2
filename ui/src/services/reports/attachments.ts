// Which picked files a problem report takes: images and videos only, within
// the count and size limits the server accepts.
export const MAX_FILES = 10;
export const MAX_FILE_BYTES = 250 * 1024 * 1024;
export const MAX_TOTAL_BYTES = 600 * 1024 * 1024;

export type Pickable = { name: string; type: string; size: number };

export function admitFiles<T extends Pickable>(attached: readonly T[], picked: readonly T[]): { accepted: T[]; reasons: string[] } {
  let total = attached.reduce((n, f) => n + f.size, 0);
  const accepted: T[] = [];
  const reasons: string[] = [];
  for (const f of picked) {
    if (attached.length + accepted.length >= MAX_FILES) reasons.push(`${f.name} (limit 10 files)`);
    else if (!f.type.startsWith('image/') && !f.type.startsWith('video/')) reasons.push(`${f.name} (not an image or video)`);
    else if (f.size > MAX_FILE_BYTES) reasons.push(`${f.name} (over 250MB)`);
    else if (total + f.size > MAX_TOTAL_BYTES) reasons.push(`${f.name} (would exceed 600MB in total)`);
    else {
      accepted.push(f);
      total += f.size;
    }
  }
  return { accepted, reasons };
}

// The line under the list after a pick; empty when everything was taken.
export const notAttachedLine = (reasons: readonly string[]) => (reasons.length ? `Not attached: ${reasons.join(', ')}` : '');

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.floor(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}
