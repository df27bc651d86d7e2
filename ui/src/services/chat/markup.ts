// Chat markup: a message body becomes a tree of plain descriptions (text,
// links, code, styled spans, mentions, rows, code blocks) that the screen turns
// into React text and elements. Nothing here is ever HTML.
import { containDirection, contained, hasDirectionControl } from './direction';
import { trimLink } from './links';

export type SpanStyle = 'bold' | 'italic' | 'underline' | 'strike';

export type Inline =
  | { kind: 'text'; text: string }
  /** `address` is only opened after the scheme check; `label` is what shows. */
  | { kind: 'link'; address: string; label: string }
  | { kind: 'code'; text: string }
  /** In the compact form `marker` is also the first and last child's text. */
  | { kind: 'span'; style: SpanStyle; marker: string; children: Inline[] }
  /** `text` is "@" and the name as written; `broadcast` for channel and everyone. */
  | { kind: 'mention'; text: string; broadcast: boolean };

export type RowKind = 'plain' | 'bullet' | 'numbered' | 'quote';

export type Block =
  | { kind: 'row'; row: RowKind; marker: string; children: Inline[] }
  | { kind: 'codeBlock'; text: string };

export const BROADCAST_NAMES = ['channel', 'everyone'] as const;

/** Escapes text so that it matches itself literally inside a pattern. */
export function escapePattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

// A name ends where no letter, mark, digit or underscore follows, in any
// script, so "@Zoë" never stops at "@Zo" and "@Anna" is not "@Ann".
const WORD_CHAR = /[\p{L}\p{M}\p{N}_]/u;

/**
 * The mention names, read after an "@" without a pattern (no name ever becomes
 * pattern text) and without building a string for each try: a channel of
 * hundreds of people costs a few hashed compares per "@". Letter case is
 * ignored; longest first, so a longer name wins over its prefix.
 */
export interface NameTable {
  /** The names' lengths as written, longest first. */
  lengths: number[];
  /** Lower-cased names, for texts whose lower case moves indices. */
  names: Set<string>;
  /** Lower-cased names by the hash of their characters. */
  byHash: Map<number, string[]>;
  /** First characters of the lower-cased names: most "@"s stop here. */
  firsts: Set<number>;
}

function hashStep(h: number, c: number): number {
  return (Math.imul(h, 31) + c) | 0;
}

export function nameTable(names: readonly string[]): NameTable {
  const given = names.filter((n) => n !== '');
  const folded = new Set(given.map((n) => n.toLowerCase()));
  const lengths = [...new Set(given.map((n) => n.length))].sort((a, b) => b - a);
  const byHash = new Map<number, string[]>();
  const firsts = new Set<number>();
  for (const name of folded) {
    let h = 0;
    for (let i = 0; i < name.length; i++) h = hashStep(h, name.charCodeAt(i));
    const list = byHash.get(h);
    if (list) list.push(name);
    else byHash.set(h, [name]);
    firsts.add(name.charCodeAt(0));
  }
  return { lengths, names: folded, byHash, firsts };
}

