// The page's web process ended from outside while an upload runs: the window
// loads the page again and says so, the page finds the upload still going; a
// second end soon after shows the stopped screen, whose Reload brings the page back.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { checkAxe, installFakeBrowser, screenshots, setDarkMode, sleep, waitFor, webProcessOf } from './harness.mjs';
import { makeShoot, startUploadDesktop, stopRestartedDesktop, uploadPage } from './upload-page.mjs';
import { FTP_PASSWORD, FTP_USER, startVsftpd } from './upload-servers.mjs';

const shot = screenshots('page-restart-', { frames: true });
const RESTARTED = 'The window stopped unexpectedly and was restarted. Transfers and the sign-in went on.';
// The window restarts a dead page by itself once in this long.
const QUIET_MS = 30_000;

describe('a page whose web process dies', () => {
  let up;
  let driver;
  before(async () => {
    up = await startUploadDesktop({
      shoot: 'Small Shoot',
      startServer: () => startVsftpd(mkdtempSync(join(tmpdir(), 'kb-e2e-ftp-'))),
      prepare: ({ desktop, server }) => {
        desktop.env.SSL_CERT_FILE = server.ca;
        installFakeBrowser(desktop);
      },
    });
    ({ driver } = up);
  });
  after(() => stopRestartedDesktop(up, driver));

  const { find, click, clickText, type, select, fillConnection, connected } = uploadPage(() => driver);

  const web = webProcessOf(() => up.desktop, QUIET_MS);
  const restartedNotice = () =>
    waitFor('the page back with its notice', async () => {
      const el = (await driver.findElements(By.id('page-restarted')))[0];
      return el && (await el.getText()) === RESTARTED ? el : null;
    }, 120_000);
  // The file line of the running upload in the Upload tab: its name and percent.
  const uploadLine = () =>
    waitFor('the upload\'s progress in the Upload tab', async () => {
      const bar = (await driver.findElements(By.css('.upload-tab .transfer-progress [role=progressbar][aria-label^="Progress of "]')))[0];
      if (!bar) return null;
      return { name: (await bar.getAttribute('aria-label')).slice('Progress of '.length), percent: Number(await bar.getAttribute('aria-valuenow')) };
    }, 60_000);

  it('comes back with the upload still running, and says it was restarted', async () => {
    await click('#tab-settings');
    await type(await find('input[placeholder="Search settings..."]'), 'speed limit');
    // at 1 Mbps each file takes a minute: the upload outlasts the test
    await type(await find('#uploadSpeedLimit'), '1');
    makeShoot(join(up.output, 'Big Shoot'), { files: 2, size: 8 * 1024 * 1024 });
    await click('#tab-upload');
    await fillConnection({ user: FTP_USER, password: FTP_PASSWORD, host: '127.0.0.1', port: up.server.port });
    await clickText('Connect & Save');
    await connected('127.0.0.1');
    await select('local', 'Big Shoot');
    await clickText('Upload (1)');
    const before = await uploadLine();

    await web.end();
    driver = await up.desktop.attach();
    const notice = await restartedNotice();
    assert.equal(await notice.getAttribute('role'), 'status');
    // the flag left the address: a reload of this page says nothing
    assert.match(await driver.getCurrentUrl(), /^kestrelbay:\/\/localhost\/index\.html$/);
    await click('#tab-upload');
    const after = await uploadLine();
    if (after.name === before.name) assert.ok(after.percent >= before.percent, `${JSON.stringify(before)} then ${JSON.stringify(after)}`);
    await waitFor('the upload going on', async () => JSON.stringify(await uploadLine()) !== JSON.stringify(after), 120_000);

    await driver.manage().window().setRect({ width: 800, height: 600 });
    for (const dark of [false, true]) {
      const theme = dark ? 'dark' : 'light';
      if (dark) await setDarkMode(driver, true);
      await click('#tab-upload');
      await shot(driver, `upload-${theme}-800x600`);
      await checkAxe(driver, { theme, include: '#page-restarted' });
    }
    await setDarkMode(driver, false);
    await click('#page-restarted button[aria-label="Dismiss"]');
    await waitFor('the notice gone', async () => (await driver.findElements(By.id('page-restarted'))).length === 0);
  });

  it('ended again soon after its restart, shows the stopped screen, whose Reload brings the page back', async () => {
    // the first end of this test is a while after the last restart: the page comes back by itself
    await sleep(QUIET_MS + 1000);
    const started = web.pageStarts();
    const first = await web.end();
    // and again as soon as the page runs in its new one
    await waitFor('the page started again', () => web.pageStarts() > started, 60_000);
    await web.end(first);
    driver = await up.desktop.attach();
    const reload = await waitFor('the stopped screen', async () => {
      if (!(await driver.getCurrentUrl()).endsWith('/window-stopped')) return null;
      return (await driver.findElements(By.id('reload-page')))[0];
    }, 120_000);
    assert.equal(await reload.getText(), 'Reload');
    assert.equal(await driver.findElement(By.css('h1')).getText(), 'The window stopped working');
    // it stays: nothing loads the page again by itself
    await sleep(3000);
    assert.ok((await driver.getCurrentUrl()).endsWith('/window-stopped'));
    await shot(driver, 'stopped-800x600');
    await checkAxe(driver, { hoverEach: true });

    await reload.click();
    await waitFor('the page back', async () => (await driver.findElements(By.id('tab-upload'))).length > 0, 120_000);
    assert.equal((await driver.findElements(By.id('page-restarted'))).length, 0, 'a reload the user asked for is no restart');
    await click('#tab-upload');
    await uploadLine();
  });
});
