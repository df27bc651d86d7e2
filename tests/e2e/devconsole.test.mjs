// The developer console in the real window: a back-end command through
// `invoke`, the crash screen after a thrown error and "Restart App", and the
// console history that comes back with the page; the help's columns at 800 px,
// and what offline mode says when it keeps a tab closed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { call, checkAxe, closeWindow, openSettingsSection, openTab, openWindow, screenshots, setDarkMode, waitFor } from './harness.mjs';

const shot = screenshots('', { frames: true, settleMs: 300 });

// The help's lines that wrap, and where each wrapped part starts against the
// description column (two blanks and the 25-character command column).
const HELP_WRAPS = `
  const row = [...document.querySelectorAll('.dc-row')].find((r) => r.textContent.includes('Available commands:'));
  const out = [];
  for (const line of row.querySelectorAll('.dc-text > *')) {
    const text = line.firstChild;
    if (!text || text.length < 28 || !text.data.startsWith('  ')) continue;
    const r = document.createRange();
    r.setStart(text, 27); r.setEnd(text, 28);
    const column = r.getBoundingClientRect().left;
    r.selectNodeContents(line);
    const boxes = [...r.getClientRects()].filter((b) => b.width > 0);
    const tops = [...new Set(boxes.map((b) => Math.round(b.top)))];
    for (const top of tops.slice(1)) {
      const left = Math.min(...boxes.filter((b) => Math.round(b.top) === top).map((b) => b.left));
      out.push({ line: text.data.trim().slice(0, 20), off: Math.round(left - column) });
    }
  }
  return out;`;

const rowTexts = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.dc-row .dc-text')].map((e) => e.textContent)");

async function openConsole(driver) {
  await openSettingsSection(driver, 'developer');
  await driver.wait(until.elementLocated(By.id('open-console')), 10_000).click();
  return driver.wait(until.elementLocated(By.id('dc-command')), 10_000);
}

// The field can be drawn anew as the window changes size: a stale one is
// looked up again, and what it took before is cleared.
async function runCommand(driver, line) {
  for (let tries = 0; ; tries += 1) {
    try {
      const field = await driver.wait(until.elementLocated(By.id('dc-command')), 10_000);
      if (tries > 0) await field.clear();
      await field.sendKeys(line, Key.ENTER);
      return;
    } catch (e) {
      if (tries >= 5 || !['NoSuchElementError', 'StaleElementReferenceError'].includes(e.name)) throw e;
      await driver.sleep(300);
    }
  }
}

describe('developer console', () => {
  let desktop;
  let driver;
  // A window manager that lets the window keep 800 x 600.
  before(async () => ({ desktop, driver } = await openWindow({ wm: 'openbox' })));
  after(() => closeWindow({ desktop, driver }));

  it('shows the version through "invoke get_app_version"', async () => {
    await openConsole(driver);
    const version = (await call(driver, 'get_app_version')).ok;
    assert.ok(typeof version === 'string' && version.length > 0, String(version));
    await runCommand(driver, 'invoke get_app_version');
    const want = `invoke(get_app_version) → ${version}`;
    await driver.wait(async () => (await rowTexts(driver)).includes(want), 30_000, `no "${want}" row`);
    assert.equal(await driver.findElement(By.id('dc-command')).getAttribute('value'), '');
    await runCommand(driver, 'help');
    await driver.wait(async () => (await rowTexts(driver)).some((t) => t.startsWith('Available commands:')), 10_000);
    // At the program's 800 x 600 the long lines wrap, each under its description.
    assert.equal(await driver.executeScript('return window.innerWidth'), 800);
    const wraps = await driver.executeScript(HELP_WRAPS);
    assert.ok(wraps.some((w) => w.line.startsWith('invoke')), JSON.stringify(wraps));
    assert.deepEqual(wraps.filter((w) => Math.abs(w.off) > 1), [], JSON.stringify(wraps));
    await shot(driver, 'devconsole-light');
    await driver.manage().window().setRect({ width: 1280, height: 800 });
    await shot(driver, 'devconsole-light-full');
  });

  it('shows the crash screen after a thrown error, and "Restart App" brings the page back', async () => {
    await runCommand(driver, 'crash');
    const restart = await driver.wait(until.elementLocated(By.id('crash-restart')), 10_000);
    const message = await driver.findElement(By.css('.crash-message')).getText();
    assert.match(message, /Test crash triggered from the Dev Console/);
    await shot(driver, 'devconsole-crash-screen');
    await restart.click();
    // The crash screen sits inside the shell: the old page is gone first.
    await driver.wait(until.stalenessOf(restart), 20_000);
    await driver.wait(until.elementLocated(By.css('.shell')), 20_000);
    assert.equal((await driver.findElements(By.css('.crash-screen'))).length, 0);
    // The page came back with the console history of before the crash.
    await openConsole(driver);
    await driver.wait(async () => {
      const rows = await rowTexts(driver);
      return rows.some((t) => t.startsWith('invoke(get_app_version) →')) && rows.some((t) => t.startsWith('Crashing on purpose'));
    }, 15_000, 'the history before the crash is not back');
  });

  it('reads in the dark theme too', async () => {
    await setDarkMode(driver);
    await openConsole(driver);
    await runCommand(driver, 'test');
    await driver.wait(async () => (await rowTexts(driver)).includes('test debug message'), 10_000);
    await shot(driver, 'devconsole-dark-full');
    await driver.manage().window().setRect({ width: 800, height: 600 });
    await runCommand(driver, 'help');
    await shot(driver, 'devconsole-dark');
  });

  it('offline, a click on Upload or Files lands on Calendar and says why', async () => {
    const notice = () => driver.findElements(By.id('closed-offline'));
    const tabShown = () => driver.findElement(By.id('content')).getAttribute('data-tab');
    for (const [tab, label, theme] of [['upload', 'Upload', 'dark'], ['sorter', 'Files', 'light']]) {
      // Settings are locked while offline: the theme changes first.
      if (theme === 'light') {
        await openTab(driver, 'settings');
        const head = await driver.findElement(By.id('section-appearance'));
        if ((await head.getAttribute('aria-expanded')) !== 'true') await head.click();
        await driver.findElement(By.css('label[for="darkMode"]')).click();
        await waitFor('light', async () => (await driver.findElement(By.css('.shell')).getAttribute('class')).includes('light'));
      }
      await openConsole(driver);
      await runCommand(driver, 'offline on');
      await driver.findElement(By.id(`tab-${tab}`)).click();
      const said = await driver.wait(until.elementLocated(By.id('closed-offline')), 10_000);
      assert.equal(await tabShown(), 'calendar');
      assert.equal(await said.getText(), `${label} isn't available in offline mode. Run "offline off" in the Dev Console to go back online.`);
      await checkAxe(driver, { theme, hoverEach: true, include: '#closed-offline' });
      for (const [w, h] of [[800, 600], [1280, 800]]) {
        await driver.manage().window().setRect({ width: w, height: h });
        await shot(driver, `offline-${tab}-${theme}-${w}`);
      }
      await said.findElement(By.css('button[aria-label="Dismiss"]')).click();
      await waitFor('the notice gone', async () => (await notice()).length === 0);
      assert.equal(await tabShown(), 'calendar');
      await openConsole(driver);
      await runCommand(driver, 'offline off');
    }
    // Online, the tab opens and nothing is said.
    await openTab(driver, 'upload');
    await waitFor('the Upload tab', async () => (await tabShown()) === 'upload');
    assert.equal((await notice()).length, 0);
  });
});
