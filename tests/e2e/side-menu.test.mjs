// The calendar's side menu in the real window against the stand-ins: its
// sections, the price sheet and service examples, the photographer's own
// shortcuts (one opened by its app, one moved by keyboard and kept across a
// restart), and the refusals of the app-link opener.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { call, clickUntil, closeWindow, openTab, openWindow, screenshots, setDarkMode, signIn, sleep } from './harness.mjs';

const shot = screenshots('side-menu-', { settleMs: 700 });

async function waitFor(what, test, ms = 20_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await test().catch(() => null);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const stored = (driver) => driver.executeScript("return JSON.parse(localStorage.getItem('custom_shortcuts') || 'null')");
const rowNames = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('#custom-shortcuts [data-shortcut-id]')].map((r) => r.textContent)");

async function openMenu(driver) {
  await waitFor('no menu', async () => (await driver.findElements(By.css('.sm-root'))).length === 0, 5_000);
  await driver.findElement(By.id('calendar-menu')).click();
  const menu = await driver.wait(until.elementLocated(By.id('side-menu')), 5_000);
  // Drawn, then slid in over 0.3 s.
  // A window starved by a loaded machine holds its transitions back for seconds.
  await waitFor('the menu in place', async () => (await menu.getRect()).x === 0, 30_000);
  return menu;
}

async function closeMenu(driver) {
  await driver.findElement(By.css('#side-menu .sm-x')).click();
  await waitFor('the menu gone', async () => (await driver.findElements(By.id('side-menu'))).length === 0, 5_000);
}

async function pickView(driver, name, heading) {
  await clickUntil(driver, By.xpath(`//nav[@id='side-menu']//button[normalize-space()='${name}']`), `the ${name} view`, async () => {
    if ((await driver.findElements(By.css('.sm-root'))).length > 0) return false;
    if ((await driver.findElement(By.css('.cal-heading')).getText()) === heading) return true;
    // The menu closed and the view stayed: the overlay took the click.
    await openMenu(driver);
    return false;
  });
}

async function addShortcut(driver, name, link) {
  const field = await clickUntil(driver, By.id('shortcuts-add'), 'the shortcut form', async () =>
    (await driver.findElements(By.id('shortcut-name')))[0]);
  // The name field has the focus when the form opens.
  assert.equal(await driver.executeScript('return document.activeElement.id'), 'shortcut-name');
  await field.sendKeys(name);
  await driver.findElement(By.id('shortcut-link')).sendKeys(link);
  await driver.findElement(By.css('.sm-form button[type="submit"]')).click();
  await waitFor('the form closed', async () => (await driver.findElements(By.css('.sm-form'))).length === 0, 5_000);
}

