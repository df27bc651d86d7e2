// The calendar's moves in the real window against the stand-ins: "Today" in the
// month view brings today's card to the top, the event window's life from
// entering to closed, and the Upload footer's today panel, unlinked-files
// banner and shoot picker.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { sampleWeek } from '../standins/samples.mjs';
import { startStandIns } from '../standins/standins.mjs';
import { call, closeWindow, openTab, openWindow, screenshots, setDarkMode, signIn, sleep, waitFor } from './harness.mjs';

const shot = screenshots('cal-');

// The calendar's own zone, where the program runs in this test.
const ZONE = 'America/Chicago';
function zoneNow() {
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat('en-CA', { timeZone: ZONE, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', timeZoneName: 'longOffset' })
      .formatToParts(new Date())
      .map((p) => [p.type, p.value]),
  );
  return {
    day: `${parts.year}-${parts.month}-${parts.day}`,
    minute: Number(parts.hour) * 60 + Number(parts.minute),
    offset: parts.timeZoneName.replace('GMT', '') || '+00:00',
  };
}

// Today's two shoots sit at the day's two ends (one over at 00:01, one still to
// come at 23:58): a run that would start in the day's last ten minutes waits
// for the next day's third minute.
while (zoneNow().minute >= 23 * 60 + 50 || zoneNow().minute < 2) await sleep(20_000);
const { day: TODAY, offset } = zoneNow();
const at = (hhmm) => `${TODAY}T${hhmm}:00${offset}`;
const todayShoot = (id, from, to, location, description) => ({
  id,
  status: 'confirmed',
  summary: `${location} — Photos`,
  description,
  location,
  start: { dateTime: at(from), timeZone: ZONE },
  end: { dateTime: at(to), timeZone: ZONE },
});
// One shoot that is over (the day's first minute) and one still to come.
const started = todayShoot('early', '00:00', '00:01', '4 Dawn Rd, Springfield, IL', 'Full Shoot: 25<br>Aerial Photos: 5<br>Services: Photos, Aerial 10%');
const later = todayShoot('late', '23:58', '23:59', '9 Dusk Ave, Springfield, IL', 'Mini Shoot: 10<br>Services: Photos, Video 10%');

describe('calendar interactions in the real window', () => {
  let standIns;
  let desktop;
  let driver;

  const email = 'sam.photographer@example.com';
  const history = () => {
    const f = join(desktop.env.XDG_CONFIG_HOME, 'com.orvel.kestrelbay', 'console-history.jsonl');
    return existsSync(f) ? readFileSync(f, 'utf8') : '';
  };
  const el = (css) => driver.findElement(By.css(css));
  const textOf = async (css) => (await el(css)).getText();
  const notLoading = () => waitFor('the schedule', async () => (await driver.findElements(By.css('.cal-loading'))).length === 0);

  before(async () => {
    // today holds only these two, so the panel's counts do not hang on the hour
    const week = sampleWeek().filter((e) => e.start.dateTime.slice(0, 10) !== TODAY);
    standIns = await startStandIns({ events: [...week, started, later] });
    ({ desktop, driver } = await openWindow({ standIns, env: { TZ: ZONE } }));
    await signIn(driver, { events: 5 });
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('"Today" in the month view brings today\'s card to the top of the schedule', async () => {
    await (await driver.findElement(By.xpath("//div[@class='cal-views']/button[text()='Month']"))).click();
    await notLoading();
    await waitFor('a month of day cards', async () => (await driver.findElements(By.css('.cal-day'))).length >= 28);
    const place = () =>
      driver.executeScript(`
        const area = document.querySelector('.cal-body'), card = document.getElementById('today-card');
        return { offset: card.getBoundingClientRect().top - area.getBoundingClientRect().top,
                 top: area.scrollTop, max: area.scrollHeight - area.clientHeight };`);
    await driver.executeScript("const a = document.querySelector('.cal-body'); a.scrollTop = a.scrollHeight;");
    const away = await place();
    assert.ok(away.max > 0, 'the month does not fit the window');
    await el('.cal-today-btn').click();
    // at the top, or as far as the end of the month lets it go; the size watch
    // may bring it down to its 24 px margin
    const settled = await waitFor('today at the top', async () => {
      const p = await place();
      return (p.offset >= -1 && p.offset <= 25) || (p.top >= p.max - 1 && p.offset < away.offset) ? p : null;
    });
    await sleep(3200);
    const after3s = await place();
    assert.ok(Math.abs(after3s.offset - settled.offset) <= 25, JSON.stringify({ settled, after3s }));
    await shot(driver, '01-month-today');
  });

  it('opens the event window, lets it be used, and closes it', async () => {
    await el(`.cal-event[data-event-id="${started.id}"]`).click();
    await waitFor('the open window', async () => (await el('.calendar-modal-overlay').getAttribute('data-modal-state')) === 'open');
    assert.equal(await textOf('.cal-modal h2'), started.summary);
    await shot(driver, '02-window-open');
    await sleep(500); // past the usability check
    await el('.cal-modal-head button[title="Close"]').click();
    assert.equal(await el('.calendar-modal-overlay').getAttribute('data-modal-state'), 'closing');
    await waitFor('the window gone', async () => (await driver.findElements(By.css('.calendar-modal-overlay'))).length === 0, 5_000);
    assert.equal(await driver.executeScript("return localStorage.getItem('calendar_selected_event')"), null);
    const log = await waitFor('the console history', () => (history().includes('close finished via') ? history() : null));
    assert.match(log, /\[cal-modal\] close finished via\W+(animationend|fallback)/);
    assert.doesNotMatch(log, /ANOMALY/);
  });

  it('shows today\'s shoots in the Upload footer with their progress', async () => {
    const control = (what, body) =>
      fetch(`${standIns.makerBase}/__control/${what}`, { method: 'POST', body: JSON.stringify(body) }).then((r) => r.json());
    await control('tracker-status', { calendarId: email, eventId: started.id, imageCount: 12 });
    await openTab(driver, 'upload');
    const head = await waitFor('the today panel', async () => {
      const t = await textOf('#tracker-today').catch(() => '');
      return t.includes('12') || t.includes('missing') ? t : null;
    });
    assert.equal(head, '1 shoot missing files for today · 1 still to come');
    await el('.tracker-today-head').click();
    const rows = await driver.findElements(By.css('.tracker-row'));
    const texts = await driver.executeScript(
      "return [...document.querySelectorAll('.tracker-row')].map((r) => [...r.children].map((c) => c.textContent).join('|'))",
    );
    assert.deepEqual(texts, ['|12:00am| · 4 Dawn Rd, Springfield, IL|12 of 90', '|11:58pm| · 9 Dusk Ave, Springfield, IL|upcoming']);
    assert.equal(await rows[1].getAttribute('title'), 'Expecting 10 images × 3 brackets = 30 files + video');
    // the server's live message moves the count
    await control('tracker-status', { calendarId: email, eventId: started.id, imageCount: 90 });
    await waitFor('the live status', async () => (await textOf('#tracker-today')).startsWith('Nothing outstanding yet · 1 still to come'));
    await shot(driver, '03-upload-today');
  });

  it('offers unlinked files to a shoot picked by hand, and reports them for it', async () => {
    for (let i = 0; i < 10; i++) {
      const name = `IMG_${1000 + i}.CR3`;
      const r = await call(driver, 'plugin:event|emit', {
        event: 'upload-file-done',
        payload: { local_path: `/home/sam/Loose/${name}`, relative_path: name, size: 2048 + i, skipped: false },
      });
      assert.ok(!r.err, r.err);
    }
    await waitFor('the banner', async () => (await textOf('#tracker-unlinked').catch(() => '')).includes('10 files uploaded — not linked to a shoot'));
    await shot(driver, '04-upload-banner');
    await el('.tracker-pick').click();
    await waitFor('the choices', async () => (await driver.findElements(By.css('.tracker-choice'))).length === 2);
    assert.equal(await textOf('.tracker-picker h2'), 'Which shoot were those 10 files for?');
    const choice = (await driver.findElements(By.css('.tracker-choice')))[0];
    assert.equal(await choice.findElement(By.css('strong')).getText(), '12:00am · 4 Dawn Rd, Springfield, IL');
    assert.equal(await choice.findElement(By.css('span')).getText(), '30 images → 90 files');
    await shot(driver, '05-upload-picker');
    await choice.click();
    assert.equal((await driver.findElements(By.css('#tracker-unlinked, .tracker-picker'))).length, 0);
    const report = await waitFor('the report', () =>
      standIns.state.screens.tracker.reports.find((r) => r.eventId === started.id),
    );
    assert.equal(report.calendarId, email);
    assert.equal(report.expectedImages, 90);
    assert.equal(report.files.length, 10);
    assert.deepEqual(report.files[0], { name: 'IMG_1000.CR3', size: 2048 });
    const auth = standIns.state.requests.find((r) => r.path === '/media-upload' && r.method === 'POST').auth;
    assert.match(auth, /^Bearer ya29\.stand-in-/);
  });

  it('looks right dark, full screen and phone-sized', async () => {
    await setDarkMode(driver);
    await openTab(driver, 'upload');
    await el('.tracker-today-head').click().catch(() => {});
    await shot(driver, '06-upload-dark');
    await openTab(driver, 'calendar');
    await notLoading();
    await driver.manage().window().maximize();
    await sleep(500);
    await shot(driver, '07-month-dark-full');
    await el(`.cal-event[data-event-id="${later.id}"]`).click();
    await waitFor('the open window', async () => (await el('.calendar-modal-overlay').getAttribute('data-modal-state')) === 'open');
    await shot(driver, '08-window-dark-full');
    await el('.cal-modal-head button[title="Close"]').click();
    await waitFor('the window gone', async () => (await driver.findElements(By.css('.calendar-modal-overlay'))).length === 0, 5_000);
    // The window manager keeps the window full size: narrow the page itself.
    await driver.executeScript("const r = document.getElementById('root'); r.style.width = '390px'; r.style.overflow = 'hidden';");
    await sleep(500);
    await shot(driver, '09-month-dark-narrow');
    const overflow = await driver.executeScript('const c = document.querySelector(".calendar-tab"); return c.scrollWidth - c.clientWidth');
    assert.ok(overflow <= 0, `the calendar scrolls sideways by ${overflow} px`);
    await openTab(driver, 'upload');
    await sleep(300);
    await shot(driver, '10-upload-dark-narrow');
  });
});
