// Problem reports in the real window against the stand-ins: a report with an
// attachment leaves without any secret the page could reach (an upload password
// planted in the system keyring, the Google tokens from the sign-in, the OAuth
// client secret), shows in the report browser, and a developer's reply arrives
// as unread and, while the report is open, through the watch socket.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { png } from '../standins/pictures.mjs';
import { startStandIns } from '../standins/standins.mjs';
import { call, openWindow, screenshots, signIn, startKeyring, waitFor } from './harness.mjs';

const shot = screenshots('reports-');

// A real 2×2 PNG, encoded at test time.
const PNG = png(2, 2, (x, y) => [[[255, 0, 0], [0, 0, 255]], [[0, 255, 0], [255, 255, 255]]][y][x]);
const UPLOAD_PASSWORD = 'Shoot-Pass-4417';

describe('problem reports against the stand-ins', () => {
  let standIns;
  let desktop;
  let driver;
  let helpers = [];
  let picture;

  before(async () => {
    standIns = await startStandIns();
    const prepare = async (d) => {
      helpers = await startKeyring(d.env);
      picture = join(d.home, 'upload stalls.png');
      writeFileSync(picture, PNG);
    };
    ({ desktop, driver } = await openWindow({ standIns, prepare }));
  });
  after(async () => {
    if (driver) await desktop.close(driver);
    for (const p of helpers) p.kill();
    await desktop?.stop();
    await standIns?.close();
  });

  const el = (css) => driver.findElement(By.css(css));
  const click = async (css) => (await driver.wait(until.elementLocated(By.css(css)), 15_000)).click();
  const pageText = () => driver.executeScript('return document.body.innerText');

  it('sends a report with an attachment, and nothing secret leaves with it', async () => {
    await signIn(driver);
    // The saved upload connection, its password in the keyring only.
    const stored = await call(driver, 'plugin:credentials|set', { host: 'ftp.kestrel.test', port: 4001, username: 'sam', password: UPLOAD_PASSWORD });
    assert.deepEqual(stored, { ok: null });
    await driver.executeScript(
      "localStorage.setItem('uploadTab_connection', JSON.stringify({host: 'ftp.kestrel.test', port: 4001, username: 'sam', tlsMode: 'explicit'}))",
    );
    const access = [...standIns.state.accessTokens.keys()];
    const refresh = [...standIns.state.refreshTokens];
    const secrets = [UPLOAD_PASSWORD, standIns.state.clientSecret, ...access, ...refresh];
    // Lines a careless screen might print.
    await driver.executeScript(
      `console.log('ftp login', arguments[0]); console.warn('token answer', JSON.stringify({access_token: arguments[1], refresh_token: arguments[2]}));
       console.log('oauth client', arguments[3]);`,
      UPLOAD_PASSWORD,
      access[access.length - 1],
      refresh[0],
      standIns.state.clientSecret,
    );

    await click('#tab-settings');
    await click('#report-problem');
    await driver.wait(until.elementLocated(By.css('.rw-panel')), 10_000);
    await shot(driver, '01-write-empty');
    assert.equal(await el('#report-review').isEnabled(), false);
    await el('#report-title').sendKeys('Upl');
    assert.equal(await el('#report-still-needed').getText(), 'Still needed: a summary and a description of what happened');
    await el('#report-title').sendKeys('oad stalls at 99%');
    await el('#report-body').sendKeys(`The batch stops at the last file. I logged in with ${UPLOAD_PASSWORD} as usual.`);
    await el('#severity-high').click();
    await el('#report-files').sendKeys(picture);
    await waitFor('the attachment listed', async () => (await driver.findElements(By.css('.rw-files li'))).length === 1);
    assert.equal(await driver.executeScript("return document.querySelector('.rw-files li').textContent"), 'upload stalls.png77 B');
    await shot(driver, '02-write-filled');

    await el('#report-review').click();
    await driver.wait(until.elementLocated(By.id('report-read-log')), 20_000);
    await el('#report-read-log').click();
    const shown = await el('.rw-log').getText();
    assert.ok(shown.startsWith('='.repeat(72)));
    assert.ok(shown.includes('ftp login [redacted]'), shown.slice(-2000));
    for (const s of secrets) assert.ok(!shown.includes(s), `the shown log holds ${s}`);
    await shot(driver, '03-review');

    await el('#report-send').click();
    const ref = await driver.wait(until.elementLocated(By.id('report-ref')), 20_000);
    await driver.wait(async () => (await ref.getText()).startsWith('KB-'), 10_000);
    await shot(driver, '04-sent');

    const got = standIns.state.screens.reports;
    assert.equal(got.reports.length, 1);
    const report = got.reports[0];
    const log = got.logs[report.id];
    const files = got.attachments[report.id];
    assert.equal(log.type, 'text/plain; charset=utf-8');
    assert.ok(log.text.includes('KESTRELBAY DIAGNOSTIC BUNDLE'));
    assert.ok(log.text.includes('ftp login [redacted]'));
    assert.equal(files.length, 1);
    assert.deepEqual([files[0].name, files[0].type], ['upload stalls.png', 'image/png']);
    assert.ok(Buffer.from(files[0].base64, 'base64').equals(PNG));
    for (const s of secrets) {
      assert.ok(!report.raw.includes(s), `the report body holds ${s}`);
      assert.ok(!log.text.includes(s), `the log holds ${s}`);
      for (const f of files) assert.ok(!Buffer.from(f.base64, 'base64').includes(s), `an attachment holds ${s}`);
    }
    assert.equal(report.body, 'The batch stops at the last file. I logged in with [redacted] as usual.');
    assert.deepEqual([report.kind, report.severity, report.reporterEmail], ['bug', 'high', 'sam.photographer@example.com']);
    // Every call carried the session.
    for (const r of standIns.state.requests.filter((x) => x.path.startsWith('/reports') && x.method !== 'OPTIONS')) assert.match(r.auth ?? '', /^Bearer ya29\./, r.path);
  });

  it('shows the report in the browser, and a pushed reply as unread', async () => {
    const ref = standIns.state.screens.reports.reports[0].ref;
    assert.equal(await el('#report-heading').getText(), 'Report sent');
    await el('#report-see-all').click();
    const row = await driver.wait(until.elementLocated(By.css(`.rb-row[data-ref="${ref}"]`)), 15_000);
    assert.equal(await el('#report-heading').getText(), 'Report a Problem');
    assert.match(await row.getText(), /Bug[\s\S]*Serious[\s\S]*New[\s\S]*Yours[\s\S]*Upload stalls at 99%[\s\S]*You · just now/);
    assert.equal(await el('#reports-count').getText(), '1 report');
    await shot(driver, '05-browse');
    await el('#report-close').click();

    // The developer answers while the window is closed.
    await fetch(`${standIns.makerBase}/__control/report-reply`, { method: 'POST', body: JSON.stringify({ ref, body: 'Thanks — can you try 4.3.1?' }) });
    await waitFor('the Settings badge', async () => (await driver.findElements(By.css('#tab-settings .badge'))).length === 1);
    assert.equal(await el('#tab-settings .badge').getText(), '1');
    assert.equal(await el('#report-problem .badge').getAttribute('aria-label'), '1 unread reply');
    await shot(driver, '06-settings-badge');

    await el('#report-problem').click();
    await click('#report-tab-browse');
    const badge = await driver.wait(until.elementLocated(By.css(`.rb-row[data-ref="${ref}"] .rb-unread`)), 15_000);
    assert.equal(await badge.getAttribute('aria-label'), '1 unread');
    await el(`.rb-row[data-ref="${ref}"]`).click();
    await waitFor('the reply', async () => (await pageText()).includes('Thanks — can you try 4.3.1?'));
    await waitFor('the badge gone', async () => (await driver.findElements(By.css('#tab-settings .badge'))).length === 0);
    assert.equal(await el('#comments-heading').getText(), 'Comments (1)');

    // While the report is open, a second reply comes in over the watch socket.
    await waitFor('a watching socket', () => [...standIns.state.sockets].some((c) => c.watching === ref));
    await fetch(`${standIns.makerBase}/__control/report-reply`, { method: 'POST', body: JSON.stringify({ ref, body: 'Fixed in the next build.' }) });
    await waitFor('the pushed reply', async () => (await pageText()).includes('Fixed in the next build.'));
    // Read at once, so no badge stays behind.
    await waitFor('read on the server', () => !standIns.state.screens.reports.unread['sam.photographer@example.com']?.[ref]);

    // A comment of our own, shown as text, not markup.
    await el('#comment-draft').sendKeys('<b>still</b> stalls on 4.3.0');
    await el('#comment-post').click();
    await waitFor('our comment', async () => (await driver.findElements(By.css('.rb-comment'))).length === 3);
    const ours = await driver.findElements(By.css('.rb-comment-body'));
    assert.equal(await ours[2].getText(), '<b>still</b> stalls on 4.3.0');
    assert.equal((await driver.findElements(By.css('.rb-comment-body b'))).length, 0);
    await shot(driver, '07-detail');
  });

  it('looks right in the dark theme', async () => {
    await el('#reports-back').click();
    await driver.wait(until.elementLocated(By.css('.rb-row')), 10_000);
    await el('#report-close').click();
    await click('#section-appearance');
    await click('label[for="darkMode"]');
    await waitFor('dark mode', async () => (await el('.shell').getAttribute('class')).includes('dark'));
    await el('#report-problem').click();
    await shot(driver, '08-write-dark');
    await click('#report-tab-browse');
    await driver.wait(until.elementLocated(By.css('.rb-row')), 10_000);
    await shot(driver, '09-browse-dark');
    await el('.rb-row').click();
    await driver.wait(until.elementLocated(By.css('.rb-comment')), 10_000);
    await shot(driver, '10-detail-dark');
    await click('#report-tab-write');
    await el('#report-title').sendKeys('Dark mode check');
    await el('#report-body').sendKeys('Looking at the review step in the dark theme.');
    await el('#report-review').click();
    await driver.wait(until.elementLocated(By.id('report-read-log')), 20_000);
    await shot(driver, '11-review-dark');
  });
});
