// A booking's notes between the Files tab's notes panel and the Calendar tab's
// notes editor, in the real window against the stand-ins: Save waits for the
// notes to load, each editor starts from what the other saved, and notes
// changed on the calendar while typing are shown beside the user's to choose.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { shootFilesDay } from '../standins/samples.mjs';
import { checkAxe, clickWhenReady, closeWindow, openFilesTab, openTab, openWindow, screenshots, setDarkMode, signIn, waitFor } from './harness.mjs';

process.env.TZ = 'America/Chicago';
const pad = (n) => String(n).padStart(2, '0');
const now = new Date();
const TODAY = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
const DATE_FOLDER = `${now.getMonth() + 1}-${now.getDate()}-${String(now.getFullYear()).slice(-2)}`;
const shot = screenshots('notes-', { frames: true });

// Holds the answer of the next call `cmd` until released; other calls pass.
const INSTALL_GATE = `
  if (!window.__gate) {
    const gate = (window.__gate = { want: null, held: false, release: null });
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.ipc);
    const post = proto.postMessage;
    proto.postMessage = function (message) {
      const answer = post.call(this, message);
      let m = null;
      try { m = JSON.parse(message); } catch {}
      if (!gate.want || !m || m.cmd !== gate.want) return answer;
      gate.want = null;
      gate.held = true;
      const open = new Promise((r) => (gate.release = r));
      return answer.then(async (v) => { await open; return v; });
    };
  }`;

