// The developer console in the real window: a back-end command through
// `invoke`, the crash screen after a thrown error and "Restart App", and the
// console history that comes back with the page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { call, Desktop, dismissWhatsNew, screenshots } from './harness.mjs';

const shot = screenshots('');

const rowTexts = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('.dc-row .dc-text')].map((e) => e.textContent)");

async function openConsole(driver) {
  await driver.findElement(By.id('tab-settings')).click();
  const section = await driver.wait(until.elementLocated(By.id('section-developer')), 10_000);
  if ((await section.getAttribute('aria-expanded')) !== 'true') await section.click();
  await driver.wait(until.elementLocated(By.id('open-console')), 10_000).click();
  return driver.wait(until.elementLocated(By.id('dc-command')), 10_000);
}

async function runCommand(driver, line) {
  const field = await driver.findElement(By.id('dc-command'));
  await field.sendKeys(line, Key.ENTER);
}

describe('developer console', () => {
  let desktop;
  let driver;
  before(async () => {
    desktop = await Desktop.start();
    driver = await desktop.launch();
    await dismissWhatsNew(driver);
  });
  after(async () => {
    if (driver) await desktop.close(driver);
    await desktop?.stop();
  });

  it('shows the version through "invoke get_app_version"', async () => {
    await openConsole(driver);
    const version = (await call(driver, 'get_app_version')).ok;
    assert.ok(typeof version === 'string' && version.length > 0, String(version));
    await runCommand(driver, 'invoke get_app_version');
    const want = `invoke(get_app_version) → ${version}`;
    await driver.wait(async () => (await rowTexts(driver)).includes(want), 10_000, `no "${want}" row`);
    assert.equal(await driver.findElement(By.id('dc-command')).getAttribute('value'), '');
    await runCommand(driver, 'help');
    await driver.wait(async () => (await rowTexts(driver)).some((t) => t.startsWith('Available commands:')), 10_000);
    await shot(driver, 'devconsole-light');
    await driver.manage().window().maximize();
    await shot(driver, 'devconsole-light-full');
  });

  it('shows the crash screen after a thrown error, and "Restart App" brings the page back', async () => {
    await runCommand(driver, 'crash');
    const restart = await driver.wait(until.elementLocated(By.id('crash-restart')), 10_000);
    const message = await driver.findElement(By.css('.crash-message')).getText();
    assert.match(message, /Test crash triggered from the Dev Console/);
    await shot(driver, 'devconsole-crash-screen');
    await restart.click();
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
    await driver.findElement(By.id('tab-settings')).click();
    await driver.findElement(By.id('section-appearance')).click();
    await driver.findElement(By.css('label[for="darkMode"]')).click();
    await driver.wait(async () => (await driver.findElement(By.css('.shell')).getAttribute('class')).includes('dark'), 10_000);
    await openConsole(driver);
    await runCommand(driver, 'test');
    await driver.wait(async () => (await rowTexts(driver)).includes('test debug message'), 10_000);
    await shot(driver, 'devconsole-dark-full');
    await driver.manage().window().setRect({ width: 800, height: 600 });
    await shot(driver, 'devconsole-dark');
  });
});
