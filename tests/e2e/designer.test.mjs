// The calendar designer in the real window: a colour change shows in the preview
// and on the Calendar tab's cards, Undo takes it back, and a design travels out
// as a code through the clipboard and back in; its own controls read in both themes.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { checkAxe, closeWindow, openWindow, screenshots, signIn, sleep, waitFor } from './harness.mjs';

const shot = screenshots('designer-', { frames: true });

const background = (driver, css) =>
  driver.executeScript(`const e = document.querySelector(arguments[0]); return e && getComputedStyle(e).backgroundColor;`, css);

describe('the calendar designer', () => {
  let standIns;
  let desktop;
  let driver;
  let cardBefore;
  let previewBefore;
  let code;

  const el = (css) => driver.wait(until.elementLocated(By.css(css)), 10_000);
  const click = async (css) => (await el(css)).click();
  const button = async (text, within = 'body') =>
    driver.wait(until.elementLocated(By.xpath(`//${within === 'body' ? '' : `*[@id='${within}']//`}button[normalize-space(.)='${text}']`)), 10_000);
  const openDesigner = async () => {
    await click('#customize-colors');
    await el('#designer');
  };

  before(async () => {
    standIns = await startStandIns();
    ({ desktop, driver } = await openWindow({ standIns }));
    await signIn(driver, { events: 3 });
    cardBefore = await background(driver, '.cal-event');
  });
  after(() => closeWindow({ desktop, driver, standIns }));

  it('opens when Custom Calendar is switched on, and a colour shows in the preview at once', async () => {
    await click('#tab-settings');
    await click('#section-appearance');
    await click('#customCalendarEnabled');
    await el('#designer');
    previewBefore = await background(driver, '#designer-preview [data-sample-shoot="missing"]');
    assert.equal(previewBefore, cardBefore, 'the preview starts from the same card colour as the tab');
    await shot(driver, '01-open-light');
    await click('[data-group="event"] .dz-group-head');
    await click('[data-token="calEventBg"] .dz-token-swatch');
    const hex = await el('#designer-hex');
    await hex.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await hex.sendKeys('123456');
    await waitFor('the preview card', async () => (await background(driver, '#designer-preview [data-sample-shoot="missing"]')) === 'rgb(18, 52, 86)');
    assert.equal(await (await el('[data-token="calEventBg"] .dz-token-line')).getText(), '#123456'.toUpperCase());
    await shot(driver, '02-token-editor');
  });

  it('undoes the edit as one step', async () => {
    await (await button('Undo')).click();
    await waitFor('the preview card back', async () => (await background(driver, '#designer-preview [data-sample-shoot="missing"]')) === previewBefore);
    assert.equal(await (await el('#designer-undo')).isEnabled(), false);
    assert.equal((await driver.findElements(By.css('[data-editor]'))).length, 0);
  });

  it('colours the Calendar tab cards after Done', async () => {
    await click('[data-token="calEventBg"] .dz-token-swatch');
    await click('.dz-swatch[title="#ef4444"]');
    await click('#designer-done');
    await click('#tab-calendar');
    await waitFor('red cards', async () => (await background(driver, '.cal-event')) === 'rgb(239, 68, 68)');
    await shot(driver, '03-calendar-red-cards');
  });

  it('exports the design as a code', async () => {
    await click('#tab-settings');
    await click('#section-appearance');
    // The current mode has colours: Share design opens on the export page.
    await click('#share-design');
    await el('#designer-code');
    // Typed through the page: the driver's key events know no accented letters.
    await driver.executeScript(
      `const i = document.querySelector('#designer-export-name');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, arguments[0]);
       i.dispatchEvent(new Event('input', { bubbles: true }));`,
      'Café rouge ☕',
    );
    code = await (await el('#designer-code')).getAttribute('value');
    assert.match(code, /^KBYCAL1:[A-Za-z0-9+/]+=*$/);
    assert.match(await (await el('#designer-export-count')).getText(), /^1 color will travel with this design\./);
    await click('#designer-copy');
    await waitFor('Copied', async () => (await (await el('#designer-copy')).getText()).trim() === 'Copied');
    await shot(driver, '04-export');
    await (await button('Close')).click();
  });

  it('resets, imports the code back and shows it on the cards', async () => {
    await click('#designer-reset');
    await (await button('Light & dark')).click();
    await waitFor('the preview reset', async () => (await background(driver, '#designer-preview [data-sample-shoot="missing"]')) === previewBefore);
    await click('#designer-share');
    await click('#designer-import-page');
    // The code copied on the export page comes back through the clipboard.
    await click('#designer-paste');
    await waitFor('the pasted code', async () => (await (await el('#designer-import')).getAttribute('value')) === code);
    const card = await el('#designer-read');
    assert.match(await card.getText(), /Café rouge ☕/);
    assert.match(await card.getText(), /1 light · 0 dark colors · made /);
    await shot(driver, '05-import');
    await click('#designer-apply');
    const notice = await el('#designer-notice');
    assert.equal(await notice.getText(), '“Café rouge ☕” applied — 1 light color. Undo puts your own colors back.');
    await waitFor('the preview red', async () => (await background(driver, '#designer-preview [data-sample-shoot="missing"]')) === 'rgb(239, 68, 68)');
    await click('#designer-done');
    await click('#tab-calendar');
    await waitFor('red cards again', async () => (await background(driver, '.cal-event')) === 'rgb(239, 68, 68)');
  });

  it('edits dark mode apart from light mode', async () => {
    await click('#tab-settings');
    await click('#section-appearance');
    await openDesigner();
    await click('#designer-switch-mode');
    await waitFor('dark mode', async () => (await (await el('.dz-mode')).getText()).includes('Editing dark mode'));
    assert.notEqual(await background(driver, '#designer-preview [data-sample-shoot="missing"]'), 'rgb(239, 68, 68)');
    await shot(driver, '06-dark');
    for (const scene of ['details', 'notes', 'prices', 'menu']) {
      await click(`.dz-scenes [data-scene="${scene}"]`);
      await el(`#designer-preview .theme-preview[data-scene="${scene}"]`);
      await shot(driver, `07-scene-${scene}`);
    }
    // The window's own default size (800 x 600), drawn by zooming the page: the
    // test's window manager keeps every window at the size of the screen.
    await click('.dz-scenes [data-scene="schedule"]');
    await click('[data-group="day"] .dz-group-head');
    await click('[data-token="calDayCardBg"] .dz-token-swatch');
    await driver.executeScript("document.documentElement.style.zoom = '1.6'");
    await shot(driver, '08-dark-default-size');
    await driver.executeScript("document.documentElement.style.zoom = ''");
    await click('[data-token="calDayCardBg"] .dz-token-swatch');
    await driver.manage().window().maximize();
    await sleep(500);
    await click('.dz-scenes [data-scene="schedule"]');
    await shot(driver, '08-dark-full-screen');
    await click('#designer-switch-mode');
    await waitFor('light mode', async () => (await (await el('.dz-mode')).getText()).includes('Editing light mode'));
    await click('[data-group="core"] .dz-group-head');
    await click('[data-token="text"] .dz-token-swatch');
    await shot(driver, '09-light-full');
    await click('#designer-share');
    await shot(driver, '10-share-full');
    await (await button('Close')).click();
    await click('#designer-done');
  });

  // The preview draws the design's own colours, which the user chooses.
  it("keeps the designer's own buttons legible, light and dark, at rest, hovered and focused", async () => {
    for (const theme of ['light', 'dark']) {
      if (theme === 'dark') {
        await click('label[for="darkMode"]');
        await waitFor('dark', async () => (await (await el('.shell')).getAttribute('class')).includes('dark'));
      }
      await openDesigner();
      await checkAxe(driver, { theme, hoverEach: true, include: '#designer', ignore: ['#designer-preview'] });
      await click('#designer-done');
    }
  });
});
