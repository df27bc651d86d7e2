// The Upload tab in the real window against a real vsftpd with explicit TLS:
// connect and save (the password in the keyring only), upload a shoot and
// compare the server's tree, today's booked shoot reported to the tracker
// stand-in, the global card on another tab, Stop and the
// restored session, auto-connect after a restart to the saved server, a
// folder download, and rename, new folder and delete on both sides.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { booking } from '../standins/samples.mjs';
import { checkAxe, installFakeBrowser, screenshots, signIn, sleep, waitFor } from './harness.mjs';
import { makeShoot, startUploadDesktop, uploadPage } from './upload-page.mjs';
import { FTP_PASSWORD, FTP_USER, startVsftpd } from './upload-servers.mjs';

const shot = screenshots('upload-', { frames: true });
const SHOOT = '12 Harbour Road';

// Everything under a folder as text, for looking for a secret in it.
function allText(dir) {
  let text = '';
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      let st;
      try {
        st = statSync(p);
      } catch {
        continue;
      }
      if (st.isDirectory()) walk(p);
      else if (st.isFile() && st.size < 20_000_000 && !p.includes('keyrings')) text += readFileSync(p, 'latin1');
    }
  };
  walk(dir);
  return text;
}

describe('Upload tab', () => {
  let up;
  let desktop;
  let driver;
  let standIns;
  let server;
  let output;

  before(async () => {
    up = await startUploadDesktop({
      shoot: SHOOT,
      // outside the home, which the server's user may not enter
      startServer: () => startVsftpd(mkdtempSync(join(tmpdir(), 'kb-e2e-ftp-'))),
      prepare: ({ desktop, server }) => {
        desktop.env.SSL_CERT_FILE = server.ca;
        installFakeBrowser(desktop);
      },
    });
    ({ desktop, driver, standIns, server, output } = up);
  });
  after(async () => {
    // a restart in a test replaced the session
    if (up) up.driver = driver;
    await up?.stop();
    if (server) rmSync(join(server.root, '..'), { recursive: true, force: true });
  });

  const {
    find,
    click,
    byText,
    clickText,
    type,
    logs,
    logged,
    row,
    select,
    openFolder,
    openLogs,
    logsHeadHolds,
    fillConnection,
    connected,
    uploadShoot,
    downloadShoot,
  } = uploadPage(() => driver);
  // A setting through the settings screen's search, which opens its section.
  const settingsField = async (query, css) => {
    await click('#tab-settings');
    await type(await find('input[placeholder="Search settings..."]'), query);
    return find(css);
  };

  // one screenshot of the window at each size
  const shotsAtSizes = async (name, sizes) => {
    for (const [w, h] of sizes) {
      await driver.manage().window().setRect({ width: w, height: h });
      await sleep(300);
      await shot(driver, `${name}-${w}x${h}`);
    }
  };

  it('connects and saves: the password goes to the keyring, never to local storage', async () => {
    await click('#tab-upload');
    await find('.connection-panel input');
    await shot(driver, 'opened');
    const protocol = await fillConnection({ user: FTP_USER, password: FTP_PASSWORD, host: '127.0.0.1', port: server.port });
    assert.equal(await protocol.getAttribute('value'), 'explicit');
    await shot(driver, 'connection-panel');
    await clickText('Connect & Save');
    await connected('127.0.0.1').catch(async (e) => {
      await shot(driver, 'connect-failed');
      throw e;
    });

    const stored = await driver.executeScript('return JSON.stringify(localStorage)');
    assert.ok(!stored.includes(FTP_PASSWORD), 'no password in local storage');
    assert.deepEqual(JSON.parse(await driver.executeScript("return localStorage.getItem('uploadTab_connection')")), {
      host: '127.0.0.1',
      port: server.port,
      username: FTP_USER,
      tlsMode: 'explicit',
    });
    const found = execFileSync('secret-tool', ['lookup', 'host', '127.0.0.1', 'port', String(server.port), 'username', FTP_USER], {
      env: desktop.env,
    }).toString();
    assert.equal(found, FTP_PASSWORD);
  });

  it('uploads a shoot folder whose tree on the server hashes equal', async () => {
    await uploadShoot(SHOOT, { localDir: output, remoteDir: server.root });
    await shot(driver, 'after-upload');
  });

  it("reports today's booked shoot to the tracker stand-in with its files", async () => {
    // a booking today at 10 am in the calendar's zone, and its dated shoot folder
    const now = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    const day = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
    const event = {
      kind: 'calendar#event',
      id: 'harbour',
      status: 'confirmed',
      summary: '14 Harbour Road — Photos',
      description: booking({ services: 'Full Shoot: 2', notes: null }),
      location: '14 Harbour Road, Springfield, IL',
      start: { dateTime: `${day}T10:00:00-06:00`, timeZone: 'America/Chicago' },
      end: { dateTime: `${day}T11:00:00-06:00`, timeZone: 'America/Chicago' },
    };
    await fetch(`${standIns.makerBase}/__control/events`, { method: 'POST', body: JSON.stringify({ events: [event] }) });
    await click('#tab-calendar');
    await signIn(driver);
    const dated = `${now.getMonth() + 1}-${now.getDate()}-${pad(now.getFullYear() % 100)}`;
    const shoot = '1_10am_14 Harbour Road';
    makeShoot(join(output, dated, shoot), { files: 1, size: 4096 });
    await click('#tab-upload');
    await click('.pane-local button[aria-label="Refresh"]');
    await openFolder('local', dated);
    await select('local', shoot);
    // a quick upload, whose block comes and goes as its files end on their own
    await logsHeadHolds('a quick upload runs', async () => {
      await clickText('Upload (1)');
      await logged(`Uploaded: ${shoot}`);
      await waitFor('the block gone', async () => (await driver.findElements(By.css('.upload-tab .transfer-progress'))).length === 0, 60_000);
    });
    const reported = async () => {
      const r = await (await fetch(`${standIns.makerBase}/__control/tracker`, { method: 'POST', body: '{}' })).json();
      return Object.values(r.shoots).flatMap((byId) => byId.harbour?.files ?? []);
    };
    await waitFor('the tracker stand-in to get the files', async () => (await reported()).length === 3, 30_000);
    assert.deepEqual((await reported()).sort(), ['Extras/DSC_61.jpg', 'Kitchen/DSC_71.jpg', 'Living Room/DSC_111.jpg']);
    await click('.pane-local button[aria-label="Go Up"]');
  });

  it('a slowed upload shows the global card on the Calendar tab, and Stop restores the session', async () => {
    await type(await settingsField('speed limit', '#uploadSpeedLimit'), '1');
    const big = join(output, 'Big Shoot');
    // at 1 Mbps a file takes over a minute: time to look at the card in both themes
    makeShoot(big, { files: 2, size: 8 * 1024 * 1024 });
    await click('#tab-upload');
    await select('local', 'Big Shoot');
    await clickText('Upload (1)');
    await click('#tab-calendar');
    const card = await find('#global-transfer', 30_000);
    await waitFor('the file line', async () => (await card.getText()).length > 0);
    // above the tab's content, not in it
    await waitFor('the card in view', () =>
      driver.executeScript(`const r = document.getElementById('global-transfer').getBoundingClientRect();
        const c = document.getElementById('content').getBoundingClientRect();
        return r.height > 0 && r.top >= 0 && r.bottom <= c.top;`),
    );
    // the tab's own top bar (view switch, search, date) stays clear of the card,
    // also after the tab has brought today into view
    const toolbar = () =>
      driver.executeScript(`const card = document.getElementById('global-transfer').getBoundingClientRect();
        return [...document.querySelectorAll('.cal-views button, .cal-search input, .cal-date')].map((el) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { control: el.textContent || el.className || el.placeholder, clear: r.top >= card.bottom, reached: el === hit || el.contains(hit) };
        });`);
    await find('#today-card', 30_000);
    for (let i = 0; i < 10; i++) {
      const controls = await toolbar();
      assert.equal(controls.length, 5);
      for (const c of controls) assert.ok(c.clear && c.reached, `the card covers ${JSON.stringify(c)}`);
      await sleep(400);
    }
    await shot(driver, 'global-card-calendar');
    for (const dark of [false, true]) {
      if (dark) {
        await (await settingsField('dark mode', '#darkMode')).click();
        await click('#tab-calendar');
        await find('#global-transfer .transfer-stop', 30_000);
      }
      const theme = dark ? 'dark' : 'light';
      await shotsAtSizes(`global-card-${theme}`, [
        [800, 600],
        [1280, 800],
      ]);
      await checkAxe(driver, { theme, include: '#global-transfer' });
    }
    await (await settingsField('dark mode', '#darkMode')).click();
    await click('#tab-calendar');
    await click('#global-transfer .transfer-stop');
    await click('#tab-upload');
    await openLogs();
    await logged('Session restored.');
    await logged('Upload cancelled by user');
    await type(await settingsField('speed limit', '#uploadSpeedLimit'), '0');
    await click('#tab-upload');
  });

  it('during an upload Stop and the log\'s head keep their places as the log and the tracker open and close, and as the upload starts and ends', async () => {
    await type(await settingsField('speed limit', '#uploadSpeedLimit'), '1');
    await click('#tab-upload');
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await select('local', 'Big Shoot');
    const headAt = await logsHeadHolds('the upload starts', async () => {
      await clickText('Upload (1)');
      // both lines, the total's and the file's
      await find('.upload-tab .transfer-progress[data-lines="2"] .transfer-stop', 30_000);
      await sleep(1000);
    });
    // Stop's box, and the log's head's top
    const stopAt = () =>
      driver.executeScript(`const r = document.querySelector('.upload-tab .transfer-stop').getBoundingClientRect();
        const head = document.querySelector('.logs-head .link-button').getBoundingClientRect();
        return [r.x, r.y, r.width, r.height].map(Math.round).join(',') + ' head ' + Math.round(head.top);`);
    const logsHead = '.logs-head .link-button';
    const todayHead = '.tracker-today-head';
    const toggle = async (css) => {
      const before = await (await find(css)).getAttribute('aria-expanded');
      await click(css);
      await waitFor(`${css} toggled`, async () => (await (await find(css)).getAttribute('aria-expanded')) !== before);
    };
    for (const [w, h] of [[1280, 800], [800, 600]]) {
      await driver.manage().window().setRect({ width: w, height: h });
      await waitFor(`the page at ${w} px`, async () => (await driver.executeScript('return innerWidth')) === w);
      await sleep(300);
      const place = await stopAt();
      const seen = [];
      for (const step of [logsHead, todayHead, logsHead, todayHead]) {
        await toggle(step);
        const logs = await (await find(logsHead)).getAttribute('aria-expanded');
        const today = await (await find(todayHead)).getAttribute('aria-expanded');
        seen.push(`logs ${logs}, tracker ${today}: ${await stopAt()}`);
        if (logs === 'true' && today === 'true') await shot(driver, `stop-open-${w}x${h}`);
      }
      for (const line of seen) assert.ok(line.endsWith(`: ${place}`), `Stop and the head at ${place} at first; then ${JSON.stringify(seen)}`);
      // what a click at that place reaches is the Stop button
      assert.ok(
        await driver.executeScript(`const b = document.querySelector('.upload-tab .transfer-stop'); const r = b.getBoundingClientRect();
          const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2); return b === hit || b.contains(hit);`),
      );
    }
    for (const dark of [false, true]) {
      if (dark) {
        await (await settingsField('dark mode', '#darkMode')).click();
        await click('#tab-upload');
        await find('.upload-tab .transfer-stop', 30_000);
      }
      const theme = dark ? 'dark' : 'light';
      await shotsAtSizes(`uploading-${theme}`, [
        [800, 600],
        [1280, 800],
      ]);
      await checkAxe(driver, { theme, hoverEach: true, include: '.upload-footer' });
    }
    await (await settingsField('dark mode', '#darkMode')).click();
    await click('#tab-upload');
    // the log holds the earlier test's lines too: wait for new ones
    const times = async (text) => (await logs()).filter((m) => m === text).length;
    const [restored, cancelled] = [await times('Session restored.'), await times('Upload cancelled by user')];
    assert.equal(await driver.executeScript('return innerWidth'), 1280);
    const headAfter = await logsHeadHolds('the upload ends', async () => {
      await click('.upload-tab .transfer-stop');
      await waitFor('the session restored again', async () => (await times('Session restored.')) > restored, 60_000);
      await waitFor('the upload cancelled', async () => (await times('Upload cancelled by user')) > cancelled, 60_000);
      await waitFor('the block gone', async () => (await driver.findElements(By.css('.upload-tab .transfer-progress'))).length === 0, 60_000);
    });
    assert.equal(headAfter, headAt, 'the log\'s head where it was before the upload');
    await openLogs();
    await type(await settingsField('speed limit', '#uploadSpeedLimit'), '0');
    await click('#tab-upload');
  });

  it('downloads a folder, and renames, creates and deletes on both sides', async () => {
    await waitFor('the remote shoot', async () => (await driver.findElements(By.css(row('remote', SHOOT)))).length === 1, 30_000);
    // into a fresh local folder
    await clickText('Refresh', "//section[contains(@class,'pane-local')]").catch(() => {});
    await downloadShoot(SHOOT, 'Downloads here', { localDir: output, dialog: () => shot(driver, 'new-folder-dialog') });

    // remote: rename, refuse a name that leaves the folder, new folder, delete
    const renameRemote = async () => {
      if (!(await (await find(row('remote', SHOOT))).isSelected())) await click(row('remote', SHOOT));
      await click('.pane-remote .pane-row.selected button[title="Rename"]');
    };
    await renameRemote();
    const input = await find('.upload-dialog input');
    await type(input, '../escaped');
    await clickText('Rename', "//div[contains(@class,'upload-dialog')]");
    await logged('Action Failed:');
    assert.ok(!existsSync(join(server.root, '..', 'escaped')));
    await renameRemote();
    await type(await find('.upload-dialog input'), 'Renamed Shoot');
    await clickText('Rename', "//div[contains(@class,'upload-dialog')]");
    await logged('Renamed to Renamed Shoot');
    assert.ok(existsSync(join(server.root, 'Renamed Shoot', 'Kitchen')));
    await click('.pane-remote button[aria-label="New Folder"]');
    await type(await find('.upload-dialog input'), 'Made Remotely');
    await clickText('Create');
    await logged('Created folder: Made Remotely');
    assert.ok(statSync(join(server.root, 'Made Remotely')).isDirectory());
    await click(row('remote', 'Made Remotely'));
    await click('.pane-remote button[aria-label="Delete"]');
    await byText('Delete 1 item?');
    await shot(driver, 'delete-dialog');
    await clickText('Delete', "//div[contains(@class,'upload-dialog')]");
    await logged('Deleted remote: Made Remotely');
    assert.ok(!existsSync(join(server.root, 'Made Remotely')));

    // local: delete the downloaded copy
    await click('.pane-local button[aria-label="Go Up"]');
    await click(row('local', 'Downloads here'));
    await click('.pane-local button[aria-label="Delete"]');
    await clickText('Delete', "//div[contains(@class,'upload-dialog')]");
    await logged('Deleted local: Downloads here');
    assert.ok(!existsSync(join(output, 'Downloads here')));
  });

  it('looks right in both themes and sizes, with legible buttons', async () => {
    for (const dark of [false, true]) {
      if (dark) {
        await (await settingsField('dark mode', '#darkMode')).click();
        await click('#tab-upload');
      }
      const theme = dark ? 'dark' : 'light';
      await shotsAtSizes(`tab-${theme}`, [
        [1280, 800],
        [800, 600],
      ]);
      await click('.pane-local button[aria-label="Sort Options"]');
      await shot(driver, `sort-menu-${theme}`);
      // the accent-filled primary buttons are the shell's own colours
      await checkAxe(driver, { theme, include: '.upload-tab', exclude: ['.primary'] });
      await click('.pane-local button[aria-label="Sort Options"]');
      await (await find('.upload-head button')).click();
      await shot(driver, `connection-open-${theme}`);
      await checkAxe(driver, { theme, include: '.upload-tab', exclude: ['.primary'] });
      await (await find('.upload-head button')).click();
    }
  });

  it('after a restart auto-connects to the saved server, and no password is written anywhere', async () => {
    await desktop.close(driver);
    driver = await desktop.launch();
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await click('#tab-upload');
    // a successful auto-connect closes the log panel: read the stored log
    await waitFor('the auto-connect in the stored log', async () => (await logs()).includes('Auto-connected successfully.'), 90_000);
    assert.equal(await driver.executeScript("return document.querySelector('.upload-host').textContent"), '127.0.0.1');
    assert.ok((await logs()).includes('Auto-connecting...'));
    assert.ok(!allText(desktop.home).includes(FTP_PASSWORD), 'the password is in no file of the home');
  });
});
