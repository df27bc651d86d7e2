// One SFTP round of the Upload tab in the real window against OpenSSH's sshd:
// connect (the server's key kept on first sight), upload a shoot tree whose
// copy on the server hashes equal, and download it back as a folder.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { screenshots } from './harness.mjs';
import { startUploadDesktop, uploadPage } from './upload-page.mjs';
import { SFTP_PASSWORD, SFTP_USER, startSshd } from './upload-servers.mjs';

const shot = screenshots('upload-sftp-', { frames: true });
const SHOOT = '7 Lantern Close';

describe('Upload tab over SFTP', () => {
  let up;
  let desktop;
  let driver;
  let server;
  let output;

  before(async () => {
    up = await startUploadDesktop({
      shoot: SHOOT,
      startServer: startSshd,
      // a tree, not only rooms: a file two folders further down
      prepare: ({ output }) => {
        mkdirSync(join(output, SHOOT, 'Extras', 'Drone', 'Raw'), { recursive: true });
        writeFileSync(join(output, SHOOT, 'Extras', 'Drone', 'Raw', 'DJI_0001.DNG'), Buffer.alloc(300_000, 7));
      },
    });
    ({ desktop, driver, server, output } = up);
  });
  after(() => up?.stop());

  const { click, clickText, openFolder, fillConnection, connected, uploadShoot, downloadShoot } = uploadPage(() => driver);

  it('connects, uploads a shoot tree that hashes equal on the server, and downloads it as a folder', async () => {
    await click('#tab-upload');
    const protocol = await fillConnection({ user: SFTP_USER, password: SFTP_PASSWORD, host: '127.0.0.1', port: server.port, tlsMode: 'SFTP' });
    assert.equal(await protocol.getAttribute('value'), 'sftp');
    await clickText('Connect & Save');
    await connected('127.0.0.1').catch((e) => {
      throw new Error(`${e.message}; sshd: ${server.log().slice(-2000)}`);
    });
    // the key seen first is kept for the next connection
    const knownHosts = readFileSync(join(desktop.env.XDG_CONFIG_HOME, 'com.orvel.kestrelbay', 'known_hosts'), 'utf8');
    assert.match(knownHosts, new RegExp(`^\\[127\\.0\\.0\\.1\\]:${server.port} ssh-ed25519 `, 'm'));

    await openFolder('remote', 'upload');
    await uploadShoot(SHOOT, { localDir: output, remoteDir: server.root });
    await shot(driver, 'after-upload');
    await downloadShoot(SHOOT, 'From the server', { localDir: output });
  });
});
