// A returning user of the local run: the stand-ins keep the sign-in in a file, so a
// second start, against stand-ins started anew on other ports, is signed in at once
// with one fetch of the week and no logout; a search reaches the stand-in's `q`.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { makeCertificates, startUpdateSite } from '../standins/update-site.mjs';
import { Desktop, dismissWhatsNew, installFakeBrowser, sleep, startSignIn, waitFor } from './harness.mjs';

process.env.TZ = 'Etc/GMT+6';

describe('a returning user of the local run', () => {
  let desktop;
  let driver;
  let standIns;
  let updates;
  let firstLog = '';
  const start = async () => {
    standIns = await startStandIns({ sessionFile: join(desktop.home, 'standins-session.json') });
    const settingsFile = join(desktop.home, 'kestrelbay-settings.json');
    writeFileSync(settingsFile, JSON.stringify({ ...standIns.installSettings(), updater_endpoint: updates.url }));
    desktop.env.KESTRELBAY_SETTINGS = settingsFile;
    // The driver that ended the last run lets go of its port first.
    await sleep(1500);
    await desktop.restartDriver();
    await sleep(1500);
    driver = await desktop.launch();
  };
  const weekFetches = () =>
    standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'GET' && r.path.endsWith('/events') && !r.query.q);

  before(async () => {
    desktop = await Desktop.start();
    installFakeBrowser(desktop);
    const tls = join(desktop.home, 'tls');
    mkdirSync(tls);
    const certs = makeCertificates(tls);
    updates = await startUpdateSite(certs);
    desktop.env.SSL_CERT_FILE = certs.ca;
    await start();
    await dismissWhatsNew(driver);
    await startSignIn(driver);
    await driver.wait(until.elementLocated(By.id('logout')), 30_000);
    await waitFor('the update check', () => updates.requests.length > 0, 30_000);
    await sleep(1000);
    firstLog = desktop.log;
    await desktop.close(driver);
    await standIns.close();
  });
  after(async () => {
    if (driver) await desktop.close(driver);
    await desktop?.stop();
    await standIns?.close();
    await updates?.close();
  });

  it('checked for updates at the local update site, and found nothing newer', () => {
    assert.deepEqual(updates.requests[0], { method: 'GET', path: '/update.json' });
    assert.doesNotMatch(firstLog, /update check failed|Update Available/i);
  });

  it('starts signed in, with no logout', async () => {
    await start();
    await driver.wait(until.elementLocated(By.id('logout')), 30_000);
    await waitFor('the week', async () => (await driver.findElements(By.css('.cal-event'))).length >= 3);
    // Nothing more comes once the start has settled: one fetch of the week.
    await sleep(3000);
    assert.equal(weekFetches().length, 1, JSON.stringify(weekFetches().map((r) => r.query)));
    assert.deepEqual(standIns.state.requests.filter((r) => r.path === '/logout'), []);
    assert.equal((await driver.findElements(By.xpath("//*[normalize-space()='Session Expired']"))).length, 0);
  });

  it('finds the Elm shoots only when searching for "Elm"', async () => {
    await driver.findElement(By.css('.cal-search input')).sendKeys('Elm');
    const asked = await waitFor('the search', () => standIns.state.requests.find((r) => r.service === 'google' && r.query.q));
    assert.equal(asked.query.q, 'Elm');
    const texts = await waitFor('the results', async () => {
      const rows = await driver.findElements(By.css('.cal-search-result'));
      return rows.length ? Promise.all(rows.map((r) => r.getText())) : null;
    });
    assert.ok(texts.length >= 1 && texts.every((t) => /Elm/i.test(t)), JSON.stringify(texts));
  });
});
