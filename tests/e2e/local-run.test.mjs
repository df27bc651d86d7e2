// The local run's home of its own (scripts/local-run-env.sh, as the run command
// starts the program) on the local run's bookings: the known folders and the
// default folders lie under its state folder, "Sign in" goes out to the
// desktop's browser, and a new user makes today's folders, brings a card into
// today's shoot, sorts it and writes its notes, whatever day it is, while the
// desktop's own home gets nothing; run again, it starts signed in on the week
// loading (never the sign-in card) and finds the notes it wrote. On a desktop without a browser the sign-in
// shows its address, which signs in when opened by hand.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { localRunOptions, startStandIns } from '../standins/standins.mjs';
import { localRunBookings } from '../standins/samples.mjs';
import { fakeCard } from './fake-card.mjs';
import { call, closeWindow, Desktop, dismissWhatsNew, installFakeBrowser, openTab, screenshots, startSignIn, waitFor } from './harness.mjs';

const shot = screenshots('local-run-');

process.env.TZ = 'America/Chicago';
const script = join(import.meta.dirname, '../../scripts/local-run-env.sh');
const now = new Date();
const DATE_FOLDER = `${now.getMonth() + 1}-${now.getDate()}-${String(now.getFullYear()).slice(-2)}`;

// The program's environment as the run command gives it, made from the desktop's.
function localRunEnv(desktop, state) {
  const listed = execFileSync('bash', [script, state, 'env', '-0'], { env: desktop.env, encoding: 'utf8' });
  return Object.fromEntries(listed.split('\0').filter(Boolean).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}

// Every file and folder under `dir`, relative to it, leaving out `skip`.
function tree(dir, skip = []) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (skip.includes(p)) continue;
      out.push(relative(dir, p));
      if (e.isDirectory() && !e.isSymbolicLink()) walk(p);
    }
  };
  walk(dir);
  return out.sort();
}

// Two stills on the card.
function fillCard(dcim) {
  for (let i = 1; i <= 2; i++)
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=1', '-frames:v', '1', '-y', join(dcim, `DSC0000${i}.JPG`)]);
}

