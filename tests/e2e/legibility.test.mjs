// Buttons stay legible: the axe-core check itself on a small fixture in the real
// window, then every screen in both themes, at rest, hovered and focused.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { checkAxe, clickWhenReady, closeWindow, dismissWhatsNew, openSettingsSection, openWindow, screenshots, setDarkMode, startSignIn, waitFor } from './harness.mjs';

process.env.TZ = 'Etc/GMT+6';
const shot = screenshots('legibility-', { frames: true, settleMs: 400 });

// Six buttons: one legible in every state, one that greys out on hover, one without a
// name, a faded disabled one, and two whose resting colours are given (excluded): one
// that keeps them on hover and one that loses them.
const STYLE = `
    #axe-fixture button { border: 0; padding: 6px 12px; color: #fff; background: #0a58ca; }
    #axe-fixture button:hover { background: #084298; }
    #axe-fixture .grey:hover, #axe-fixture .given-worse:hover { background: #e0e0e0; }
    #axe-fixture .faded:disabled { opacity: 0.4; }
    #axe-fixture .given, #axe-fixture .given:hover, #axe-fixture .given-worse { background: #007bff; }`;
const FIXTURE = `
  <button class="fine">Fine</button>
  <button class="grey">Greys out</button>
  <button class="nameless"><svg width="10" height="10"></svg></button>
  <button class="faded" disabled>Faded</button>
  <button class="given">Given</button>
  <button class="given-worse">Given worse</button>`;

