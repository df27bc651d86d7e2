// The designer's rules without React: colour edits, the undo history, and the
// texts it shows about counts, exports and applied designs.
import { countCustom, resolveCalendarTheme, seedColour, type BaseTheme, type ColourMap, type CustomColours } from '../../shared/calendarTheme';
import { isHexColor } from '../../shared/colours';
import { mergeDesign, type ReadDesign } from '../../shared/designCode';

export type Mode = 'light' | 'dark';
export const UNDO_LIMIT = 60;

export const SWATCHES = [
  '#ffffff', '#f5f5f7', '#d1d5db', '#9ca3af', '#4b5563', '#27272a', '#111111', '#000000',
  '#ef4444', '#f97316', '#f59e0b', '#eab308', '#84cc16', '#22c55e', '#10b981', '#14b8a6',
  '#06b6d4', '#0ea5e9', '#3b82f6', '#6366f1', '#8b5cf6', '#a855f7', '#d946ef', '#ec4899',
];

export const copyColours = (c: CustomColours): CustomColours => ({ light: { ...c.light }, dark: { ...c.dark } });

// The history keeps whole snapshots of both maps; the oldest go past the limit.
export function pushSnapshot(history: readonly CustomColours[], current: CustomColours): CustomColours[] {
  const next = [...history, copyColours(current)];
  return next.length > UNDO_LIMIT ? next.slice(next.length - UNDO_LIMIT) : next;
}

export function popSnapshot(history: readonly CustomColours[]): { history: CustomColours[]; snapshot: CustomColours } | null {
  if (history.length === 0) return null;
  return { history: history.slice(0, -1), snapshot: copyColours(history[history.length - 1]) };
}

export function withColour(colours: CustomColours, mode: Mode, key: string, colour: string): CustomColours {
  return { ...copyColours(colours), [mode]: { ...colours[mode], [key]: colour.toLowerCase() } };
}

export function withoutColour(colours: CustomColours, mode: Mode, key: string): CustomColours {
  const map: ColourMap = { ...colours[mode] };
  delete map[key];
  return { ...copyColours(colours), [mode]: map };
}

export function resetColours(colours: CustomColours, which: Mode | 'both'): CustomColours {
  if (which === 'both') return { light: {}, dark: {} };
  return { ...copyColours(colours), [which]: {} };
}

// The colour a token's picker shows: its own, else the one it starts from.
export function currentColour(base: BaseTheme, dark: boolean, colours: CustomColours, key: string): string {
  const own = colours[dark ? 'dark' : 'light'][key];
  if (own) return own;
  return seedColour(key, resolveCalendarTheme(base, dark, true, colours), dark);
}

// What the hexadecimal field turns into a colour, or null.
export function typedColour(text: string): string | null {
  let t = text.trim();
  if (!t) return null;
  if (!t.startsWith('#')) t = `#${t}`;
  return isHexColor(t) ? t.toLowerCase() : null;
}

const plural = (n: number) => (n === 1 ? '' : 's');

export function customizedText(n: number): string {
  return n === 0 ? 'Nothing customized yet — every color is inherited.' : `${n} color${plural(n)} customized. Light and dark mode are kept separate.`;
}

export function exportCountText(n: number): string {
  return n === 0
    ? 'Nothing to export yet — every color in this selection is still inherited.'
    : `${n} color${plural(n)} will travel with this design. Colors left on “Default” aren't included, so they keep following whoever opens it.`;
}

export function droppedText(n: number): string {
  return `${n} color${plural(n)} in this design${n === 1 ? " isn't" : " aren't"} in this version of the app and will be skipped.`;
}

export function designSummary(d: ReadDesign, formatDate: (iso: string) => string | null = localDate): string {
  const made = d.savedAt ? formatDate(d.savedAt) : null;
  return `${d.counts.light} light · ${d.counts.dark} dark colors${made ? ` · made ${made}` : ''}`;
}

export function localDate(iso: string): string | null {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? null : new Date(t).toLocaleDateString();
}

export const MODE_TEXTS = {
  replace: "Your colors for the modes this design covers are swapped out for its own.",
  merge: 'Its colors win where it sets one; anything it leaves alone keeps your color.',
  tail: ' Only the modes in the design are touched, and Undo puts everything back.',
};

export function appliedNotice(d: ReadDesign, mode: Mode): string {
  const parts: string[] = [];
  if (d.counts.light > 0) parts.push(`${d.counts.light} light`);
  if (d.counts.dark > 0) parts.push(`${d.counts.dark} dark`);
  const total = d.counts.light + d.counts.dark;
  let text = `“${d.name}” applied — ${parts.join(' and ')} color${plural(total)}.`;
  if (d.counts[mode] === 0) text += ` It has no ${mode} colors, so switch modes to see it.`;
  return `${text} Undo puts your own colors back.`;
}

export function applyDesign(
  history: readonly CustomColours[],
  colours: CustomColours,
  design: ReadDesign,
  how: 'replace' | 'merge',
  mode: Mode,
): { history: CustomColours[]; colours: CustomColours; notice: string } {
  return {
    history: pushSnapshot(history, colours),
    colours: mergeDesign(colours, design.colors, how),
    notice: appliedNotice(design, mode),
  };
}

export function groupCount(map: ColourMap, keys: readonly string[]): number {
  return keys.filter((k) => k in map).length;
}

export { countCustom };