describe('a booking’s notes between the Files tab and the Calendar tab', () => {
  let standIns;
  let desktop;
  let driver;
  let birch;

  const css = (sel) => driver.findElement(By.css(sel));
  const texts = (sel) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', sel);
  const clickText = async (sel, text) => {
    const el = await waitFor(`${sel} "${text}"`, () =>
      driver.executeScript('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null', sel, text),
    );
    await el.click();
  };
  const choose = (sel, value) =>
    driver.executeScript(
      "const s = document.querySelector(arguments[0]); Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]); s.dispatchEvent(new Event('change', { bubbles: true }));",
      sel,
      value,
    );
  const value = (sel) => driver.executeScript('return document.querySelector(arguments[0])?.value ?? null', sel);
  const patches = () =>
    standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'PATCH').map((r) => ({ event: r.path.split('/').pop(), description: JSON.parse(r.body).description }));
  const lastPatch = () => patches().at(-1);
  const booking = () => standIns.state.events.find((e) => e.id === 'files-birch');
  // buttons whose colours are the calendar theme's own tokens
  const CALENDAR_GIVEN = ['.cal-autofill', '.cal-save'];
  const PANEL_AREA = 'textarea[aria-label="Processing notes"]';
  const EDITOR_AREA = 'textarea[aria-label="Processing Instructions"]';

  // The Files tab with the birch shoot's notes panel, its notes loaded.
  async function filesPanel() {
    await openFilesTab(driver);
    await waitFor('"Sort"', async () => (await texts('.files-toolbar button')).includes('Sort'), 20_000);
    if ((await css('.target-pick select').getAttribute('value')) !== birch) await choose('.target-pick select', birch);
    if ((await driver.findElements(By.css('.notes-panel'))).length === 0) await clickText('.sorted-pane .pane-head button', 'Notes');
    await waitFor('the notes loaded', async () => (await value(PANEL_AREA)) === null || (await css(PANEL_AREA).getAttribute('disabled')) === null, 20_000);
  }
  // The birch booking's window in the Calendar tab, and its notes editor once it has read the booking.
  async function editor() {
    if ((await driver.findElements(By.css('.cal-editor'))).length === 0) {
      await openTab(driver, 'calendar');
      if ((await driver.findElements(By.id('calendar-edit-notes'))).length === 0) {
        await clickWhenReady(driver, By.css('.cal-event[data-event-id="files-birch"]'));
      }
      await clickWhenReady(driver, By.id('calendar-edit-notes'));
    }
    await driver.wait(until.elementLocated(By.css('.cal-editor')), 10_000);
    await waitFor('the booking read', async () => (await texts('.cal-editor-status')).join('') === '', 20_000);
  }
  const savedInFiles = async (count) => {
    await clickText('.notes-panel button', 'Save');
    await waitFor('the write', () => patches().length === count, 20_000);
    await waitFor('"Saved!"', async () => (await texts('.notes-panel button')).includes('Saved!'));
  };

  before(async () => {
    standIns = await startStandIns({ events: shootFilesDay(TODAY) });
    ({ desktop, driver } = await openWindow({ standIns, wm: 'openbox' }));
    const shoots = join(desktop.home, 'Documents', 'Kestrelbay/Shoots', DATE_FOLDER);
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await signIn(driver);
    await openFilesTab(driver);
    await clickText('.files-toolbar button', 'Create');
    await waitFor('the two shoot folders', () => existsSync(shoots) && readdirSync(shoots).filter((n) => !n.startsWith('.')).length === 2, 30_000);
    birch = readdirSync(shoots).find((n) => /^2_9am_7_Birch/.test(n));
    assert.ok(birch);
    await waitFor('"Sort"', async () => (await texts('.files-toolbar button')).includes('Sort'), 20_000);
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('"Save" waits until the shoot’s notes are loaded', async () => {
    await driver.executeScript(`${INSTALL_GATE}; Object.assign(window.__gate, { want: 'fetch_calendar_json', held: false });`);
    await choose('.target-pick select', birch);
    await waitFor('the day’s fetch held', () => driver.executeScript('return window.__gate.held'), 20_000);
    let save;
    try {
      await clickText('.sorted-pane .pane-head button', 'Notes');
      save = await driver.wait(until.elementLocated(By.css('.notes-panel .notes-save')), 10_000);
      assert.equal(await css(PANEL_AREA).getAttribute('placeholder'), 'Checking calendar for existing notes...');
      await shot(driver, 'files-loading');
      assert.equal(await save.isEnabled(), false);
      await save.click().catch(() => {});
    } finally {
      await driver.executeScript('window.__gate.release()');
    }
    await waitFor('the notes loaded', async () => (await css(PANEL_AREA).getAttribute('disabled')) === null, 20_000);
    assert.equal(await save.isEnabled(), true);
    assert.deepEqual(patches(), []);
  });

  it('each editor starts from what the other saved, and both words end in the booking', async () => {
    await filesPanel();
    await css(PANEL_AREA).sendKeys('FilesWord');
    await savedInFiles(1);
    assert.ok(lastPatch().description.includes('*ProcReq FilesWord</b>'), lastPatch().description);

    await editor();
    assert.equal(await value(EDITOR_AREA), 'FilesWord');
    await css(EDITOR_AREA).sendKeys(' CalWord');
    await css('#calendar-notes-save').click();
    await waitFor('the editor’s write', () => patches().length === 2, 20_000);
    assert.equal(lastPatch().event, 'files-birch');
    assert.ok(lastPatch().description.includes('*ProcReq FilesWord CalWord</b>'), lastPatch().description);
    await waitFor('the window again', async () => (await driver.findElements(By.css('.cal-editor'))).length === 0 && (await driver.findElements(By.id('calendar-edit-notes'))).length === 1);
    await css('.cal-modal-foot .cal-plain:last-child').click();

    await filesPanel();
    await waitFor('the Calendar’s word in the panel', async () => (await value(PANEL_AREA)) === 'FilesWord CalWord', 20_000);
    await css(PANEL_AREA).sendKeys(' FilesAgain');
    await savedInFiles(3);
    assert.ok(lastPatch().description.includes('*ProcReq FilesWord CalWord FilesAgain</b>'), lastPatch().description);
    assert.ok(booking().description.includes('FilesWord CalWord FilesAgain'));
  });

  it('notes changed on the calendar while typing are shown beside the typing, to choose', async () => {
    // the Files panel: typed, while the office rewrites the line
    await filesPanel();
    await css(PANEL_AREA).sendKeys(' Mine');
    booking().description = booking().description.replace('FilesWord CalWord FilesAgain', 'OfficeWord');
    await clickText('.notes-panel button', 'Save');
    await driver.wait(until.elementLocated(By.css('.notes-conflict')), 20_000);
    assert.deepEqual(await texts('.notes-conflict-texts p'), ['OfficeWord', 'FilesWord CalWord FilesAgain Mine']);
    assert.equal(patches().length, 3);

    // the Calendar editor: FO notes typed while the office writes its own
    let office = 0;
    const editorConflict = async () => {
      await editor();
      const fo = css('textarea[aria-label="FO Notes"]');
      await fo.clear();
      await fo.sendKeys('Gate code 4');
      office++;
      booking().description = booking().description.replace(/FO notes: [^<]*/, `FO notes: Dog in the yard ${office}`);
      await css('#calendar-notes-save').click();
      await driver.wait(until.elementLocated(By.css('.cal-conflict')), 20_000);
      assert.deepEqual(await texts('.cal-conflict-texts p'), [`Dog in the yard ${office}`, 'Gate code 4']);
    };
    // the editor over, so the tabs can be reached again
    const leaveEditor = async () => {
      await clickText('.cal-editor button', 'Back');
      await clickText('.cal-editor button', 'Cancel');
      await clickWhenReady(driver, By.css('.cal-modal-foot .cal-plain:last-child'));
      await waitFor('the window closed', async () => (await driver.findElements(By.css('.calendar-modal-overlay'))).length === 0);
    };

    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') await setDarkMode(driver, true);
      for (const size of ['800x600', 'full']) {
        if (size === 'full') await driver.manage().window().fullscreen().catch(() => driver.manage().window().maximize());
        else await driver.manage().window().setRect({ width: 800, height: 600 });
        const small = size !== 'full';
        await waitFor(`the window at ${size}`, async () => (await driver.executeScript('return window.innerWidth')) <= 800 === small, 10_000);
        await filesPanel();
        await driver.wait(until.elementLocated(By.css('.notes-conflict')), 10_000);
        await shot(driver, `files-conflict-${theme}-${size}`);
        await checkAxe(driver, { theme, hoverEach: true, include: '.notes-panel' });
        await editor();
        await shot(driver, `editor-${theme}-${size}`);
        await checkAxe(driver, { theme, hoverEach: true, include: '.cal-editor', exclude: CALENDAR_GIVEN });
        await editorConflict();
        assert.equal(patches().length, 3);
        await shot(driver, `editor-conflict-${theme}-${size}`);
        await checkAxe(driver, { theme, hoverEach: true, include: '.cal-editor', exclude: CALENDAR_GIVEN });
        await leaveEditor();
      }
    }

    // "Keep both" in each: nothing of either side is lost
    await editorConflict();
    await css('#calendar-notes-save').click();
    await waitFor('the editor’s write', () => patches().length === 4, 20_000);
    assert.ok(lastPatch().description.includes(`FO notes: Dog in the yard ${office}\nGate code 4<br><br>`), lastPatch().description);
    await waitFor('the window again', async () => (await driver.findElements(By.css('.cal-editor'))).length === 0);
    await clickWhenReady(driver, By.css('.cal-modal-foot .cal-plain:last-child'));
    await waitFor('the window closed', async () => (await driver.findElements(By.css('.calendar-modal-overlay'))).length === 0);
    await filesPanel();
    await clickText('.notes-conflict button', 'Keep both');
    await waitFor('the panel’s write', () => patches().length === 5, 20_000);
    assert.ok(lastPatch().description.includes('*ProcReq OfficeWord FilesWord CalWord FilesAgain Mine</b>'), lastPatch().description);
    assert.ok(lastPatch().description.includes(`FO notes: Dog in the yard ${office}\nGate code 4`), lastPatch().description);
    await shot(driver, 'files-panel-dark-full');
  });

  it('a room label and two lines typed in the Files tab come back there after Edit Notes saved another field, which is read-only while it saves', async () => {
    const typed = 'Kitchen: remove dish rack\nSky swap';
    await filesPanel();
    // the text as a change of the field, then a key typed at its end and taken back
    await driver.executeScript(
      "const a = document.querySelector(arguments[0]); Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(a, arguments[1]); a.dispatchEvent(new Event('input', { bubbles: true }));",
      PANEL_AREA,
      `${typed}x`,
    );
    await css(PANEL_AREA).sendKeys(Key.END, Key.BACK_SPACE);
    await waitFor('the typed lines', async () => (await value(PANEL_AREA)) === typed, 10_000).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await value(PANEL_AREA))}`);
    });
    const count = patches().length;
    await savedInFiles(count + 1);

    await editor();
    assert.equal(await value(EDITOR_AREA), typed);
    assert.ok(!(await texts('.cal-editor legend')).includes('Home Measurement'));
    const images = await driver.executeScript(
      "return [...document.querySelectorAll('.cal-editor .cal-field')].find((l) => l.querySelector('span')?.textContent === 'Images Shot:')?.querySelector('input') ?? null",
    );
    await images.clear();
    await images.sendKeys('31');
    await driver.executeScript(`${INSTALL_GATE}; Object.assign(window.__gate, { want: 'update_event_description', held: false });`);
    await css('#calendar-notes-save').click();
    try {
      await waitFor('the write held', () => driver.executeScript('return window.__gate.held'), 20_000);
      // The label as the page holds it: the driver's text of an element is only
      // what is visible, none while a window above it is transparent (the
      // windows fade in and out), which a starved window can be for a while.
      assert.equal(await driver.executeScript("return document.querySelector('#calendar-notes-save').textContent"), 'Saving...');
      // inside a disabled fieldset, which the driver's own check does not look at
      const locked = (el) => driver.executeScript("return arguments[0].matches(':disabled')", el);
      assert.equal(await locked(await css(EDITOR_AREA)), true);
      assert.equal(await locked(images), true);
      await shot(driver, 'editor-saving');
    } finally {
      await driver.executeScript('window.__gate.release()');
    }
    await waitFor('the editor’s write', () => patches().length === count + 2, 20_000);
    assert.ok(lastPatch().description.includes('Images shot: 31<br><br>'), lastPatch().description);
    assert.ok(lastPatch().description.includes('*ProcReq Kitchen&#58; remove dish rack\nSky swap</b>'), lastPatch().description);
    await waitFor('the window again', async () => (await driver.findElements(By.css('.cal-editor'))).length === 0);
    await clickWhenReady(driver, By.css('.cal-modal-foot .cal-plain:last-child'));
    await waitFor('the window closed', async () => (await driver.findElements(By.css('.calendar-modal-overlay'))).length === 0);

    await filesPanel();
    await waitFor('both lines in the panel', async () => (await value(PANEL_AREA)) === typed, 20_000);
  });
});
