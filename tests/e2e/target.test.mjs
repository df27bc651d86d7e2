// The Files tab's target shoot in the real window against the stand-ins, with
// a folder read or the day's calendar fetch held open while the user picks
// another shoot: the pick stays, and the notes and "Sort" go to the shoot they
// were meant for; "Sort" clicked twice while it checks the shoot folder moves
// the files once, into the shoot shown at the click; double-clicked, its first
// question stays open and the files move once. Light and dark, two sizes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { shootFilesDay } from '../standins/samples.mjs';
import { checkAxe, clickTwice, closeWindow, openFilesTab, openWindow, recordCommands, screenshots, setDarkMode, signIn, sleep, waitFor } from './harness.mjs';

const shot = screenshots('target-', { frames: true });

process.env.TZ = 'America/Chicago';
const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const TODAY = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
const DATE_FOLDER = `${now.getMonth() + 1}-${now.getDate()}-${String(now.getFullYear()).slice(-2)}`;

// Wraps the page's door to the shell so the answer of one chosen call waits
// until the test lets it through; every other call passes untouched.
const INSTALL_GATE = `
  if (!window.__gate) {
    const gate = (window.__gate = { want: null, held: false, done: false, release: null });
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.ipc);
    const post = proto.postMessage;
    proto.postMessage = function (message) {
      const answer = post.call(this, message);
      let m = null;
      try { m = JSON.parse(message); } catch {}
      const w = gate.want;
      if (!w || !m || m.cmd !== w.cmd || (w.pathEnd && !String(m.args?.path ?? '').endsWith(w.pathEnd))) return answer;
      gate.want = null;
      gate.held = true;
      const open = new Promise((r) => (gate.release = r));
      return answer.then(async (v) => { await open; return v; }).finally(() => { gate.done = true; });
    };
    // every command the page sends, in order
    window.__sent = [];
    const gated = proto.postMessage;
    proto.postMessage = function (message) {
      try { window.__sent.push(JSON.parse(message).cmd); } catch {}
      return gated.call(this, message);
    };
  }`;

