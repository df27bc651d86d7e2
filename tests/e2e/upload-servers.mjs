// Real upload servers for the end-to-end tests: vsftpd with explicit TLS and a
// password login, certificates from a throw-away CA, as the FTP suites use;
// OpenSSH's sftp with the SFTP suites' user; and a small FTPS server that
// writes down every user name and password it is sent.
import { execFileSync, execSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createServer, connect } from 'node:net';
import { join, relative } from 'node:path';

export const FTP_USER = 'kbftptest';
export const FTP_PASSWORD = 'kb-Ftp-test-7731';
const PAM_SERVICE = 'kestrelbay-ftp-test';

const freePort = () =>
  new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });

// A throw-away CA (ca.pem) and a certificate for 127.0.0.1 it signed (server.pem, server.key).
export function certificates(dir) {
  const q = { stdio: 'ignore' };
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=KestrelbayE2ECA',
    '-keyout', join(dir, 'ca.key'), '-out', join(dir, 'ca.pem'), '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], q);
  execFileSync('openssl', ['req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', join(dir, 'server.key'),
    '-out', join(dir, 'server.csr')], q);
  writeFileSync(join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\n');
  execFileSync('openssl', ['x509', '-req', '-in', join(dir, 'server.csr'), '-CA', join(dir, 'ca.pem'), '-CAkey', join(dir, 'ca.key'),
    '-CAcreateserial', '-days', '2', '-sha256', '-extfile', join(dir, 'server.ext'), '-out', join(dir, 'server.pem')], q);
}

// The system user and PAM service vsftpd logs in with; shared with the C++ suites.
function systemParts() {
  mkdirSync('/var/run/vsftpd/empty', { recursive: true });
  mkdirSync('/tmp/kb-ftp-home', { recursive: true });
  try {
    execSync(`id -u ${FTP_USER}`, { stdio: 'ignore' });
  } catch {
    execSync(`useradd -M -d /tmp/kb-ftp-home -s /bin/sh ${FTP_USER}`, { stdio: 'ignore' });
  }
  execSync('chpasswd', { input: `${FTP_USER}:${FTP_PASSWORD}\n` });
  const pam = `/etc/pam.d/${PAM_SERVICE}`;
  if (!existsSync(pam)) {
    writeFileSync(`${pam}.tmp`, 'auth required pam_unix.so\naccount required pam_unix.so\nsession required pam_permit.so\n');
    renameSync(`${pam}.tmp`, pam);
  }
}

const greeted = (port) =>
  new Promise((res) => {
    const s = connect(port, '127.0.0.1');
    s.once('data', (d) => (s.destroy(), res(String(d).startsWith('220'))));
    s.once('error', () => res(false));
    setTimeout(() => (s.destroy(), res(false)), 1500);
  });

// Starts vsftpd on a free port; `root` is what the user sees as "/". The
// folder must be one the server's user may enter.
export async function startVsftpd(dir) {
  mkdirSync(dir, { recursive: true });
  systemParts();
  certificates(dir);
  const root = join(dir, 'root');
  mkdirSync(root, { recursive: true });
  execSync(`chown ${FTP_USER} ${JSON.stringify(root)}`);
  chmodSync(dir, 0o755);
  const port = await freePort();
  const conf = join(dir, 'vsftpd.conf');
  writeFileSync(
    conf,
    [
      'listen=YES', 'listen_ipv6=NO', 'listen_address=127.0.0.1', `listen_port=${port}`, 'background=NO',
      'anonymous_enable=NO', 'local_enable=YES', 'write_enable=YES', 'local_umask=022', 'chroot_local_user=YES',
      'allow_writeable_chroot=YES', `local_root=${root}`, `pam_service_name=${PAM_SERVICE}`, 'userlist_enable=NO',
      'seccomp_sandbox=NO', 'isolate=NO', 'isolate_network=NO', 'pasv_enable=YES', 'xferlog_enable=NO',
      'secure_chroot_dir=/var/run/vsftpd/empty', `vsftpd_log_file=${join(dir, 'vsftpd.log')}`,
      'ssl_enable=YES', `rsa_cert_file=${join(dir, 'server.pem')}`, `rsa_private_key_file=${join(dir, 'server.key')}`,
      'force_local_logins_ssl=YES', 'force_local_data_ssl=YES', 'require_ssl_reuse=YES', 'ssl_ciphers=HIGH', 'ssl_request_cert=NO',
      '',
    ].join('\n'),
  );
  const proc = spawn('/usr/sbin/vsftpd', [conf], { stdio: 'ignore', detached: true });
  // Until it greets, on the clock: a loaded machine may take seconds to start it.
  for (const end = Date.now() + 60_000; Date.now() < end && !(await greeted(port)); ) await new Promise((r) => setTimeout(r, 100));
  return {
    port,
    root,
    ca: join(dir, 'ca.pem'),
    // The server and its folder (its keys, its files) go: nothing is left in the machine's /tmp.
    stop() {
      try {
        process.kill(-proc.pid);
      } catch {
        proc.kill();
      }
      rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    },
  };
}

export const SFTP_USER = 'kbsftptest';
// The C++ suites set the same password: parallel runs must agree on it.
export const SFTP_PASSWORD = 'kb-sftp-Test-9c41e7';

// Starts OpenSSH's sshd on a free port, SFTP only, the user shut into a folder
// of its own: "/" holds "upload", the folder the user may write (`root`). The
// jail must be owned by root with no parent writable by others, so it lives
// under /run rather than the temporary folder.
export async function startSshd() {
  try {
    execSync(`id -u ${SFTP_USER}`, { stdio: 'ignore' });
  } catch {
    execSync(`useradd -m -s /usr/sbin/nologin ${SFTP_USER}`, { stdio: 'ignore' });
  }
  execSync('chpasswd', { input: `${SFTP_USER}:${SFTP_PASSWORD}\n` });
  mkdirSync('/run/sshd', { recursive: true, mode: 0o755 });
  const dir = mkdtempSync('/run/kb-e2e-sshd-');
  const jail = join(dir, 'jail');
  const root = join(jail, 'upload');
  mkdirSync(root, { recursive: true });
  chmodSync(dir, 0o755);
  chmodSync(jail, 0o755);
  execSync(`chown ${SFTP_USER} ${JSON.stringify(root)}`);
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'kb-e2e', '-f', join(dir, 'host_ed25519')]);
  const conf = join(dir, 'sshd_config');
  writeFileSync(
    conf,
    [
      'ListenAddress 127.0.0.1', `HostKey ${join(dir, 'host_ed25519')}`, 'PidFile none', 'UsePAM no',
      'PasswordAuthentication yes', 'KbdInteractiveAuthentication no', 'PubkeyAuthentication no', 'PermitRootLogin no',
      `AllowUsers ${SFTP_USER}`, 'MaxStartups 100', 'MaxSessions 100', 'Subsystem sftp internal-sftp',
      `ChrootDirectory ${jail}`, 'ForceCommand internal-sftp', '',
    ].join('\n'),
  );
  // A port taken between choosing and binding makes sshd exit: try another.
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const proc = spawn('/usr/sbin/sshd', ['-D', '-f', conf, '-p', String(port), '-E', join(dir, 'sshd.log')], { stdio: 'ignore' });
    let exited = false;
    proc.once('exit', () => (exited = true));
    for (let i = 0; i < 300 && !exited && !(await sshGreets(port)); i++) await new Promise((r) => setTimeout(r, 100));
    if (exited) continue;
    return {
      port,
      root,
      log: () => (existsSync(join(dir, 'sshd.log')) ? readFileSync(join(dir, 'sshd.log'), 'utf8') : ''),
      stop() {
        proc.kill();
        rmSync(dir, { recursive: true, force: true });
      },
    };
  }
  rmSync(dir, { recursive: true, force: true });
  throw new Error('sshd did not start');
}

