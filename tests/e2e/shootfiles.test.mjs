// The Files tab's toolbar and Files view in the real window against the
// stand-ins: renaming the exposures of a bracket and deleting two of three on
// disk, processing notes written into the booking and read back, and "Sort"
// through its questions into the room folders, which the Files view lists.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { shootFilesDay } from '../standins/samples.mjs';
import { checkAxe, Desktop, dismissWhatsNew, installFakeBrowser, openTab, screenshots, sleep, startSignIn, waitFor } from './harness.mjs';

process.env.TZ = 'America/Chicago';
const shot = screenshots('shootfiles-', { frames: true });
const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const TODAY = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
const DATE_FOLDER = `${now.getMonth() + 1}-${now.getDate()}-${String(now.getFullYear()).slice(-2)}`;
const MEDIA_FOLDER = '12 Elm St, Springfield, IL';
const NOTES = 'Twilight <b>& sky swap $& too';

// Stills without EXIF: files more than 2 s apart are brackets of their own.
function stills(dir, names, start) {
  mkdirSync(dir, { recursive: true });
  const seed = join(dir, '.seed.jpg');
  if (!existsSync(seed))
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=1', '-frames:v', '1', '-y', seed]);
  names.forEach((name, i) => {
    copyFileSync(seed, join(dir, name));
    const t = start + i;
    utimesSync(join(dir, name), t, t);
  });
}
const bracket = (stem, n, start) => ({ names: Array.from({ length: n }, (_, i) => `${stem}_${i + 1}.JPG`), start });