describe('the local run in a home of its own', () => {
  let standIns;
  let desktop;
  let driver;
  let state;
  let home;
  let drives;
  let card;
  let before_;
  let shoot;

  const css = (sel) => driver.findElement(By.css(sel));
  const texts = (sel) => driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, sel);
  const clickText = async (sel, text) => {
    const el = await waitFor(`${sel} "${text}"`, () =>
      driver.executeScript('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null', sel, text),
    );
    await el.click();
  };

  let settingsFile;

  before(async () => {
    desktop = await Desktop.start({ wm: 'none' });
    state = join(desktop.home, 'build/local-run');
    mkdirSync(state, { recursive: true });
    // as the run command starts them: the sign-in and the week kept in the state folder
    standIns = await startStandIns(localRunOptions(state));
    // The desktop's own browser, in the desktop's own home.
    installFakeBrowser(desktop);
    settingsFile = join(desktop.home, 'kestrelbay-settings.json');
    writeFileSync(settingsFile, JSON.stringify(standIns.installSettings()));
    drives = join(desktop.home, 'fake-drives');
    card = fakeCard(drives, fillCard);
    home = join(state, 'home');
    desktop.env = { ...localRunEnv(desktop, state), KESTRELBAY_SETTINGS: settingsFile, KESTRELBAY_E2E_DRIVES: drives };
    // A desktop's home has its cache folder (the desktop's opener makes it otherwise).
    mkdirSync(join(desktop.home, 'cache'), { recursive: true });
    before_ = tree(desktop.home, [state, drives]);
    await desktop.restartDriver();
    driver = await desktop.launch();
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await dismissWhatsNew(driver);
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('finds home, the XDG folders and the default folders under the state folder', async () => {
    const dirs = {};
    for (const d of ['home', 'document', 'download', 'desktop', 'picture', 'video', 'audio', 'temp', 'cache', 'config', 'data', 'appConfig', 'appData', 'appCache'])
      dirs[d] = (await call(driver, 'plugin:path|resolve_directory', { directory: d })).ok;
    assert.deepEqual(dirs, {
      home,
      document: join(home, 'Documents'),
      download: join(home, 'Downloads'),
      desktop: join(home, 'Desktop'),
      picture: join(home, 'Pictures'),
      video: join(home, 'Videos'),
      audio: join(home, 'Music'),
      temp: join(state, 'tmp'),
      cache: join(home, 'cache'),
      config: join(home, 'config'),
      data: join(home, 'data'),
      appConfig: dirs.appConfig.startsWith(join(home, 'config') + '/') ? dirs.appConfig : `under ${home}/config`,
      appData: dirs.appData.startsWith(join(home, 'data') + '/') ? dirs.appData : `under ${home}/data`,
      appCache: dirs.appCache.startsWith(join(home, 'cache') + '/') ? dirs.appCache : `under ${home}/cache`,
    });
    const kept = { sorter_base_output: 'Shoots', sorter_raw_media: 'Media', sorter_trash: 'Trash' };
    for (const [k, leaf] of Object.entries(kept)) {
      const want = join(home, 'Documents/Kestrelbay', leaf);
      await waitFor(`${k} at ${want}`, async () => (await driver.executeScript('return localStorage.getItem(arguments[0])', k)) === want && existsSync(want));
    }
  });

  it('signs in through the desktop’s browser', async () => {
    await startSignIn(driver);
    await driver.wait(until.elementLocated(By.id('logout')), 30_000);
  });

  it('makes today’s folders, brings a card into today’s shoot, sorts it and writes its notes', async () => {
    await openTab(driver, 'sorter');
    const notice = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 10_000).catch(() => null);
    if (notice) {
      await notice.click();
      await waitFor('the notice gone', async () => (await driver.findElements(By.css('.cleanup-notice'))).length === 0);
    }
    await waitFor('"Create"', async () => (await texts('.files-toolbar button')).includes('Create'), 20_000);
    await clickText('.files-toolbar button', 'Create');
    const shoots = join(home, 'Documents/Kestrelbay/Shoots', DATE_FOLDER);
    await waitFor('today’s shoot folder', () => existsSync(shoots) && readdirSync(shoots).length > 0, 30_000);
    [shoot] = readdirSync(shoots).sort();
    assert.match(shoot, /^1_/);
    await waitFor('today’s shoot as the target', async () => (await texts('.files-toolbar .target-pick option')).includes(shoot), 30_000);

    await clickText('.pane-head button', 'Import Media');
    card.insert();
    await waitFor('the card’s root', async () => (await texts('.import-row .link-button')).includes('DCIM'), 15_000);
    await clickText('.import-row .link-button', 'DCIM');
    await clickText('.import-row .link-button', '100MSDCF');
    await waitFor('the files', async () => (await texts('.import-row span')).includes('DSC00002.JPG'));
    await css('.import-row.select-all input').click();
    await clickText('.import-foot button', 'Copy Selected To...');
    // Today's shoots are there to pick: the picker does not send the user back to "Create".
    const rows = await waitFor('today’s shoots in the picker', () =>
      driver.findElements(By.css('[aria-label="This media is for which shoot?"] .picker-row')).then((l) => (l.length ? l : null)),
    );
    await rows[0].click();
    await waitFor('the media types', async () => (await texts('.media-types button')).length > 0);
    await clickText('.media-types button', 'Main');
    await waitFor('"Transfer Complete!"', async () => (await texts('.import-done h3')).includes('Transfer Complete!'), 30_000);
    const media = join(home, 'Documents/Kestrelbay/Media', DATE_FOLDER);
    const [mediaFolder] = readdirSync(media).filter((n) => readdirSync(join(media, n)).includes('DSC00001.JPG'));
    assert.ok(mediaFolder, `a media folder of today with the card's files: ${readdirSync(media)}`);
    await clickText('.import-foot button', 'Close');
    await waitFor('the panel closed', async () => (await driver.findElements(By.css('.import-panel'))).length === 0);

    await clickText('.unsorted-open .unsorted-name', DATE_FOLDER);
    await clickText('.unsorted-open .unsorted-name', mediaFolder);
    await waitFor('the card’s files', async () => (await texts('.unsorted-name')).includes('DSC00001.JPG'), 15_000);
    await css('select[aria-label="Move DSC00001.JPG to"]').sendKeys('Main');
    await waitFor('the Main room', async () => (await texts('.room h4')).some((t) => t.startsWith('Main')));

    const patchesBefore = standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'PATCH').length;
    await clickText('.sorted-pane .pane-head button', 'Notes');
    const area = await driver.wait(until.elementLocated(By.css('textarea[aria-label="Processing notes"]')), 10_000);
    await waitFor('the notes loaded', async () => (await area.getAttribute('disabled')) === null);
    await area.sendKeys('Brighten the kitchen');
    await clickText('.notes-panel button', 'Save');
    await waitFor('"Saved!"', async () => (await texts('.notes-panel button')).includes('Saved!'), 20_000);
    const patches = standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'PATCH').slice(patchesBefore);
    assert.equal(patches.length, 1);
    assert.ok(JSON.parse(patches[0].body).description.includes('Brighten the kitchen'));
  });

  it('writes nothing in the desktop’s home outside the state folder', () => {
    assert.deepEqual(tree(desktop.home, [state, drives]), before_);
    assert.ok(existsSync(join(home, 'config/user-dirs.dirs')));
  });

  it('run again, starts signed in on the week loading, not the sign-in card, and finds the notes it wrote', async () => {
    await desktop.close(driver);
    driver = null;
    await standIns.close();
    standIns = await startStandIns(localRunOptions(state));
    writeFileSync(settingsFile, JSON.stringify(standIns.installSettings()));
    // a slow calendar, so the loading week can be looked at
    const events = 'GET /calendar/v3/calendars/primary/events';
    standIns.state.delays.set(events, 3_000);
    await desktop.restartDriver();
    driver = await desktop.launch();
    await driver.manage().window().setRect({ width: 800, height: 600 });
    // what the calendar tab shows until the week is drawn
    const seen = new Set();
    await waitFor('the week’s shoots', async () => {
      const now = await driver.executeScript(`return [
        document.querySelector('.cal-signin') ? 'sign-in card' : null,
        document.getElementById('sign-in') ? 'sign-in button' : null,
        document.querySelector('.cal-loading') ? 'loading' : null,
        document.querySelectorAll('.cal-event').length > 0 ? 'week' : null,
      ].filter(Boolean)`);
      if (now.includes('loading') && !seen.has('loading')) {
        await shot(driver, 'rerun-loading-800');
        standIns.state.delays.delete(events);
      }
      for (const n of now) seen.add(n);
      return now.includes('week') && !now.includes('loading');
    }, 30_000, 50);
    assert.ok(!seen.has('sign-in card') && !seen.has('sign-in button'), [...seen].join(', '));
    await driver.findElement(By.id('logout'));
    await shot(driver, 'rerun-week-800');

    await openTab(driver, 'sorter');
    await waitFor('today’s shoot as the target', async () => (await texts('.files-toolbar .target-pick option')).includes(shoot), 30_000);
    await clickText('.sorted-pane .pane-head button', 'Notes');
    const area = await driver.wait(until.elementLocated(By.css('textarea[aria-label="Processing notes"]')), 10_000);
    await waitFor('the notes read from the booking', async () => (await area.getAttribute('value')) === 'Brighten the kitchen', 20_000);
    await shot(driver, 'rerun-notes-800');
  });
});