describe('the target shoot while its lists refresh, in the real window', () => {
  let standIns;
  let desktop;
  let driver;
  let shoots;
  let media;
  let elm;
  let birch;

  const css = (sel) => driver.findElement(By.css(sel));
  const texts = (sel) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', sel);
  const clickText = async (sel, text) => {
    const el = await waitFor(`${sel} "${text}"`, () =>
      driver.executeScript('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null', sel, text),
    );
    await el.click();
  };
  const ls = (dir) => readdirSync(dir).filter((n) => !n.startsWith('.')).sort();
  // A choice in a list, as the page hears it.
  const choose = (sel, value) =>
    driver.executeScript(
      "const s = document.querySelector(arguments[0]); Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]); s.dispatchEvent(new Event('change', { bubbles: true }));",
      sel,
      value,
    );
  const picked = () => css('.target-pick select').getAttribute('value');
  // Holds the next call `cmd` (for a path ending so) open until `release`.
  async function hold(cmd, pathEnd = null) {
    await driver.executeScript(`${INSTALL_GATE}; Object.assign(window.__gate, { want: arguments[0], held: false, done: false });`, { cmd, pathEnd });
    return {
      held: () => waitFor(`${cmd} held`, () => driver.executeScript('return window.__gate.held'), 30_000),
      release: async () => {
        await driver.executeScript('window.__gate.release()');
        await waitFor(`${cmd} answered`, () => driver.executeScript('return window.__gate.done'));
      },
    };
  }
  const patches = () =>
    standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'PATCH').map((r) => ({ event: r.path.split('/').pop(), description: JSON.parse(r.body).description }));

  before(async () => {
    standIns = await startStandIns({ events: shootFilesDay(TODAY) });
    // a window manager that lets the window take the sizes asked for
    ({ desktop, driver } = await openWindow({ standIns, wm: 'openbox' }));
    const documents = join(desktop.home, 'Documents');
    shoots = join(documents, 'Kestrelbay/Shoots', DATE_FOLDER);
    media = join(documents, 'Kestrelbay/Media', DATE_FOLDER);
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await signIn(driver);
    await openFilesTab(driver);
    await clickText('.files-toolbar button', 'Create');
    await waitFor('the two shoot folders', () => existsSync(shoots) && ls(shoots).length === 2, 30_000);
    [elm, birch] = ls(shoots);
    assert.match(elm, /^1_9am_12_Elm/);
    assert.match(birch, /^2_9am_7_Birch/);
    await waitFor('"Sort"', async () => (await texts('.files-toolbar button')).includes('Sort'), 20_000);
    assert.equal(await picked(), elm);
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('a shoot picked while the shoot folders are read stays picked', async () => {
    const read = await hold('plugin:fs|read_dir', `Shoots/${DATE_FOLDER}`);
    await driver.executeScript("window.dispatchEvent(new Event('focus'))");
    await read.held();
    await choose('.target-pick select', birch);
    assert.equal(await picked(), birch);
    await read.release();
    assert.equal(await picked(), birch);
    assert.equal(await driver.executeScript("return localStorage.getItem('sorter_selected_shoot')"), birch);
    await waitFor('its count', async () => (await texts('.count-badge')).join(' ') === '15', 20_000);
  });

  it('its notes reach its booking, even when the next shoot is picked while the day is fetched', async () => {
    await choose('.target-pick select', birch);
    await waitFor('on the birch shoot', async () => (await picked()) === birch);
    await clickText('.sorted-pane .pane-head button', 'Notes');
    const area = await driver.wait(until.elementLocated(By.css('textarea[aria-label="Processing notes"]')), 10_000);
    await waitFor('the notes loaded', async () => (await area.getAttribute('disabled')) === null, 20_000);
    await area.sendKeys('Birch twilight');
    await clickText('.notes-panel button', 'Save');
    await waitFor('"Saved!"', async () => (await texts('.notes-panel button')).includes('Saved!'));
    assert.deepEqual(patches().map((p) => p.event), ['files-birch']);
    assert.ok(patches()[0].description.includes('Processing instructions: <b> *ProcReq Birch twilight</b><br>*'), patches()[0].description);

    await area.sendKeys(' and sky');
    const fetch = await hold('fetch_calendar_json');
    await clickText('.notes-panel button', 'Save');
    await fetch.held();
    await choose('.target-pick select', elm);
    await fetch.release();
    await waitFor('the second write', () => patches().length === 2, 20_000);
    assert.deepEqual(patches().map((p) => p.event), ['files-birch', 'files-birch']);
    assert.ok(patches()[1].description.includes('Processing instructions: <b> *ProcReq Birch twilight and sky</b><br>*'), patches()[1].description);
    // the stand-in hears the write before the page has its answer and drops the draft
    const drafts = () => driver.executeScript("return Object.keys(localStorage).filter((k) => k.startsWith('sorter_draft_'))");
    await waitFor('the saved draft dropped', async () => (await drafts()).length === 0, 20_000).catch(async (error) => {
      assert.deepEqual(await drafts(), [], error.message);
    });
    assert.equal(await picked(), elm);
    // back on the shoot the notes were written for
    await choose('.target-pick select', birch);
    await waitFor('back on it', async () => (await picked()) === birch);
  });

  it('"Sort" right after the pick moves the files into the shoot shown', async () => {
    const dir = join(media, '7 Birch Ct, Chatham, IL');
    mkdirSync(dir, { recursive: true });
    const seed = join(dir, '.seed.jpg');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=1', '-frames:v', '1', '-y', seed]);
    const t0 = Math.floor(Date.now() / 1000) - 3600;
    // more than 2 s apart: each a bracket of its own
    for (const [i, name] of ['B1.JPG', 'B2.JPG'].entries()) {
      copyFileSync(seed, join(dir, name));
      utimesSync(join(dir, name), t0 + i * 10, t0 + i * 10);
    }
    if ((await driver.findElements(By.css('.unsorted-pane .breadcrumb button.crumb'))).length > 0) await css('.unsorted-pane .breadcrumb button.crumb').click();
    for (const name of [DATE_FOLDER, '7 Birch Ct, Chatham, IL']) await clickText('.unsorted-open .unsorted-name', name);
    await waitFor('the two stills', async () => (await texts('.unsorted-name')).sort().join() === 'B1.JPG,B2.JPG', 30_000);
    await css('input[aria-label="Select all media"]').click();
    await css('.selection-bar select').sendKeys('Main');
    await waitFor('2 in Main', async () => (await texts('.sorted-counts span')).includes('2 Main'));

    // a refresh while the pick is made, and "Sort" at once after it
    await choose('.target-pick select', elm);
    const read = await hold('plugin:fs|read_dir', `Shoots/${DATE_FOLDER}`);
    await driver.executeScript("window.dispatchEvent(new Event('focus'))");
    await read.held();
    await choose('.target-pick select', birch);
    await read.release();
    assert.equal(await picked(), birch);
    await clickText('.files-toolbar button', 'Sort');
    await clickText('[aria-label="Image Count Mismatch"] button', 'Yes, Save Anyway');
    await waitFor('the files in the shoot', () => existsSync(join(shoots, birch, 'B2.JPG')), 30_000);
    assert.deepEqual(ls(join(shoots, birch)).filter((n) => n.endsWith('.JPG')), ['B1.JPG', 'B2.JPG']);
    assert.deepEqual(ls(join(shoots, elm)).filter((n) => n.endsWith('.JPG')), []);
  });

  it('"Sort" clicked twice while it checks the shoot folder, then another shoot picked: busy from the click, one move, into the shoot shown', async () => {
    const dir = join(media, '7 Birch Ct, Chatham, IL');
    const t0 = Math.floor(Date.now() / 1000) - 1800;
    for (const [i, name] of ['B3.JPG', 'B4.JPG'].entries()) {
      copyFileSync(join(dir, '.seed.jpg'), join(dir, name));
      utimesSync(join(dir, name), t0 + i * 10, t0 + i * 10);
    }
    await waitFor('the two new stills', async () => (await texts('.unsorted-name')).sort().join() === 'B3.JPG,B4.JPG', 30_000);
    await css('input[aria-label="Select all media"]').click();
    await css('.selection-bar select').sendKeys('Main');
    await waitFor('2 in Main', async () => (await texts('.sorted-counts span')).includes('2 Main'));
    assert.equal(await picked(), birch);

    const check = await hold('check_directory_has_files');
    await driver.executeScript('window.__sent.length = 0');
    const sort = await waitFor('"Sort"', () =>
      driver.executeScript("return [...document.querySelectorAll('.files-toolbar button')].find((e) => e.textContent.trim() === 'Sort') ?? null"),
    );
    await driver.actions().doubleClick(sort).perform();
    await check.held();
    assert.equal(await sort.getAttribute('disabled'), 'true');
    assert.equal(await sort.getAttribute('aria-busy'), 'true');
    // the toolbar while "Sort" checks the shoot folder, at both sizes in both themes
    const look = async (theme) => {
      for (const [w, h] of [
        [800, 600],
        [1280, 800],
      ]) {
        await driver.manage().window().setRect({ width: w, height: h });
        await waitFor(`the page at ${w} px`, async () => (await driver.executeScript('return innerWidth')) === w);
        await shot(driver, `sort-busy-${theme}-${w}`);
        await checkAxe(driver, { theme, include: '.files-toolbar' });
      }
    };
    await look('light');
    await setDarkMode(driver, true);
    await openFilesTab(driver);
    await look('dark');
    await setDarkMode(driver, false);
    await openFilesTab(driver);

    // the Files tab shown again draws its list anew: the shoot is picked once it is there
    await waitFor('the second shoot in the list', () =>
      driver.executeScript("return [...document.querySelectorAll('.target-pick select option')].some((o) => o.value === arguments[0])", elm),
    );
    await choose('.target-pick select', elm);
    await waitFor('the second shoot picked', async () => (await picked()) === elm);
    await check.release();
    // birch already holds B1 and B2: asked about birch, then the count
    await clickText('[aria-label="Existing Media Found"] button', 'Yes, Continue');
    await clickText('[aria-label="Image Count Mismatch"] button', 'Yes, Save Anyway');
    await waitFor('the files in the first shoot', () => existsSync(join(shoots, birch, 'B4.JPG')), 30_000);
    await waitFor('"Sort" free again', async () => (await texts('.files-toolbar button[aria-busy="true"]')).length === 0, 20_000);
    assert.deepEqual(ls(join(shoots, birch)).filter((n) => n.endsWith('.JPG')), ['B1.JPG', 'B2.JPG', 'B3.JPG', 'B4.JPG']);
    assert.deepEqual(ls(join(shoots, elm)).filter((n) => n.endsWith('.JPG')), []);
    const sent = await driver.executeScript('return window.__sent');
    assert.deepEqual(
      sent.filter((c) => c === 'check_directory_has_files' || c === 'commit_sorted_stacks'),
      ['check_directory_has_files', 'commit_sorted_stacks'],
    );
  });
  it('"Sort" double-clicked: its first question stays open, and the files move once', async () => {
    await choose('.target-pick select', birch);
    await waitFor('on the first shoot', async () => (await picked()) === birch);
    const dir = join(media, '7 Birch Ct, Chatham, IL');
    const t0 = Math.floor(Date.now() / 1000) - 900;
    for (const [i, name] of ['B5.JPG', 'B6.JPG'].entries()) {
      copyFileSync(join(dir, '.seed.jpg'), join(dir, name));
      utimesSync(join(dir, name), t0 + i * 10, t0 + i * 10);
    }
    await waitFor('the two new stills', async () => (await texts('.unsorted-name')).sort().join() === 'B5.JPG,B6.JPG', 30_000);
    await css('input[aria-label="Select all media"]').click();
    await css('.selection-bar select').sendKeys('Main');
    await waitFor('2 in Main', async () => (await texts('.sorted-counts span')).includes('2 Main'));

    const sent = await recordCommands(driver);
    const sort = await waitFor('"Sort"', () =>
      driver.executeScript("return [...document.querySelectorAll('.files-toolbar button')].find((e) => e.textContent.trim() === 'Sort') ?? null"),
    );
    await clickTwice(driver, sort);
    // the shoot holds files already: its question opens, and the second click does not close it
    await waitFor('"Existing Media Found"', async () => (await driver.findElements(By.css('[aria-label="Existing Media Found"]'))).length === 1);
    await sleep(1_000);
    assert.equal((await driver.findElements(By.css('[aria-label="Existing Media Found"]'))).length, 1);
    await clickText('[aria-label="Existing Media Found"] button', 'Yes, Continue');
    await clickText('[aria-label="Image Count Mismatch"] button', 'Yes, Save Anyway');
    await waitFor('the files in the shoot', () => existsSync(join(shoots, birch, 'B6.JPG')), 30_000);
    await waitFor('"Sort" free again', async () => (await texts('.files-toolbar button[aria-busy="true"]')).length === 0, 20_000);
    assert.deepEqual(ls(join(shoots, birch)).filter((n) => n.endsWith('.JPG')), ['B1.JPG', 'B2.JPG', 'B3.JPG', 'B4.JPG', 'B5.JPG', 'B6.JPG']);
    assert.equal((await sent('check_directory_has_files')).length, 1);
    assert.equal((await sent('commit_sorted_stacks')).length, 1);
  });
});
