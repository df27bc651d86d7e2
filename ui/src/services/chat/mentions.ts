import { escapePattern, mentionAt, nameTable } from './markup';

export interface PickedPerson {
  email: string;
  name: string;
}

/**
 * E-mails of the picked people still mentioned in the text, each once. The match
 * is the one the markup draws: longest name first, ending at a Unicode-aware
 * boundary, so "@Anna" does not notify a picked Ann; with the thread's names
 * given, "@Ann Lee" does not notify a picked Ann either.
 */
export function mentionedEmails(
  text: string,
  picked: readonly PickedPerson[],
  threadNames: readonly string[] = [],
): string[] {
  const table = nameTable([...picked.map((p) => p.name), ...threadNames]);
  const written = new Set<string>();
  for (let at = text.indexOf('@'); at !== -1; at = text.indexOf('@', at + 1)) {
    const name = mentionAt(text, at, table);
    if (name === null) continue;
    written.add(name.toLowerCase());
    at += name.length;
  }
  const out: string[] = [];
  for (const p of picked) {
    if (written.has(p.name.toLowerCase()) && !out.includes(p.email)) out.push(p.email);
  }
  return out;
}

const EVERYONE = /(?<![\p{L}\p{M}\p{N}_])@(?:channel|everyone)(?![\p{L}\p{M}\p{N}_])/iu;

/** "@channel" or "@everyone" as a whole word, not inside an address such as a@everyone.com. */
export function mentionsEveryone(text: string): boolean {
  return EVERYONE.test(text);
}

export interface Highlighted {
  text: string;
  hit: boolean;
}

/** Splits a text at every case-insensitive occurrence of the terms, taken literally. */
export function highlightSegments(text: string, terms: readonly string[]): Highlighted[] {
  const alt = [...new Set(terms.filter((t) => t !== ''))]
    .sort((a, b) => b.length - a.length)
    .map(escapePattern)
    .join('|');
  if (alt === '' || text === '') return text === '' ? [] : [{ text, hit: false }];
  const out: Highlighted[] = [];
  let at = 0;
  for (const m of text.matchAll(new RegExp(alt, 'giu'))) {
    if (m.index > at) out.push({ text: text.slice(at, m.index), hit: false });
    out.push({ text: m[0], hit: true });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at), hit: false });
  return out;
}