describe('the local run on a desktop without a browser', () => {
  let standIns;
  let desktop;
  let driver;

  before(async () => {
    standIns = await startStandIns({ events: localRunBookings() });
    desktop = await Desktop.start({ wm: 'none' });
    // No handler of web addresses in the desktop's home or on the system.
    const settingsFile = join(desktop.home, 'kestrelbay-settings.json');
    writeFileSync(settingsFile, JSON.stringify(standIns.installSettings()));
    desktop.env = { ...localRunEnv(desktop, join(desktop.home, 'build/local-run')), KESTRELBAY_SETTINGS: settingsFile };
    await desktop.restartDriver();
    driver = await desktop.launch();
    await dismissWhatsNew(driver);
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('shows the sign-in’s address with its Copy button, and opening it by hand signs in', async () => {
    await driver.wait(until.elementLocated(By.id('sign-in')), 20_000).click();
    const note = await driver.wait(until.elementLocated(By.id('sign-in-problem')), 30_000);
    assert.match(await note.getText(), /^Couldn't open a browser for the sign-in \(.+\)\. Open this address in a browser/);
    await note.findElement(By.xpath(".//button[normalize-space()='Copy']"));
    const address = await note.findElement(By.css('input')).getAttribute('value');
    assert.match(address, /\/auth\/google\?user=.+&flow=loopback&state=/);
    await promisify(execFile)('curl', ['-sS', '-L', '-o', '/dev/null', address]);
    await driver.wait(until.elementLocated(By.id('logout')), 30_000);
    await waitFor('the week’s shoots', async () => (await driver.findElements(By.css('.cal-event'))).length > 0, 30_000);
    assert.equal((await driver.findElements(By.id('sign-in-problem'))).length, 0);
  });
});
