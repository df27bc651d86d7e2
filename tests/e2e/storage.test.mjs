// The storage cards and the automatic cleanup in the real window: the cards'
// sizes agree with the disk, "Empty" moves a folder's content into the Trash
// whose manifest lists it, and a run armed long ago sweeps a shoot whose files
// have not changed for longer than its age. The cleanup notice over Files.
// "Delete Everything" clicked twice empties the Trash the dialog names, once;
// "Empty Trash" double-clicked opens its dialog and leaves it open.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { checkAxe, clickTwice, closeWindow, openWindow, recordCommands, screenshots, setDarkMode, sleep, waitFor } from './harness.mjs';

const shot = screenshots('storage-', { frames: true });
const DAY = 86_400;

// The cards' size text: steps of 1,000, two decimals below 10, one below 100.
function sizeText(bytes) {
  if (bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];
  const i = Math.min(units.length - 1, Math.floor(Math.log10(bytes) / 3));
  const v = bytes / 1000 ** i;
  return `${v.toFixed(i === 0 ? 0 : v >= 100 ? 0 : v >= 10 ? 1 : 2)} ${units[i]}`;
}

function fill(dir, files, size) {
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < files; i++) writeFileSync(join(dir, `IMG_${i}.jpg`), randomBytes(size));
}

