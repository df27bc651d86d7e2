// Text edits of the composer: toolbar wrapping and line prefixes, the mention
// list's query, items and pick. Plain functions over text and selection.
import { displayName, type SyncPerson } from './model';

export interface Edit {
  text: string;
  selectionStart: number;
  selectionEnd: number;
}

export type WrapFormat = 'bold' | 'italic' | 'underline' | 'strike' | 'code' | 'codeBlock';

const WRAPS: Record<WrapFormat, { open: string; close: string; placeholder: string }> = {
  bold: { open: '*', close: '*', placeholder: 'bold text' },
  italic: { open: '_', close: '_', placeholder: 'italic text' },
  underline: { open: '++', close: '++', placeholder: 'underlined text' },
  strike: { open: '~', close: '~', placeholder: 'strikethrough text' },
  code: { open: '`', close: '`', placeholder: 'code' },
  codeBlock: { open: '```\n', close: '\n```', placeholder: 'code' },
};

/** Puts the markers around the selection (or a placeholder) and selects what they hold. */
export function wrapSelection(text: string, start: number, end: number, format: WrapFormat): Edit {
  const { open, close, placeholder } = WRAPS[format];
  const inner = start === end ? placeholder : text.slice(start, end);
  const selectionStart = start + open.length;
  return {
    text: text.slice(0, start) + open + inner + close + text.slice(end),
    selectionStart,
    selectionEnd: selectionStart + inner.length,
  };
}

export type LinePrefix = 'numbered' | 'bullet' | 'quote';

/** Prefixes every line the selection touches and selects those lines. */
export function prefixLines(text: string, start: number, end: number, kind: LinePrefix): Edit {
  const from = text.lastIndexOf('\n', start - 1) + 1;
  const nextBreak = text.indexOf('\n', end);
  const to = nextBreak === -1 ? text.length : nextBreak;
  const lines = text.slice(from, to).split('\n');
  const prefixed = lines
    .map((line, i) => (kind === 'numbered' ? `${i + 1}. ` : kind === 'bullet' ? '- ' : '> ') + line)
    .join('\n');
  return {
    text: text.slice(0, from) + prefixed + text.slice(to),
    selectionStart: from,
    selectionEnd: from + prefixed.length,
  };
}

/** The text a labelled link inserts in place of the remembered selection. */
export function linkMarkup(label: string, link: string): string {
  return `[${label.trim() || link}](${link})`;
}

export interface MentionQuery {
  /** Index of the "@" in the text. */
  at: number;
  query: string;
}

/** The open mention list's query: the last "@" before the caret, with no white space after it. */
export function mentionQuery(text: string, caret: number): MentionQuery | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at === -1) return null;
  const query = before.slice(at + 1);
  return /\s/u.test(query) ? null : { at, query };
}

export interface MentionItem {
  label: string;
  /** The person picked, or null for the channel-wide item. */
  email: string | null;
  hint?: string;
}

const MAX_ITEMS = 8;

export function mentionItems(
  query: string,
  people: readonly SyncPerson[],
  userEmail: string,
  inChannel: boolean,
): MentionItem[] {
  const q = query.toLowerCase();
  const items: MentionItem[] = [];
  if (inChannel && 'channel'.startsWith(q)) {
    items.push({ label: 'channel', email: null, hint: 'Notify everyone in this channel' });
  }
  for (const p of people) {
    if (items.length >= MAX_ITEMS) break;
    if ((p.email ?? '') === userEmail) continue;
    const name = displayName(p);
    if (name.toLowerCase().includes(q)) items.push({ label: name, email: p.email ?? '' });
  }
  return items.slice(0, MAX_ITEMS);
}

/** Replaces "@" and the query by "@", the label and one space; the caret goes after it. */
export function pickMention(text: string, mention: MentionQuery, label: string): { text: string; caret: number } {
  const end = mention.at + 1 + mention.query.length;
  const inserted = `@${label} `;
  return { text: text.slice(0, mention.at) + inserted + text.slice(end), caret: mention.at + inserted.length };
}

/** Arrow keys move the highlight round the list. */
export function moveHighlight(index: number, count: number, delta: 1 | -1): number {
  return count === 0 ? 0 : (index + delta + count) % count;
}