describe('the calendar side menu', () => {
  let standIns;
  let desktop;
  let driver;
  let opened;

  before(async () => {
    standIns = await startStandIns();
    // An app of our own for the "kbtest://" links: it writes down what it was given.
    const prepare = (d) => {
      opened = join(d.home, 'opened.txt');
      const app = join(d.home, 'kbtest-app.sh');
      writeFileSync(app, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
      chmodSync(app, 0o755);
      const apps = join(d.env.XDG_DATA_HOME, 'applications');
      writeFileSync(
        join(apps, 'kb-e2e-kbtest.desktop'),
        `[Desktop Entry]\nType=Application\nName=kbtest\nExec=${app} %u\nMimeType=x-scheme-handler/kbtest;\nNoDisplay=true\n`,
      );
      const mime = join(d.env.XDG_CONFIG_HOME, 'mimeapps.list');
      writeFileSync(mime, `${readFileSync(mime, 'utf8')}x-scheme-handler/kbtest=kb-e2e-kbtest.desktop\n`);
    };
    ({ desktop, driver } = await openWindow({ standIns, prepare }));
    await signIn(driver, { events: 5 });
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('slides in with its sections and switches the view', async () => {
    await shot(driver, '00-calendar');
    await openMenu(driver);
    await shot(driver, '01-menu');
    const text = await driver.executeScript("return document.getElementById('side-menu').textContent");
    for (const s of ['Kestrelbay', 'Calendar View', 'Tools', 'Price Sheet', 'Trip Charge Map', 'Manage Availability',
      'E-Business Card', 'Service Examples', 'Shortcuts', 'CubiCasa', 'Air Control', 'Matterport', 'Zillow 3D Home',
      'Contact', 'Front Office'])
      assert.ok(text.toUpperCase().includes(s.toUpperCase()), `${s} in ${text}`);
    // No custom shortcuts yet: no edit toggle.
    assert.equal((await driver.findElements(By.id('shortcuts-edit'))).length, 0);
    await pickView(driver, 'Day', 'Daily Schedule');
    assert.equal(await driver.executeScript("return localStorage.getItem('calendar_view_preference')"), 'Day');
    // The day's load first: navigation waits while a load runs.
    await waitFor('the day loaded', async () => (await driver.findElements(By.css('.cal-loading'))).length === 0);
    await openMenu(driver);
    await pickView(driver, 'Week', 'Weekly Schedule');
  });

  it('opens the availability manager', async () => {
    await openMenu(driver);
    await driver.findElement(By.id('side-menu-availability')).click();
    await driver.wait(until.elementLocated(By.id('availability-manager')), 10_000);
    await waitFor('the menu gone', async () => (await driver.findElements(By.css('.sm-root'))).length === 0, 5_000);
    await driver.findElement(By.css('#availability-manager .avail-head button[title="Close"]')).click();
    await waitFor('the manager gone', async () => (await driver.findElements(By.id('availability-manager'))).length === 0, 5_000);
  });

  it('shows the price sheet with its chips, search and groups', async () => {
    await openMenu(driver);
    await driver.findElement(By.xpath("//nav[@id='side-menu']//button[normalize-space()='Price Sheet']")).click();
    const sheet = await driver.wait(until.elementLocated(By.css('.price-sheet')), 5_000);
    await sleep(400);
    const chips = await driver.executeScript("return [...document.querySelectorAll('.sm-chip')].map((c) => c.textContent)");
    assert.deepEqual(chips, ['All', 'Common', 'Photography', 'Aerial & Video', 'Virtual/3D', 'Add-ons']);
    await shot(driver, '02-price-sheet');
    const search = await sheet.findElement(By.css('input'));
    // A tier's price finds the row that carries it.
    await search.sendKeys('$799');
    await waitFor('one match', async () => (await driver.findElements(By.css('.sm-price-row'))).length === 1);
    assert.equal(await driver.findElement(By.css('.sm-price-row')).getAttribute('data-name'), 'Cinematic Video');
    await search.clear();
    await search.sendKeys('nothing like this');
    await waitFor('no match', async () => (await sheet.getText()).includes('No matching services found.'));
    await driver.findElement(By.css('.price-sheet .sm-close')).click();
    await waitFor('the sheet gone', async () => (await driver.findElements(By.css('.price-sheet'))).length === 0, 5_000);
  });

  it('opens a before-and-after example and closes it with Escape', async () => {
    await openMenu(driver);
    await driver.findElement(By.xpath("//nav[@id='side-menu']//button[normalize-space()='Service Examples']")).click();
    await driver.wait(until.elementLocated(By.css('.sm-example')), 5_000);
    await sleep(400);
    await shot(driver, '03-examples');
    await driver.findElement(By.xpath("//button[contains(@class,'sm-example')][normalize-space()='Green Grass']")).click();
    await driver.wait(until.elementLocated(By.css('[data-viewer="compare"]')), 5_000);
    await waitFor('the pictures loaded', () =>
      driver.executeScript("return [...document.querySelectorAll('.ex-compare img')].every((i) => i.complete && i.naturalWidth > 0)"),
    );
    // A press at the box's left quarter puts the divider there.
    const box = await driver.findElement(By.css('.ex-compare')).getRect();
    await driver.actions().move({ x: Math.round(box.x + box.width / 4), y: Math.round(box.y + box.height / 2) }).press().release().perform();
    const left = await driver.executeScript("return document.querySelector('.ex-compare-divider').style.left");
    assert.ok(Math.abs(parseFloat(left) - 25) < 1, left);
    await shot(driver, '04-compare');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the viewer gone', async () => (await driver.findElements(By.css('.ex-viewer'))).length === 0, 5_000);
    await driver.findElement(By.css('.examples .sm-close')).click();
    await waitFor('the window gone', async () => (await driver.findElements(By.css('.examples'))).length === 0, 5_000);
  });

  it('adds shortcuts, opens one through its app and refuses unsafe addresses', async () => {
    await openMenu(driver);
    await addShortcut(driver, 'Showing Time', 'showingtime.example/agents');
    await addShortcut(driver, 'Lockbox', 'kbtest://box/7');
    assert.deepEqual(
      (await stored(driver)).map((s) => [s.name, s.url]),
      [['Showing Time', 'https://showingtime.example/agents'], ['Lockbox', 'kbtest://box/7']],
    );
    for (const s of await stored(driver)) assert.match(s.id, /^custom-\d+-[0-9a-z]{6}$/);
    assert.equal((await driver.findElements(By.id('shortcuts-edit'))).length, 1);
    await shot(driver, '05-menu-shortcuts');
    await driver.findElement(By.xpath("//div[@id='custom-shortcuts']//button[normalize-space()='Lockbox']")).click();
    await waitFor('the app run', async () => existsSync(opened) && readFileSync(opened, 'utf8') === 'kbtest://box/7\n', 10_000);
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,x', '/tmp'])
      assert.match((await call(driver, 'open_app_url', { url, fallbackUrl: url })).err ?? '', /^Refused to open/, url);
  });

  it('moves a shortcut by keyboard and keeps the order across a restart', async () => {
    await openMenu(driver);
    await driver.findElement(By.id('shortcuts-edit')).click();
    const handle = await driver.wait(until.elementLocated(By.css('#custom-shortcuts .sm-drag')), 5_000);
    assert.equal(await handle.getAttribute('title'), 'Drag to reorder');
    await shot(driver, '06-menu-editing');
    // Pick up the first row, move it one down, drop it.
    await handle.sendKeys(Key.SPACE);
    await sleep(300);
    await driver.actions().sendKeys(Key.ARROW_DOWN).perform();
    await sleep(400);
    await driver.actions().sendKeys(Key.SPACE).perform();
    await waitFor('the new order', async () => (await stored(driver))?.[0]?.name === 'Lockbox', 5_000);
    assert.deepEqual(await rowNames(driver), ['Lockbox', 'Showing Time']);
    // Closing the menu leaves edit mode.
    await closeMenu(driver);
    await sleep(1500); // local storage reaches disk on the web view's schedule
    await desktop.close(driver);

    driver = await desktop.launch();
    await driver.wait(until.elementLocated(By.id('logout')), 20_000);
    await openMenu(driver);
    assert.deepEqual(await rowNames(driver), ['Lockbox', 'Showing Time']);
    assert.equal((await driver.findElements(By.css('#custom-shortcuts .sm-drag'))).length, 0);
    // Removing both in edit mode hides the toggle again.
    await driver.findElement(By.id('shortcuts-edit')).click();
    for (let i = 0; i < 2; i++) await driver.findElement(By.css('#custom-shortcuts .sm-remove')).click();
    await waitFor('the toggle gone', async () => (await driver.findElements(By.id('shortcuts-edit'))).length === 0, 5_000);
    assert.deepEqual(await stored(driver), []);
  });

  it('reads in dark mode and full screen', async () => {
    await closeMenu(driver);
    await setDarkMode(driver);
    await openTab(driver, 'calendar');
    await openMenu(driver);
    await addShortcut(driver, 'Showing Time', 'showingtime.example');
    await shot(driver, '07-menu-dark');
    await driver.findElement(By.xpath("//nav[@id='side-menu']//button[normalize-space()='Price Sheet']")).click();
    await driver.wait(until.elementLocated(By.css('.price-sheet')), 5_000);
    await shot(driver, '08-price-sheet-dark');
    await driver.manage().window().fullscreen().catch(() => driver.manage().window().maximize());
    await shot(driver, '09-price-sheet-dark-full');
    await driver.findElement(By.css('.price-sheet .sm-close')).click();
    await waitFor('the sheet gone', async () => (await driver.findElements(By.css('.price-sheet'))).length === 0, 5_000);
    await openMenu(driver);
    await shot(driver, '10-menu-dark-full');
  });
});
