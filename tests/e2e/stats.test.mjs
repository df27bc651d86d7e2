// The statistics screen in the real window against the stand-ins: two years of
// bookings read into the summary the generator's facts give, the calendar read
// for exactly that range, the retry and the alert after two failures, the pay
// period buttons, the charts' bars, legend and pinned cards, the hire date's
// income title, and the saved results in offline mode; light and dark.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key, Origin, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { bookingHistory, sampleWeek } from '../standins/samples.mjs';
import { checkAxe, closeWindow, openSettingsSection, openWindow, screenshots, setDarkMode, signIn, sleep, waitFor } from './harness.mjs';

// The page works in local dates; the calendar's zone makes the test's and the
// program's days the same.
process.env.TZ = 'America/Chicago';

const shot = screenshots('stats-', { frames: true });
const LIST = '/calendar/v3/calendars/primary/events';
const pad = (n) => String(n).padStart(2, '0');
const dateKey = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const fmt = (n) => n.toLocaleString('en-US');

// What the summary list must say, counted from the facts each booking was made from.
function expectedSummary(facts) {
  const shoots = facts.filter((f) => f.kind === 'shoot');
  const sum = (get) => shoots.reduce((t, f) => t + get(f), 0);
  const count = (test) => shoots.filter(test).length;
  const sizes = shoots.map((f) => Number(f.sqFt)).filter((n) => n > 1);
  return {
    'Total Shoots': fmt(shoots.length),
    'Delivered Ground Images': fmt(sum((f) => f.groundImages)),
    'Delivered Aerial Images': fmt(sum((f) => f.aerialImages)),
    'Estimated Raw Files': fmt(sum((f) => f.raw ?? 0)),
    'Floor Plans Scanned': fmt(count((f) => f.floorPlan)),
    'Matterports Completed': fmt(count((f) => f.matterport)),
    // the calendar tags every booking whose services name a video
    'Videos Shot': fmt(count((f) => f.video || f.droneVideo || f.aerial === 'curb')),
    'Aerial Videos Shot': fmt(count((f) => f.droneVideo || f.aerial === 'curb')),
    'Lowest Sq Ft': fmt(Math.min(...sizes)),
    'Highest Sq Ft': fmt(Math.max(...sizes)),
    'Green Grass Add-ons': fmt(count((f) => f.gg)),
    'Blue Sky Add-ons': fmt(count((f) => f.bs)),
    'Twilight Add-ons': fmt(count((f) => f.twilight)),
    'Measurement Add-ons': fmt(count((f) => f.measurement)),
  };
}

