// The Upload tab's pieces as the tests reach them, and the shoot folders they upload.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { clickWhenReady, Desktop, dismissWhatsNew, sleep, startKeyring, waitFor } from './harness.mjs';
import { treeHashes } from './upload-servers.mjs';

// A shoot folder as a card import leaves it: rooms of JPEG-sized files.
export function makeShoot(dir, { files = 3, size = 64 * 1024 } = {}) {
  for (const room of ['Kitchen', 'Living Room', 'Extras']) {
    mkdirSync(join(dir, room), { recursive: true });
    for (let i = 1; i <= files; i++) writeFileSync(join(dir, room, `DSC_${room.length}${i}.jpg`), randomBytes(size));
  }
}

// The stand-ins, a window without a window manager (it takes the sizes the
// screenshots ask for), a keyring (with `keyring: false` no session bus at
// all, so none), a server from `startServer` and a shoot in the default output
// folder. The company's server is somewhere the tests never reach: a saved
// record must take the program to its own host. `prepare` runs before the
// window starts; `stop()` undoes it all.
export async function startUploadDesktop({ shoot, startServer, prepare, keyring = true }) {
  const up = { helpers: [] };
  up.stop = async () => {
    if (up.driver) await up.desktop.close(up.driver);
    up.server?.stop();
    for (const p of up.helpers) p.kill();
    await up.desktop?.stop();
    await up.standIns?.close();
  };
  // A start that fails half-way stops what it started: a window or server left
  // running would keep the test file from ever ending.
  try {
    up.standIns = await startStandIns();
    up.desktop = await Desktop.start({ wm: 'none' });
    if (keyring) up.helpers = await startKeyring(up.desktop.env);
    else up.desktop.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${join(up.desktop.home, 'no-session-bus')}`;
    up.server = await startServer();
    const settingsFile = join(up.desktop.home, 'kestrelbay-settings.json');
    writeFileSync(settingsFile, JSON.stringify({ ...up.standIns.installSettings(), upload_host: '192.0.2.1' }));
    up.desktop.env.KESTRELBAY_SETTINGS = settingsFile;
    up.output = join(up.desktop.home, 'Documents', 'Kestrelbay', 'Shoots');
    makeShoot(join(up.output, shoot));
    await prepare?.(up);
    await up.desktop.restartDriver();
    up.driver = await up.desktop.launch();
    await up.driver.manage().window().setRect({ width: 1280, height: 800 });
    await dismissWhatsNew(up.driver);
  } catch (e) {
    await up.stop().catch(() => {});
    throw e;
  }
  return up;
}

// Ends a file whose window's web process was ended from outside: the session
// of the moment (the first went with its process), the program, the rest of
// `startUploadDesktop`'s, and the server's folder.
export async function stopRestartedDesktop(up, driver) {
  const root = up?.server?.root;
  await driver?.quit().catch(() => {});
  for (const program of up?.desktop.programs() ?? []) process.kill(Number(program), 'SIGTERM');
  await up?.stop();
  if (root) rmSync(join(root, '..'), { recursive: true, force: true });
}

// `driver()` answers the session of the moment (a restart replaces it).
export function uploadPage(driver) {
  const find = (css, ms = 15_000) => driver().wait(until.elementLocated(By.css(css)), ms);
  const click = (css) => clickWhenReady(driver(), By.css(css));
  const byText = (text, scope = '') =>
    driver().wait(
      until.elementLocated(By.xpath(`${scope}//*[self::button or self::h2 or self::h3 or self::span or self::strong][normalize-space(.)=${JSON.stringify(text)}]`)),
      15_000,
    );
  const clickText = async (text, scope) => (await byText(text, scope)).click();
  const type = async (el, text) => {
    await driver().executeScript('arguments[0].select()', el);
    await el.sendKeys(text);
  };
  const logs = () => driver().executeScript("return JSON.parse(localStorage.getItem('uploadTab_logs') || '[]').map((e) => e.message)");
  const shownLogs = () => driver().executeScript("return [...document.querySelectorAll('.logs-list li')].map((l) => l.textContent)");
  const logged = (text, ms = 60_000) =>
    waitFor(`"${text}" in the upload log`, async () => (await shownLogs()).some((l) => l.includes(text)), ms).catch(async (e) => {
      throw new Error(`${e.message}; the log holds ${JSON.stringify(await shownLogs())}`);
    });
  const row = (side, name) => `.pane-${side} input[aria-label=${JSON.stringify(`Select ${name}`)}]`;
  // A listing that lands after a click empties the selection: select until it holds.
  const select = (side, name) =>
    waitFor(`${name} selected`, async () => {
      const box = await find(row(side, name));
      if (!(await box.isSelected())) await click(row(side, name));
      await sleep(500);
      return (await find(row(side, name))).isSelected();
    }, 60_000);
  // A folder row's name opens it.
  const openFolder = async (side, name) => {
    const xpath = `//section[contains(@class,'pane-${side}')]//li[.//span[normalize-space(.)=${JSON.stringify(name)}]]//span[contains(@class,'row-name')]`;
    await clickWhenReady(driver(), By.xpath(xpath));
    await waitFor(`${name} opened`, async () => (await (await find(`.pane-${side} .pane-path`)).getText()).endsWith(name));
  };
  // The footer moves as a transfer's block comes and goes: a click aimed at the
  // head as an upload starts or ends can land beside it, so click until it is open.
  const openLogs = () =>
    waitFor('the logs open', async () => {
      const expanded = async () => (await (await find('.logs-head .link-button')).getAttribute('aria-expanded')) === 'true';
      if (await expanded()) return true;
      await (await find('.logs-head .link-button')).click().catch(() => {});
      await sleep(300);
      return expanded();
    });
  // `run` (a transfer starting or ending) leaves the log's head where a click
  // aimed at it lands: its top, read at every change of the tab's elements
  // and every frame while `run` lasts, is the one it had before, and the
  // transfer's block was there in some of those reads.
  const logsHeadHolds = async (what, run) => {
    const head = JSON.stringify('.logs-head .link-button');
    const before = await driver().executeScript(`return Math.round(document.querySelector(${head}).getBoundingClientRect().top)`);
    await driver().executeScript(`const w = { tops: [], block: false };
      const note = () => {
        const h = document.querySelector(${head});
        const at = h ? Math.round(h.getBoundingClientRect().top) : 'gone';
        if (!w.tops.includes(at)) w.tops.push(at);
        if (document.querySelector('.upload-tab .transfer-progress')) w.block = true;
      };
      const seen = new MutationObserver(note);
      seen.observe(document.querySelector('.upload-tab'), { childList: true, subtree: true, attributes: true });
      let frame = 0;
      const each = () => { note(); frame = requestAnimationFrame(each); };
      each();
      window.__logsHead = () => { seen.disconnect(); cancelAnimationFrame(frame); return w; };`);
    await run();
    const seen = await driver().executeScript('return window.__logsHead()');
    assert.deepEqual(seen.tops, [before], `the log's head at ${before} px before ${what}, then at ${JSON.stringify(seen.tops)}`);
    assert.ok(seen.block, `the transfer's block was there as ${what}`);
    return before;
  };
  // The connection panel filled in; `tlsMode` and the host are under "Advanced Settings".
  const fillConnection = async ({ user, password, host, port, tlsMode }) => {
    await find('.connection-panel input');
    const [u, p] = await driver().findElements(By.css('.connection-panel input'));
    await type(u, user);
    await type(p, password);
    await clickText('Advanced Settings');
    const select = await driver().findElement(By.css('.connection-panel select'));
    if (tlsMode) await select.sendKeys(tlsMode);
    const [, , h, pt] = await driver().findElements(By.css('.connection-panel input'));
    await type(h, host);
    await type(pt, String(port));
    return select;
  };
  const connected = async (host) => {
    const header = () => driver().executeScript("return document.querySelector('.upload-host')?.textContent");
    await waitFor('the connected header', async () => (await header()) === host, 120_000).catch(async (e) => {
      throw new Error(`${e.message}; header ${JSON.stringify(await header())}, log: ${JSON.stringify(await logs())}`);
    });
    await waitFor('the remote pane listed', async () => (await (await find('.pane-remote .pane-empty, .pane-remote .pane-count')).getText()) !== 'Not Connected');
  };
  // A shoot of the local pane's folder uploaded into the remote pane's: its
  // copy under `remoteDir` on the server hashes equal and is listed.
  const uploadShoot = async (name, { localDir, remoteDir }) => {
    await click(row('local', name));
    await clickText('Upload (1)');
    await openLogs();
    await logged(`Uploaded: ${name}`);
    assert.deepEqual(treeHashes(join(remoteDir, name)), treeHashes(join(localDir, name)));
    await find(row('remote', name), 30_000);
  };
  // That shoot downloaded back into a new local folder `into`, hashing equal to
  // the one uploaded; `dialog` runs while the New Folder dialog is filled in.
  const downloadShoot = async (name, into, { localDir, dialog }) => {
    await click('.pane-local button[aria-label="New Folder"]');
    await type(await find('.upload-dialog input'), into);
    await dialog?.();
    await clickText('Create');
    await logged(`Created folder: ${into}`);
    await openFolder('local', into);
    await click(row('remote', name));
    await clickText('Download (1)');
    await logged(`Downloaded: ${name}`);
    assert.deepEqual(treeHashes(join(localDir, into, name)), treeHashes(join(localDir, name)));
  };
  return {
    find,
    click,
    byText,
    clickText,
    type,
    logs,
    shownLogs,
    logged,
    row,
    select,
    openFolder,
    openLogs,
    logsHeadHolds,
    fillConnection,
    connected,
    uploadShoot,
    downloadShoot,
  };
}
