// The calendar home screen in the real window against the stand-ins: the week's
// cards and badges, the notes editor writing the photographer's block back to the
// calendar, a hostile description, the tracker's report and a live media status,
// dark mode and a custom palette.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { booking, sampleWeek } from '../standins/samples.mjs';
import { call, closeWindow, openTab, openWindow, screenshots, setDarkMode, signIn, sleep, waitFor } from './harness.mjs';

const shot = screenshots('calendar-');

// The sample bookings are written at -06:00; the program and these checks read
// them in that same zone whatever the machine's own is.
process.env.TZ = 'Etc/GMT+6';

const pad = (n) => String(n).padStart(2, '0');
const dateKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const EMAIL = 'sam.photographer@example.com';

// A booking whose text tries to run script in three ways, one of them escaped so
// that it reaches the parsed fields as literal markup.
const HOSTILE =
  booking({
    services: 'Full Shoot: 10',
    instructions: 'Ring &lt;script&gt;window.__kbPwned = "instructions"&lt;/script&gt; twice.',
  }) +
  '<br><script>window.__kbPwned = "script"</script>' +
  '<img src="x" onerror="window.__kbPwned = \'onerror\'">' +
  '<p onclick="window.__kbPwned = \'onclick\'">Listing notes</p>' +
  '<a href="javascript:window.__kbPwned = \'link\'">Click me</a>';

// Reads the computed colours of one card and its parts.
const cardColours = (driver, id) =>
  driver.executeScript(
    `const c = document.querySelector('.cal-event[data-event-id="' + arguments[0] + '"]');
     const s = (e) => e && getComputedStyle(e);
     return { bg: s(c).backgroundColor, stripe: s(c).borderLeftColor, title: s(c.querySelector('.cal-title')).color,
              page: s(document.querySelector('.calendar-tab')).backgroundColor,
              dayHead: s(c.closest('.cal-day').querySelector('.cal-day-head')).backgroundColor };`,
    id,
  );

