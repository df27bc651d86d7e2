// Sharing a calendar design: the document, its one-line code and its file.
import { cleanCustomColours, type ColourMap, type CustomColours } from './calendarTheme';

export const CODE_PREFIX = 'KBYCAL1:';

export type DesignDocument = {
  app: 'Kestrelbay';
  kind: 'calendar-theme';
  v: 1;
  name: string;
  savedAt: string;
  colors: CustomColours;
};

export type ExportSelection = 'both' | 'light' | 'dark';

export function designName(name: string): string {
  return name.trim().slice(0, 60) || 'Untitled design';
}

export function buildDesignDocument(
  name: string,
  colours: CustomColours,
  selection: ExportSelection = 'both',
  now: Date = new Date(),
): DesignDocument {
  return {
    app: 'Kestrelbay',
    kind: 'calendar-theme',
    v: 1,
    name: designName(name),
    savedAt: now.toISOString(),
    colors: {
      light: selection === 'dark' ? {} : { ...colours.light },
      dark: selection === 'light' ? {} : { ...colours.dark },
    },
  };
}

export function travellingCount(doc: DesignDocument): number {
  return Object.keys(doc.colors.light).length + Object.keys(doc.colors.dark).length;
}

function bytesToBase64(bytes: Uint8Array): string {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

function base64ToBytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function encodeDesignCode(doc: DesignDocument): string {
  return CODE_PREFIX + bytesToBase64(new TextEncoder().encode(JSON.stringify(doc)));
}

export function designFileName(name: string): string {
  const cleaned = name
    .trim()
    .replace(/[\\/:*?"<>|]+/g, '-')
    .replace(/\s+/g, ' ')
    .slice(0, 60);
  return `${cleaned || 'Calendar design'}.kbycolors.json`;
}

export function designFileText(doc: DesignDocument): string {
  return `${JSON.stringify(doc, null, 2)}\n`;
}

// The first balanced {...} of a text, braces inside strings not counted.
export function firstJsonObject(text: string): string | null {
  const start = text.indexOf('{');
  if (start < 0) return null;
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === '{') depth++;
    else if (c === '}' && --depth === 0) return text.slice(start, i + 1);
  }
  return null;
}

function parseObject(text: string): Record<string, unknown> | null {
  const json = firstJsonObject(text);
  if (json === null) return null;
  try {
    const v: unknown = JSON.parse(json);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function decodeChunks(joined: string): Record<string, unknown> | null {
  let b64 = joined.replace(/-/g, '+').replace(/_/g, '/').replace(/[^A-Za-z0-9+/=]/g, '');
  // Padding inside the text would make atob refuse; only trailing padding counts.
  b64 = b64.replace(/=+$/, '');
  if (b64.includes('=')) return null;
  while (b64.length % 4 !== 0) b64 += '=';
  try {
    const text = new TextDecoder('utf-8', { fatal: true }).decode(base64ToBytes(b64));
    return parseObject(text);
  } catch {
    return null;
  }
}

export class DesignReadError extends Error {}

export type ReadDesign = {
  name: string;
  savedAt: string | null;
  colors: CustomColours;
  counts: { light: number; dark: number };
  dropped: number;
};

function textValues(map: unknown): number {
  if (!map || typeof map !== 'object' || Array.isArray(map)) return 0;
  return Object.values(map as Record<string, unknown>).filter((v) => typeof v === 'string').length;
}

export function readDesign(input: string): ReadDesign {
  const text = input.trim();
  if (!text) throw new DesignReadError('Paste a design code first.');
  let doc: Record<string, unknown> | null;
  const m = /KBYCAL1:([A-Za-z0-9+/=_\-\s]*)/i.exec(text);
  if (m) {
    doc = null;
    const chunks = m[1].split(/\s+/).filter(Boolean);
    for (let n = chunks.length; n >= 1 && !doc; n--) doc = decodeChunks(chunks.slice(0, n).join(''));
    if (!doc) throw new DesignReadError('That design code looks damaged — copy it again and make sure you got all of it.');
  } else {
    doc = parseObject(text);
    if (!doc) throw new DesignReadError("That doesn't look like a Calendar design. Paste the whole code, starting with KBYCAL1:.");
  }
  if ('kind' in doc && doc.kind !== 'calendar-theme') {
    throw new DesignReadError("That's a Kestrelbay file, but not a Calendar design.");
  }
  const raw = (doc.colors && typeof doc.colors === 'object' ? doc.colors : doc) as Record<string, unknown>;
  const colors = cleanCustomColours(raw);
  const counts = { light: Object.keys(colors.light).length, dark: Object.keys(colors.dark).length };
  if (counts.light + counts.dark === 0) throw new DesignReadError("That design doesn't have any colors in it.");
  const name = typeof doc.name === 'string' ? doc.name.trim().slice(0, 60) : '';
  return {
    name: name || 'Shared design',
    savedAt: typeof doc.savedAt === 'string' ? doc.savedAt : null,
    colors,
    counts,
    dropped: textValues(raw.light) + textValues(raw.dark) - counts.light - counts.dark,
  };
}

export function mergeDesign(user: CustomColours, design: CustomColours, how: 'replace' | 'merge'): CustomColours {
  const one = (mine: ColourMap, theirs: ColourMap): ColourMap =>
    Object.keys(theirs).length === 0 ? { ...mine } : how === 'replace' ? { ...theirs } : { ...mine, ...theirs };
  return { light: one(user.light, design.light), dark: one(user.dark, design.dark) };
}