describe('the legibility check', () => {
  let desktop;
  let driver;
  before(async () => ({ desktop, driver } = await openWindow()));
  after(() => closeWindow({ desktop, driver }));

  it('lists a greyed hover, a nameless button, a faded disabled one and a given colour lost on hover', async () => {
    await driver.executeScript(
      // The page's policy refuses inline style elements; a constructed sheet is the script's own.
      `const sheet = new CSSStyleSheet(); sheet.replaceSync(arguments[1]); document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
       const d = document.createElement('div'); d.id = 'axe-fixture'; d.innerHTML = arguments[0]; document.body.prepend(d);`,
      FIXTURE,
      STYLE,
    );
    const failure = await checkAxe(driver, { hoverEach: true, include: '#axe-fixture', exclude: ['.given', '.given-worse'] }).then(
      () => assert.fail('no findings'),
      (e) => e.message,
    );
    const lines = failure.split('\n').slice(1).map((l) => l.trim());
    const about = (what) => lines.filter((l) => l.includes(what));
    assert.equal(about('"Greys out"').length, 1, failure);
    assert.match(about('"Greys out"')[0], /^page, hovered: color-contrast .* #ffffff on #e0e0e0 = 1\.3\d?:1/);
    assert.match(about('.nameless')[0] ?? '', /^page, at rest: button-name /, failure);
    assert.match(about('"Faded"')[0] ?? '', /^page, disabled: contrast button\.faded/, failure);
    assert.match(about('"Given worse"')[0] ?? '', /^page, hovered: /, failure);
    assert.equal(lines.length, 4, failure);
    await driver.executeScript("document.getElementById('axe-fixture').remove()");
  });
});

// The calendar's colours are the design's own tokens (the user can change them in the
// designer): at rest they are taken as given, hovered they must not get worse, except
// a card's location line, whose colour on the card's hover tint is a token pair too.
const CALENDAR = { exclude: ['.calendar-tab'], ignore: ['.cal-location'] };

describe('every screen, light and dark, at rest, hovered and focused', () => {
  let standIns;
  let desktop;
  let driver;
  const el = (css) => driver.wait(until.elementLocated(By.css(css)), 15_000);
  const click = (css) => clickWhenReady(driver, By.css(css));
  const gone = (css) =>
    waitFor(`${css} gone`, () => driver.executeScript('return document.querySelector(arguments[0]) === null', css));
  const settings = (section) => openSettingsSection(driver, section);
  // Findings wait until the screen is closed again, so one screen's faults do not
  // stop the tour of the others.
  let found = [];
  const check = (theme, name, options = {}) => async () => {
    await shot(driver, `${theme}-${name}`);
    await checkAxe(driver, { theme, hoverEach: true, ...options }).catch((e) => found.push(`${name}: ${e.name} ${e.message}`));
  };
  const report = () => {
    const all = found;
    found = [];
    assert.deepEqual(all, []);
  };

  before(async () => {
    standIns = await startStandIns();
    ({ desktop, driver } = await openWindow({ standIns, whatsNew: false }));
    await el('.whats-new');
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('the welcome window', async () => {
    await check('light', 'whats-new', { include: '.whats-new' })();
    report();
  });

  for (const theme of ['light', 'dark']) {
    describe(theme, () => {
      before(async () => {
        if (theme === 'light') {
          await dismissWhatsNew(driver);
          return;
        }
        await setDarkMode(driver);
        await click('#tab-calendar');
      });

      it('the calendar signed out', async () => {
        if (theme === 'dark') return; // signed in from here on
        await el('#calendar-sign-in');
        await check(theme, 'signed-out', CALENDAR)();
        await startSignIn(driver);
        await el('#logout');
        await waitFor('the week', async () => (await driver.findElements(By.css('.cal-event'))).length >= 3);
        report();
      });

      for (const view of ['Week', 'Day', 'Month']) {
        it(`the calendar, ${view}`, async () => {
          await (await driver.findElement(By.xpath(`//div[@class='cal-views']/button[normalize-space()='${view}']`))).click();
          await waitFor('loaded', async () => (await driver.findElements(By.css('.cal-days.dimmed'))).length === 0);
          await check(theme, `calendar-${view.toLowerCase()}`, CALENDAR)();
          report();
        });
      }

      it('a shoot and its notes editor', async () => {
        await (await driver.findElement(By.xpath("//div[@class='cal-views']/button[normalize-space()='Week']"))).click();
        await waitFor('loaded', async () => (await driver.findElements(By.css('.cal-days.dimmed, .cal-loading'))).length === 0);
        await click('.cal-event[data-event-id="shoot1"]');
        await el('#calendar-edit-notes');
        await check(theme, 'event-window', CALENDAR)();
        await click('#calendar-edit-notes');
        await el('.cal-editor');
        await check(theme, 'notes-editor', CALENDAR)();
        await (await driver.findElement(By.xpath("//div[contains(@class,'cal-modal')]//button[normalize-space()='Cancel']"))).click();
        await driver.findElement(By.css('.cal-modal-head [title="Close"]')).click().catch(() => {});
        await gone('.calendar-modal-overlay');
        report();
      });

      it('the side menu and the availability manager', async () => {
        await click('#calendar-menu');
        await el('#side-menu');
        await check(theme, 'side-menu', CALENDAR)();
        await click('#side-menu-availability');
        await el('#availability-manager');
        await check(theme, 'availability', CALENDAR)();
        await click('#availability-manager .avail-head button[title="Close"]');
        await gone('#availability-manager');
        report();
      });

      it('the settings screen with every section open', async () => {
        await click('#tab-settings');
        for (const head of await driver.findElements(By.css('.section-header[aria-expanded="false"]'))) await head.click();
        await check(theme, 'settings')();
        // Every labelled field starts in one column, whatever its label's length.
        const lefts = await driver.executeScript(
          "return [...document.querySelectorAll('.settings .field-row')].map((r) => [r.querySelector('label').textContent, Math.round(r.querySelector('select, input').getBoundingClientRect().left)])",
        );
        assert.ok(lefts.length >= 8, JSON.stringify(lefts));
        assert.equal(new Set(lefts.map(([, x]) => x)).size, 1, JSON.stringify(lefts));
        report();
      });

      it('the change logs', async () => {
        await settings('appInfo');
        await click('#change-logs');
        await el('.release-notes');
        await check(theme, 'change-logs', { include: '.release-notes' })();
        await click('.release-notes button[aria-label="Close"]');
        await gone('.release-notes');
        report();
      });

      it('the problem report window and the report browser', async () => {
        await settings('appInfo');
        await click('#report-problem');
        await el('#report-title');
        await check(theme, 'report-write', { include: '.rw-overlay' })();
        await click('#report-tab-browse');
        await check(theme, 'report-browse', { include: '.rw-overlay' })();
        await click('#report-close');
        await gone('#report-close');
        report();
      });

      it('the developer console', async () => {
        await settings('developer');
        await click('#open-console');
        await el('#dc-command');
        await check(theme, 'devconsole')();
        await click('#tab-calendar');
        report();
      });
    });
  }
});