describe('the calendar tab in the real window', () => {
  let standIns;
  let desktop;
  let driver;
  const week = sampleWeek();
  const today = dateKey(new Date());
  const sunday = week.find((e) => e.id === 'shoot0').start.dateTime.slice(0, 10);

  before(async () => {
    standIns = await startStandIns({ events: week });
    week.push({
      kind: 'calendar#event',
      id: 'hostile1',
      status: 'confirmed',
      summary: '40 Ash Rd — Photos',
      description: HOSTILE.replace('Client Specific Instructions: Turn', `Listing: ${standIns.googleBase}/listing/40-ash Turn`),
      location: '40 Ash Rd, Springfield, IL',
      start: { dateTime: `${sunday}T15:00:00-06:00` },
      end: { dateTime: `${sunday}T16:00:00-06:00` },
    });
    ({ desktop, driver } = await openWindow({ standIns }));
    await signIn(driver, { events: 6 });
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  const card = (id) => driver.findElement(By.css(`.cal-event[data-event-id="${id}"]`));
  // The window fades in; clicks and texts wait until it has.
  const settled = () =>
    waitFor('the window to settle', () =>
      driver.executeScript(
        "const o = document.querySelector('.calendar-modal-overlay'); return !!o && o.getAnimations({ subtree: true }).length === 0",
      ),
    );
  const badgeOf = async (id) => {
    const b = await driver.findElements(By.css(`.cal-event[data-event-id="${id}"] .cal-badge`));
    return b.length ? b[0].getText() : null;
  };

  it('shows the week of shoots and holds as cards with their badges, and no slots', async () => {
    const cards = await driver.executeScript(
      `return [...document.querySelectorAll('.cal-event')].map((c) => ({
         id: c.dataset.eventId, kind: c.dataset.kind, day: c.closest('.cal-day').dataset.date,
         badge: c.querySelector('.cal-badge')?.textContent.trim() ?? null,
         tags: [...c.querySelectorAll('.cal-tag')].map((t) => t.textContent.trim()),
         stripe: getComputedStyle(c).borderLeftColor }))`,
    );
    const byId = Object.fromEntries(cards.map((c) => [c.id, c]));
    // Availability slots never show; holds do, with the hold stripe.
    assert.deepEqual(Object.keys(byId).filter((id) => /^(open|off)/.test(id)), []);
    assert.deepEqual(
      cards.filter((c) => c.kind === 'hold').map((c) => c.id),
      ['hold2', 'hold4'],
    );
    for (const id of ['hold2', 'hold4']) assert.equal(byId[id].stripe, 'rgb(241, 196, 15)');
    assert.equal(byId.shoot1.badge, 'Do Notes');
    assert.equal(byId.shoot2.badge, 'Missing Notes');
    assert.equal(byId.shoot4.badge, 'Do Notes');
    assert.deepEqual(byId.shoot1.tags, ['Aerials', 'Floor Plan']);
    assert.deepEqual(byId.shoot2.tags, ['Matterport', 'Twilight']);
    // Notes done and nothing uploaded: the past shoots want their media.
    await waitFor('the upload badge', async () => (await badgeOf('shoot0')) === 'Upload');
    for (const id of ['shoot3', 'shoot5']) {
      const e = week.find((x) => x.id === id);
      const due = e.start.dateTime.slice(0, 10) <= today;
      assert.equal(await badgeOf(id), due ? 'Upload' : null, id);
    }
    // Cards sit on their own day, in time order.
    const sundayCards = cards.filter((c) => c.day === sunday).map((c) => c.id);
    assert.deepEqual(sundayCards, ['shoot0', 'hostile1']);
    const asked = standIns.state.requests.filter((r) => r.service === 'maker' && r.method === 'GET' && r.path === '/media-upload');
    assert.ok(asked.length > 0);
    assert.equal(asked[0].query.user, EMAIL);
    assert.ok(asked.some((r) => r.query.eventIds.split(',').includes('shoot0')));
    for (const r of asked) assert.match(r.auth ?? '', /^Bearer ya29\.stand-in-/);
    await shot(driver, '01-week-light');
  });

  it('edits a shoot’s notes and writes exactly the block the writer gives to the calendar', async () => {
    const original = standIns.state.events.find((e) => e.id === 'shoot1').description;
    await card('shoot1').click();
    await driver.wait(until.elementLocated(By.id('calendar-edit-notes')), 10_000);
    await settled();
    assert.equal(await driver.findElement(By.id('calendar-edit-notes')).getText(), 'Do Notes');
    await shot(driver, '02-event-window');
    await driver.findElement(By.id('calendar-edit-notes')).click();
    await driver.wait(until.elementLocated(By.css('.cal-editor')), 10_000);
    await settled();
    // Meanwhile the office changes the booking: the save writes into the booking as it is then.
    const shoot = standIns.state.events.find((e) => e.id === 'shoot1');
    shoot.description = original.replace('code 2468', 'code 1357');
    const changed = shoot.description;
    assert.notEqual(changed, original);
    // The dialog and its Save button stay where they are while typing.
    const editorBox = () =>
      driver.executeScript(
        "const r = (s) => { const b = document.querySelector(s).getBoundingClientRect(); return [b.top, b.height, b.left, b.width].map(Math.round); }; return [r('.cal-editor'), r('#calendar-notes-save')];",
      );
    const opened = await editorBox();
    // Typed first, so Auto Fill leaves it and fills the rest.
    await driver.findElement(By.css('textarea[aria-label="FO Notes"]')).sendKeys('Gate code <4> & "dog" ___ PROCESSING ONLY');
    assert.deepEqual(await editorBox(), opened);
    await driver.findElement(By.css('.cal-autofill')).click();
    await driver.findElement(By.css('textarea[aria-label="Processing Instructions"]')).sendKeys('Brighten windows');
    await shot(driver, '03-notes-editor');
    const patchesBefore = standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'PATCH').length;
    const tokensBefore = standIns.state.requests.filter((r) => r.path === '/token').length;
    // Google is busy at first (503 with Retry-After, twice): the save gets through the back end's retries.
    standIns.state.failures.set('PATCH /calendar/v3/calendars/primary/events/shoot1', { status: 503, count: 2, retryAfter: 1 });
    await driver.findElement(By.id('calendar-notes-save')).click();

    const patch = await waitFor('the description written', () =>
      standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'PATCH').slice(patchesBefore)[0],
    );
    assert.match(patch.path, /\/events\/shoot1$/);
    const block =
      '<b>PHOTOG ONLY</b><br><br>Images shot: 30<br><br>Aerial Images: 5<br><br>Total raw files: 90<br><br>' +
      'Reviewed on site: Yes<br><br>Completion time: 10:00 AM<br><br>' +
      'FO notes: Gate code &lt;4&gt; &amp; &quot;dog&quot; &#95;&#95;&#95; &#80;ROCESSING ONLY<br><br>' +
      'Processing instructions: <b>*ProcReq Brighten windows</b><br>*';
    const start = changed.indexOf('<b>PHOTOG ONLY</b>');
    const end = changed.indexOf('<br>_____');
    const expected = changed.slice(0, start) + block + changed.slice(end);
    assert.equal(JSON.parse(patch.body).description, expected);
    await waitFor('the description stored', () => standIns.state.events.find((e) => e.id === 'shoot1').description === expected, 30_000);
    const tries = standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'PATCH').slice(patchesBefore);
    assert.equal(tries.length, 3, 'two refusals, then the write');
    assert.ok(tries[1].at - tries[0].at >= 1000, 'Retry-After is honoured');
    assert.equal(standIns.state.requests.filter((r) => r.path === '/token').length, tokensBefore, 'a busy Google is no stale sign-in');

    // The window comes back with the notes done; the card lost its badge.
    await waitFor('the window again', async () => {
      const b = await driver.findElements(By.id('calendar-edit-notes'));
      return b.length === 1 && (await b[0].getText()) === 'Edit Notes';
    });
    await settled();
    await driver.findElement(By.css('.cal-modal-foot .cal-plain:last-child')).click();
    await waitFor('the window closed', async () => (await driver.findElements(By.css('.calendar-modal-overlay'))).length === 0);
    await waitFor('the card without a notes badge', async () => (await badgeOf('shoot1')) !== 'Do Notes');
    const stored = await driver.executeScript("return [localStorage.getItem('calendar_selected_event'), localStorage.getItem('calendar_is_editing')]");
    assert.deepEqual(stored, [null, 'false']);
  });

  it('shows a description’s script, handler and javascript: link as text and runs none of them', async () => {
    await card('hostile1').click();
    const modal = await driver.wait(until.elementLocated(By.css('.cal-modal')), 10_000);
    await settled();
    // Escaped markup in a parsed field is shown literally.
    assert.ok((await modal.getText()).includes('Ring <script>window.__kbPwned = "instructions"</script> twice.'));
    await driver.findElement(By.xpath("//button[text()='▶ Show Full Google Event']")).click();
    const full = await driver.wait(until.elementLocated(By.css('.cal-full-description')), 5_000);
    const seen = await driver.executeScript(
      `const f = document.querySelector('.cal-full-description');
       return { scripts: f.querySelectorAll('script, img, iframe, object, embed, style').length,
                handlers: [...f.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => a.name)).filter((n) => /^on/i.test(n)),
                hrefs: [...f.querySelectorAll('a')].map((a) => a.getAttribute('href')) }`,
    );
    assert.equal(seen.scripts, 0);
    assert.deepEqual(seen.handlers, []);
    assert.ok(seen.hrefs.every((h) => h === null || /^https?:/.test(h)), JSON.stringify(seen.hrefs));
    const text = await full.getText();
    assert.ok(text.includes('Listing notes') && text.includes('Click me'), text);
    await driver.findElement(By.xpath("//div[@class='cal-full-description']//p")).click();
    await driver.findElement(By.xpath("//div[@class='cal-full-description']//a[text()='Click me']")).click();
    // A bare address became a link that goes to the system browser, not the page.
    const location = await driver.getCurrentUrl();
    await driver.findElement(By.xpath("//div[@class='cal-full-description']//a[contains(text(), '/listing/40-ash')]")).click();
    await waitFor('the browser to fetch the link', () =>
      standIns.state.requests.find((r) => r.service === 'google' && r.path === '/listing/40-ash'),
    );
    await sleep(300);
    assert.equal(await driver.getCurrentUrl(), location);
    assert.equal(await driver.executeScript('return window.__kbPwned ?? null'), null);
    await shot(driver, '04-hostile-description');
    await driver.findElement(By.css('.cal-modal-head [title="Close"]')).click();
    await waitFor('the window closed', async () => (await driver.findElements(By.css('.calendar-modal-overlay'))).length === 0);
  });

  it('reports an uploaded file of a shoot folder, and a live media status changes the card', async () => {
    const [y, m, d] = sunday.split('-').map(Number);
    const shootPath = `${desktop.home}/Shoots/${m}-${d}-${String(y).slice(2)}/1_1000am_2CedarLn`;
    const done = { local_path: `${shootPath}/Main/a.ARW`, relative_path: 'Main/a.ARW', size: 24_117_248, skipped: false };
    const emitted = await call(driver, 'plugin:event|emit', { event: 'upload-file-done', payload: done });
    assert.ok(!emitted.err, JSON.stringify(emitted));
    // A file outside any shoot folder is held back, not reported.
    await call(driver, 'plugin:event|emit', {
      event: 'upload-file-done',
      payload: { local_path: `${desktop.home}/Desktop/b.jpg`, relative_path: 'b.jpg', size: 10, skipped: false },
    });
    const report = await waitFor(
      'the report',
      () => standIns.state.requests.find((r) => r.service === 'maker' && r.method === 'POST' && r.path === '/media-upload'),
      15_000,
    );
    assert.deepEqual(report.body, {
      calendarId: EMAIL,
      eventId: 'shoot0',
      expectedImages: 60,
      needsVideo: false,
      files: [{ name: 'Main/a.ARW', size: 24_117_248 }],
    });
    assert.match(report.auth ?? '', /^Bearer ya29\.stand-in-/);
    assert.equal(standIns.state.screens.tracker.reports.length, 1);
    await waitFor('the report settled', async () =>
      (await driver.executeScript("return localStorage.getItem('mediaUpload_pendingReports')")) === '[]',
    );
    assert.equal(await badgeOf('shoot0'), 'Upload');

    const lever = async (body) =>
      (await fetch(`${standIns.makerBase}/__control/tracker-status`, { method: 'POST', body: JSON.stringify(body) })).json();
    const all = await lever({ calendarId: EMAIL, eventId: 'shoot0', imageCount: 60 });
    assert.equal(all.delivered, 1);
    await waitFor('the upload badge gone', async () => (await badgeOf('shoot0')) === null, 10_000);
    await shot(driver, '05-media-arrived');
    await lever({ calendarId: EMAIL, eventId: 'shoot0', override: 'no', overrideSource: 'manual' });
    await waitFor('the upload badge back', async () => (await badgeOf('shoot0')) === 'Upload', 10_000);
  });

  it('dark mode and a custom palette change the cards', async () => {
    const light = await cardColours(driver, 'shoot1');
    await setDarkMode(driver);
    await openTab(driver, 'calendar');
    await driver.wait(until.elementLocated(By.css('.cal-event[data-event-id="shoot1"]')), 10_000);
    const dark = await cardColours(driver, 'shoot1');
    for (const k of ['bg', 'title', 'page', 'dayHead']) assert.notEqual(dark[k], light[k], k);
    await shot(driver, '06-week-dark');

    // A palette of the user's own for dark mode, as the designer stores it.
    const store = join(desktop.env.XDG_CONFIG_HOME, 'com.orvel.kestrelbay', '.settings.dat');
    await waitFor('dark mode on disk', () => JSON.parse(readFileSync(store, 'utf8')).darkMode === true);
    await desktop.close(driver);
    const saved = JSON.parse(readFileSync(store, 'utf8'));
    saved.customCalendarEnabled = true;
    saved.customCalendarColors = { light: { calEventBg: '#ffeedd' }, dark: { calEventBg: '#123456', text: '#ff0000', calStripeDone: '#00ff00' } };
    writeFileSync(store, JSON.stringify(saved));
    driver = await desktop.launch();
    await waitFor('the custom card', async () => {
      const c = await driver.findElements(By.css('.cal-event[data-event-id="shoot1"]'));
      return c.length === 1 && (await cardColours(driver, 'shoot1')).bg === 'rgb(18, 52, 86)';
    });
    const custom = await cardColours(driver, 'shoot1');
    assert.equal(custom.title, 'rgb(255, 0, 0)'); // the title follows a customised main text
    assert.equal(custom.stripe, 'rgb(0, 255, 0)'); // notes done since the save
    assert.equal(custom.page, dark.page); // a custom card colour leaves the page alone
    await shot(driver, '07-week-dark-custom');
  });
});
