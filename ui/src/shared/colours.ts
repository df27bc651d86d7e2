// Colour helpers shared by the calendar theme, the designer and the previews.
export type Rgb = [number, number, number];

export function parseHexColor(value: unknown): Rgb | null {
  if (typeof value !== 'string') return null;
  let s = value.trim();
  if (s.startsWith('#')) s = s.slice(1);
  if (!/^[0-9a-fA-F]+$/.test(s)) return null;
  if (s.length === 3) s = [...s].map((c) => c + c).join('');
  if (s.length !== 6) return null;
  return [parseInt(s.slice(0, 2), 16), parseInt(s.slice(2, 4), 16), parseInt(s.slice(4, 6), 16)];
}

export function isHexColor(value: unknown): boolean {
  return parseHexColor(value) !== null;
}

export function toHexColor(r: number, g: number, b: number): string {
  const ch = (v: number) => {
    const n = Math.min(255, Math.max(0, Math.round(Number.isFinite(v) ? v : 0)));
    return n.toString(16).padStart(2, '0');
  };
  return `#${ch(r)}${ch(g)}${ch(b)}`;
}

export function withAlpha(colour: string, alpha: number): string {
  const rgb = parseHexColor(colour);
  if (!rgb) return colour;
  return `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${alpha})`;
}

export function normalizeColor(value: unknown, fallback = '#808080'): string {
  if (value === undefined || value === null || value === '') return fallback;
  const rgb = parseHexColor(value);
  if (rgb) return toHexColor(...rgb);
  if (typeof value === 'string') {
    const m = /^\s*rgba?\(\s*(\d+)\s*[,\s]\s*(\d+)\s*[,\s]\s*(\d+)/i.exec(value);
    if (m) return toHexColor(Number(m[1]), Number(m[2]), Number(m[3]));
  }
  return fallback;
}

export function hexToHsl(colour: string): [number, number, number] {
  const [r, g, b] = (parseHexColor(colour) ?? [128, 128, 128]).map((v) => v / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  const d = max - min;
  if (d !== 0) {
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
  }
  return [Math.round(h) % 360, Math.round(s * 100), Math.round(l * 100)];
}

export function hslToHex(h: number, s: number, l: number): string {
  const sat = s / 100;
  const lig = l / 100;
  const a = sat * Math.min(lig, 1 - lig);
  const f = (n: number) => {
    const k = (((n + h / 30) % 12) + 12) % 12;
    return lig - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return toHexColor(f(0) * 255, f(8) * 255, f(4) * 255);
}

export function contrastText(colour: string): '#111111' | '#ffffff' {
  const [r, g, b] = parseHexColor(normalizeColor(colour)) ?? [128, 128, 128];
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.6 ? '#111111' : '#ffffff';
}

const linear = (c: number) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
function luminance(colour: string): number {
  const [r, g, b] = (parseHexColor(normalizeColor(colour)) ?? [128, 128, 128]).map((v) => linear(v / 255));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// The contrast of two colours as the accessibility guidelines measure it, 1 to 21.
export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// `colour` itself when it reads against `against` at `ratio`; else the same hue moved
// away from `against` (darker on a light one, lighter on a dark one) until it does.
export function readableOn(colour: string, against: string, ratio = 4.5): string {
  const own = normalizeColor(colour);
  if (contrastRatio(own, against) >= ratio) return own;
  const [h, s, l] = hexToHsl(own);
  const step = luminance(against) > 0.18 ? -1 : 1;
  for (let light = l + step; light >= 0 && light <= 100; light += step) {
    const next = hslToHex(h, s, light);
    if (contrastRatio(next, against) >= ratio) return next;
  }
  return step < 0 ? '#000000' : '#ffffff';
}
