// A bracket of three raw exposures sorted into "Main" and renamed from its chip
// in the real window: the files get the new names on disk and the bracket
// stays in "Main" through the scans that follow, and in the stored list.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { checkAxe, Desktop, dismissWhatsNew, openTab, screenshots, setDarkMode, useStandIns, waitFor } from './harness.mjs';
import { makeDng } from './raw-fixture.mjs';

const shot = screenshots('sorted-rename-', { frames: true });
const FOLDER = '4821 Quellmoor Ave';

describe('a sorted bracket renamed in the real window', () => {
  let standIns;
  let desktop;
  let driver;
  let media;
  const axeFindings = [];

  const css = (sel) => driver.findElement(By.css(sel));
  const texts = (sel) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', sel);
  const byText = (sel, t) =>
    waitFor(`${sel} "${t}"`, () =>
      driver.executeScript('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null', sel, t),
    );
  const gone = (sel) => waitFor(`${sel} gone`, async () => (await driver.findElements(By.css(sel))).length === 0);
  const ls = () => readdirSync(media).filter((n) => !n.startsWith('.')).sort();
  const mainChips = () => texts('.sorted-pane section[aria-label="Main"] .chip-name');
  const stored = async () =>
    (await driver.executeScript("return JSON.parse(localStorage.getItem('sorter_global_sorted') || '[]')")).map((i) => ({
      room: i.room_label,
      name: i.name,
      files: i.all_exposures.map((p) => p.slice(media.length + 1)),
    }));
  // Replaces a field's text the way typing does.
  async function typeInto(el, text) {
    await driver.executeScript(
      "const t = arguments[0]; Object.getOwnPropertyDescriptor(Object.getPrototypeOf(t), 'value').set.call(t, ''); t.dispatchEvent(new Event('input', { bubbles: true }));",
      el,
    );
    await el.sendKeys(text);
  }
  async function look(name, dark) {
    for (const [w, h] of [[1280, 800], [800, 600]]) {
      await driver.manage().window().setRect({ width: w, height: h });
      await waitFor(`the page at ${w} px`, async () => (await driver.executeScript('return innerWidth')) === w);
      await shot(driver, `${name}${dark ? '-dark' : ''}-${w}`);
      if (w === 1280) await checkAxe(driver, { theme: dark ? 'dark' : 'light' }).catch((e) => axeFindings.push(`${name}: ${e.message}`));
    }
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  }

  before(async () => {
    standIns = await startStandIns({});
    // no window manager: the window takes the sizes the screenshots ask for
    desktop = await Desktop.start({ wm: 'none' });
    useStandIns(desktop, standIns);
    await desktop.restartDriver();
    media = join(desktop.home, 'Documents/Kestrelbay/Media', FOLDER);
    mkdirSync(media, { recursive: true });
    // Three exposures two seconds apart, dark to bright: the middle one is the
    // bracket's primary, the first names it.
    for (const [i, shutter] of [[1, 250], [1, 60], [1, 15]].entries())
      writeFileSync(join(media, `RAW_${i + 1}.DNG`), makeDng(600, 400, { time: `2026:01:01 09:00:0${i * 2}`, shutter, seed: i }));
    driver = await desktop.launch();
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await dismissWhatsNew(driver);
    await openTab(driver, 'sorter');
    const notice = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 10_000).catch(() => null);
    if (notice) {
      await notice.click();
      await gone('.cleanup-notice');
    }
  });
  after(async () => {
    if (driver) await desktop.close(driver);
    await desktop?.stop();
    await standIns?.close();
  });

  it('keeps its room under the new names, on screen and stored', async () => {
    await (await byText('.unsorted-open .unsorted-name', FOLDER)).click();
    await waitFor('the bracket', async () => (await texts('.unsorted-name')).join() === 'RAW_1.DNG', 30_000);
    await css('select[aria-label="Move RAW_1.DNG to"]').sendKeys('Main');
    await waitFor('the Main chip', async () => (await mainChips()).join() === 'RAW_1.DNG');

    await css('.sorted-pane button[aria-label="Rename RAW_1.DNG"]').click();
    const fields = await waitFor('the three fields', () => driver.findElements(By.css('.rename-dialog input')).then((l) => (l.length === 3 ? l : null)));
    for (const [i, f] of fields.entries()) await typeInto(f, `Kitchen_${i + 1}`);
    await (await byText('.rename-dialog button', 'Save')).click();
    await gone('.rename-dialog');
    await waitFor('the files renamed', () => ls().join() === 'Kitchen_1.DNG,Kitchen_2.DNG,Kitchen_3.DNG');

    await waitFor('the renamed chip in Main', async () => (await mainChips()).join() === 'Kitchen_1.DNG', 20_000).catch(async (e) => {
      throw new Error(`${e.message}; Main shows ${await mainChips()}, Unsorted ${await texts('.unsorted-name')}`);
    });
    // a new folder proves that later scans ran, and they leave the bracket sorted
    mkdirSync(join(media, 'later'));
    await waitFor('a later scan', async () => (await texts('.unsorted-name')).includes('later'), 30_000);
    assert.deepEqual(await texts('.unsorted-name'), ['later']);
    assert.deepEqual(await mainChips(), ['Kitchen_1.DNG']);
    assert.ok((await texts('.sorted-counts span')).includes('3 Total Raw'));
    await waitFor('the stored list', async () => (await stored()).length === 1 && (await stored())[0].name === 'Kitchen_1.DNG');
    assert.deepEqual(await stored(), [{ room: 'Main', name: 'Kitchen_1.DNG', files: ['Kitchen_1.DNG', 'Kitchen_2.DNG', 'Kitchen_3.DNG'] }]);

    await look('active-view', false);
    await setDarkMode(driver, true);
    await openTab(driver, 'sorter');
    await waitFor('the Main chip again', async () => (await mainChips()).join() === 'Kitchen_1.DNG');
    await look('active-view', true);
    await setDarkMode(driver, false);
  });

  it('every screen looked at passes the contrast and button-name check', () => {
    assert.deepEqual(axeFindings, []);
  });
});
