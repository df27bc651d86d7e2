import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { call, closeWindow, openWindow, playClip } from './harness.mjs';

describe('the real window', () => {
  let desktop;
  let driver;

  before(async () => ({ desktop, driver } = await openWindow()));
  after(() => closeWindow({ desktop, driver }));

  it('answers a command from the page, through the native module and the raw channel', async () => {
    await (await driver.wait(until.elementLocated(By.id('tab-settings')), 20_000)).click();
    const build = await driver.wait(until.elementLocated(By.id('build')), 20_000);
    await driver.wait(until.elementTextIs(build, 'Linux Build: 106263'), 20_000);
    assert.deepEqual(await call(driver, 'get_app_version'), { ok: '106263' });
    assert.deepEqual(await call(driver, 'no_such_command'), { err: 'command no_such_command not found' });
  });

  it('refuses invalid arguments before the body runs', async () => {
    const r = await call(driver, "log_frontend_error", { message: 3, stack: "s" });
    assert.match(r.err, /^invalid args `message` for command `log_frontend_error`: /);
    const missing = await call(driver, "log_frontend_error", { message: "m" });
    assert.match(missing.err, /missing required key stack/);
  });

  it('delivers an event to the page', async () => {
    const got = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const ipc = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args}));
      const original = window.__kestrelbay_event;
      window.__kestrelbay_event = (name, payload) => {
        if (name === 'e2e-ping') done({name, payload});
        original?.(name, payload);
      };
      ipc('plugin:event|listen', {event: 'e2e-ping'})
        .then(() => ipc('plugin:event|emit', {event: 'e2e-ping', payload: {n: 1, text: 'é"\\u2028'}}));
    `);
    assert.deepEqual(got, { name: 'e2e-ping', payload: { n: 1, text: 'é"\u2028' } });
  });

  it('refuses plug-in commands outside the capability and addresses outside the opener scopes', async () => {
    const exit = await call(driver, 'plugin:process|exit', { code: 0 });
    assert.match(exit.err, /^plugin:process\|exit not allowed on window "main"/);
    const ftp = await call(driver, 'plugin:opener|open_url', { url: 'ftp://example.com/file' });
    assert.equal(ftp.err, 'Not allowed to open url ftp://example.com/file');
    const js = await call(driver, 'plugin:opener|open_url', { url: 'javascript:alert(1)' });
    assert.ok(js.err);
    // Still alive and answering.
    assert.deepEqual(await call(driver, 'plugin:os|os_type'), { ok: 'linux' });
  });

  it('blocks an inline script by the content security policy', async () => {
    const r = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      let violation = null;
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.effectiveDirective; });
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      setTimeout(() => done({ran: window.__inlineRan, violation}), 200);
    `);
    assert.equal(r.ran, false);
    assert.match(String(r.violation), /script-src/);
    // The nonce'd inline style of the entry document did apply.
    const bg = await driver.executeScript('return getComputedStyle(document.body).backgroundColor');
    assert.equal(bg, 'rgb(30, 30, 30)');
  });

  it('writes a binary file through the byte channel', async () => {
    const target = join(desktop.home, 'written.bin');
    const r = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'plugin:fs|write_file',
         headers: {path: arguments[0]}, body64: btoa(String.fromCharCode(0, 1, 254, 255))})).then(done);`,
      target,
    );
    assert.deepEqual(JSON.parse(r), { ok: null });
    assert.deepEqual([...execFileSync('cat', [target])], [0, 1, 254, 255]);
  });

  it('plays a clip from the loopback video server', async () => {
    const clip = join(desktop.home, 'clip one.webm');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10', '-t', '2',
      '-c:v', 'libvpx', '-b:v', '200k', clip]);
    const video = await playClip(driver, clip);
    await driver
      .wait(async () => (await driver.executeScript('return arguments[0].currentTime', video)) > 0.2, 20_000)
      .catch(async (e) => {
        const state = await driver.executeScript(
          'const v = arguments[0]; return {error: v.error && v.error.code, message: v.error && v.error.message, ready: v.readyState, net: v.networkState, src: v.src, page: document.body.innerText}',
          video,
        );
        throw new Error(`the clip did not play: ${JSON.stringify(state)}`);
      });
    const src = await video.getAttribute('src');
    assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/stream\?path=/);
  });

  it('stays on its own origin', async () => {
    await driver.executeScript('window.location.href = "https://example.com/"');
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await driver.getCurrentUrl(), /^kestrelbay:\/\/localhost\//);
  });
});
