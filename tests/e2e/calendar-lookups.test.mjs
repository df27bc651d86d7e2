// The calendar's address look-ups in the real window: safety dots from the
// census stand-in through the back end's calculate_safety_tier, the Location
// Safety Matrix, and the event window's Gallery button through probe_galleries
// against the gallery-site stand-in.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { closeWindow, openTab, openWindow, screenshots, setDarkMode, signIn, sleep, waitFor } from './harness.mjs';

const shot = screenshots('', { settleMs: 400 });

// Also while a window still fades in (WebDriver's own text is only what is visible).
const textOf = (driver, el) => driver.executeScript('return arguments[0].textContent', el);

const pad = (n) => String(n).padStart(2, '0');
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

const EMPTY_NOTES =
  '<b>PHOTOG ONLY</b><br><br>Images shot: <br><br>Total raw files: <br><br>Reviewed on site: <br><br>' +
  'Completion time: <br><br>FO notes: <br><br>Processing instructions: <b>*ProcReq </b><br>*<br>_____<br><b>PROCESSING ONLY</b>';
const DONE_NOTES =
  '<b>PHOTOG ONLY</b><br><br>Images shot: 30<br><br>Total raw files: 90<br><br>Reviewed on site: Yes<br><br>' +
  'Completion time: 2:05 PM<br><br>FO notes: none<br><br>Processing instructions: <b>*ProcReq sky</b><br>*<br>_____';
const booking = (notes) =>
  'Appointment Instructions: Lockbox on the side door.<br>Property: the house<br>Sq Ft: 2,400<br>' +
  'Services: Photos %<br>Client Profile:<br>Company: Acme &amp; Sons Realty<br>REQ: none<br>#####<br>' +
  notes;

// Shoots of this week in start order, one per tier, plus two that need no look-up.
const SHOOTS = [
  ['s-green', '12 Elm St, Springfield, IL', EMPTY_NOTES],
  ['s-done', '5 Done Ave, Springfield, IL', DONE_NOTES],
  ['s-yellow', '88 Lakeview Dr, Springfield, IL', EMPTY_NOTES],
  ['s-red', '301 Oak Ave, Springfield, IL', EMPTY_NOTES],
  ['s-noloc', '', EMPTY_NOTES],
  ['s-unknown', '1 Nowhere Rd, Atlantis', EMPTY_NOTES],
  ['s-fail', '7 Birch Ct, Chatham, IL', EMPTY_NOTES],
];

function weekEvents(today = new Date()) {
  const sunday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - today.getDay());
  return SHOOTS.map(([id, location, notes], i) => {
    const day = key(new Date(sunday.getFullYear(), sunday.getMonth(), sunday.getDate() + Math.min(i, 6)));
    return {
      kind: 'calendar#event',
      id,
      status: 'confirmed',
      summary: `${location || 'No address'} — Photos`,
      description: booking(notes),
      location,
      start: { dateTime: `${day}T${pad(8 + i)}:00:00-06:00` },
      end: { dateTime: `${day}T${pad(9 + i)}:00:00-06:00` },
    };
  });
}

const PLACES = {
  '12 Elm St, Springfield, IL': {
    tier: 'green',
    galleries: [
      { id: 5101, title: '12 Elm St, Springfield, IL 62701', delivered: '2023-04-18' },
      { id: 5230, title: '12 Elm St, Springfield, IL 62701', delivered: '2024-06-02' },
      { id: 5377, title: '12 Elm St, Springfield, IL 62701', delivered: '2025-09-21' },
    ],
  },
  '5 Done Ave, Springfield, IL': { tier: 'green' },
  '88 Lakeview Dr, Springfield, IL': { tier: 'yellow', galleries: [{ id: 4410, delivered: '2024-01-10' }] },
  '301 Oak Ave, Springfield, IL': { tier: 'red' },
  '7 Birch Ct, Chatham, IL': { tier: 'fail' },
};

