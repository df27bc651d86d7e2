// Direction controls in someone else's text, kept from reaching past the
// isolate the page puts around that text. The web view lays a paragraph out
// with an isolate control pair of its own around each isolated element, so a
// pop (U+2069, or U+202C for an embedding) the text did not open would close
// the page's isolate, and an isolate the text opens but never closes would
// take the page's closing control as its own. Either lets an override in the
// text run on over what follows ("(edited)", the words of a sentence).
//
// Pairs the text opens and closes stay, as do embeddings and overrides it
// leaves open (the enclosing isolate ends them); closers without an opener and
// isolates never closed go. Matching follows the bidi algorithm: a U+2069
// closes the newest open isolate and every embedding opened inside it, a U+202C
// only an embedding opened inside the innermost open isolate, and a paragraph
// separator ends everything.

const EMBED = new Set([0x202a, 0x202b, 0x202d, 0x202e]);
const PDF = 0x202c;
const ISOLATE = new Set([0x2066, 0x2067, 0x2068]);
const PDI = 0x2069;
const PARAGRAPH = new Set([0x0a, 0x0d, 0x1c, 0x1d, 0x1e, 0x85, 0x2029]);

const CONTROL = /[\u202a-\u202e\u2066-\u2069]/;

export const hasDirectionControl = (text: string): boolean => CONTROL.test(text);

/**
 * The pieces of one run of text, in reading order (the text nodes of one
 * line, say), with the controls that would reach outside the run left out.
 */
export function containDirection(pieces: readonly string[]): string[] {
  if (!pieces.some(hasDirectionControl)) return [...pieces];
  // Open entries: an isolate keeps where its opener is, to drop it if it is never closed.
  const open: ({ isolate: false } | { isolate: true; piece: number; at: number })[] = [];
  const drop = pieces.map(() => new Set<number>());
  const unclosed = () => {
    for (const e of open) if (e.isolate) drop[e.piece].add(e.at);
    open.length = 0;
  };
  pieces.forEach((text, piece) => {
    for (let at = 0; at < text.length; at++) {
      const c = text.charCodeAt(at);
      if (EMBED.has(c)) open.push({ isolate: false });
      else if (ISOLATE.has(c)) open.push({ isolate: true, piece, at });
      else if (c === PDF) {
        if (open.length > 0 && !open[open.length - 1].isolate) open.pop();
        else drop[piece].add(at);
      } else if (c === PDI) {
        let i = open.length - 1;
        while (i >= 0 && !open[i].isolate) i--;
        if (i >= 0) open.length = i;
        else drop[piece].add(at);
      } else if (PARAGRAPH.has(c)) unclosed();
    }
  });
  unclosed();
  return pieces.map((text, piece) => {
    const gone = drop[piece];
    if (gone.size === 0) return text;
    let out = '';
    for (let at = 0; at < text.length; at++) if (!gone.has(at)) out += text[at];
    return out;
  });
}

/** One text made safe to set inside an isolate. */
export function contained(text: string): string {
  return containDirection([text])[0];
}