describe('the statistics screen in the real window', () => {
  let standIns;
  let desktop;
  let driver;
  const history = bookingHistory();

  const summary = () =>
    driver.executeScript(
      "const l = document.querySelector('.stats-summary'); return l ? Object.fromEntries([...l.children].map((d) => [d.querySelector('dt').textContent, d.querySelector('dd').textContent])) : null",
    );
  const requests = async () => {
    const r = await fetch(`${standIns.makerBase}/__control/state`);
    return (await r.json()).requests.filter((q) => q.service === 'google' && q.method === 'GET' && q.path === LIST);
  };
  const control = (what, body) =>
    fetch(`${standIns.makerBase}/__control/${what}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  // Sets a controlled date field as typing would.
  const setField = (css, value) =>
    driver.executeScript(
      `const el = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('input', { bubbles: true }));`,
      css,
      value,
    );
  const IDS = { 'Custom Sync': 'stats-custom-sync', 'Current Pay': 'stats-current-pay' };
  const button = (text) => driver.findElement(By.id(IDS[text]));
  // the sync button reads "Syncing..." while a sync runs
  const idle = () => waitFor('the sync to end', async () => (await button('Custom Sync').getText()) === 'Custom Sync', 60_000);
  const midnight = (date) => Date.parse(new Date(`${date}T00:00:00`).toISOString());
  // Presses a sync button and waits until the range's read went out and the sync ended.
  async function syncs(text, start) {
    const before = (await requests()).length;
    await button(text).click();
    await waitFor('the range read', async () => (await requests()).slice(before).some((q) => Date.parse(q.query.timeMin) === midnight(start)));
    await idle();
    return before;
  }
  const field = (label) => `.stats-inputs label:nth-child(${['START DATE', 'END DATE', 'PAY RATE %', 'HIRE DATE'].indexOf(label) + 1}) input`;
  // A pointer click on a chart's bar, where a user would put it (SVG shapes are
  // no WebDriver targets of their own).
  async function clickBar(chart, n) {
    // the bars are drawn again when the chart is resized: find, scroll and measure in one go
    const where = () =>
      driver.executeScript(
        `const bar = document.querySelectorAll('[data-chart="' + arguments[0] + '"] .recharts-bar-rectangle')[arguments[1]];
         bar.scrollIntoView({ block: 'center' });
         const r = bar.getBoundingClientRect();
         return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`,
        chart,
        n,
      );
    await where();
    await sleep(300);
    const r = await where();
    await driver.actions().move({ origin: Origin.VIEWPORT, x: r.x, y: r.y }).pause(100).click().perform();
  }
  const into = (el) => driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
  // the screen's buttons: text contrast at rest, hovered and focused, and their names
  const legible = (theme) => checkAxe(driver, { theme, hoverEach: true, include: '[data-screen="stats"]' });
  const incomeTitle = () => driver.executeScript("return document.querySelectorAll('.stats-section h4')[1]?.textContent");

  async function openStats() {
    await openSettingsSection(driver, 'developer');
    await driver.wait(until.elementLocated(By.id('open-stats')), 30_000);
    // Just after a reload the offline notice may come in above the sections and
    // move the button under a click: it is clicked again until the screen shows.
    await waitFor('the statistics screen', async () => {
      if ((await driver.findElements(By.css('[data-screen="stats"]'))).length) return true;
      for (const b of await driver.findElements(By.id('open-stats'))) await b.click().catch(() => {});
      return false;
    }, 60_000, 2000);
  }

  // Screenshots full screen (1280×800) and at 800 px wide, of the screen's top and
  // of the parts named in `parts` (scrolled into view). The test's window manager
  // keeps the window at the screen's size, so the narrow one zooms the page by 1.6.
  async function bothSizes(name, parts = []) {
    for (const [zoom, suffix] of [['', '-full'], ['1.6', '']]) {
      await driver.executeScript('document.documentElement.style.zoom = arguments[0]', zoom);
      await driver.executeScript("document.querySelector('[data-screen=\"stats\"]').scrollIntoView({ block: 'start' })");
      await shot(driver, `${name}${suffix}`);
      for (const part of parts) {
        await driver.executeScript(`document.querySelector(arguments[0]).scrollIntoView({ block: 'start' })`, part);
        await shot(driver, `${name}-${part.replace(/[^a-z]+/g, '')}${suffix}`);
      }
    }
    await driver.executeScript("document.documentElement.style.zoom = ''");
  }

  async function setDark(on) {
    await setDarkMode(driver, on);
    await openStats();
  }

  before(async () => {
    standIns = await startStandIns({ events: [...history.events, ...sampleWeek()] });
    ({ desktop, driver } = await openWindow({ standIns }));
    await signIn(driver);
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('opens from Settings → Developer with nothing synced yet', async () => {
    await openStats();
    const s = await summary();
    assert.equal(s['Total Shoots'], '0');
    assert.equal(s['Lowest Sq Ft'], '--');
    const today = new Date();
    assert.equal(await driver.findElement(By.css(field('START DATE'))).getAttribute('value'), dateKey(new Date(today.getFullYear(), today.getMonth(), 1)));
    assert.equal(await driver.findElement(By.css(field('END DATE'))).getAttribute('value'), dateKey(today));
    assert.equal((await driver.findElements(By.css('[data-chart]'))).length, 0);
    await bothSizes('light-empty');
    await legible('light');
  });

  it('a two-year "Custom Sync" shows the generator\'s totals, read for exactly that range', async () => {
    await setField(field('START DATE'), history.start);
    await setField(field('END DATE'), history.end);
    const before = await syncs('Custom Sync', history.start);
    assert.deepEqual(await summary(), expectedSummary(history.facts));

    // The silent calendar refresh reads its own week; every other read is the range's, page by page.
    const min = midnight(history.start);
    const max = Date.parse(new Date(`${history.end}T23:59:59`).toISOString());
    const mine = (await requests()).slice(before).filter((q) => Date.parse(q.query.timeMin) < Date.parse(sampleWeek()[0].start.dateTime) - 86_400_000);
    assert.ok(mine.length >= Math.ceil(history.events.length / 250), `${mine.length} list requests`);
    for (const q of mine) assert.deepEqual([Date.parse(q.query.timeMin), Date.parse(q.query.timeMax)], [min, max]);

    // a bar for every month row: each month with a shoot or a fee
    const months = new Set(history.facts.filter((f) => f.kind === 'shoot' || f.kind === 'fee').map((f) => f.date.slice(0, 7)));
    assert.ok(!months.has(history.emptyMonth));
    await waitFor('the charts', async () => (await driver.findElements(By.css('[data-chart]'))).length === 4);
    const bars = await driver.findElements(By.css('[data-chart="volume"] .recharts-bar-rectangle'));
    assert.equal(bars.length, months.size);
    assert.match(await driver.findElement(By.css('[data-chart="volume"] .stats-badge')).getText(), /^YoY Growth: [▲▼] \d+\.\d%$/);
    assert.ok((await driver.findElements(By.css('.stats-services tbody tr'))).length > 5);
    assert.equal((await driver.findElements(By.css('.stats-week td'))).length, 7);
    await bothSizes('light-synced', ['.stats-services', '.stats-charts', '[data-chart="quality"]', '.stats-footer']);
    await legible('light');
  });

  it('hides a year by its legend entry and pins a card until it is closed', async () => {
    const years = [...new Set(history.facts.map((f) => f.date.slice(0, 4)))].sort();
    const lines = () => driver.findElements(By.css('[data-chart="overlay"] .recharts-line'));
    const shown = (await lines()).length;
    assert.equal(shown, years.length);
    const entry = await driver.findElement(By.xpath(`//*[@data-chart='overlay']//*[contains(@class,'recharts-legend-item-text')]/span[text()='${years[0]}']`));
    await into(entry);
    await entry.click();
    await waitFor('the year struck through', async () => (await entry.getCssValue('text-decoration')).includes('line-through'));
    await waitFor('the year hidden', async () => (await lines()).length === shown - 1);
    assert.equal((await driver.findElements(By.css('[data-chart="overlay"] .stats-pinned'))).length, 0, 'a legend click pins nothing');

    await clickBar('volume', 3);
    const pinned = await driver.wait(until.elementLocated(By.css('[data-chart="volume"] .stats-pinned')), 10_000);
    assert.match(await pinned.getText(), /^📌 \d{4}-\d{2}/);
    assert.match(await pinned.getText(), /Total Shoots: \d+/);
    await legible('light');
    await bothSizes('light-pinned', ['[data-chart="volume"]']);
    const close = await pinned.findElement(By.css('[title="Close Pinned Stats"]'));
    await into(close);
    await close.click();
    await waitFor('the card closed', async () => (await driver.findElements(By.css('[data-chart="volume"] .stats-pinned'))).length === 0);
    await into(entry);
    await entry.click();
    await waitFor('the year back', async () => (await lines()).length === shown);
  });

  it('a hire date changes the income title until it is cleared', async () => {
    assert.equal(await incomeTitle(), 'Income @ 33% cut');
    await setField(field('HIRE DATE'), '2023-06-15');
    await waitFor('the schedule title', async () => (await incomeTitle()) === 'Income (Hire Date Schedule)');
    assert.ok((await driver.findElement(By.css('[data-screen="stats"]')).getText()).includes('Rate schedule active — Pay Rate % ignored'));
    await bothSizes('light-hired');
    await driver.findElement(By.css('[title="Clear hire date"]')).click();
    await waitFor('the typed rate again', async () => (await incomeTitle()) === 'Income @ 33% cut');
  });

  // A refusal the back end does not try again itself (a busy Google it retries), so the
  // screen's own retry is what is seen.
  it('retries a failed read about 800 ms later, and alerts after the second failure', async () => {
    const range = (await requests()).find((q) => Date.parse(q.query.timeMin) === Date.parse(new Date(`${history.start}T00:00:00`).toISOString()));
    const query = { timeMin: range.query.timeMin, timeMax: range.query.timeMax };
    const shownBefore = await summary();

    await control('fail', { method: 'GET', path: LIST, status: 400, count: 1, query });
    let before = await syncs('Custom Sync', history.start);
    let tries = (await requests()).slice(before).filter((q) => q.query.timeMin === query.timeMin && !q.query.pageToken);
    assert.equal(tries.length, 2);
    const gap = tries[1].at - tries[0].at;
    assert.ok(gap >= 780 && gap < 5000, `retry after ${gap} ms`);
    assert.deepEqual(await summary(), shownBefore);

    await control('fail', { method: 'GET', path: LIST, status: 400, count: 2, query });
    before = (await requests()).length;
    await button('Custom Sync').click();
    const alert = await driver.wait(until.alertIsPresent(), 20_000);
    assert.equal(await alert.getText(), 'Error syncing data. Ensure your Google account is connected.');
    await alert.accept();
    await idle();
    tries = (await requests()).slice(before).filter((q) => q.query.timeMin === query.timeMin);
    assert.equal(tries.length, 2);
    assert.deepEqual(await summary(), shownBefore, 'the shown results stay');
  });

  it('"Current Pay" sets Friday to Thursday and syncs it', async () => {
    const today = new Date();
    const friday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - ((today.getDay() + 2) % 7));
    await syncs('Current Pay', dateKey(friday));
    const thursday = new Date(friday.getFullYear(), friday.getMonth(), friday.getDate() + 6);
    assert.equal(await driver.findElement(By.css(field('START DATE'))).getAttribute('value'), dateKey(friday));
    assert.equal(await driver.findElement(By.css(field('END DATE'))).getAttribute('value'), dateKey(thursday));
    // back to the two years for the screens that follow
    await setField(field('START DATE'), history.start);
    await setField(field('END DATE'), history.end);
    await syncs('Custom Sync', history.start);
    assert.deepEqual(await summary(), expectedSummary(history.facts));
  });

  it('reads in the dark theme, pinned and with a hire date', async () => {
    await setDark(true);
    await waitFor('the charts', async () => (await driver.findElements(By.css('[data-chart]'))).length === 4);
    await bothSizes('dark-synced', ['.stats-services', '.stats-charts', '[data-chart="quality"]', '.stats-footer']);
    await clickBar('revenue', 2);
    const pinned = await driver.wait(until.elementLocated(By.css('[data-chart="revenue"] .stats-pinned')), 10_000);
    assert.match(await pinned.getText(), /Gross Revenue: \$[\d,]+/);
    await setField(field('HIRE DATE'), '2023-06-15');
    await waitFor('the schedule title', async () => (await incomeTitle()) === 'Income (Hire Date Schedule)');
    await legible('dark');
    await bothSizes('dark-pinned-hired', ['[data-chart="revenue"]']);
    await into(pinned);
    await pinned.findElement(By.css('[title="Close Pinned Stats"]')).click();
    await driver.findElement(By.css('[title="Clear hire date"]')).click();
  });

  it('shows the saved results in offline mode', async () => {
    const saved = await summary();
    // the developer console's network override, kept over a reload
    const force = async (word) => {
      await openSettingsSection(driver, 'developer');
      await driver.wait(until.elementLocated(By.id('open-console')), 10_000).click();
      await driver.wait(until.elementLocated(By.id('dc-command')), 10_000).sendKeys(word, Key.ENTER);
      await driver.navigate().refresh();
      await driver.wait(until.elementLocated(By.css('.shell')), 20_000);
      await openStats();
    };
    const network = () => driver.executeScript("return document.querySelector('[data-network]')?.textContent ?? null");
    const offlineShows = async (theme) => {
      await waitFor('the forced state', async () => (await network()) === 'OFFLINE (forced)');
      assert.deepEqual(await summary(), saved);
      assert.equal((await driver.findElements(By.css('[data-chart]'))).length, 4);
      await bothSizes(`${theme}-offline`, ['.stats-footer']);
      await legible(theme);
    };
    await force('offline');
    await offlineShows('dark');
    // the settings are locked while offline: back online to change the theme
    await force('online');
    await setDark(false);
    await force('offline');
    await offlineShows('light');
    await force('online');
  });
});
