// One SFTP round of the Upload tab in the real window against OpenSSH's sshd:
// connect (the server's key kept on first sight), upload a shoot tree whose
// copy on the server hashes equal, and download it back as a folder.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { screenshots } from './harness.mjs';
import { startUploadDesktop, uploadPage } from './upload-page.mjs';
import { SFTP_PASSWORD, SFTP_USER, startSshd, treeHashes } from './upload-servers.mjs';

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

  const { click, clickText, find, type, logged, row, openFolder, openLogs, fillConnection, connected } = uploadPage(() => driver);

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
    await click(row('local', SHOOT));
    await clickText('Upload (1)');
    await openLogs();
    await logged(`Uploaded: ${SHOOT}`);
    assert.deepEqual(treeHashes(join(server.root, SHOOT)), treeHashes(join(output, SHOOT)));
    await find(row('remote', SHOOT), 30_000);
    await shot(driver, 'after-upload');

    await click('.pane-local button[aria-label="New Folder"]');
    await type(await find('.upload-dialog input'), 'From the server');
    await clickText('Create');
    await logged('Created folder: From the server');
    await openFolder('local', 'From the server');
    await click(row('remote', SHOOT));
    await clickText('Download (1)');
    await logged(`Downloaded: ${SHOOT}`);
    assert.deepEqual(treeHashes(join(output, 'From the server', SHOOT)), treeHashes(join(output, SHOOT)));
  });
});
