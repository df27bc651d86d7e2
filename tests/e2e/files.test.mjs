// The Files and Folders tabs in the real window against the stand-ins and a
// fake card: default folders on a fresh home, "Create" from the calendar, a
// card that comes in, is copied into the shoot's media folder and ejected, the
// watch bringing the copies into the Unsorted pane, sorting into rooms, the
// sorted list kept across a restart, another card swapped in at the same
// place, and advanced mode's "Copy Selected To..." clicked twice copying once;
// light and dark, two sizes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, readdirSync, readFileSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, Origin, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { namingDay } from '../standins/samples.mjs';
import { fakeCard } from './fake-card.mjs';
import { checkAxe, clickTwice, Desktop, dismissWhatsNew, installFakeBrowser, openTab, recordCommands, screenshots, sleep, startSignIn, waitFor } from './harness.mjs';

process.env.TZ = 'America/Chicago';
const shot = screenshots('files-', { frames: true });
const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const TODAY = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
const DATE_FOLDER = `${now.getMonth() + 1}-${now.getDate()}-${String(now.getFullYear()).slice(-2)}`;
const SHOOT = '1_630pm_4821_Quellmoor_JordanAbernathy_ZUVazo';
const MEDIA_FOLDER = '4821 Quellmoor Ave, Tarnwick, TX 75001';
const hash = (p) => createHash('sha256').update(readFileSync(p)).digest('hex');

