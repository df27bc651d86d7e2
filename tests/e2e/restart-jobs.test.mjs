// The page's web process ended from outside while an upload runs: the page
// that comes back is on the Upload tab, shows the batch as the page that
// started it would, then its end (the log's line, the remote listing, a free
// tab), and a new upload runs; a Stop there ends the batch as it would in the
// page that started it.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { installFakeBrowser, screenshots, sleep, waitFor, webProcessOf } from './harness.mjs';
import { fakeCard } from './fake-card.mjs';
import { makeShoot, startUploadDesktop, stopRestartedDesktop, uploadPage } from './upload-page.mjs';
import { FTP_PASSWORD, FTP_USER, startVsftpd, treeHashes } from './upload-servers.mjs';

const shot = screenshots('restart-jobs-', { frames: true });
// The window restarts a dead page by itself once in this long.
const QUIET_MS = 30_000;
// A card of 60 stills, copied a step at a time: the copy outlasts a restart.
const CARD_FILES = 60;
const IMPORT_PACE_MS = 200;
const hash = (p) => createHash('sha256').update(readFileSync(p)).digest('hex');

describe('a page that comes back while an upload runs', () => {
  let up;
  let driver;
  let card;
  let answers;
  before(async () => {
    up = await startUploadDesktop({
      shoot: 'Small Shoot',
      startServer: () => startVsftpd(mkdtempSync(join(tmpdir(), 'kb-e2e-ftp-'))),
      prepare: ({ desktop, server }) => {
        desktop.env.SSL_CERT_FILE = server.ca;
        installFakeBrowser(desktop);
        card = fakeCard(join(desktop.home, 'fake-drives'), (dcim) => {
          for (let i = 1; i <= CARD_FILES; i++) writeFileSync(join(dcim, `DSC${String(i).padStart(5, '0')}.JPG`), randomBytes(64 * 1024));
        });
        desktop.env.KESTRELBAY_E2E_DRIVES = join(desktop.home, 'fake-drives');
        answers = join(desktop.home, 'dialog-answers.json');
        writeFileSync(answers, '[]');
        desktop.env.KESTRELBAY_E2E_DIALOGS = answers;
        desktop.env.KESTRELBAY_E2E_IMPORT_PACE_MS = String(IMPORT_PACE_MS);
      },
    });
    ({ driver } = up);
  });
  after(() => stopRestartedDesktop(up, driver));

  const { find, click, clickText, type, select, fillConnection, connected, logged, logs, openLogs, row, shownLogs } = uploadPage(() => driver);

  const web = webProcessOf(() => up.desktop, QUIET_MS);
  // Ends the web process and attaches to the page that comes back.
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
  const percentOfFile = async () => {
    const bar = (await driver.findElements(By.css(`${block} [role=progressbar][aria-label^="Progress of "]`)))[0];
    return bar ? `${await bar.getAttribute('aria-label')} ${await bar.getAttribute('aria-valuenow')}` : null;
  };
  // The Upload tab as the restarted page shows it: on it without a click.
  const onUploadTab = () =>
    waitFor('the Upload tab shown', async () => (await driver.findElements(By.css('.upload-tab'))).length > 0, 30_000);
  const startBig = async (name) => {
    makeShoot(join(up.output, name), { files: 2, size: 2 * 1024 * 1024 });
    await click('.pane-local button[aria-label="Refresh"]').catch(() => {});
    await select('local', name);
    await clickText('Upload (1)');
    await waitFor('the upload under way', async () => (await percentOfFile()) !== null, 60_000);
    await sleep(3000);
  };
  const connectionButton = () => driver.executeScript("return [...document.querySelectorAll('.connection-panel button, .upload-tab button')].map((b) => b.textContent).filter((t) => /Working|Disconnect|Connect & Save/.test(t))");

  it('shows the batch it did not start, then its end, and a new upload runs to its end', async () => {
    await click('#tab-settings');
    await type(await find('input[placeholder="Search settings..."]'), 'speed limit');
    // six files of 2 MB at 4 Mbps: about 25 s, outlasting the restart
    await type(await find('#uploadSpeedLimit'), '4');
    await click('#tab-upload');
    await fillConnection({ user: FTP_USER, password: FTP_PASSWORD, host: '127.0.0.1', port: up.server.port });
    await clickText('Connect & Save');
    await connected('127.0.0.1');
    await startBig('Big Shoot');

    await restartPage();
    await onUploadTab();
    const first = await waitFor('the batch line', async () => {
      const t = await blockText();
      return t && t.includes('Total Progress') ? t : null;
    }, 30_000);
    assert.match(first, /Total Progress \(\d of 6\)/);
    const was = await percentOfFile();
    await waitFor('the batch moving', async () => (await percentOfFile()) !== was, 60_000);
    await shot(driver, 'upload-during-1280x800');

    await openLogs();
    await logged('Uploaded: Big Shoot', 120_000);
    await waitFor('the block gone', async () => (await blockText()) === null, 30_000);
    await find(row('remote', 'Big Shoot'), 30_000);
    assert.deepEqual(treeHashes(join(up.server.root, 'Big Shoot')), treeHashes(join(up.output, 'Big Shoot')));
    assert.ok(!(await connectionButton()).some((t) => t.includes('Working')), 'the tab is free again');
    await shot(driver, 'upload-after-1280x800');

    // a new upload starts and ends
    await select('local', 'Small Shoot');
    await clickText('Upload (1)');
    await logged('Uploaded: Small Shoot', 120_000);
    assert.deepEqual(treeHashes(join(up.server.root, 'Small Shoot')), treeHashes(join(up.output, 'Small Shoot')));
  });

  it('a Stop in the page that came back ends the batch as in the page that started it', async () => {
    await web.quiet();
    await startBig('Stopped Shoot');
    await restartPage();
    await onUploadTab();
    await waitFor('the batch line', async () => (await blockText())?.includes('Total Progress'), 30_000);
    await click(`${block} button[title="Stop"]`);
    await openLogs();
    await logged('Upload cancelled by user', 60_000);
    await waitFor('the block gone', async () => (await blockText()) === null, 30_000);
    // a restored session closes the log panel, as in the page that started
    // the batch: the stored log tells
    await waitFor('"Session restored." in the stored log', async () => (await logs()).includes('Session restored.'), 60_000);
    await openLogs();
    // nothing comes back, and nothing says it retries
    for (let i = 0; i < 10; i++) {
      assert.equal(await blockText(), null);
      await sleep(500);
    }
    assert.ok(!(await shownLogs()).some((l) => l.includes('Retrying')), JSON.stringify(await shownLogs()));
    await find(row('remote', 'Stopped Shoot'), 30_000);
    await shot(driver, 'upload-stopped-1280x800');
    // and the tab takes a new upload
    await select('local', 'Small Shoot');
    await clickText('Upload (1)');
    await waitFor('a second "Uploaded: Small Shoot"', async () => (await shownLogs()).filter((l) => l.includes('Uploaded: Small Shoot')).length === 2, 120_000);
  });

  it('a card import running through the restart shows in the panel again, then its end', async () => {
    const texts = (css) => driver.executeScript(`return [...document.querySelectorAll(${JSON.stringify(css)})].map((e) => e.textContent.trim())`);
    const clickIn = async (css, text) => {
      const el = await waitFor(text, () =>
        driver.executeScript(`return [...document.querySelectorAll(${JSON.stringify(css)})].find((e) => e.textContent.trim() === ${JSON.stringify(text)}) ?? null`),
      );
      await el.click();
    };
    await click('#tab-sorter');
    // a fresh home first explains the automatic cleanup over this tab
    const notice = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 10_000).catch(() => null);
    if (notice) {
      await notice.click();
      await waitFor('the notice gone', async () => (await driver.findElements(By.css('.cleanup-notice'))).length === 0);
    }
    await clickIn('.pane-head button', 'Import Media');
    card.insert();
    await waitFor('the card’s root', async () => (await texts('.import-row .link-button')).includes('DCIM'), 15_000);
    await clickIn('.import-row .link-button', 'DCIM');
    await clickIn('.import-row .link-button', '100MSDCF');
    await waitFor('the files', async () => (await texts('.import-row span')).includes('DSC00001.JPG'), 15_000);
    await clickIn('.import-head button', 'advanced');
    await sleep(1500);
    await (await find('.import-row.select-all input')).click();
    await waitFor('the card chosen', async () => (await texts('.import-foot span')).includes(`${CARD_FILES} items selected`));
    const dest = join(up.desktop.home, 'Documents', 'Kestrelbay', 'Imported');
    writeFileSync(answers, JSON.stringify([dest]));
    await web.quiet();
    await clickIn('.import-foot button', 'Copy Selected To...');
    await waitFor('the copy under way', async () => (await texts('.import-progress h3')).includes('Copying Media...'), 30_000);

    await restartPage();
    // back on the Files tab, with the panel showing the copy going on
    const sizes = async () => (await texts('.import-progress p')).find((t) => / \/ /.test(t)) ?? null;
    const first = await waitFor('the copy shown again', () => sizes(), 30_000);
    await waitFor('the copy moving', async () => (await sizes()) !== first, 30_000);
    await shot(driver, 'import-during-1280x800');
    assert.deepEqual(await texts('.import-foot button'), ['Stop Transfer']);
    await waitFor('"Transfer Complete!"', async () => (await texts('.import-done h3')).includes('Transfer Complete!'), 120_000);
    await shot(driver, 'import-done-1280x800');
    assert.equal(readdirSync(dest).length, CARD_FILES);
    for (const f of readdirSync(card.dcim)) assert.equal(hash(join(dest, f)), hash(join(card.dcim, f)), f);
    await clickIn('.import-foot button', 'Close');
  });
});