describe('the Files tab toolbar and Files view in the real window', () => {
  let standIns;
  let desktop;
  let driver;
  let documents;
  let shoots;
  let media;
  let shootName;
  const axeFindings = [];

  const css = (sel) => driver.findElement(By.css(sel));
  const clickText = async (sel, text) => {
    const el = await waitFor(`${sel} "${text}"`, () =>
      driver.executeScript('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null', sel, text),
    );
    await el.click();
  };
  const texts = (sel) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, sel);
  const gone = (sel) => waitFor(`${sel} gone`, async () => (await driver.findElements(By.css(sel))).length === 0);
  const ls = (dir) => readdirSync(dir).filter((n) => !n.startsWith('.')).sort();

  async function bothSizes(name, dark = false) {
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await shot(driver, `${name}${dark ? '-dark' : ''}-1280`);
    await checkAxe(driver, { theme: dark ? 'dark' : 'light' }).catch((e) => axeFindings.push(`${name}${dark ? ' (dark)' : ''}: ${e.message}`));
    await driver.manage().window().setRect({ width: 800, height: 600 });
    await shot(driver, `${name}${dark ? '-dark' : ''}-800`);
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  }
  // The tab buttons are pressed from the page, so an open dialog's backdrop is no obstacle.
  const pressTab = (id) => driver.executeScript('document.getElementById(arguments[0]).click()', id);
  async function setDark(on) {
    await pressTab('tab-settings');
    const section = await driver.wait(until.elementLocated(By.id('section-appearance')), 10_000);
    if ((await section.getAttribute('aria-expanded')) !== 'true') await section.click();
    const dark = async () => (await css('.shell').getAttribute('class')).includes('dark');
    if ((await dark()) !== on) await css('label[for="darkMode"]').click();
    await waitFor('the theme', async () => (await dark()) === on);
    await pressTab('tab-sorter');
  }
  // Light and dark of one screen; the screen's state lives in the page's
  // services, so it is there again when the tab comes back.
  async function bothThemes(name, ready) {
    await bothSizes(name);
    await setDark(true);
    if (ready) await waitFor(`${ready} again`, () => driver.findElements(By.css(ready)).then((l) => l.length > 0));
    await bothSizes(name, true);
    await setDark(false);
    if (ready) await waitFor(`${ready} again`, () => driver.findElements(By.css(ready)).then((l) => l.length > 0));
  }
  // A choice in a list, as the page hears it.
  const choose = (sel, value) =>
    driver.executeScript(
      "const s = document.querySelector(arguments[0]); Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]); s.dispatchEvent(new Event('change', { bubbles: true }));",
      sel,
      value,
    );
  const openFolder = async (name) => clickText('.unsorted-open .unsorted-name', name);
  // The Unsorted pane at a folder below the Media Source, from wherever it is.
  async function goTo(...names) {
    if ((await driver.findElements(By.css('.unsorted-pane .breadcrumb button.crumb'))).length > 0) await css('.unsorted-pane .breadcrumb button.crumb').click();
    for (const n of names) await openFolder(n);
  }
  // Replaces a field's text the way typing does.
  async function typeInto(el, text) {
    await driver.executeScript(
      "const t = arguments[0]; Object.getOwnPropertyDescriptor(Object.getPrototypeOf(t), 'value').set.call(t, ''); t.dispatchEvent(new Event('input', { bubbles: true }));",
      el,
    );
    if (text) await el.sendKeys(text);
  }

  before(async () => {
    standIns = await startStandIns({ events: shootFilesDay(TODAY) });
    desktop = await Desktop.start();
    documents = join(desktop.home, 'Documents');
    shoots = join(documents, 'Kestrelbay/Shoots', DATE_FOLDER);
    media = join(documents, 'Kestrelbay/Media', DATE_FOLDER);
    const settingsFile = join(desktop.home, 'kestrelbay-settings.json');
    writeFileSync(settingsFile, JSON.stringify(standIns.installSettings()));
    desktop.env.KESTRELBAY_SETTINGS = settingsFile;
    installFakeBrowser(desktop);
    await desktop.restartDriver();
    driver = await desktop.launch();
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await dismissWhatsNew(driver);
    await startSignIn(driver);
    await driver.wait(until.elementLocated(By.id('logout')), 30_000);
  });
  after(async () => {
    if (driver) await desktop.close(driver);
    await desktop?.stop();
    await standIns?.close();
  });

  it('"Create" on the toolbar builds the day’s shoots, and the first becomes the target with its counts', async () => {
    await openTab(driver, 'sorter');
    const notice = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 10_000).catch(() => null);
    if (notice) {
      await notice.click();
      await gone('.cleanup-notice');
    }
    await waitFor('"Create"', async () => (await texts('.files-toolbar button')).includes('Create'), 20_000);
    await css('.files-toolbar button[aria-expanded]').click();
    await waitFor('the Advanced window', () => driver.findElements(By.css('.advanced-window')).then((l) => l.length === 1));
    await bothThemes('advanced', '.advanced-window');
    // a click on the backdrop, outside the window, closes it (the window came
    // back with the tab a moment ago: a backdrop takes no click that soon)
    await sleep(500);
    await driver.executeScript("document.querySelector('.modal-overlay.files-modal').click()");
    await gone('.advanced-window');
    await clickText('.files-toolbar button', 'Create');
    await waitFor('the two shoot folders', () => existsSync(shoots) && ls(shoots).length === 2, 30_000);
    [shootName] = ls(shoots);
    assert.match(shootName, /^1_9am_12_Elm/);
    await waitFor('"Sort"', async () => (await texts('.files-toolbar button')).includes('Sort'), 20_000);
    assert.equal(await css('.target-pick select').getAttribute('value'), shootName);
    await waitFor('the counts', async () => (await texts('.count-badge')).join(' ') === '25 5', 20_000);
    assert.equal(await css('.count-badge').getAttribute('title'), '25 images expected for this shoot');
  });

  it('notes typed with markup reach the booking escaped and read back as typed', async () => {
    await clickText('.sorted-pane .pane-head button', 'Notes');
    const area = await driver.wait(until.elementLocated(By.css('textarea[aria-label="Processing notes"]')), 10_000);
    await waitFor('the notes loaded', async () => (await area.getAttribute('disabled')) === null);
    // The panel's buttons, each whole inside it: the draft tag moves none of them.
    const buttons = () =>
      driver.executeScript(`const p = document.querySelector('.notes-panel').getBoundingClientRect();
        return [...document.querySelectorAll('.notes-panel button')].map((b) => {
          const r = b.getBoundingClientRect();
          return { name: b.getAttribute('aria-label') ?? b.textContent.trim(), box: [r.left, r.top, r.width].map(Math.round), inside: r.left >= p.left && r.right <= p.right };
        });`);
    const before = await buttons();
    assert.deepEqual(before.map((b) => b.name), ['Copy Notes', 'Save', 'Close notes']);
    await area.sendKeys(NOTES);
    await waitFor('"Unsaved Draft"', async () => (await texts('.draft-mark:not(.unset)')).includes('Unsaved Draft'));
    const drafted = await buttons();
    assert.deepEqual(drafted, before);
    assert.ok(drafted.every((b) => b.inside), JSON.stringify(drafted));
    await bothThemes('notes-panel', '.notes-panel');
    await clickText('.notes-panel button', 'Save');
    await waitFor('"Saved!"', async () => (await texts('.notes-panel button')).includes('Saved!'));
    const patches = standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'PATCH');
    assert.equal(patches.length, 1);
    assert.match(patches[0].path, /\/files-elm$/);
    const description = JSON.parse(patches[0].body).description;
    assert.ok(description.includes('Processing instructions: <b> *ProcReq Twilight &lt;b&gt;&amp; sky swap $&amp; too</b><br>*'), description);
    assert.equal(description.match(/Processing instructions:/g).length, 1);
    assert.ok(description.endsWith('_____<br><b>PROCESSING ONLY</b><br>Deliver by 9 pm.'));

    // Away to the other shoot and back: the notes come from the booking again.
    const [, other] = ls(shoots);
    await choose('.target-pick select', other);
    await waitFor('the other shoot', async () => (await css('.target-pick select').getAttribute('value')) === other);
    await waitFor('no counts for it', async () => (await texts('.count-badge')).join(' ') === '15');
    await choose('.target-pick select', shootName);
    await waitFor('back on the first', async () => (await css('.target-pick select').getAttribute('value')) === shootName);
    await clickText('.sorted-pane .pane-head button', 'Notes');
    await waitFor('the notes read back', async () => (await css('textarea[aria-label="Processing notes"]').getAttribute('value')) === NOTES, 20_000);
    await css('.notes-panel button[aria-label="Close notes"]').click();
  });

  it('renaming the exposures of a bracket and deleting two of three change exactly those files', async () => {
    const dir = join(media, 'actions');
    const t0 = Math.floor(Date.now() / 1000) - 3600;
    const ren = bracket('REN', 3, t0);
    const del = bracket('DEL', 3, t0 + 100);
    stills(dir, ren.names, ren.start);
    stills(dir, del.names, del.start);
    const before = ls(dir);
    await goTo(DATE_FOLDER, 'actions');
    await waitFor('the two brackets', async () => (await texts('.unsorted-name')).join() === 'REN_1.JPG,DEL_1.JPG' || (await texts('.unsorted-name')).sort().join() === 'DEL_1.JPG,REN_1.JPG', 20_000);

    await css('button[aria-label="Rename REN_1.JPG"]').click();
    await waitFor('the rename fields', () => driver.findElements(By.css('.rename-dialog input')).then((l) => l.length === 3));
    assert.deepEqual(await texts('.rename-fields label span'), ren.names);
    await bothThemes('rename-dialog', '.rename-dialog');
    const fields = await driver.findElements(By.css('.rename-dialog input'));
    for (const [i, f] of fields.entries()) await typeInto(f, `kitchen_${'abc'[i]}`);
    assert.deepEqual(await Promise.all(fields.map((f) => f.getAttribute('value'))), ['kitchen_a', 'kitchen_b', 'kitchen_c']);
    await clickText('.rename-dialog button', 'Save');
    await gone('.rename-dialog');
    await waitFor('the renamed files', () => ls(dir).includes('kitchen_a.JPG'));
    assert.deepEqual(ls(dir), [...del.names, 'kitchen_a.JPG', 'kitchen_b.JPG', 'kitchen_c.JPG']);
    await waitFor('the renamed row', async () => (await texts('.unsorted-name')).includes('kitchen_a.JPG'), 20_000);

    await css('button[aria-label="Delete DEL_1.JPG"]').click();
    await waitFor('the exposures', () => driver.findElements(By.css('.exposure-row input')).then((l) => l.length === 3));
    assert.deepEqual(await texts('.delete-dialog button.danger'), ['Delete All Selected']);
    const boxes = await driver.findElements(By.css('.exposure-row input'));
    await boxes[2].click();
    await waitFor('"Delete 2 Selected"', async () => (await texts('.delete-dialog button.danger')).includes('Delete 2 Selected'));
    await bothThemes('delete-dialog', '.delete-dialog');
    await clickText('.delete-dialog button', 'Delete 2 Selected');
    await gone('.delete-dialog');
    await waitFor('two files gone', () => !existsSync(join(dir, 'DEL_1.JPG')));
    assert.deepEqual(ls(dir), ['DEL_3.JPG', 'kitchen_a.JPG', 'kitchen_b.JPG', 'kitchen_c.JPG']);
    assert.equal(before.length, 6);
    await waitFor('the one-exposure bracket', async () => (await texts('.unsorted-name')).includes('DEL_3.JPG'), 20_000);
  });

  it('"Sort" asks its three questions, shows "4 / 5", and the rooms land in the shoot folder', async () => {
    const dir = join(media, MEDIA_FOLDER);
    const t0 = Math.floor(Date.now() / 1000) - 7200;
    stills(
      dir,
      Array.from({ length: 25 }, (_, i) => `M${pad(i + 1)}.JPG`),
      t0,
    );
    // 25 singles 1 s apart would group; spread them out
    for (let i = 0; i < 25; i++) utimesSync(join(dir, `M${pad(i + 1)}.JPG`), t0 + i * 10, t0 + i * 10);
    for (let k = 1; k <= 4; k++) {
      // older than the singles, so they lead the (windowed) list
      const b = bracket(`AER${k}`, 3, t0 - 1000 + k * 100);
      stills(dir, b.names, b.start);
    }
    for (const [i, clip] of ['CLIP1.MP4', 'CLIP2.MP4'].entries()) {
      execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '1', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-y', join(dir, clip)]);
      utimesSync(join(dir, clip), t0 - 200 + i, t0 - 200 + i);
    }
    // something already in the shoot
    copyFileSync(join(dir, 'M01.JPG'), join(shoots, shootName, 'earlier.JPG'));

    await goTo(DATE_FOLDER, MEDIA_FOLDER);
    await waitFor('the media', async () => (await texts('.unsorted-pane .pane-foot')).join() === '29 Images · 2 Videos', 30_000);
    for (let k = 1; k <= 4; k++) {
      await css(`select[aria-label="Move AER${k}_1.JPG to"]`).sendKeys('Aerials');
      await waitFor(`aerial ${k} sorted`, async () => !(await texts('.unsorted-name')).includes(`AER${k}_1.JPG`));
    }
    for (const clip of ['CLIP1.MP4', 'CLIP2.MP4']) {
      await css(`select[aria-label="Move ${clip} to"]`).sendKeys('Videos');
      await waitFor(`${clip} sorted`, async () => !(await texts('.unsorted-name')).includes(clip));
    }
    await css('input[aria-label="Select all media"]').click();
    await css('.selection-bar select').sendKeys('Main');
    await waitFor('25 in Main', async () => (await texts('.sorted-counts span')).includes('25 Main'));
    await bothThemes('toolbar-target', '.count-badge');

    await clickText('.files-toolbar button', 'Sort');
    await waitFor('"Existing Media Found"', () => driver.findElements(By.css('[aria-label="Existing Media Found"]')).then((l) => l.length === 1));
    await bothThemes('existing-media', '.save-dialog');
    await clickText('.save-dialog button', 'Yes, Continue');
    await waitFor('"Image Count Mismatch"', () => driver.findElements(By.css('[aria-label="Image Count Mismatch"]')).then((l) => l.length === 1));
    assert.deepEqual(await texts('.count-lines div'), ['Images:25 / 25', 'Aerials:4 / 5']);
    await bothThemes('count-mismatch', '.save-dialog');
    await clickText('.save-dialog button', 'No, Go Back');
    await gone('.save-dialog');

    // Without notes the third question comes too.
    await clickText('.sorted-pane .pane-head button', 'Notes');
    const area = await css('textarea[aria-label="Processing notes"]');
    await typeInto(area, '');
    await waitFor('the notes empty', async () => (await area.getAttribute('value')) === '');
    await css('.notes-panel button[aria-label="Close notes"]').click();
    await clickText('.files-toolbar button', 'Sort');
    await clickText('[aria-label="Existing Media Found"] button', 'Yes, Continue');
    await clickText('[aria-label="Image Count Mismatch"] button', 'Yes, Save Anyway');
    await waitFor('"Missing Notes"', () => driver.findElements(By.css('[aria-label="Missing Notes"]')).then((l) => l.length === 1));
    await bothThemes('missing-notes', '.save-dialog');
    await clickText('[aria-label="Missing Notes"] button', 'Yes, Save Anyway');
    const seen = await waitFor('"Moving Files..." or "Finished!"', async () => {
      const t = await texts('.files-toolbar button');
      return t.find((x) => x === 'Moving Files...' || x === 'Finished!') ?? null;
    }, 30_000);
    if (seen === 'Moving Files...') await shot(driver, 'moving-files-1280');

    const shoot = join(shoots, shootName);
    await waitFor('the files in the shoot', () => existsSync(join(shoot, 'M25.JPG')), 30_000);
    const room = (suffix) => ls(shoot).find((n) => n.endsWith(`_${suffix}`)) ?? suffix;
    await waitFor('the clips numbered', () => existsSync(join(shoot, room('Videos'), '2_CLIP2.MP4')), 30_000);
    assert.deepEqual(
      ls(shoot).filter((n) => n.endsWith('.JPG')),
      [...Array.from({ length: 25 }, (_, i) => `M${pad(i + 1)}.JPG`), 'earlier.JPG'],
    );
    assert.deepEqual(ls(join(shoot, room('Aerials'))), [1, 2, 3, 4].flatMap((k) => [1, 2, 3].map((i) => `AER${k}_${i}.JPG`)));
    assert.deepEqual(ls(join(shoot, room('Videos'))).filter((n) => n.endsWith('.MP4')), ['1_CLIP1.MP4', '2_CLIP2.MP4']);
    assert.deepEqual(ls(dir), []);
    await waitFor('the Active view empty', async () => (await texts('.chip-name')).length === 0);
  });

  it('the Files view lists the day, its shoots and the shoot’s rooms', async () => {
    await clickText('.sorted-pane .view-switch button', 'Files');
    await waitFor('the date folder', async () => (await texts('.files-view .unsorted-name')).includes(DATE_FOLDER), 20_000);
    assert.deepEqual(await texts('.files-view .pane-heading'), ['Today', 'Earlier']);
    await bothThemes('files-depth0', '.files-view .unsorted-name');
    await clickText('.files-view .unsorted-name', DATE_FOLDER);
    await waitFor('the shoots', async () => (await texts('.files-view .unsorted-name')).join() === ls(shoots).join(), 20_000);
    await bothThemes('files-depth1', '.files-view .unsorted-name');
    await clickText('.files-view .unsorted-name', shootName);
    await waitFor('the rooms', async () => (await texts('.files-view .room h4')).includes('Main 26 items'), 20_000);
    const names = await texts('.files-view .unsorted-name');
    for (const n of ['1_CLIP1.MP4', '2_CLIP2.MP4', 'AER1_1.JPG', 'M25.JPG', 'earlier.JPG']) assert.ok(names.includes(n), `${n} in ${names}`);
    assert.deepEqual(
      (await texts('.files-view .room h4')).filter((h) => /^(Aerials|Videos)/.test(h)),
      ['Aerials 4 items', 'Videos 2 items'],
    );
    await bothThemes('files-depth2', '.files-view .room');
  });

  it('every screen looked at passes the contrast and button-name check', () => {
    assert.deepEqual(axeFindings, []);
  });
});
