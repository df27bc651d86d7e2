// What the page hears and holds outlives its web process: an upload of a
// booked shoot goes on through two ends of the web process (the second soon
// after the first, so the stopped screen shows) and a Reload 12 s later, and
// the tracker stand-in is told every file once, those that finished while no
// page listened too; a text typed in a teammate's conversation is back in its
// composer, the conversation open, in the page that comes back.
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { booking } from '../standins/samples.mjs';
import { installFakeBrowser, screenshots, signIn, sleep, waitFor, webProcessOf } from './harness.mjs';
import { makeShoot, startUploadDesktop, stopRestartedDesktop, uploadPage } from './upload-page.mjs';
import { FTP_PASSWORD, FTP_USER, startVsftpd } from './upload-servers.mjs';

const shot = screenshots('restart-typed-', { frames: true });
// The window restarts a dead page by itself once in this long.
const QUIET_MS = 30_000;
const ME = 'sam.photographer@example.com';
const PRIYA = 'priya.natarajan@example.com';

// Every file under a folder, by its path in it.
function filesUnder(dir, base = '') {
  let out = [];
  let names = [];
  try {
    names = readdirSync(join(dir, base));
  } catch {
    return out;
  }
  for (const name of names) {
    const rel = base ? `${base}/${name}` : name;
    if (statSync(join(dir, rel)).isDirectory()) out = out.concat(filesUnder(dir, rel));
    else out.push(rel);
  }
  return out;
}

