// Secrets are taken out of every text that is kept or sent: console entries
// as they are captured, and the diagnostic bundle before it leaves the machine.
// Every rule starts only at a fixed word or at the start of a run, so the whole
// pass stays linear in the input.

const known = new Set<string>();

// Secrets the page holds (upload password, Google tokens, client secret).
export function addKnownSecret(secret: string | null | undefined): void {
  if (secret && secret.length >= 6) known.add(secret);
}

export function knownSecrets(): string[] {
  return [...known];
}

const KEY_NAMES = '(?:refresh_?token|access_?token|id_?token|client_?secret|password|passwd|api_?key)';

// Each rule with a cheap test that must pass before the pattern runs at all.
const RULES: Array<[RegExp, string | ((...m: string[]) => string), ((t: string) => boolean)?]> = [
  [/(authorization"?\s{0,64}[:=]\s{0,64}"?)[^"\n]{4,}/gi, (_m, head) => `${head}[redacted]`],
  [/\b(Bearer|Basic) +[A-Za-z0-9._~+/=-]{8,}/g, (_m, scheme) => `${scheme} [redacted]`],
  [new RegExp(`(${KEY_NAMES}"?\\s{0,64}[:=]\\s{0,64}"?)[^"&,}\\s]{4,}`, 'gi'), (_m, head) => `${head}[redacted]`],
  [/(?<![A-Za-z0-9_-])1\/\/[A-Za-z0-9_-]{20,}/g, '[redacted-refresh-token]', (t) => t.includes('1//')],
  [/(?<![A-Za-z0-9_-])ya29\.[A-Za-z0-9_-]{10,}/g, '[redacted-access-token]', (t) => t.includes('ya29.')],
  // The scheme must start a word, so a long run of letters is tried once.
  [/(?<![A-Za-z0-9+.-])([A-Za-z][A-Za-z0-9+.-]*:\/\/[^:@\s/]+:)[^@\s/]+@/g, (_m, head) => `${head}[redacted]@`, (t) => t.includes('://')],
];

const isTokenChar = (c: number) =>
  (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || c === 95 || c === 45;

// Long dotted tokens (60+ ".", 20+): scanned by runs instead of a regex.
function redactLongTokens(text: string): string {
  let out = '';
  let copied = 0;
  let i = 0;
  const n = text.length;
  while (i < n) {
    if (!isTokenChar(text.charCodeAt(i))) {
      i++;
      continue;
    }
    const start = i;
    while (i < n && isTokenChar(text.charCodeAt(i))) i++;
    const first = i - start;
    if (first >= 60 && text.charCodeAt(i) === 46) {
      let j = i + 1;
      while (j < n && isTokenChar(text.charCodeAt(j))) j++;
      if (j - (i + 1) >= 20) {
        out += text.slice(copied, start) + '[redacted-token]';
        copied = j;
        i = j;
      }
    }
  }
  return copied === 0 ? text : out + text.slice(copied);
}

export function redactSecrets(text: string, secrets: Iterable<string> = known): string {
  let out = text;
  for (const s of secrets) if (s.length >= 6 && out.includes(s)) out = out.split(s).join('[redacted]');
  for (const [re, by, worth] of RULES) if (!worth || worth(out)) out = out.replace(re, by as never);
  return redactLongTokens(out);
}
