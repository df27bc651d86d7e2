// A batch of several shoots, the page's web process ended from outside during
// the first: the page that comes back carries the batch on to its end, with
// the lines and the end of an unbroken run, and a Stop there ends the whole
// batch; while a stalled server keeps the stopped transfer from ending, the
// tab says what it waits for.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { screenshots, sleep, waitFor, webProcessOf } from './harness.mjs';
import { makeShoot, startUploadDesktop, stopRestartedDesktop, uploadPage } from './upload-page.mjs';
import { FTP_PASSWORD, FTP_USER, startVsftpd, treeHashes } from './upload-servers.mjs';

const shot = screenshots('restart-batch-', { frames: true });
// The window restarts a dead page by itself once in this long.
const QUIET_MS = 30_000;
// Three files of 2 MB a shoot at 4 Mbps: about 12 s each.
const SHOOT = { files: 1, size: 2 * 1024 * 1024 };
// What the tab says while a stopped transfer has not ended (manager.ts).
const WAITING = 'Waiting for the stopped transfer to end...';

describe('a batch of three shoots whose page comes back during the first', () => {
  let up;
  let driver;
  before(async () => {
    up = await startUploadDesktop({
      shoot: 'Small Shoot',
      startServer: () => startVsftpd(mkdtempSync(join(tmpdir(), 'kb-e2e-ftp-'))),
      prepare: ({ desktop, server }) => {
        desktop.env.SSL_CERT_FILE = server.ca;
      },
    });
    ({ driver } = up);
  });
  after(() => stopRestartedDesktop(up, driver));

  const { find, click, clickText, type, fillConnection, connected, logged, logs, openLogs, row, select, shownLogs } = uploadPage(() => driver);

  const web = webProcessOf(() => up.desktop, QUIET_MS);
  const restartPage = async () => {
    await web.end();
    driver = await up.desktop.attach();
    await waitFor('the page back', async () => (await driver.findElements(By.id('page-restarted'))).length > 0, 120_000);
  };
  const block = '.upload-tab .transfer-progress';
  const blockText = async () => {
    const el = (await driver.findElements(By.css(block)))[0];
    return el ? el.getText().catch(() => '') : null;
  };
  // the block's text as it is, clipped or not
  const blockContent = () => driver.executeScript(`return document.querySelector(${JSON.stringify(block)})?.textContent ?? null`);
  const fileBar = async () => {
    const bar = (await driver.findElements(By.css(`${block} [role=progressbar][aria-label^="Progress of "]`)))[0];
    return bar ? bar.getAttribute('aria-label') : null;
  };
  const refreshLocal = () => click('.pane-local button[aria-label="Refresh"]').catch(() => {});
  // Three shoots ticked and sent as one batch, its first file under way.
  const startBatch = async (names) => {
    for (const n of names) makeShoot(join(up.output, n), SHOOT);
    // a listing of the tab's own (the end of the last upload) may land after a Refresh
    await waitFor('the shoots listed', async () => {
      await refreshLocal();
      await sleep(500);
      for (const n of names) if ((await driver.findElements(By.css(row('local', n)))).length === 0) return false;
      return true;
    }, 60_000);
    for (const n of names) await select('local', n);
    await clickText(`Upload (${names.length})`);
    await waitFor('the first shoot under way', async () => (await fileBar()) !== null, 60_000);
    await sleep(2000);
  };
  const onServer = (name) => join(up.server.root, name);
  // the batch's own lines: each shoot's end, and a Stop's
  const uploadedLines = async () =>
    (await shownLogs())
      .map((l) => l.replace(/^\[[^\]]*\] /, ''))
      .filter((l) => l.startsWith('Uploaded: ') || l.startsWith('Error uploading') || l === 'Upload cancelled by user');

  it('is carried on to its end by the page that comes back: every file of the three on the server, the lines of an unbroken run', async () => {
    await click('#tab-settings');
    await type(await find('input[placeholder="Search settings..."]'), 'speed limit');
    await type(await find('#uploadSpeedLimit'), '4');
    await click('#tab-upload');
    await fillConnection({ user: FTP_USER, password: FTP_PASSWORD, host: '127.0.0.1', port: up.server.port });
    await clickText('Connect & Save');
    await connected('127.0.0.1');
    const names = ['Batch A1', 'Batch A2', 'Batch A3'];
    await startBatch(names);

    await restartPage();
    await waitFor('the Upload tab shown', async () => (await driver.findElements(By.css('.upload-tab'))).length > 0, 30_000);
    const first = await waitFor('the batch line', async () => {
      const t = await blockText();
      return t && t.includes('Total Progress') ? t : null;
    }, 30_000);
    // the batch of all three shoots' nine files, as the page that started it showed it
    assert.match(first, /Total Progress \(\d of 9\)/);
    await shot(driver, 'batch-during-1280x800');
    await openLogs();
    await logged('Uploaded: Batch A1', 120_000);
    // the second and third go on from this page, each shown as it starts
    await waitFor('the second shoot under way', async () => (await fileBar())?.startsWith('Progress of DSC_'), 60_000);
    await logged('Uploaded: Batch A3', 180_000);
    await waitFor('the block gone', async () => (await blockText()) === null, 30_000);
    for (const n of names) assert.deepEqual(treeHashes(onServer(n)), treeHashes(join(up.output, n)), n);
    assert.deepEqual(await uploadedLines(), names.map((n) => `Uploaded: ${n}`));
    // the lines the page that started it logged before the restart
    const stored = (await shownLogs()).map((l) => l.replace(/^\[[^\]]*\] /, ''));
    assert.ok(stored.includes('Preparing upload for 3 items...') && stored.includes('Starting batch: 9 files total'), JSON.stringify(stored));
    for (const n of names) await find(row('remote', n), 30_000);
    await shot(driver, 'batch-after-1280x800');
    // the tab is free: a new upload runs
    await select('local', 'Small Shoot');
    await clickText('Upload (1)');
    await logged('Uploaded: Small Shoot', 120_000);
    assert.deepEqual(treeHashes(onServer('Small Shoot')), treeHashes(join(up.output, 'Small Shoot')));
  });

  // The server's processes for the open sessions (all but its listener).
  const sessionsOfServer = () => {
    const conf = join(up.server.root, '..', 'vsftpd.conf');
    const all = execFileSync('pgrep', ['-f', conf], { encoding: 'utf8' }).trim().split('\n').map(Number);
    const listener = Number(execFileSync('pgrep', ['-o', '-f', conf], { encoding: 'utf8' }).trim());
    return all.filter((p) => p !== listener);
  };

  it('a Stop in the page that came back, during the second shoot, ends the whole batch: nothing of the third starts', async () => {
    await web.quiet();
    const names = ['Batch S1', 'Batch S2', 'Batch S3'];
    await startBatch(names);
    await restartPage();
    await waitFor('the batch line', async () => (await blockText())?.includes('Total Progress'), 30_000);
    await openLogs();
    await logged('Uploaded: Batch S1', 120_000);
    await waitFor('the second shoot under way', async () => (await fileBar())?.startsWith('Progress of DSC_'), 60_000);
    await sleep(1500);
    const smallUploads = async () => (await uploadedLines()).filter((l) => l === 'Uploaded: Small Shoot').length;
    // the server stalls: the stopped transfer ends only when its reply time is out
    const stalled = sessionsOfServer();
    for (const p of stalled) process.kill(p, 'SIGSTOP');
    try {
      await sleep(1000);
      await click(`${block} button[title="Stop"]`);
      await waitFor('"Session restored." in the stored log', async () => (await logs()).includes('Session restored.'), 60_000);
      // A new upload at once, while the stopped one has not ended: it runs, or
      // the tab says what it waits for (a last word of the stopped transfer,
      // sent as the Stop came, holds the tab until that transfer has ended).
      let told = false;
      let asked = false;
      await openLogs();
      await waitFor('a new upload run, or the wait told', async () => {
        if ((await blockContent())?.includes(WAITING)) return (told = true);
        if (asked) return (await smallUploads()) === 2;
        const box = (await driver.findElements(By.css(row('local', 'Small Shoot'))))[0];
        if (box && !(await box.isSelected())) await box.click().catch(() => {});
        const button = await driver.executeScript(
          "return [...document.querySelectorAll('.pane-local button')].find((b) => b.textContent.trim() === 'Upload (1)' && !b.disabled) ?? null",
        );
        if (button) {
          await button.click();
          asked = true;
        }
        return false;
      }, 25_000).catch(async (e) => {
        const state = await driver.executeScript(`return {
          block: document.querySelector('.upload-tab .transfer-progress')?.textContent ?? null,
          buttons: [...document.querySelectorAll('.pane-local button')].map((b) => b.textContent.trim() + (b.disabled ? '(disabled)' : '')).join('|'),
        }`);
        throw new Error(`${e.message}; asked ${asked}, ${JSON.stringify(state)}, log ${JSON.stringify((await logs()).slice(-12))}`);
      });
      if (told) {
        await shot(driver, 'batch-stopping-1280x800');
        await openLogs();
        await logged(WAITING, 30_000);
      }
      // the stopped transfer ends once its server's reply time is out
      await waitFor('the stopped shoot\'s end', async () => (await logs()).includes('Upload cancelled by user'), 90_000);
    } finally {
      for (const p of stalled) {
        try {
          process.kill(p, 'SIGCONT');
        } catch {
          // gone
        }
      }
    }
    await waitFor('the block gone', async () => (await blockText()) === null, 60_000);
    // nothing of the batch comes back and nothing more of it starts
    for (let i = 0; i < 10; i++) {
      assert.equal(await blockContent(), null);
      await sleep(1000);
    }
    assert.ok(!existsSync(onServer('Batch S3')), 'nothing of the third shoot on the server');
    assert.deepEqual(treeHashes(onServer('Batch S1')), treeHashes(join(up.output, 'Batch S1')));
    await openLogs();
    const batchLines = (await uploadedLines()).filter((l) => l.includes('Batch S') || l === 'Upload cancelled by user');
    assert.deepEqual(batchLines, ['Uploaded: Batch S1', 'Upload cancelled by user']);
    await shot(driver, 'batch-stopped-1280x800');
    // and the tab takes a new upload
    if ((await smallUploads()) < 2) {
      await select('local', 'Small Shoot');
      await clickText('Upload (1)');
    }
    await waitFor('a second "Uploaded: Small Shoot"', async () => (await smallUploads()) === 2, 120_000);
    assert.deepEqual(treeHashes(onServer('Small Shoot')), treeHashes(join(up.output, 'Small Shoot')));
  });
});