describe('a page that comes back finds what no page heard and what was typed', () => {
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

  const { find, click, clickText, type, select, openFolder, fillConnection, connected, logged, openLogs } = uploadPage(() => driver);

  const web = webProcessOf(() => up.desktop, QUIET_MS);

  it('two ends of the web process and a Reload: the tracker stand-in is told every file of the booked shoot once', async () => {
    const { standIns, output } = up;
    // a booking today at 10 am of 4 pictures (12 exposures), and its dated shoot folder
    const now = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    const day = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
    const event = {
      kind: 'calendar#event',
      id: 'harbour',
      status: 'confirmed',
      summary: '14 Harbour Road — Photos',
      description: booking({ services: 'Full Shoot: 4', notes: null }),
      location: '14 Harbour Road, Springfield, IL',
      start: { dateTime: `${day}T10:00:00-06:00`, timeZone: 'America/Chicago' },
      end: { dateTime: `${day}T11:00:00-06:00`, timeZone: 'America/Chicago' },
    };
    await fetch(`${standIns.makerBase}/__control/events`, { method: 'POST', body: JSON.stringify({ events: [event] }) });
    await click('#tab-calendar');
    await signIn(driver);
    const dated = `${now.getMonth() + 1}-${now.getDate()}-${pad(now.getFullYear() % 100)}`;
    const shoot = '1_10am_14 Harbour Road';
    const local = join(output, dated, shoot);
    // 12 files of 1 MiB at 2 Mbps: about 4 s each
    makeShoot(local, { files: 4, size: 1024 * 1024 });
    const names = filesUnder(local).sort();
    assert.equal(names.length, 12);
    const onServer = () => filesUnder(join(up.server.root, shoot)).length;

    await click('#tab-settings');
    await type(await find('input[placeholder="Search settings..."]'), 'speed limit');
    await type(await find('#uploadSpeedLimit'), '2');
    await click('#tab-upload');
    await fillConnection({ user: FTP_USER, password: FTP_PASSWORD, host: '127.0.0.1', port: up.server.port });
    await clickText('Connect & Save');
    await connected('127.0.0.1');
    await click('.pane-local button[aria-label="Refresh"]');
    await openFolder('local', dated);
    await select('local', shoot);
    await clickText('Upload (1)');
    const told = async () => {
      const r = await (await fetch(`${standIns.makerBase}/__control/tracker`, { method: 'POST', body: '{}' })).json();
      return r.reports.filter((x) => x.eventId === 'harbour').flatMap((x) => x.files.map((f) => f.name));
    };
    // the first page hears some files itself
    await waitFor('a file told by the first page', async () => (await told()).length >= 1, 60_000);

    // ended, and ended again as soon as the page runs in its new process
    const started = web.pageStarts();
    const first = await web.end();
    await waitFor('the page started again', () => web.pageStarts() > started, 60_000);
    await web.end(first);
    driver = await up.desktop.attach();
    const reload = await waitFor('the stopped screen', async () => {
      if (!(await driver.getCurrentUrl()).endsWith('/window-stopped')) return null;
      return (await driver.findElements(By.id('reload-page')))[0];
    }, 120_000);
    // no page listens for 12 s while the upload goes on
    const atStop = onServer();
    await sleep(12_000);
    const atReload = onServer();
    assert.ok(atReload > atStop, `files finished while the stopped screen showed (${atStop} then ${atReload})`);
    assert.ok(atReload < 12, 'the upload still runs at the Reload');
    await reload.click();
    web.marked();
    await waitFor('the page back', async () => (await driver.findElements(By.css('.upload-tab'))).length > 0, 120_000);
    await openLogs();
    await logged(`Uploaded: ${shoot}`, 180_000);
    assert.deepEqual(onServer(), 12);

    // every file told, each once
    await waitFor('every file told', async () => (await told()).length >= 12, 60_000).catch(async (e) => {
      throw new Error(`${e.message}; told ${JSON.stringify(await told())}`);
    });
    // nothing more comes later
    await sleep(5000);
    assert.deepEqual((await told()).sort(), names);
    // the page says so, with nothing left waiting
    await waitFor('the today panel', async () => {
      const head = (await driver.findElements(By.css('.tracker-today-head')))[0];
      return head && (await head.getText()).trim() === 'All shoots uploaded for today';
    }, 60_000).catch(async (e) => {
      throw new Error(`${e.message}; it reads ${JSON.stringify(await driver.executeScript("return document.querySelector('.tracker-today-head')?.textContent ?? null"))}`);
    });
    assert.equal(await driver.executeScript("return JSON.parse(localStorage.getItem('mediaUpload_pendingReports') || '[]').length"), 0);
    await shot(driver, 'upload-told-1280x800');
  });

  it("a text typed in a teammate's conversation is back in its composer after the web process ended", async () => {
    const chat = () => up.standIns.state.screens.chat;
    const priya = chat().conversations.find((c) => c.people.length === 2 && c.people.includes(ME) && c.people.includes(PRIYA)).id;
    const typed = 'typed before the kill, not sent';
    await click('#tab-sync');
    const rowSel = `#sync-sidebar [data-conversation-id="${priya}"]`;
    await waitFor(`${rowSel} open`, async () => {
      const el = await find(rowSel, 40_000);
      if (await driver.executeScript("return arguments[0].closest('.sy-side-row')?.classList.contains('active')", el)) return true;
      await el.click().catch(() => {});
      return false;
    });
    const area = await find('#sync-composer textarea');
    await area.sendKeys(typed);
    await waitFor('the text in the composer', async () => (await area.getAttribute('value')) === typed);
    // a moment for the typing to be over, as before any kill
    await sleep(1000);
    await web.quiet();
    await web.end();
    driver = await up.desktop.attach();
    await waitFor('the page back', async () => (await driver.findElements(By.id('page-restarted'))).length > 0, 120_000);
    // back on the chat tab, in that conversation, with the text
    await waitFor('the conversation open again', async () => {
      const el = (await driver.findElements(By.css(`${rowSel}`)))[0];
      return el && driver.executeScript("return arguments[0].closest('.sy-side-row')?.classList.contains('active')", el);
    }, 60_000);
    const back = await find('#sync-composer textarea');
    await waitFor('the typed text back', async () => (await back.getAttribute('value')) === typed, 30_000).catch(async (e) => {
      throw new Error(`${e.message}; the composer holds ${JSON.stringify(await back.getAttribute('value'))}`);
    });
    await shot(driver, 'chat-draft-back-1280x800');

    // sent, it reaches the server as typed and the kept text goes
    await (await find('#sync-composer .sy-send')).click();
    await waitFor('the message on the server', () =>
      chat().requests.some((r) => r.method === 'POST' && r.path === '/sync/messages' && r.body?.body === typed && r.body?.conversationId === priya),
    );
    await waitFor('the composer empty', async () => (await (await find('#sync-composer textarea')).getAttribute('value')) === '');
    assert.equal(await driver.executeScript("return localStorage.getItem('sync_drafts_v1')"), null);
  });
});