// Whether a letter, mark, digit or underscore starts at `i`: ASCII without a pattern.
function wordCharAt(text: string, i: number): boolean {
  const c = text.charCodeAt(i);
  if (c < 128) return (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95;
  return WORD_CHAR.test(String.fromCodePoint(text.codePointAt(i)!));
}

// Hashes of the text's prefixes after an "@", reused from one "@" to the next.
let prefixHashes = new Int32Array(64);

/**
 * The length of the table's name that follows the "@" at `at`, or 0; `lower`
 * is the text in lower case when that keeps every index.
 */
function nameLength(text: string, at: number, table: NameTable, lower: string | undefined): number {
  if (lower === undefined) return nameLengthSliced(text, at, table);
  const from = at + 1;
  if (from >= text.length || !table.firsts.has(lower.charCodeAt(from))) return 0;
  const reach = Math.min(table.lengths[0] ?? 0, text.length - from);
  if (prefixHashes.length <= reach) prefixHashes = new Int32Array(reach * 2);
  const hashes = prefixHashes;
  let h = 0;
  for (let i = 0; i < reach; i++) hashes[i + 1] = h = hashStep(h, lower.charCodeAt(from + i));
  for (const length of table.lengths) {
    if (length > reach) continue;
    const end = from + length;
    // The boundary first: it spares most look-ups.
    if (end < text.length && wordCharAt(text, end)) continue;
    const found = table.byHash.get(hashes[length]);
    if (found === undefined) continue;
    for (const name of found) if (name.length === length && lower.startsWith(name, from)) return length;
  }
  return 0;
}

// Where the lower case of the text would not line up, each try folds its own slice.
function nameLengthSliced(text: string, at: number, table: NameTable): number {
  for (const length of table.lengths) {
    const end = at + 1 + length;
    if (end > text.length) continue;
    if (end < text.length && wordCharAt(text, end)) continue;
    if (table.names.has(text.slice(at + 1, end).toLowerCase())) return length;
  }
  return 0;
}

/** The name as written when one of the table's names follows the "@" at `at`. */
export function mentionAt(text: string, at: number, table: NameTable): string | null {
  const length = nameLength(text, at, table, undefined);
  return length === 0 ? null : text.slice(at + 1, at + 1 + length);
}

/**
 * The text in lower case when its indices are the original's: not when a
 * letter grows (as "İ" does) or lowers by its context (a final "Σ").
 */
function lowerKeepingIndices(text: string): string | undefined {
  const lower = text.toLowerCase();
  return lower.length === text.length && !text.includes('\u03a3') ? lower : undefined;
}

const URL_CHARS = `[^\\s<>"']`;
const LINK_ADDRESS = `https?:\\/\\/[^\\s<>"')]+`;
const shaped = (open: string, close: string, inner: string) =>
  `${open}(\\S(?:${inner}*\\S)?)${close}`;

// One group per alternative; the order is the priority at the same position.
const INLINE_ALTERNATIVES = [
  '`([^`\\n\\r]+)`',
  `\\[([^\\]\\n\\r]+)\\]\\((${LINK_ADDRESS})\\)`,
  shaped('\\*', '\\*', '[^*\\n\\r]'),
  shaped('_', '_', '[^_\\n\\r]'),
  shaped('\\+\\+', '\\+\\+', '[^+\\n\\r]'),
  shaped('~', '~', '[^~\\n\\r]'),
  `(https?:\\/\\/${URL_CHARS}+)`,
].join('|');

// Markup only: an "@" is looked for on its own, and whether a name follows is
// the table's to say.
const INLINE = new RegExp(INLINE_ALTERNATIVES, 'giu');

// The screen hands every row the same list: the table is built once per list.
let tableFor: readonly string[] | null = null;
let tableKey = '';
let table: NameTable = nameTable(BROADCAST_NAMES);

function namesOf(names: readonly string[]): NameTable {
  if (names === tableFor) return table;
  const key = names.join('\u0000');
  if (key !== tableKey) table = nameTable([...names, ...BROADCAST_NAMES]);
  tableFor = names;
  tableKey = key;
  return table;
}

const SPANS: { group: number; style: SpanStyle; marker: string }[] = [
  { group: 4, style: 'bold', marker: '*' },
  { group: 5, style: 'italic', marker: '_' },
  { group: 6, style: 'underline', marker: '++' },
  { group: 7, style: 'strike', marker: '~' },
];

function isBroadcast(written: string): boolean {
  if (written.length !== 8 && written.length !== 9) return false;
  const lower = written.toLowerCase();
  return lower === '@channel' || lower === '@everyone';
}

function pushText(out: Inline[], text: string): void {
  if (text === '') return;
  const last = out[out.length - 1];
  if (last?.kind === 'text') last.text += text;
  else out.push({ kind: 'text', text });
}

function parseInlineWith(text: string, names: NameTable, compact: boolean): Inline[] {
  const pattern = INLINE;
  const out: Inline[] = [];
  let lower: string | undefined | null = null;
  let at = 0;
  // The next markup at or after `at`: still the next while mentions before it
  // are read, unless one ran past its start.
  let m: RegExpExecArray | null = null;
  let stale = true;
  // The next "@" at or after `at`, -1 when there is none.
  let mention = -2;
  for (;;) {
    if (stale || (m !== null && m.index < at)) {
      // One compiled pattern for all levels: nested calls move lastIndex, so it is
      // set again before every search.
      pattern.lastIndex = at;
      m = pattern.exec(text);
      stale = false;
    }
    const markupAt = m === null ? text.length : m.index;
    if (mention !== -1 && mention < at) mention = text.indexOf('@', at);
    if (mention !== -1 && mention < markupAt) {
      // No other form starts with "@": without a name it is plain text.
      if (lower === null) lower = lowerKeepingIndices(text);
      const length = nameLength(text, mention, names, lower);
      if (length === 0) {
        pushText(out, text.slice(at, mention + 1));
        at = mention + 1;
      } else {
        pushText(out, text.slice(at, mention));
        const written = text.slice(mention, mention + 1 + length);
        out.push({ kind: 'mention', text: written, broadcast: isBroadcast(written) });
        at = mention + 1 + length;
      }
      continue;
    }
    if (m === null) break;
    const start = m.index;
    pushText(out, text.slice(at, start));
    at = start + m[0].length;
    if (m[1] !== undefined) {
      out.push({ kind: 'code', text: compact ? m[0] : m[1] });
    } else if (m[2] !== undefined) {
      out.push({ kind: 'link', address: m[3], label: compact ? m[0] : m[2] });
    } else if (m[8] !== undefined) {
      const link = trimLink(m[8]);
      out.push({ kind: 'link', address: link, label: link });
      pushText(out, m[8].slice(link.length));
    } else {
      const found = m;
      const span = SPANS.find((s) => found[s.group] !== undefined)!;
      const inner = parseInlineWith(found[span.group], names, compact);
      const children: Inline[] = compact
        ? [{ kind: 'text', text: span.marker }, ...inner, { kind: 'text', text: span.marker }]
        : inner;
      out.push({ kind: 'span', style: span.style, marker: span.marker, children });
    }
    stale = true;
  }
  pushText(out, text.slice(at));
  return out;
}

/** Inline markup of one text (also the composer's compact preview). */
export function parseInline(text: string, names: readonly string[], compact = false): Inline[] {
  return parseInlineWith(text, namesOf(names), compact);
}

/** The compact form: every marker character stays, so it lines up with the typed text. */
export function parseCompact(text: string, names: readonly string[]): Inline[] {
  return parseInline(text, names, true);
}

const BULLET = /^\s*[-*]\s+(.*)$/u;
const NUMBERED = /^\s*(\d+[.)])\s+(.*)$/u;
const QUOTE = /^\s*>\s?(.*)$/u;

