// A browser for the sign-in: loads the address and follows its redirects to the
// end (the last one lands on the program's loopback receiver).
import { appendFileSync } from 'node:fs';

let url = process.argv[2];
const log = process.env.KB_FAKE_BROWSER_LOG;
for (let hop = 0; hop < 10 && url; hop++) {
  if (log) appendFileSync(log, `${new URL(url).origin}${new URL(url).pathname}\n`);
  const res = await fetch(url, { redirect: 'manual' });
  await res.arrayBuffer();
  const next = res.headers.get('location');
  url = next ? new URL(next, url).toString() : null;
}
