// Which addresses the page hands to the system's handlers. Local files, script
// and inline-data addresses never leave the page, nor does text without a
// scheme; web, mail and telephone links and any "scheme://" app link do.
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):/;
const REFUSED = new Set(['file', 'javascript', 'data']);
const WITHOUT_SLASHES = new Set(['mailto', 'tel']);

// null when the address may be opened, else why not.
export function urlRefusal(url: string): string | null {
  const m = SCHEME.exec(url);
  if (!m) return `Refused to open an address without a scheme: ${url}`;
  const scheme = m[1].toLowerCase();
  if (REFUSED.has(scheme)) return `Refused to open a ${scheme}: address`;
  if (WITHOUT_SLASHES.has(scheme) || url.startsWith('://', m[0].length - 1)) return null;
  return `Refused to open ${scheme}: addresses other than ${scheme}://`;
}