// The card's three stills at other qualities (other sizes) and a short clip.
function fillCard(dcim) {
  for (let i = 0; i < 3; i++)
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc=size=640x480:rate=1`, '-frames:v', '1', '-q:v', String(2 + i * 8), '-y', join(dcim, `DSC0000${i + 1}.JPG`)]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '3', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-y', join(dcim, 'C0001.MP4')]);
}

describe('the Files tab in the real window', () => {
  let standIns;
  let desktop;
  let driver;
  let card;
  let documents;
  // the folder dialogs' answers, and what they were asked
  let answers;
  // Zuvo 1's clips as the lane drags left them, for the restart to find again.
  let keptLanes = [];
  // Legibility findings of every screen looked at, reported by the last test.
  const axeFindings = [];

  const css = (sel) => driver.findElement(By.css(sel));
  const clickText = async (sel, text) => {
    const el = await waitFor(`${sel} "${text}"`, () =>
      driver.executeScript('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null', sel, text),
    );
    await el.click();
  };
  const texts = (sel) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, sel);

  // The window takes a size a moment after it is asked to.
  async function resize(width, height) {
    await driver.manage().window().setRect({ width, height });
    await waitFor(`the page at ${width} px`, async () => (await driver.executeScript('return innerWidth')) === width);
  }
  async function bothSizes(name, dark) {
    await resize(1280, 800);
    await shot(driver, `${name}${dark ? '-dark' : ''}-1280`);
    await checkAxe(driver, { theme: dark ? 'dark' : 'light' }).catch((e) => axeFindings.push(`${name}: ${e.message}`));
    await resize(800, 600);
    await shot(driver, `${name}${dark ? '-dark' : ''}-800`);
    await resize(1280, 800);
  }

  async function setDark(on) {
    await openTab(driver, 'settings');
    const section = await driver.wait(until.elementLocated(By.id('section-appearance')), 10_000);
    if ((await section.getAttribute('aria-expanded')) !== 'true') await section.click();
    const dark = async () => (await css('.shell').getAttribute('class')).includes('dark');
    if ((await dark()) !== on) await css('label[for="darkMode"]').click();
    await waitFor('the theme', async () => (await dark()) === on);
    await openTab(driver, 'sorter');
  }

  before(async () => {
    standIns = await startStandIns({ events: namingDay(TODAY) });
    // no window manager: the window takes the sizes the screenshots ask for
    desktop = await Desktop.start({ wm: 'none' });
    card = fakeCard(join(desktop.home, 'fake-drives'), fillCard);
    documents = join(desktop.home, 'Documents');
    const settingsFile = join(desktop.home, 'kestrelbay-settings.json');
    writeFileSync(settingsFile, JSON.stringify(standIns.installSettings()));
    desktop.env.KESTRELBAY_SETTINGS = settingsFile;
    desktop.env.KESTRELBAY_E2E_DRIVES = join(desktop.home, 'fake-drives');
    answers = join(desktop.home, 'dialog-answers.json');
    writeFileSync(answers, '[]');
    desktop.env.KESTRELBAY_E2E_DIALOGS = answers;
    installFakeBrowser(desktop);
    await desktop.restartDriver();
    // A session that did not start in time gets one more try with a fresh driver
    // before the test gives up (seen only beside a full run on a busy machine).
    driver = await desktop.launch().catch(async (e) => {
      console.log(`first launch after the restart failed: ${e.message}\n${desktop.log}`);
      await desktop.restartDriver();
      return desktop.launch();
    });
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

  // Where the media-type dialog's "Main" is, for each card it was offered for.
  const mainPlaces = [];
  const mainPlace = () =>
    driver.executeScript(`const b = [...document.querySelectorAll('.media-types button')].find((x) => x.textContent === 'Main');
      const r = b.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };`);

  it('a fresh home gets the default folders', async () => {
    for (const leaf of ['Shoots', 'Media', 'Trash'])
      await waitFor(`the ${leaf} folder`, () => existsSync(join(documents, 'Kestrelbay', leaf)));
  });

  it('"Create" builds today’s shoot and media folders by the naming rules', async () => {
    await openTab(driver, 'sorter');
    // A fresh home first explains the automatic cleanup over this tab.
    const notice = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 10_000).catch(() => null);
    if (notice) {
      await notice.click();
      await waitFor('the notice gone', async () => (await driver.findElements(By.css('.cleanup-notice'))).length === 0);
    }
    await clickText('.files-toolbar button', 'Create');
    const shoot = join(documents, 'Kestrelbay/Shoots', DATE_FOLDER, SHOOT);
    await waitFor('the shoot folder', () => existsSync(shoot));
    assert.deepEqual(readdirSync(join(documents, 'Kestrelbay/Shoots', DATE_FOLDER)), [SHOOT]);
    assert.deepEqual(readdirSync(shoot).sort(), ['4821_Quellmoor_Aerials', '4821_Quellmoor_Extras', '4821_Quellmoor_Videos']);
    await waitFor('the media folder', () => existsSync(join(documents, 'Kestrelbay/Media', DATE_FOLDER, MEDIA_FOLDER)));
    // The toolbar then offers the new shoot as the target (its "Created!" gives way to "Sort").
    await waitFor('the new shoot as the target', async () => (await texts('.files-toolbar .target-pick option')).includes(SHOOT), 30_000);
    await waitFor('the date folder in the pane', async () => (await texts('.unsorted-name')).includes(DATE_FOLDER));
    await bothSizes('unsorted-root', false);
  });

  it('a card comes in, is copied into the shoot’s media folder and ejected', async () => {
    await clickText('.pane-head button', 'Import Media');
    await waitFor('the empty panel', async () => (await texts('.import-hint')).includes('Please select a drive to view files.'));
    await bothSizes('import-no-drive', false);
    card.insert();
    await waitFor('the card’s root', async () => (await texts('.import-row .link-button')).includes('DCIM'), 15_000);
    await bothSizes('import-listing', false);
    await clickText('.import-row .link-button', 'DCIM');
    await clickText('.import-row .link-button', '100MSDCF');
    await waitFor('the files', async () => (await texts('.import-row span')).includes('C0001.MP4'));
    await css('.import-row.select-all input').click();
    await clickText('.import-foot button', 'Copy Selected To...');
    await waitFor('the shoot picker', () => driver.findElements(By.css('[aria-label="This media is for which shoot?"] .picker-row')).then((l) => l.length === 1));
    await bothSizes('shoot-picker', false);
    await css('.picker-row').click();
    await waitFor('the media types', async () => (await texts('.media-types button')).length === 4);
    mainPlaces.push(['both kinds', await mainPlace()]);
    await bothSizes('media-type-picker', false);
    await clickText('.media-types button', 'Main');
    await waitFor('"Transfer Complete!"', async () => (await texts('.import-done h3')).includes('Transfer Complete!'), 30_000);
    await bothSizes('import-done', false);
    const target = join(documents, 'Kestrelbay/Media', DATE_FOLDER, MEDIA_FOLDER);
    for (const f of readdirSync(card.dcim)) assert.equal(hash(join(target, f)), hash(join(card.dcim, f)), f);
    await clickText('.import-tools button', 'Eject Drive');
    await waitFor('the eject', () => card.log().length === 2);
    assert.deepEqual(card.log(), ['unmount --block-device /dev/sdb1 --no-user-interaction', 'power-off --block-device /dev/sdb --no-user-interaction']);
    await waitFor('the card gone', async () => (await texts('select[aria-label="Select Drive..."] option')).length === 1);
    assert.equal((await driver.findElements(By.xpath("//button[contains(., 'Eject Drive')]"))).length, 0);
    await clickText('.import-foot button', 'Close');
    await waitFor('the panel closed', async () => (await driver.findElements(By.css('.import-panel'))).length === 0);
  });

  it('the copies show in the Unsorted pane and are sorted into rooms', async () => {
    await clickText('.unsorted-open .unsorted-name', DATE_FOLDER);
    await clickText('.unsorted-open .unsorted-name', MEDIA_FOLDER);
    await waitFor('the clip', async () => (await texts('.unsorted-name')).includes('C0001.MP4'), 15_000);
    await bothSizes('unsorted-list', false);
    const clipRow = await css('.unsorted-row[data-id] select[aria-label="Move C0001.MP4 to"]');
    await clipRow.sendKeys('Videos');
    await waitFor('the numbered chip', async () => (await texts('.chip-name')).includes('1_C0001.MP4'));
    const still = (await texts('.unsorted-name')).find((n) => n.endsWith('.JPG'));
    await css(`select[aria-label="Move ${still} to"]`).sendKeys('Main');
    await waitFor('the Main chip', async () => (await texts('.room h4')).some((t) => t.startsWith('Main')));
    await bothSizes('active-view', false);
    await css('.view-switch button[aria-label="Icon view"]').click();
    await bothSizes('unsorted-grid', false);
    await setDark(true);
    await bothSizes('active-view', true);
    await css('.view-switch button[aria-label="List view"]').click();
    await bothSizes('unsorted-list', true);
    await setDark(false);
  });

  it('a clip is dragged between lanes with the pointer and with the keyboard', async () => {
    const media = join(documents, 'Kestrelbay/Media', DATE_FOLDER, MEDIA_FOLDER);
    for (const n of ['C0002.MP4', 'C0003.MP4']) copyFileSync(join(media, 'C0001.MP4'), join(media, n));
    await waitFor('the new clips listed', async () => {
      const t = await texts('.unsorted-name');
      return t.includes('C0002.MP4') && t.includes('C0003.MP4');
    }, 30_000);
    for (const n of ['C0002.MP4', 'C0003.MP4']) {
      await css(`select[aria-label="Move ${n} to"]`).sendKeys('ZuvoReels');
      const first = await waitFor('the lane picker', () => driver.findElements(By.css('.lane-picker .lane-row')).then((r) => r[0]));
      await first.click();
      await waitFor('the picker closed', async () => (await driver.findElements(By.css('.lane-picker'))).length === 0);
    }
    const lane = (l) => texts(`#zuvo-lane-${l} .chip-name`);
    const lanes = async () => ({ Zuvo1: await lane('Zuvo1'), Zuvo2: await lane('Zuvo2'), Zuvo3: await lane('Zuvo3') });
    // The sorted list as stored, lane clips only, in the list's order.
    const stored = async () =>
      (await driver.executeScript("return JSON.parse(localStorage.getItem('sorter_global_sorted') || '[]')"))
        .filter((i) => i.room_label.startsWith('Zuvo'))
        .map((i) => `${i.room_label}:${i.name}`);
    const settled = async (what, screen, list) => {
      await waitFor(what, async () => JSON.stringify(await lanes()) === JSON.stringify(screen), 15_000).catch(async (e) => {
        throw new Error(`${e.message}; the lanes show ${JSON.stringify(await lanes())}`);
      });
      await waitFor(`${what} stored`, async () => JSON.stringify(await stored()) === JSON.stringify(list), 15_000).catch(async (e) => {
        throw new Error(`${e.message}; stored ${JSON.stringify(await stored())}`);
      });
    };
    await settled('both clips in Zuvo 1', { Zuvo1: ['1_C0002.MP4', '2_C0003.MP4'], Zuvo2: [], Zuvo3: [] }, ['Zuvo1:1_C0002.MP4', 'Zuvo1:2_C0003.MP4']);
    const handle = async (name) => {
      const h = await css(`button[aria-label="Drag ${name}"]`);
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", h);
      return h;
    };

    // Pointer: press the handle, pass the 5 px activation, hover the empty lane, drop.
    const pointerDrag = async (name, lane) => {
      const grip = await handle(name);
      await driver.actions({ async: true }).move({ origin: grip }).press().perform();
      for (let i = 0; i < 3; i++) await driver.actions({ async: true }).move({ origin: Origin.POINTER, x: 4, y: 0, duration: 30 }).perform();
      await waitFor('the drag overlay', async () => (await driver.findElements(By.css('.chip.overlay'))).length === 1);
      const zone = await css(`#zuvo-lane-${lane}`);
      for (const dx of [-4, 0]) await driver.actions({ async: true }).move({ origin: zone, x: dx, y: 12, duration: 60 }).perform();
      await waitFor(`${lane} highlighted`, async () => (await driver.findElements(By.css(`#zuvo-lane-${lane}.highlighted`))).length === 1);
      await driver.actions({ async: true }).release().perform();
      await waitFor('the overlay gone', async () => (await driver.findElements(By.css('.chip.overlay'))).length === 0);
    };
    await pointerDrag('2_C0003.MP4', 'Zuvo2');
    await settled('the pointer drag', { Zuvo1: ['1_C0002.MP4'], Zuvo2: ['1_C0003.MP4'], Zuvo3: [] }, ['Zuvo1:1_C0002.MP4', 'Zuvo2:1_C0003.MP4']);

    // Keyboard: Space lifts the clip, each arrow takes it to the next position
    // that way (its own lane's corner may come first), Space drops it. The
    // arrow is the one towards the target as the panes are laid out.
    const overlayAt = () => driver.executeScript("return JSON.stringify(document.querySelector('.chip.overlay')?.getBoundingClientRect() ?? null)");
    const chipOf = "[...document.querySelectorAll('.chip[data-id]')].find((e) => e.querySelector('.chip-name')?.textContent === arguments[0])";
    const towards = (target) =>
      driver.executeScript(
        `const o = document.querySelector('.chip.overlay').getBoundingClientRect();
         const t = (arguments[0].startsWith('#') ? document.querySelector(arguments[0]) : ${chipOf}).getBoundingClientRect();
         const dy = t.top - o.top, dx = t.left - o.left;
         return Math.abs(dy) > t.height / 2 && !(o.top < t.bottom && t.top < o.bottom) ? (dy < 0 ? 'up' : 'down') : dx < 0 ? 'left' : 'right';`,
        target,
      );
    const ARROWS = { up: Key.ARROW_UP, down: Key.ARROW_DOWN, left: Key.ARROW_LEFT, right: Key.ARROW_RIGHT };
    const keyDrag = async (name, target, reached) => {
      (await handle(name)).sendKeys(Key.SPACE);
      await waitFor('the keyboard drag', async () => (await overlayAt()) !== 'null');
      for (let press = 0; press < 5 && !(await reached()); press++) {
        const before = await overlayAt();
        await driver.actions().sendKeys(ARROWS[await towards(target)]).perform();
        await waitFor('the clip to move', async () => (await overlayAt()) !== before || (await reached()));
      }
      await waitFor(`${name} over its target`, reached);
      await driver.actions().sendKeys(Key.SPACE).perform();
      await waitFor('the overlay gone', async () => (await driver.findElements(By.css('.chip.overlay'))).length === 0);
    };
    const lit = (l) => async () => (await driver.findElements(By.css(`#zuvo-lane-${l}.highlighted`))).length === 1;
    // A chip the dragged one hovers makes way for it.
    const displaced = (name) => async () => driver.executeScript(`const c = ${chipOf}; return !!c && /translate3d\\((?!0px, 0px)/.test(c.style.transform)`, name);
    await keyDrag('1_C0003.MP4', '#zuvo-lane-Zuvo1', lit('Zuvo1'));
    // Over the lane it goes after the lane's last clip, over a chip before it:
    // which one the arrows meet depends on how the lanes are laid out.
    await waitFor('Zuvo 2 emptied', async () => (await lane('Zuvo2')).length === 0);
    const bases = (await lane('Zuvo1')).map((n) => n.replace(/^\d+_/, ''));
    assert.deepEqual([...bases].sort(), ['C0002.MP4', 'C0003.MP4']);
    const numbered = (list) => list.map((b, i) => `${i + 1}_${b}`);
    await settled('the keyboard drag into Zuvo 1', { Zuvo1: numbered(bases), Zuvo2: [], Zuvo3: [] }, numbered(bases).map((n) => `Zuvo1:${n}`));
    // The second clip dropped on the first takes its place.
    const [first, second] = numbered(bases);
    await keyDrag(second, first, displaced(first));
    const swapped = numbered([bases[1], bases[0]]);
    await settled('the keyboard reorder', { Zuvo1: swapped, Zuvo2: [], Zuvo3: [] }, swapped.map((n) => `Zuvo1:${n}`));
    await bothSizes('lanes', false);
    await setDark(true);
    await bothSizes('lanes', true);
    await setDark(false);
    // The pointer after the keyboard: the clip the keyboard dropped last goes to
    // the empty Zuvo 3, keeping its place in the list.
    await pointerDrag(swapped[0], 'Zuvo3');
    const left = [bases[0]].map((b) => `1_${b}`);
    const third = [`1_${bases[1]}`];
    await settled('the pointer drag after the keyboard', { Zuvo1: left, Zuvo2: [], Zuvo3: third }, [...third.map((n) => `Zuvo3:${n}`), ...left.map((n) => `Zuvo1:${n}`)]);
    keptLanes = left;
  });

  it('the sorted list survives a restart', async () => {
    await sleep(500);
    await desktop.close(driver);
    // a fresh driver: the long session before may leave the old one slow to
    // take a new session on a loaded machine
    await desktop.restartDriver();
    // A session that did not start in time gets one more try with a fresh driver
    // before the test gives up (seen only beside a full run on a busy machine).
    driver = await desktop.launch().catch(async (e) => {
      console.log(`first launch after the restart failed: ${e.message}\n${desktop.log}`);
      await desktop.restartDriver();
      return desktop.launch();
    });
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await driver.wait(until.elementLocated(By.id('tab-sorter')), 30_000).click();
    await waitFor('the kept chip', async () => (await texts('.chip-name')).includes('1_C0001.MP4'), 15_000);
    assert.deepEqual(await texts('#zuvo-lane-Zuvo1 .chip-name'), keptLanes);
  });

  it('a second card at the same place is listed, its files alike in name, size and time land beside the first’s, and a copy of what is gone ends with its error', async () => {
    const aerials = join(documents, 'Kestrelbay/Media', DATE_FOLDER, MEDIA_FOLDER, 'Aerials');
    const shotAt = 1_700_000_000; // whole seconds: both cards' DSC00002.JPG carry exactly this time
    const copyTo = async (type) => {
      await clickText('.import-foot button', 'Copy Selected To...');
      await waitFor('the shoot picker', () => driver.findElements(By.css('[aria-label="This media is for which shoot?"] .picker-row')).then((l) => l.length === 1));
      await css('.picker-row').click();
      await waitFor('the media types', async () => (await texts('.media-types button')).length > 0);
      mainPlaces.push([`${(await texts('.media-types button')).length} choices`, await mainPlace()]);
      if (mainPlaces.length === 2) await bothSizes('media-type-picker-images', true);
      await clickText('.media-types button', type);
    };
    const done = async () => {
      await waitFor('"Transfer Complete!"', async () => (await texts('.import-done h3')).includes('Transfer Complete!'), 30_000);
      await css('.import-tools button[aria-label="Back"]').click();
    };

    // The first card again; the panel reopens the folder it remembers.
    utimesSync(join(card.dcim, 'DSC00002.JPG'), shotAt, shotAt);
    const first = hash(join(card.dcim, 'DSC00002.JPG'));
    const size = statSync(join(card.dcim, 'DSC00002.JPG')).size;
    card.serial('4A1B-2C3D');
    card.insert();
    await setDark(true);
    await clickText('.pane-head button', 'Import Media');
    await waitFor('the first card’s folder', async () => (await texts('.import-row span')).includes('DSC00001.JPG'), 15_000);
    await css('.import-row.select-all input').click();
    await copyTo('Aerials');
    await done();
    await waitFor('4 items chosen', async () => (await texts('.import-foot span')).includes('4 items selected'));

    // Pulled, and another card of the same label put in between two polls: the
    // same mount point, mount number and device, another file system serial.
    // Its DSC00002.JPG has the first's name, size and time, not its bytes.
    const bytes = readFileSync(join(card.dcim, 'DSC00002.JPG'));
    bytes[Math.floor(bytes.length / 2)] ^= 0x5a;
    for (const f of readdirSync(card.dcim)) rmSync(join(card.dcim, f));
    writeFileSync(join(card.dcim, 'DSC00002.JPG'), bytes);
    utimesSync(join(card.dcim, 'DSC00002.JPG'), shotAt, shotAt);
    copyFileSync(join(aerials, 'DSC00001.JPG'), join(card.dcim, 'DSC00102.JPG'));
    card.serial('77E0-91F4');
    await waitFor('the second card’s folder', async () => {
      const rows = await texts('.import-row span');
      return rows.includes('DSC00102.JPG') && !rows.includes('DSC00001.JPG');
    }, 15_000);
    assert.ok((await texts('.import-foot span')).includes('0 items selected'), 'the first card’s choice went with it');
    await shot(driver, 'import-second-card');
    await css('.import-row.select-all input').click();
    await copyTo('Aerials');
    await done();
    assert.equal(statSync(join(card.dcim, 'DSC00002.JPG')).size, size);
    assert.equal(hash(join(aerials, 'DSC00002.JPG')), first);
    assert.equal(hash(join(aerials, 'DSC00002_1.JPG')), hash(join(card.dcim, 'DSC00002.JPG')));
    assert.equal(hash(join(aerials, 'DSC00102.JPG')), hash(join(card.dcim, 'DSC00102.JPG')));

    // Chosen, then gone from the card before the copy: the copy says so.
    rmSync(join(card.dcim, 'DSC00102.JPG'));
    await copyTo('Aerials');
    const alert = await driver.wait(until.alertIsPresent(), 30_000);
    assert.equal(await alert.getText(), 'Import failed: No such file or directory (os error 2)');
    await alert.accept();
    await waitFor('the listing again', async () => (await texts('.import-row span')).includes('DSC00002.JPG'));
    assert.deepEqual(await texts('.import-done h3'), []);
    assert.deepEqual(readdirSync(aerials).sort(), ['C0001.MP4', 'DSC00001.JPG', 'DSC00002.JPG', 'DSC00002_1.JPG', 'DSC00003.JPG', 'DSC00102.JPG']);
    await clickText('.import-foot button', 'Cancel');
    // "Main" stood at one place for every card, whatever else it was offered with
    assert.ok(mainPlaces.some(([what]) => what === '2 choices'), JSON.stringify(mainPlaces));
    for (const [what, place] of mainPlaces) assert.deepEqual(place, mainPlaces[0][1], `${what}: ${JSON.stringify(mainPlaces)}`);
    await setDark(false);
  });

  it('advanced mode’s "Copy Selected To..." clicked twice: busy from the click, one folder dialog, one copy of the selection shown', async () => {
    // one round in each theme: the panel covers the way to the theme switch
    for (const dark of [false, true]) {
      if (dark) await setDark(true);
      await clickText('.pane-head button', 'Import Media');
      await waitFor('the card’s folder', async () => (await texts('.import-row span')).includes('DSC00002.JPG'), 15_000);
      if (!dark) await clickText('.import-head button', 'advanced');
      // the remembered folder is read again half a second after opening, which clears a choice
      await sleep(1500);
      await css('.import-row.select-all input').click();
      await waitFor('the card’s files chosen', async () => (await texts('.import-foot span')).includes(`${readdirSync(card.dcim).length} items selected`));
      const dest = join(documents, 'Kestrelbay', dark ? 'Picked dark' : 'Picked');
      writeFileSync(answers, JSON.stringify([dest, dest]));
      rmSync(`${answers}.asked`, { force: true });
      // the page hears the dialog's answer only when the test lets it through
      await driver.executeScript(`
        const proto = Object.getPrototypeOf(window.webkit.messageHandlers.ipc);
        const post = window.__post ?? (window.__post = proto.postMessage);
        const gate = (window.__gate = { sent: [], held: 0, release: null });
        const open = new Promise((r) => (gate.release = r));
        proto.postMessage = function (message) {
          const answer = post.call(this, message);
          let cmd = '';
          try { cmd = JSON.parse(message).cmd; } catch {}
          gate.sent.push(cmd);
          if (cmd !== 'plugin:dialog|open') return answer;
          gate.held++;
          return answer.then(async (v) => { await open; return v; });
        };`);
      const copy = await waitFor('"Copy Selected To..."', () =>
        driver.executeScript("return [...document.querySelectorAll('.import-foot button')].find((e) => e.textContent.trim() === 'Copy Selected To...') ?? null"),
      );
      await driver.actions().doubleClick(copy).perform();
      await waitFor('the dialog asked', () => driver.executeScript('return window.__gate.held > 0'));
      assert.equal(await copy.getAttribute('disabled'), 'true');
      assert.equal(await copy.getAttribute('aria-busy'), 'true');
      await bothSizes('import-advanced-choosing', dark);
      await driver.executeScript('window.__gate.release()');
      await waitFor('"Transfer Complete!"', async () => (await texts('.import-done h3')).includes('Transfer Complete!'), 30_000);
      for (const f of readdirSync(card.dcim)) assert.equal(hash(join(dest, f)), hash(join(card.dcim, f)), f);
      const asked = readFileSync(`${answers}.asked`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
      assert.deepEqual(asked.map((a) => a.chooser), ['open']);
      const sent = await driver.executeScript('return window.__gate.sent');
      assert.deepEqual(sent.filter((c) => c === 'plugin:dialog|open' || c === 'copy_media'), ['plugin:dialog|open', 'copy_media']);
      await clickText('.import-foot button', 'Close');
    }
    await setDark(false);
  });

  it('basic mode’s "Copy Selected To..." and a shoot row double-clicked: each window stays open, and the card is copied once', async () => {
    await clickText('.pane-head button', 'Import Media');
    await waitFor('the card’s folder', async () => (await texts('.import-row span')).includes('DSC00002.JPG'), 15_000);
    await clickText('.import-head button', 'basic');
    // the remembered folder is read again half a second after opening, which clears a choice
    await sleep(1500);
    await css('.import-row.select-all input').click();
    await waitFor('the card’s files chosen', async () => (await texts('.import-foot span')).includes(`${readdirSync(card.dcim).length} items selected`));
    const target = join(documents, 'Kestrelbay/Media', DATE_FOLDER, MEDIA_FOLDER);
    const before = new Set(readdirSync(target));
    const sent = await recordCommands(driver);
    const copy = await waitFor('"Copy Selected To..."', () =>
      driver.executeScript("return [...document.querySelectorAll('.import-foot button')].find((e) => e.textContent.trim() === 'Copy Selected To...') ?? null"),
    );
    await clickTwice(driver, copy);
    const rows = () => driver.findElements(By.css('[aria-label="This media is for which shoot?"] .picker-row'));
    await waitFor('the shoot picker', async () => (await rows()).length === 1);
    await sleep(1_000);
    assert.equal((await rows()).length, 1, 'the shoot picker stays');
    await clickTwice(driver, (await rows())[0]);
    await waitFor('the media types', async () => (await texts('.media-types button')).length > 0);
    await sleep(1_000);
    assert.equal((await driver.findElements(By.css('[aria-label="What type of media is this?"]'))).length, 1, 'the media-type picker stays');
    await clickText('.media-types button', 'Main');
    await waitFor('"Transfer Complete!"', async () => (await texts('.import-done h3')).includes('Transfer Complete!'), 30_000);
    assert.equal((await sent('copy_media')).length, 1);
    // one copy of each card file, beside what the folder held
    const added = readdirSync(target).filter((n) => !before.has(n));
    assert.equal(added.length, readdirSync(card.dcim).length, JSON.stringify(added));
    assert.deepEqual(added.map((n) => hash(join(target, n))).sort(), readdirSync(card.dcim).map((f) => hash(join(card.dcim, f))).sort());
    await clickText('.import-foot button', 'Close');
  });

  it('every screen looked at passes the contrast and button-name check', () => {
    assert.deepEqual(axeFindings, []);
  });
});
