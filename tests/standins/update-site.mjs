// The local update site: the maker's update manifest over https, naming the
// running version, so a check finds nothing newer. Its certificate comes from
// a CA of the caller's (the local run's own, or one made here for a test).
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

export const appVersion = () => JSON.parse(readFileSync(decodeURIComponent(new URL('../../config/app.json', import.meta.url).pathname), 'utf8')).version;

// A throw-away CA and a certificate for 127.0.0.1 under `dir`: { ca, cert, key }.
export function makeCertificates(dir) {
  const f = (n) => join(dir, n);
  const run = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  if (!existsSync(f('server.crt'))) {
    run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '30', '-subj', '/CN=Kestrelbay test CA', '-keyout', f('ca.key'), '-out', f('ca.crt'));
    run('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', f('server.key'), '-out', f('server.csr'));
    writeFileSync(f('ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n');
    run('x509', '-req', '-in', f('server.csr'), '-CA', f('ca.crt'), '-CAkey', f('ca.key'), '-CAcreateserial', '-days', '30', '-extfile', f('ext.cnf'), '-out', f('server.crt'));
  }
  return { ca: f('ca.crt'), cert: f('server.crt'), key: f('server.key') };
}

export async function startUpdateSite({ cert, key, version = appVersion() }) {
  const requests = [];
  const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    requests.push({ method: req.method, path: req.url });
    if (req.method !== 'GET' || req.url !== '/update.json') {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ version, notes: '', pub_date: new Date().toISOString(), platforms: {} }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `https://127.0.0.1:${server.address().port}/update.json`;
  return {
    url,
    requests,
    close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(r); }),
  };
}
