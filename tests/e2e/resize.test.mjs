// Resizing the window under a window manager that lets it keep its own size: the
// week signed in at the program's 800 x 600 and then maximized keeps every card
// inside its place, before and after Refresh, and so when it is made small again;
// the month takes a Sunday-to-Saturday grid once the window is wide enough.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { closeWindow, openTab, openWindow, screenshots, setDarkMode, signIn, waitFor } from './harness.mjs';

process.env.TZ = 'Etc/GMT+6';
const shot = screenshots('resize-', { frames: true, settleMs: 300 });

// Every card lies inside its row, its last line inside the card, and no row
// reaches into the next one.
const SPILLS = `
  const out = [];
  for (const list of document.querySelectorAll('.cal-day-list')) {
    const rows = [...list.children];
    rows.forEach((row, i) => {
      const r = row.getBoundingClientRect();
      for (const card of row.querySelectorAll('.cal-event')) {
        const c = card.getBoundingClientRect();
        const last = card.lastElementChild.getBoundingClientRect();
        if (last.bottom > c.bottom + 0.5) out.push(card.dataset.eventId + ': its last line below the card');
        if (c.bottom > r.bottom + 0.5) out.push(card.dataset.eventId + ': the card ' + (c.bottom - r.bottom).toFixed(0) + ' px below its row');
      }
      const next = rows[i + 1];
      if (next && r.bottom > next.getBoundingClientRect().top + 0.5) out.push('row ' + i + ' of ' + list.closest('.cal-day')?.id + ' over the next');
    });
  }
  return out;`;

describe('a resized window', () => {
  let desktop;
  let driver;
  let standIns;
  const wmctrl = (...args) => execFileSync('wmctrl', args, { env: { ...process.env, DISPLAY: desktop.xvfb.display } }).toString();
  const width = () => driver.executeScript('return window.innerWidth');
  const spills = () => driver.executeScript(SPILLS);

  before(async () => {
    standIns = await startStandIns({});
    ({ desktop, driver } = await openWindow({ standIns, wm: 'openbox' }));
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('signed in small, then maximized: no card spills over the next, Refresh or not', async () => {
    assert.equal(await width(), 800);
    await signIn(driver, { events: 5 });
    await waitFor('the week drawn', async () => (await driver.findElements(By.css('.cal-days.dimmed, .cal-loading'))).length === 0);
    assert.deepEqual(await spills(), []);
    await shot(driver, 'small');
    wmctrl('-r', 'Kestrelbay', '-b', 'add,maximized_vert,maximized_horz');
    await waitFor('the maximized window', async () => (await width()) > 1000, 30_000);
    // Layout follows the new width within frames; the rows settle then.
    const found = await waitFor('a settled layout', async () => {
      const a = await spills();
      await driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(d));');
      const b = await spills();
      return JSON.stringify(a) === JSON.stringify(b) ? { list: b } : null;
    });
    await shot(driver, 'maximized');
    assert.deepEqual(found.list, []);
    await driver.findElement(By.xpath("//button[normalize-space()='Refresh']")).click();
    await waitFor('the refresh', async () => (await driver.findElements(By.css('.cal-days.dimmed, .cal-loading'))).length === 0);
    assert.deepEqual(await spills(), []);
    wmctrl('-r', 'Kestrelbay', '-b', 'remove,maximized_vert,maximized_horz');
    await waitFor('the small window', async () => (await width()) < 1000, 30_000);
    await waitFor('no spill at the small size', async () => (await spills()).length === 0);
    await shot(driver, 'small-again');
  });

  // Each day card's column, and which weekday the 1st is.
  const MONTH = `
    const cards = [...document.querySelectorAll('.cal-day')];
    const lefts = [...new Set(cards.map((c) => Math.round(c.getBoundingClientRect().left)))].sort((a, b) => a - b);
    const first = cards[0];
    const [y, m, d] = first.dataset.date.split('-').map(Number);
    return { columns: lefts.length, firstColumn: lefts.indexOf(Math.round(first.getBoundingClientRect().left)), weekday: new Date(y, m - 1, d).getDay(), day: d };`;
  const month = () => driver.executeScript(MONTH);

  it('the month reads Sunday to Saturday where seven columns fit, and as before where they do not', async () => {
    await driver.findElement(By.xpath("//div[@class='cal-views']/button[normalize-space()='Month']")).click();
    await waitFor('the month', async () => (await driver.findElements(By.css('.cal-day'))).length >= 28 && (await driver.findElements(By.css('.cal-loading'))).length === 0);
    const small = await month();
    assert.equal(small.day, 1);
    assert.ok(small.columns < 7, JSON.stringify(small));
    assert.equal(small.firstColumn, 0);
    await shot(driver, 'month-small');
    wmctrl('-r', 'Kestrelbay', '-b', 'add,maximized_vert,maximized_horz');
    await waitFor('the maximized window', async () => (await width()) > 1000, 30_000);
    const wide = await waitFor('seven columns', async () => {
      const m = await month();
      return m.columns === 7 ? m : null;
    });
    assert.equal(wide.firstColumn, wide.weekday);
    assert.deepEqual(await spills(), []);
    await shot(driver, 'month-wide');
    await setDarkMode(driver);
    await openTab(driver, 'calendar');
    await waitFor('the dark month', async () => (await driver.findElements(By.css('.shell.dark .cal-day'))).length >= 28);
    await shot(driver, 'month-wide-dark');
    wmctrl('-r', 'Kestrelbay', '-b', 'remove,maximized_vert,maximized_horz');
    await waitFor('the small window', async () => (await width()) < 1000, 30_000);
    await shot(driver, 'month-small-dark');
  });
});
