// A new user before the first sign-in, on a machine with no browser: being signed
// out is no error, and a sign-in that cannot open a browser shows the address to
// open by hand, which then signs in.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { checkAxe, closeWindow, openTab, openWindow, screenshots, setDarkMode, waitFor } from './harness.mjs';

process.env.TZ = 'Etc/GMT+6';
const shot = screenshots('signed-out-', { frames: true, settleMs: 300 });

describe('signed out, with no browser', () => {
  let desktop;
  let driver;
  let standIns;
  const text = async (css) => (await driver.findElement(By.css(css))).getText();
  const el = (css) => driver.wait(until.elementLocated(By.css(css)), 15_000);
  const darkMode = async () => {
    await setDarkMode(driver);
    await (await el('#tab-calendar')).click();
  };

  before(async () => {
    standIns = await startStandIns({});
    ({ desktop, driver } = await openWindow({
      // A window manager that lets the window keep 800 x 600, for the pictures.
      wm: 'openbox',
      // No handler of web addresses in this home or on the system.
      prepare: (d) => {
        d.env.KESTRELBAY_SETTINGS = join(d.home, 'kestrelbay-settings.json');
        writeFileSync(d.env.KESTRELBAY_SETTINGS, JSON.stringify(standIns.installSettings()));
      },
    }));
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('the Upload tab says the user is signed out, and no calendar is asked for', async () => {
    await openTab(driver, 'upload');
    const said = await waitFor('the tracker line', async () => (await text('#tracker-today').catch(() => '')) || null);
    assert.equal(said, "Signed out — sign in to see today's shoots");
    await shot(driver, 'upload');
    assert.doesNotMatch(desktop.log, /GOOGLE_AUTH_REVOKED|fetch_calendar_json called/);
    await openTab(driver, 'calendar');
  });

  it('a sign-in that opens no browser shows the address, and opening it by hand signs in', async () => {
    await driver.wait(until.elementLocated(By.id('calendar-sign-in')), 20_000).click();
    const note = await driver.wait(until.elementLocated(By.id('sign-in-problem')), 30_000);
    assert.match(await note.getText(), /^Couldn't open a browser for the sign-in \(.+\)\. Open this address in a browser/);
    const address = await note.findElement(By.css('input')).getAttribute('value');
    assert.match(address, /\/auth\/google\?user=.+&flow=loopback&state=/);
    await note.findElement(By.xpath(".//button[normalize-space()='Copy']")).click();
    await waitFor('the copy', async () => (await note.getText()).includes('Copied'));
    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') await darkMode();
      // The sign-in button's accent is the calendar's given colour.
      await checkAxe(driver, { theme, hoverEach: true, include: '.cal-signin', exclude: ['#calendar-sign-in'] });
      for (const [w, h] of [[1280, 800], [800, 600]]) {
        await driver.manage().window().setRect({ width: w, height: h });
        await shot(driver, `no-browser-${theme}-${w}`);
      }
    }
    // The user opens the address in a browser of their own.
    const browser = spawn(process.execPath, [join(import.meta.dirname, 'fake-browser.mjs'), address], { stdio: 'ignore' });
    await new Promise((r) => browser.once('exit', r));
    await driver.wait(until.elementLocated(By.id('logout')), 30_000);
    assert.equal((await driver.findElements(By.id('sign-in-problem'))).length, 0);
  });

  // The note with the address, read where it stands; `curl -L` on the quoted
  // address, as the README says, signs in.
  const addressIn = async (scope) => {
    const note = await driver.wait(until.elementLocated(By.css(`${scope} #sign-in-problem input`)), 30_000);
    const address = await note.getAttribute('value');
    assert.match(address, /\/auth\/google\?user=.+&flow=loopback&state=/);
    assert.equal((await driver.findElements(By.id('sign-in-problem'))).length, 1, 'one note at a time');
    return address;
  };
  const curlSignsIn = async (address) => {
    await promisify(execFile)('bash', ['-c', `curl -sS -L -o /dev/null '${address}'`]);
    await driver.wait(until.elementLocated(By.id('logout')), 30_000);
    assert.equal((await driver.findElements(By.id('sign-in-problem'))).length, 0);
  };
  const logout = async () => {
    await (await el('#logout')).click();
    await driver.wait(until.elementLocated(By.id('sign-in')), 20_000);
  };

  it('after Logout, the header on Settings and the Sync card show the address too, and a sign-in can be cancelled', async () => {
    await logout();
    await (await el('#tab-settings')).click();
    await (await el('#sign-in')).click();
    const fromHeader = await addressIn('.column >');
    assert.match(await text('.header-signin-note'), /^Couldn't open a browser for the sign-in \(.+\)\. Open this address/);
    await driver.findElement(By.xpath("//*[@id='sign-in-problem']//button[normalize-space()='Copy']"));
    for (const theme of ['dark', 'light']) {
      await setDarkMode(driver, theme === 'dark');
      await (await el('#tab-settings')).click();
      await checkAxe(driver, { theme, hoverEach: true, include: '.header-signin-note' });
      for (const [w, h] of [[1280, 800], [800, 600]]) {
        await driver.manage().window().setRect({ width: w, height: h });
        await shot(driver, `header-no-browser-${theme}-${w}`);
      }
    }
    await curlSignsIn(fromHeader);

    // The Sync tab's card: cancel gives the sign-in up and frees the receiver.
    await logout();
    await (await el('#tab-sync')).click();
    await (await el('#sync-signin')).click();
    await addressIn('#sync-signed-out');
    await shot(driver, 'sync-no-browser');
    await checkAxe(driver, { theme: 'light', hoverEach: true, include: '#sync-signed-out' });
    await (await el('#sync-signed-out #sign-in-cancel')).click();
    await waitFor('the sign-in given up', async () =>
      (await driver.findElements(By.id('sign-in-problem'))).length === 0 && (await (await el('#sync-signin')).isEnabled()));
    assert.equal(await text('#sync-signin'), 'Sign in with Google');
    assert.match(desktop.log, /Sign-in cancelled/);
    await (await el('#sync-signin')).click();
    await curlSignsIn(await addressIn('#sync-signed-out'));
  });
});