describe('storage cards and automatic cleanup', () => {
  let desktop;
  let driver;
  let base;

  before(async () => {
    const prepare = (d) => {
      base = join(d.home, 'Documents', 'Kestrelbay');
      fill(join(base, 'Shoots', '3-1-25 Old Shoot'), 3, 40_000);
      fill(join(base, 'Shoots', 'Fresh Shoot'), 2, 1_500);
      fill(join(base, 'Media', 'card-001'), 4, 25_000);
      mkdirSync(join(base, 'Trash'), { recursive: true });
      // untouched for 30 days, but made after an arming time 60 days ago
      const old = Date.now() / 1000 - 30 * DAY;
      for (const f of readdirSync(join(base, 'Shoots', '3-1-25 Old Shoot'))) utimesSync(join(base, 'Shoots', '3-1-25 Old Shoot', f), old, old);
      utimesSync(join(base, 'Shoots', '3-1-25 Old Shoot'), old, old);
      const config = join(d.env.XDG_CONFIG_HOME, 'com.orvel.kestrelbay');
      mkdirSync(config, { recursive: true });
      writeFileSync(
        join(config, '.settings.dat'),
        JSON.stringify({ cleanupArmedAt: Math.floor(Date.now() / 1000 - 60 * DAY), outputCleanupAge: '1w', mediaCleanupAge: 'never', trashCleanupAge: 'never' }),
      );
    };
    // a window manager that lets the window take the sizes asked for
    ({ desktop, driver } = await openWindow({ prepare, wm: 'openbox' }));
    await driver.manage().window().setRect({ width: 1280, height: 800 });
  });
  after(() => closeWindow({ desktop, driver }));

  const find = (css, ms = 15_000) => driver.wait(until.elementLocated(By.css(css)), ms);
  const click = async (css) => (await find(css)).click();
  const cardText = (kind) => driver.executeScript(`return document.querySelector('[data-card="${kind}"]')?.innerText ?? ''`);
  const openCards = async () => {
    await click('#tab-settings');
    const search = await find('input[placeholder="Search settings..."]');
    await driver.executeScript('arguments[0].select()', search);
    await search.sendKeys('output destination');
    await find('[data-card="output"]');
  };

  it('sweeps the untouched shoot into the Trash at start, and leaves the fresh one', async () => {
    const trash = join(base, 'Trash');
    // The record is written just after the move: wait for both.
    const recorded = () => {
      try {
        return '3-1-25 Old Shoot' in JSON.parse(readFileSync(join(trash, '.kestrelbay-trash.json'), 'utf8')).entries;
      } catch {
        return false;
      }
    };
    await waitFor('the old shoot in the Trash and its record', () => existsSync(join(trash, '3-1-25 Old Shoot')) && recorded(), 30_000);
    assert.ok(!existsSync(join(base, 'Shoots', '3-1-25 Old Shoot')));
    assert.ok(existsSync(join(base, 'Shoots', 'Fresh Shoot')));
  });

  it('shows the cleanup notice over Files until it is dismissed', async () => {
    await click('#tab-sorter');
    const notice = await find('.cleanup-notice');
    assert.match(await notice.getText(), /Untouched files are moved to a Trash folder rather than deleted: from the Output Destination after 1 week/);
    await shot(driver, 'notice');
    await checkAxe(driver, { theme: 'light', include: '.cleanup-notice', exclude: ['.primary'] });
    await click('.cleanup-notice-buttons .primary');
    await waitFor('the notice gone', async () => (await driver.findElements(By.css('.cleanup-notice'))).length === 0);
  });

  it('measures each card as the disk does, and "Empty" moves the Media Source into the Trash', async () => {
    await openCards();
    for (const [kind, folder] of [
      ['output', 'Shoots'],
      ['media', 'Media'],
    ]) {
      const dir = join(base, folder);
      // the files' own bytes, as du --apparent-size -b counts them without the folders' entries
      const sizes = execFileSync('find', [dir, '-type', 'f', '-printf', '%s\n']).toString().trim().split('\n').map(Number);
      const files = sizes.length;
      const fileBytes = sizes.reduce((a, b) => a + b, 0);
      await waitFor(`the ${kind} card measured`, async () => (await cardText(kind)).includes(`${sizeText(fileBytes)} in ${files} file`), 30_000).catch(async (e) => {
        throw new Error(`${e.message}: ${await cardText(kind)}`);
      });
    }
    await shot(driver, 'cards');
    await checkAxe(driver, { theme: 'light', include: '.storage-cards', exclude: ['.primary'] });
    await click('[data-card="media"] .storage-buttons .danger-outline');
    const dialog = await find('.storage-dialog');
    assert.match(await dialog.getText(), /Empty Media Source\?/);
    await shot(driver, 'empty-dialog');
    await click('.storage-dialog .danger');
    await waitFor('the dialog closed', async () => (await driver.findElements(By.css('.storage-dialog'))).length === 0, 30_000);
    assert.deepEqual(readdirSync(join(base, 'Media')), []);
    assert.ok(existsSync(join(base, 'Trash', 'card-001', 'IMG_0.jpg')));
    const manifest = JSON.parse(readFileSync(join(base, 'Trash', '.kestrelbay-trash.json'), 'utf8'));
    assert.ok('card-001' in manifest.entries);
  });

  it('"Empty the Trash?" at both sizes in both themes; "Delete Everything" clicked twice empties the Trash it names, once', async () => {
    const trash = join(base, 'Trash');
    const openDialog = async () => {
      await openCards();
      await waitFor('the Trash measured', async () => /in \d+ file/.test(await cardText('trash')), 30_000);
      await click('[data-card="trash"] .storage-buttons .danger-outline');
      const dialog = await find('.storage-dialog');
      assert.match(await dialog.getText(), /Empty the Trash\?/);
      assert.equal(await (await find('.storage-dialog-path')).getText(), trash);
    };
    const look = async (theme) => {
      for (const [w, h] of [
        [800, 600],
        [1280, 800],
      ]) {
        await driver.manage().window().setRect({ width: w, height: h });
        await waitFor(`the page at ${w} px`, async () => (await driver.executeScript('return innerWidth')) === w);
        await shot(driver, `empty-trash-${theme}-${w}`);
        await checkAxe(driver, { theme, include: '.storage-dialog' });
      }
    };
    await openDialog();
    await look('light');
    await click('.storage-dialog-buttons button:not(.danger)');
    // the search for the cards hides the other sections
    const clearSearch = async () => {
      const search = await find('input[placeholder="Search settings..."]');
      await driver.executeScript('arguments[0].select()', search);
      await search.sendKeys(Key.BACK_SPACE);
    };
    await clearSearch();
    await setDarkMode(driver, true);
    await openDialog();
    await look('dark');

    await driver.executeScript(`
      const proto = Object.getPrototypeOf(window.webkit.messageHandlers.ipc);
      const post = proto.postMessage;
      window.__sent = [];
      proto.postMessage = function (message) {
        try { const m = JSON.parse(message); window.__sent.push([m.cmd, m.args]); } catch {}
        return post.call(this, message);
      };`);
    await driver.actions().doubleClick(await find('.storage-dialog .danger')).perform();
    await waitFor('the dialog closed', async () => (await driver.findElements(By.css('.storage-dialog'))).length === 0, 30_000);
    const sent = await driver.executeScript('return window.__sent');
    assert.deepEqual(sent.filter(([c]) => c === 'empty_trash'), [['empty_trash', { trashPath: trash }]]);
    assert.deepEqual(readdirSync(trash).filter((n) => !n.startsWith('.')), []);
    await clearSearch();
    await setDarkMode(driver, false);
  });

  it('"Empty Trash" double-clicked, or clicked twice 150 ms apart, opens its dialog and leaves it open; the Trash is emptied once', async () => {
    const trash = join(base, 'Trash');
    for (const apart of [0, 150]) {
      fill(join(trash, `kept-${apart}`), 2, 1_000);
      // the files came from outside: the page measures them when it loads
      await driver.navigate().refresh();
      await openCards();
      const empty = await find('[data-card="trash"] .storage-buttons .danger-outline');
      await waitFor('the Trash measured with files', async () => (await empty.getAttribute('disabled')) === null, 30_000);
      const sent = await recordCommands(driver);
      await clickTwice(driver, empty, apart);
      // well past the moments the second click could have closed it in
      await sleep(1_000);
      assert.equal((await driver.findElements(By.css('.storage-dialog'))).length, 1, `the dialog stays (clicks ${apart} ms apart)`);
      await click('.storage-dialog .danger');
      await waitFor('the dialog closed', async () => (await driver.findElements(By.css('.storage-dialog'))).length === 0, 30_000);
      assert.deepEqual(await sent('empty_trash'), [['empty_trash', { trashPath: trash }]]);
      assert.deepEqual(readdirSync(trash).filter((n) => !n.startsWith('.')), []);
      const search = await find('input[placeholder="Search settings..."]');
      await driver.executeScript('arguments[0].select()', search);
      await search.sendKeys(Key.BACK_SPACE);
    }
  });
});