function parseRow(line: string, names: readonly string[]): Block {
  let m = BULLET.exec(line);
  if (m) return { kind: 'row', row: 'bullet', marker: '•', children: parseInline(m[1], names) };
  m = NUMBERED.exec(line);
  if (m) return { kind: 'row', row: 'numbered', marker: m[1], children: parseInline(m[2], names) };
  m = QUOTE.exec(line);
  if (m) return { kind: 'row', row: 'quote', marker: '', children: parseInline(m[1], names) };
  const children = parseInline(line === '' ? ' ' : line, names);
  return { kind: 'row', row: 'plain', marker: '', children };
}

function pushRows(out: Block[], text: string, names: readonly string[]): void {
  for (const line of text.split('\n')) out.push(parseRow(line.replace(/\r$/, ''), names));
}

const FENCE = /```([\s\S]*?)```/g;

// The texts of a shown row in reading order, with the direction controls that
// would reach past the row's isolate left out; a mention is an isolate of its own.
function containRow(children: Inline[]): Inline[] {
  const texts: string[] = [];
  const collect = (nodes: readonly Inline[]) => {
    for (const n of nodes) {
      if (n.kind === 'text' || n.kind === 'code') texts.push(n.text);
      else if (n.kind === 'link') texts.push(n.label);
      else if (n.kind === 'span') collect(n.children);
    }
  };
  collect(children);
  const safe = containDirection(texts);
  let next = 0;
  const rebuild = (nodes: readonly Inline[]): Inline[] =>
    nodes.map((n): Inline => {
      switch (n.kind) {
        case 'text':
        case 'code':
          return { ...n, text: safe[next++] };
        case 'link':
          return { ...n, label: safe[next++] };
        case 'span':
          return { ...n, children: rebuild(n.children) };
        case 'mention':
          return { ...n, text: contained(n.text) };
      }
    });
  return rebuild(children);
}

/** The full form of a message body as shown: rows and code blocks. */
export function parseBody(text: string, names: readonly string[]): Block[] {
  const blocks = parseBlocks(text, names);
  if (!hasDirectionControl(text)) return blocks;
  return blocks.map((b) => (b.kind === 'row' ? { ...b, children: containRow(b.children) } : { ...b, text: contained(b.text) }));
}

function parseBlocks(text: string, names: readonly string[]): Block[] {
  const out: Block[] = [];
  let at = 0;
  for (const m of text.matchAll(FENCE)) {
    // A block is a row of its own: the line break that leads to it or follows it
    // would otherwise add an empty row.
    let before = text.slice(at, m.index);
    if (at > 0) before = before.replace(/^\r?\n/, '');
    before = before.replace(/\r?\n$/, '');
    if (before !== '') pushRows(out, before, names);
    out.push({ kind: 'codeBlock', text: m[1].replace(/^\r?\n/, '').replace(/\r?\n$/, '') });
    at = m.index + m[0].length;
  }
  let rest = text.slice(at);
  if (at > 0) rest = rest.replace(/^\r?\n/, '');
  if (at === 0 || rest !== '') pushRows(out, rest, names);
  return out;
}

/** Every character an inline tree shows, markers included in the compact form. */
export function inlineText(nodes: readonly Inline[]): string {
  return nodes
    .map((n) => {
      switch (n.kind) {
        case 'text':
        case 'code':
        case 'mention':
          return n.text;
        case 'link':
          return n.label;
        case 'span':
          return inlineText(n.children);
      }
    })
    .join('');
}
