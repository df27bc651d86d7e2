// The media viewer in the real window: opened from the Unsorted pane, keys
// through items and exposures, a room button sorting the item and going on, a
// clip from the loopback stream and a frame of it read by a canvas, a clip the
// web view cannot play, "Trim & Save", and a red line saved as an annotated
// JPEG; light and dark, two sizes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { checkAxe, Desktop, dismissWhatsNew, openTab, screenshots, useStandIns, waitFor } from './harness.mjs';
import { makeDng } from './raw-fixture.mjs';

const shot = screenshots('viewer-', { frames: true, settleMs: 300 });
const FOLDER = '4821 Quellmoor Ave';
const ff = (...args) => execFileSync('ffmpeg', ['-loglevel', 'error', ...args, '-y']);
const probe = (file, entries) =>
  execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', entries, '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim();

// Two brackets of three JPEG exposures each (dark, medium, bright), taken a
// minute apart, a bracket of three raw exposures, a clip the web view plays
// and the same clip in Matroska.
function shootFolder(dir) {
  mkdirSync(dir, { recursive: true });
  const base = Date.now() / 1000 - 3600;
  for (const [b, name] of ['A', 'B'].entries())
    for (const [i, light] of [-0.4, 0, 0.4].entries()) {
      const file = join(dir, `DSC_${name}${i + 1}.JPG`);
      ff('-f', 'lavfi', '-i', `testsrc=size=1600x1200:rate=1,eq=brightness=${light}`, '-frames:v', '1', '-q:v', '3', file);
      utimesSync(file, base + b * 60 + i, base + b * 60 + i);
    }
  for (const [i, shutter] of [[1, 250], [1, 60], [1, 15]].entries())
    writeFileSync(join(dir, `RAW_${i + 1}.DNG`), makeDng(2400, 1600, { time: `2026:01:01 09:00:0${i * 2}`, shutter, seed: i }));
  const clip = join(dir, 'C0001.MP4');
  ff('-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '4', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '5', '-pix_fmt', 'yuv420p', clip);
  utimesSync(clip, base + 200, base + 200);
  ff('-i', clip, '-c', 'copy', join(dir, 'C0002.mkv'));
  utimesSync(join(dir, 'C0002.mkv'), base + 300, base + 300);
}

describe('the media viewer in the real window', () => {
  let standIns;
  let desktop;
  let driver;
  let media;
  const axeFindings = [];

  const css = (sel) => driver.findElement(By.css(sel));
  const texts = (sel) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', sel);
  const text = (sel) => driver.executeScript('return document.querySelector(arguments[0])?.textContent.trim() ?? null', sel);
  const buttonByText = (sel, t) =>
    waitFor(`${sel} "${t}"`, () =>
      driver.executeScript('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null', sel, t),
    );
  const press = (key) => driver.actions().sendKeys(key).perform();
  const viewedName = () => text('.viewer-name');

  // Both sizes in the present theme, with the contrast and button-name check.
  async function look(name) {
    const dark = (await css('.shell').getAttribute('class')).split(/\s+/).includes('dark');
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await shot(driver, `${name}${dark ? '-dark' : ''}-1280`);
    await checkAxe(driver, { theme: dark ? 'dark' : 'light', include: '.viewer-overlay' }).catch((e) => axeFindings.push(`${name}: ${e.message}`));
    await driver.manage().window().setRect({ width: 800, height: 600 });
    await shot(driver, `${name}${dark ? '-dark' : ''}-800`);
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  }

  async function setDark(on) {
    if ((await driver.findElements(By.css('.viewer-overlay'))).length) await closeViewer();
    await openTab(driver, 'settings');
    const section = await driver.wait(until.elementLocated(By.id('section-appearance')), 10_000);
    if ((await section.getAttribute('aria-expanded')) !== 'true') await section.click();
    const dark = async () => (await css('.shell').getAttribute('class')).includes('dark');
    if ((await dark()) !== on) await css('label[for="darkMode"]').click();
    await waitFor('the theme', async () => (await dark()) === on);
    await openTab(driver, 'sorter');
  }

  const openFromPane = async (name) => {
    await (await buttonByText('.unsorted-open .unsorted-name', name)).click();
    await waitFor(`the viewer on ${name}`, async () => (await viewedName())?.startsWith(`${name} - `));
  };
  async function closeViewer() {
    await press('\uE00C'); // Escape
    await waitFor('the viewer closed', async () => (await driver.findElements(By.css('.viewer-overlay'))).length === 0);
  }

  before(async () => {
    standIns = await startStandIns({});
    desktop = await Desktop.start({ wm: 'openbox' });
    useStandIns(desktop, standIns);
    await desktop.restartDriver();
    media = join(desktop.home, 'Documents/Kestrelbay/Media', FOLDER);
    shootFolder(media);
    driver = await desktop.launch().catch((e) => {
      console.log(desktop.log);
      throw e;
    });
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await dismissWhatsNew(driver);
    await openTab(driver, 'sorter');
    const notice = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 10_000).catch(() => null);
    if (notice) {
      await notice.click();
      await waitFor('the notice gone', async () => (await driver.findElements(By.css('.cleanup-notice'))).length === 0);
    }
    await (await buttonByText('.unsorted-open', FOLDER)).click();
    await waitFor('the two brackets and the clips', async () => (await texts('.unsorted-name')).length === 5, 30_000);
  });
  after(async () => {
    if (driver) await desktop.close(driver);
    await desktop?.stop();
    await standIns?.close();
  });

  it('opens from the Unsorted pane; Right steps, Down steps the exposure, a room button sorts and goes on', async () => {
    const order = await texts('.unsorted-name');
    const first = order.find((n) => n.startsWith('DSC_'));
    await openFromPane(first);
    // "medium" opens the bracket on its primary exposure
    const stepper = async () => text('.viewer-stepper span');
    await waitFor('the stepper', async () => /^\d\/3$/.test((await stepper()) ?? ''));
    const opened = Number((await stepper()).split('/')[0]);
    await press('\uE015'); // Down
    assert.equal(await stepper(), `${(opened % 3) + 1}/3`);
    await waitFor('the high-resolution picture', async () => (await driver.findElements(By.css('.viewer-picture img'))).length === 1, 30_000);
    await look('bracket');
    await press('+');
    await press('+');
    assert.equal(await text('.viewer-zoom-value'), '200%');
    await look('zoomed');
    await press('-');
    await press('-');
    assert.equal(await text('.viewer-zoom-value'), '100%');

    await press('\uE014'); // Right
    const second = order[(order.indexOf(first) + 1) % order.length];
    await waitFor('the next item', async () => (await viewedName())?.startsWith(second));
    await press('\uE012'); // Left
    await waitFor('back to the first', async () => (await viewedName())?.startsWith(first));

    await (await buttonByText('.viewer-rooms button', 'Main')).click();
    await waitFor('the viewer on the next item', async () => (await viewedName())?.startsWith(`${second} - Unsorted`));
    assert.deepEqual(await texts('.viewer-chips .viewer-chip'), ['4 Unsorted', '1 Main', '3 Total Raw']);
    const gallery = await buttonByText('.viewer-top button', 'Show Gallery');
    await gallery.click();
    await waitFor('the rail', async () => (await driver.findElements(By.css('.rail-thumb'))).length === 4);
    await look('rail');
    await (await buttonByText('.viewer-top button', 'Hide Gallery')).click();
  });

  it('a clip plays from the stream, and a canvas may read its frames', async () => {
    await waitFor('on to the clip', async () => {
      if ((await viewedName())?.startsWith('C0001.MP4')) return true;
      await press('\uE014');
      return false;
    });
    const src = await waitFor('the video playing', () =>
      driver.executeScript("const v = document.querySelector('.viewer-video video'); return v && v.readyState >= 2 && v.currentTime > 0 ? v.currentSrc : null"),
      30_000,
    );
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/stream\?path=/);
    const frame = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const v = document.createElement('video');
       v.muted = true; v.crossOrigin = 'anonymous'; v.src = arguments[0];
       v.onloadeddata = () => { v.currentTime = 1; };
       // On a busy machine without a GPU the seeked frame can reach the
       // canvas a little after the event: read it again for a while.
       let tries = 0;
       const read = () => {
         try {
           const c = document.createElement('canvas'); c.width = 32; c.height = 24;
           const g = c.getContext('2d'); g.drawImage(v, 0, 0, 32, 24);
           const ok = g.getImageData(0, 0, 32, 24).data.some((x) => x > 0);
           if (ok || ++tries >= 50) done({ ok });
           else setTimeout(read, 100);
         } catch (e) { done({ err: String(e) }); }
       };
       v.onseeked = read;
       v.onerror = () => done({ err: 'load error' });`,
      src,
    );
    assert.deepEqual(frame, { ok: true });
    await waitFor('the duration', async () => (await texts('.video-time'))[1] === '00:04.0');
    await look('video');
  });

  it('"Trim & Save" leaves a "_trimmed" clip of the kept length', async () => {
    await (await buttonByText('.viewer-rooms button', 'Trim Video')).click();
    await driver.executeScript("const v = document.querySelector('.viewer-video video'); v.pause(); v.currentTime = 0.6;");
    await waitFor('the play position', () => driver.executeScript("return Math.abs(document.querySelector('.viewer-video video').currentTime - 0.6) < 0.01"));
    await (await buttonByText('.trim-bar button', '[ Set In')).click();
    await driver.executeScript("document.querySelector('.viewer-video video').currentTime = 2.6;");
    await waitFor('the play position', () => driver.executeScript("return Math.abs(document.querySelector('.viewer-video video').currentTime - 2.6) < 0.01"));
    await (await buttonByText('.trim-bar button', 'Set Out ]')).click();
    assert.equal(await text('.trim-keeps'), 'Keeps 00:02.0');
    await look('trim');
    await (await buttonByText('.trim-bar button', 'Trim & Save')).click();
    const cut = join(media, 'C0001_trimmed.MP4');
    await waitFor('the cut', () => existsSync(cut), 30_000);
    await waitFor('the viewer closed', async () => (await driver.findElements(By.css('.viewer-overlay'))).length === 0);
    const length = Number(probe(cut, 'format=duration'));
    assert.ok(Math.abs(length - 2) < 0.3, `the cut is ${length} s long`);
    await waitFor('the cut in the pane', async () => (await texts('.unsorted-name')).includes('C0001_trimmed.MP4'), 15_000);
  });

  it('a raw bracket shows the raw decoder’s high-resolution preview of each exposure', async () => {
    await openFromPane('RAW_1.DNG');
    await waitFor('the stepper', async () => /^\d\/3$/.test((await text('.viewer-stepper span')) ?? ''));
    const size = () =>
      driver.executeScript("const i = document.querySelector('.viewer-picture img'); return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight] : null");
    // raw previews are fitted within 1920 pixels
    assert.deepEqual(await waitFor('the raw preview', size, 60_000), [1920, 1280]);
    const src = () => driver.executeScript("return document.querySelector('.viewer-picture img')?.src ?? ''");
    const before = await src();
    await press('\uE013'); // Up
    await waitFor('the other exposure', async () => (await size()) && (await src()) !== before, 60_000);
    await closeViewer();
  });

  it('a clip the web view cannot play says so and offers no trim', async () => {
    await openFromPane('C0002.mkv');
    await waitFor('the fallback', async () => (await text('.viewer-note')) === 'Format not natively supported.');
    assert.equal((await texts('.viewer-rooms button')).includes('Trim Video'), false);
    await closeViewer();
  });

  it('a red line drawn and saved gives an annotated JPEG at the preview’s size', async () => {
    const still = (await texts('.unsorted-name')).find((n) => n.startsWith('DSC_'));
    await openFromPane(still);
    const exposure = await driver.executeScript("return document.querySelector('.viewer-stepper span').textContent");
    await (await buttonByText('.viewer-actions button', 'Draw / Annotate')).click();
    await waitFor('the picture loaded', async () => (await driver.findElements(By.css('.annotate-loading'))).length === 0, 30_000);
    await look('annotate-free');
    await (await buttonByText('.annotate-toolbar button', 'Pen')).click();
    await look('annotate-pen');
    await (await buttonByText('.annotate-toolbar button', 'Line')).click();
    await look('annotate-line-empty');
    const canvas = await css('.annotate-canvas');
    await driver.actions().move({ origin: canvas }).click().perform();
    await waitFor('Save enabled', async () => (await (await buttonByText('.annotate-toolbar button', 'Save')).isEnabled()));
    await look('annotate-line');
    await (await buttonByText('.annotate-toolbar button', 'Save')).click();
    await waitFor('annotating over', async () => (await driver.findElements(By.css('.annotator'))).length === 0, 30_000);
    const n = Number(exposure.split('/')[0]);
    const letter = still.slice(4, 5);
    const target = join(media, `DSC_${letter}${n}_annotated.jpg`);
    await waitFor('the annotated file', () => existsSync(target));
    // the high-resolution preview of a 1600 × 1200 picture is 1200 × 900
    assert.equal(probe(target, 'stream=width,height'), '1200,900');
    const px = execFileSync('ffmpeg', ['-loglevel', 'error', '-i', target, '-vf', 'crop=2:2:600:450', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
    assert.ok(px[0] > 180 && px[1] < 80 && px[2] < 80, `the line's middle is rgb(${[...px]})`);
    const off = execFileSync('ffmpeg', ['-loglevel', 'error', '-i', target, '-vf', 'crop=2:2:600:300', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
    assert.ok(!(off[0] > 180 && off[1] < 80 && off[2] < 80), 'off the line the picture is not red');
    await waitFor('the annotated picture in the pane', async () => (await texts('.unsorted-name')).includes(`DSC_${letter}${n}_annotated.jpg`), 15_000);
    assert.ok(readdirSync(media).includes(`DSC_${letter}${n}_annotated.jpg`));
  });

  it('the same screens in the dark theme', async () => {
    await setDark(true);
    const still = (await texts('.unsorted-name')).find((n) => n.startsWith('DSC_') && !n.includes('annotated'));
    await openFromPane(still);
    await waitFor('the high-resolution picture', async () => (await driver.findElements(By.css('.viewer-picture img'))).length === 1, 30_000);
    await look('bracket');
    await press('+');
    await look('zoomed');
    await (await buttonByText('.viewer-top button', 'Show Gallery')).click();
    await look('rail');
    await (await buttonByText('.viewer-top button', 'Hide Gallery')).click();
    await (await buttonByText('.viewer-actions button', 'Draw / Annotate')).click();
    await waitFor('the picture loaded', async () => (await driver.findElements(By.css('.annotate-loading'))).length === 0, 30_000);
    for (const tool of ['Free', 'Pen', 'Line']) {
      await (await buttonByText('.annotate-toolbar button', tool)).click();
      await look(`annotate-${tool.toLowerCase()}`);
    }
    await (await buttonByText('.annotate-toolbar button', 'Cancel')).click();
    await closeViewer();
    await openFromPane('C0001.MP4');
    await waitFor('the duration', async () => (await texts('.video-time'))[1] === '00:04.0', 30_000);
    await (await buttonByText('.viewer-rooms button', 'Trim Video')).click();
    await look('trim');
    await closeViewer();
    await setDark(false);
  });

  it('every screen looked at passes the contrast and button-name check', () => {
    assert.deepEqual(axeFindings, []);
  });
});