describe('safety dots and galleries in the real window', () => {
  let standIns;
  let lookups;
  let desktop;
  let driver;
  let browserLog;

  before(async () => {
    standIns = await startStandIns({ events: weekEvents(), places: PLACES });
    lookups = standIns.lookups;
    const prepare = (d) => {
      browserLog = join(d.home, 'browser.log');
      d.env.KB_FAKE_BROWSER_LOG = browserLog;
    };
    ({ desktop, driver } = await openWindow({ standIns, prepare }));
    await signIn(driver);
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  const dots = () =>
    driver.executeScript(
      `return [...document.querySelectorAll('.cal-event')].map((c) => [c.dataset.eventId, c.querySelector('.cal-safety-dot')?.dataset.tier ?? null])`,
    );
  const opened = () => (existsSync(browserLog) ? readFileSync(browserLog, 'utf8').trim().split('\n') : []);

  it('asks the tiers of the shoots that need notes, in list order, and shows their dots', async () => {
    await waitFor('every dot', async () => {
      const d = Object.fromEntries(await dots());
      return d['s-fail'] === 'error' && d['s-unknown'] === 'unknown' && d['s-red'] === 'red';
    }, 30_000);
    assert.deepEqual(Object.fromEntries(await dots()), {
      's-green': 'green',
      's-done': null, // notes complete: no badge, no dot
      's-yellow': 'yellow',
      's-red': 'red',
      's-noloc': null, // no location, never a dot
      's-unknown': 'unknown',
      's-fail': 'error',
    });
    const asked = lookups.state.requests.filter((r) => r.path === '/geocoder/geographies/onelineaddress').map((r) => r.query.address);
    assert.deepEqual(asked, [
      '12 Elm St, Springfield, IL',
      '88 Lakeview Dr, Springfield, IL',
      '301 Oak Ave, Springfield, IL',
      '1 Nowhere Rd, Atlantis',
      '7 Birch Ct, Chatham, IL',
    ]);
    const cache = JSON.parse(await driver.executeScript("return localStorage.getItem('safety_scores_cache')"));
    assert.deepEqual(cache, { 's-green': 'green', 's-yellow': 'yellow', 's-red': 'red', 's-unknown': 'unknown', 's-fail': 'error' });
    // The coloured dots glow, the grey ones do not.
    const glow = await driver.executeScript(
      `return [...document.querySelectorAll('.cal-safety-dot')].map((d) => [d.dataset.tier, getComputedStyle(d).boxShadow !== 'none', getComputedStyle(d).width])`,
    );
    for (const [tier, glows, width] of glow) {
      assert.equal(glows, ['green', 'yellow', 'red'].includes(tier), tier);
      assert.equal(width, '12px');
    }
    await shot(driver, 'lookups-01-week-dots');
  });

  it('asks a failed look-up again on the next run, and only that one', async () => {
    const before = lookups.state.requests.length;
    PLACES['7 Birch Ct, Chatham, IL'].tier = 'yellow';
    await driver.findElement(By.css('.cal-refresh')).click();
    await waitFor('the retried dot', async () => Object.fromEntries(await dots())['s-fail'] === 'yellow', 20_000);
    const again = lookups.state.requests.slice(before).filter((r) => r.path.startsWith('/geocoder'));
    assert.deepEqual(again.map((r) => r.query.address), ['7 Birch Ct, Chatham, IL']);
  });

  it('explains the colours in the Location Safety Matrix', async () => {
    await driver.findElement(By.css('.cal-event[data-event-id="s-yellow"] .cal-safety-info')).click();
    const matrix = await driver.wait(until.elementLocated(By.css('.cal-safety-matrix')), 5_000);
    // The card did not open underneath.
    assert.equal((await driver.findElements(By.css('.calendar-modal-overlay[data-modal-state]'))).length, 0);
    const legend = await textOf(driver, matrix);
    for (const head of ['Green (Standard Environment)', 'Yellow (Transitional Area)', 'Red (Elevated Risk)', 'Grey (Location Unknown)'])
      assert.ok(legend.includes(head), head);
    await shot(driver, 'lookups-02-matrix-legend');
    await driver.findElement(By.css('.cal-safety-toggle[title="View Disclaimer"]')).click();
    const disclaimer = await textOf(driver, matrix);
    assert.match(disclaimer, /Description:/);
    assert.match(disclaimer, /Never rely solely on these indicators\./);
    await shot(driver, 'lookups-03-matrix-disclaimer');
    await driver.findElement(By.css('.cal-safety-close')).click();
    await waitFor('the matrix closed', async () => (await driver.findElements(By.css('.cal-safety-matrix'))).length === 0);
    // It opens on the legend again.
    await driver.findElement(By.css('.cal-event[data-event-id="s-yellow"] .cal-safety-info')).click();
    const again = await driver.wait(until.elementLocated(By.css('.cal-safety-matrix')), 5_000);
    await waitFor('the legend', async () => /Green \(Standard/.test(await textOf(driver, again)), 5_000);
    await driver.findElement(By.css('.cal-safety-close')).click();
    await waitFor('the matrix closed', async () => (await driver.findElements(By.css('.cal-safety-matrix'))).length === 0);
  });

  it('offers the three galleries of an address, newest first, and opens the chosen one', async () => {
    await driver.findElement(By.css('.cal-event[data-event-id="s-green"] .cal-title')).click();
    await driver.wait(until.elementLocated(By.id('calendar-gallery')), 5_000);
    await driver.findElement(By.id('calendar-gallery')).click();
    const chooser = await driver.wait(until.elementLocated(By.css('.cal-gallery-chooser')), 20_000);
    assert.match(await textOf(driver, chooser), /Which gallery\?/);
    assert.match(await textOf(driver, chooser), /12 Elm St, Springfield, IL 62701 has been photographed 3 times\./);
    const labels = await driver.executeScript(`return [...document.querySelectorAll('.cal-gallery-hit')].map((b) => b.innerText.replace(/\\s+/g, ' ').trim())`);
    assert.equal(labels.length, 3);
    assert.match(labels[0], /2025.*Delivered.*Most recent/);
    assert.match(labels[1], /2024.*Delivered/);
    assert.match(labels[2], /2023.*Delivered/);
    await shot(driver, 'lookups-04-gallery-chooser');
    await driver.findElements(By.css('.cal-gallery-hit')).then((b) => b[1].click());
    await waitFor('the browser', () => opened().some((l) => l.endsWith('/dashboard/guest/12-elm-st-springfield-il-2')), 15_000);
    assert.equal((await driver.findElements(By.css('.cal-gallery-chooser'))).length, 0);
  });

  it('the company link opens the back office search for the company', async () => {
    await driver.findElement(By.css('.cal-company-link')).click();
    await waitFor('the company search', () => opened().some((l) => l.endsWith('/dashboard/galleries')), 15_000);
    await driver.findElement(By.css('.cal-modal-foot .cal-plain:last-child')).click();
  });

  it('one gallery opens at once; none offers the link anyway', async () => {
    await driver.findElement(By.css('.cal-event[data-event-id="s-yellow"] .cal-title')).click();
    await driver.wait(until.elementLocated(By.id('calendar-gallery')), 5_000).click();
    await waitFor('the one gallery', () => opened().some((l) => l.endsWith('/dashboard/guest/88-lakeview-dr-springfield-il')), 15_000);
    assert.equal((await driver.findElements(By.css('.cal-gallery-chooser'))).length, 0);

    // Another event in the same window: its own address.
    await driver.executeScript("document.querySelector('.calendar-modal-overlay').dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    await waitFor('the window closed', async () => (await driver.findElements(By.id('calendar-gallery'))).length === 0);
    await driver.findElement(By.css('.cal-event[data-event-id="s-red"] .cal-title')).click();
    await driver.wait(until.elementLocated(By.id('calendar-gallery')), 5_000).click();
    const chooser = await driver.wait(until.elementLocated(By.css('.cal-gallery-chooser')), 20_000);
    assert.match(await textOf(driver, chooser), /No galleries detected/);
    await shot(driver, 'lookups-05-no-galleries');
    await driver.findElement(By.css('.cal-gallery-anyway')).click();
    await waitFor('the direct link', () => opened().some((l) => l.endsWith('/dashboard/guest/301-oak-ave-springfield-il')), 15_000);
  });

  it('looks right in dark mode, at the default size and full screen', async () => {
    await driver.manage().window().setRect({ width: 800, height: 600 }).catch(() => {});
    await driver.executeScript("document.querySelector('.calendar-modal-overlay')?.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    await setDarkMode(driver);
    await openTab(driver, 'calendar');
    await driver.wait(until.elementLocated(By.css('.cal-safety-dot')), 10_000);
    await shot(driver, 'lookups-06-dark-dots');
    await driver.findElement(By.css('.cal-event[data-event-id="s-green"] .cal-safety-info')).click();
    await driver.wait(until.elementLocated(By.css('.cal-safety-toggle')), 5_000).click();
    await shot(driver, 'lookups-06b-dark-disclaimer');
    await driver.findElement(By.css('.cal-safety-close')).click();
    await waitFor('the matrix closed', async () => (await driver.findElements(By.css('.cal-safety-matrix'))).length === 0);
    await driver.findElement(By.css('.cal-event[data-event-id="s-green"] .cal-safety-info')).click();
    await driver.wait(until.elementLocated(By.css('.cal-safety-matrix')), 5_000);
    await shot(driver, 'lookups-07-dark-matrix');
    await driver.findElement(By.css('.cal-safety-close')).click();
    await driver.findElement(By.css('.cal-event[data-event-id="s-green"] .cal-title')).click();
    await driver.wait(until.elementLocated(By.id('calendar-gallery')), 5_000).click();
    await driver.wait(until.elementLocated(By.css('.cal-gallery-chooser')), 20_000);
    await shot(driver, 'lookups-08-dark-chooser');
    await driver.manage().window().fullscreen().catch(() => driver.manage().window().maximize());
    await sleep(500);
    await shot(driver, 'lookups-09-dark-chooser-full');
    await driver.findElement(By.css('.cal-gallery-chooser .cal-plain')).click();
    await driver.executeScript("document.querySelector('.calendar-modal-overlay')?.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}))");
    await sleep(300);
    await shot(driver, 'lookups-10-dark-week-full');
  });
});