const sshGreets = (port) =>
  new Promise((res) => {
    const s = connect(port, '127.0.0.1');
    s.once('data', (d) => (s.destroy(), res(String(d).startsWith('SSH-'))));
    s.once('error', () => res(false));
    setTimeout(() => (s.destroy(), res(false)), 1500);
  });

// Every file under a folder as "relative path → sha256".
export function treeHashes(dir) {
  const out = {};
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else out[relative(dir, p)] = createHash('sha256').update(readFileSync(p)).digest('hex');
    }
  };
  walk(dir);
  return out;
}

// An explicit-TLS FTP server (pyftpdlib) whose `users` (name → password) log
// in to `root`, its certificate from `certificates(certs)`. `logins()` answers
// every password it was sent with the user name sent before it; `cut()` closes
// the open data connections once.
export async function startRecordingFtp({ dir, certs, users }) {
  mkdirSync(dir, { recursive: true });
  const root = join(dir, 'root');
  const paths = { log: join(dir, 'logins.jsonl'), ready: join(dir, 'ready.json'), cut: join(dir, 'cut') };
  const config = join(dir, 'config.json');
  writeFileSync(config, JSON.stringify({ cert: join(certs, 'server.pem'), key: join(certs, 'server.key'), root, users, ...paths }));
  const proc = spawn('/usr/bin/python3', [join(import.meta.dirname, 'recording_ftp_server.py'), config], { stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  proc.stderr.on('data', (d) => (said += d));
  for (let i = 0; i < 300 && !existsSync(paths.ready) && proc.exitCode === null; i++) await new Promise((r) => setTimeout(r, 100));
  if (!existsSync(paths.ready)) {
    proc.kill();
    throw new Error(`the recording FTP server did not start: ${said}`);
  }
  const { port } = JSON.parse(readFileSync(paths.ready, 'utf8'));
  return {
    port,
    root,
    logins() {
      const lines = existsSync(paths.log) ? readFileSync(paths.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
      const user = new Map();
      const out = [];
      for (const l of lines) {
        if (l.command === 'USER') user.set(l.session, l.arg);
        else out.push({ user: user.get(l.session) ?? null, password: l.arg });
      }
      return out;
    },
    cut: () => writeFileSync(paths.cut, ''),
    stop: () => proc.kill(),
  };
}
