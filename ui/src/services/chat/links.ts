// Link detection shared by the message markup, the composer's preview and the
// send path (which links the author dismissed).

const LINK = /https?:\/\/[^\s<>"']+/giu;
const TRAILING = new Set(['.', ',', ';', ':', '!', '?', '"', "'"]);

function count(text: string, ch: string): number {
  let n = 0;
  for (const c of text) if (c === ch) n++;
  return n;
}

/** Cuts sentence punctuation and an unmatched closing parenthesis off a link's end. */
export function trimLink(link: string): string {
  let out = link;
  for (;;) {
    const last = out.slice(-1);
    if (TRAILING.has(last)) out = out.slice(0, -1);
    else if (last === ')' && count(out, ')') > count(out, '(')) out = out.slice(0, -1);
    else return out;
  }
}

/** The first three distinct links of a text, trimmed. */
export function linksOf(text: string, limit = 3): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(LINK)) {
    const link = trimLink(m[0]);
    if (link === '' || out.includes(link)) continue;
    out.push(link);
    if (out.length >= limit) break;
  }
  return out;
}

/**
 * The address a link may open, or null. Only http and https reach the opener;
 * everything in a message comes from someone else.
 */
export function openableAddress(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}
