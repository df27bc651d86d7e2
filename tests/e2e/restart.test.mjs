import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { call, Desktop } from './harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('across starts', () => {
  let desktop;
  before(async () => (desktop = await Desktop.start()));
  after(async () => desktop?.stop());

  it('keeps local storage and the settings store from one run to the next', async () => {
    let driver = await desktop.launch();
    await driver.executeScript("localStorage.setItem('machine_id', 'e2e-123')");
    const rid = (await call(driver, 'plugin:store|load', { path: '.settings.dat' })).ok;
    assert.deepEqual(await call(driver, 'plugin:store|set', { rid, key: 'theme', value: 'dark' }), { ok: null });
    // Local storage reaches disk on the web view's own schedule.
    await sleep(1500);
    await desktop.close(driver);

    driver = await desktop.launch();
    try {
      assert.equal(await driver.executeScript("return localStorage.getItem('machine_id')"), 'e2e-123');
      const again = (await call(driver, 'plugin:store|load', { path: '.settings.dat' })).ok;
      assert.deepEqual(await call(driver, 'plugin:store|get', { rid: again, key: 'theme' }), { ok: ['dark', true] });
    } finally {
      await desktop.close(driver);
    }
  });

  it('with --minimized reloads the page and then minimizes the window', async () => {
    const launched = Date.now();
    const driver = await desktop.launch(['--minimized']);
    try {
      await driver.executeScript('window.__beforeReload = true');
      // The reload comes about 2 s after set-up, the minimize about 3 s after it, in
      // that order.
      await driver.wait(async () => (await call(driver, 'plugin:window|is_minimized')).ok === true, 30_000, 'not minimized');
      assert.match(await driver.getCurrentUrl(), /^kestrelbay:\/\/localhost\/$/);
      // Either the marker went with the reload, or a slow start showed the page only
      // after the reload: then the document began at least 2 s after the launch.
      const [marker, origin] = await driver.executeScript('return [window.__beforeReload === true, performance.timeOrigin]');
      assert.ok(!marker || origin - launched >= 2000, 'no reload');
    } finally {
      await desktop.close(driver);
    }
  });

  it('without --minimized neither reloads nor minimizes', async () => {
    const driver = await desktop.launch(['--Minimized', '--minimized=1', '-minimized']);
    try {
      await driver.executeScript('window.__marker = true');
      await sleep(6000);
      assert.equal(await driver.executeScript('return window.__marker === true'), true);
      assert.deepEqual(await call(driver, 'plugin:window|is_minimized'), { ok: false });
    } finally {
      await desktop.close(driver);
    }
  });
});
