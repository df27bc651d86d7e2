// A browser for the sign-in: loads the address and follows its redirects to the
// end (the last one lands on the program's loopback receiver). Handed a local
// page (the program's forwarding page), it follows that page's refresh.
import { appendFileSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const unescapeHtml = (s) => s.replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

let url = process.argv[2];
if (url && (url.startsWith('file:') || url.startsWith('/'))) {
  const html = readFileSync(url.startsWith('/') ? url : fileURLToPath(url), 'utf8');
  const refresh = /<meta http-equiv="refresh" content="0; url=([^"]*)"/i.exec(html);
  url = refresh ? unescapeHtml(refresh[1]) : null;
}
const log = process.env.KB_FAKE_BROWSER_LOG;
for (let hop = 0; hop < 10 && url; hop++) {
  if (log) appendFileSync(log, `${new URL(url).origin}${new URL(url).pathname}\n`);
  const res = await fetch(url, { redirect: 'manual' });
  await res.arrayBuffer();
  const next = res.headers.get('location');
  url = next ? new URL(next, url).toString() : null;
}
