// Starts the real program under Xvfb through WebKitWebDriver, with a throw-away home.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { By, Capabilities, until, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import { freePort } from './ports.mjs';

export { freePort };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The waits of a window stretch with the load put on the machine's cores:
// scripts/e2e.sh runs several windows per core and gives the factor
// (KB_E2E_TIME_SCALE, windows per core, at least 1). Every wait for what a window
// does (waitFor, driver.wait, a session's start, a script's limit) takes that
// many times as long to give up; sleeps, and what a test measures, do not change.
export const timeScale = Math.max(1, Number(process.env.KB_E2E_TIME_SCALE) || 1);
const driverWait = WebDriver.prototype.wait;
WebDriver.prototype.wait = function (condition, timeout, ...rest) {
  return driverWait.call(this, condition, typeof timeout === 'number' ? timeout * timeScale : timeout, ...rest);
};

// Polls until `test` answers something truthy, and answers that.
export async function waitFor(what, test, ms = 20_000, every = 100) {
  const end = Date.now() + ms * timeScale;
  for (;;) {
    // A node the page replaced between finding and reading it, one a page
    // still starting has not drawn yet, or a look that met the page unloading
    // on its way to another counts as not yet.
    const v = await Promise.resolve()
      .then(test)
      .catch((e) => {
        if (['StaleElementReferenceError', 'NoSuchElementError', 'NoSuchFrameError'].includes(e?.name)) return null;
        throw e;
      });
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

// Clicks the element once it takes the click: a view sliding in may cover it
// for a moment, and a list drawn again may hold it but not yet let it be clicked.
// The driver does not scroll an inner scrolling area to an element below its
// edge (it answers "not interactable"): the element is scrolled to, as a user would.
const NOT_YET_CLICKABLE = ['ElementNotInteractableError', 'ElementClickInterceptedError', 'StaleElementReferenceError'];
export async function clickWhenReady(driver, locator, ms = 20_000) {
  let refused = '';
  await waitFor(`${locator} to take a click`, async () => {
    const el = await driver.wait(until.elementLocated(locator), 15_000);
    try {
      await el.click();
      return true;
    } catch (e) {
      if (!NOT_YET_CLICKABLE.includes(e?.name)) throw e;
      refused = e.name;
      if (e.name === 'ElementNotInteractableError') await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' })", el);
      return false;
    }
  }, ms, 200).catch((e) => {
    throw new Error(`${e.message} (last refusal: ${refused})`);
  });
}

// Clicks until `done` holds. On a starved window WebKit now and then takes a
// click as focus only and runs no handler; the click is tried again (at most
// `tries` times in all) and each miss is written to the test's output.
export async function clickUntil(driver, locator, what, done, { tries = 3, ms = 20_000 } = {}) {
  for (let n = 1; ; n++) {
    await clickWhenReady(driver, locator);
    try {
      return await waitFor(what, done, n < tries ? 5_000 : ms);
    } catch (e) {
      if (n >= tries) throw e;
      console.log(`# a click on ${locator} did not bring ${what}; once more`);
    }
  }
}

// Shows a screen through its button in the side bar.
export function openTab(driver, name) {
  const button = By.id(`tab-${name}`);
  return clickUntil(driver, button, `the ${name} screen`, async () =>
    (await driver.findElement(button).getAttribute('aria-current')) === 'page');
}

// Saves screenshots as build/e2e-screens/{prefix}{name}.png (not committed). The
// window shows its last painted frame: `frames` lets two animation frames pass
// first, `settleMs` waits for fades.
export function screenshots(prefix = '', { frames = false, settleMs = 0 } = {}) {
  const dir = process.env.KB_E2E_SHOTS ?? join(import.meta.dirname, '../../build/e2e-screens');
  mkdirSync(dir, { recursive: true });
  return async (driver, name) => {
    if (frames) {
      // a window starved by a loaded machine may hold its frames back; the
      // picture is then taken a few seconds later instead of failing the test
      await driver.executeAsyncScript('const done = arguments[0]; setTimeout(done, 5000); requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    }
    if (settleMs) await sleep(settleMs);
    writeFileSync(join(dir, `${prefix}${name}.png`), await driver.takeScreenshot(), 'base64');
  };
}

// The system's web process dies now and then inside the software GL driver of a
// machine without a GPU; that is no fault of the program under test.
export const WEB_PROCESS_CRASHED = "the page's web process crashed during this file";

// The window's web process seen from outside: found by its id under the
// program and ended as a crash ends it. A second end within the quiet time
// after the last brings the stopped screen instead of a restarted page:
// `quiet` waits out what is left of it, `marked` starts it anew (a Reload).
export function webProcessOf(desktop, quietMs = 30_000) {
  let lastEnd = 0;
  const find = () => {
    for (const program of desktop().programs()) {
      try {
        return execFileSync('pgrep', ['-P', program, '-f', 'WebKitWebProcess'], { encoding: 'utf8' }).trim().split('\n')[0];
      } catch {
        // none under this one
      }
    }
    return null;
  };
  return {
    // How many times a page started in the window, as its console tells the program's output.
    pageStarts: () => (desktop().log.match(/CONSOLE LOG \[boot\]/g) ?? []).length,
    // Ends the web process other than `previous`.
    async end(previous = null) {
      const pid = await waitFor('the web process', () => {
        const now = find();
        return now !== previous && now;
      }, 60_000);
      process.kill(Number(pid), 'SIGKILL');
      lastEnd = Date.now();
      return pid;
    },
    marked() {
      lastEnd = Date.now();
    },
    quiet: () => sleep(Math.max(0, quietMs + 1000 - (Date.now() - lastEnd))),
  };
}

export const binary = resolve(process.env.KESTRELBAY_BIN ?? join(import.meta.dirname, '../../build/asan/kestrelbay'));

function withTimeout(promise, ms, what) {
  let timer;
  const t = new Promise((_, rej) => (timer = setTimeout(() => rej(new Error(`${what} timed out after ${ms * timeScale} ms`)), ms * timeScale)));
  return Promise.race([promise, t]).finally(() => clearTimeout(timer));
}

// Xvfb picks a free display itself and writes its number to fd 3. Without
// -noreset it starts over when its last client leaves, as after a program
// quits with no window manager running, and the next program to connect then
// may never get its greeting.
function startXvfbOnce() {
  return new Promise((res, rej) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let text = '';
    let err = '';
    x.stderr.on('data', (d) => (err = (err + d).slice(-2000)));
    x.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) res({ proc: x, display: `:${text.trim()}` });
    });
    x.once('exit', (code) => rej(new Error(`Xvfb exited with ${code}: ${err.trim()}`)));
  });
}

// Files starting side by side may reach for the same free display; the one
// that loses exits at once and tries the next.
async function startXvfb() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startXvfbOnce();
    } catch (e) {
      if (attempt === 3) throw e;
      console.warn(`# ${e.message}; starting it again`);
    }
  }
}

const portOpen = (port) =>
  new Promise((res) => {
    const c = connect({ host: '127.0.0.1', port }, () => {
      c.destroy();
      res(true);
    });
    c.once('error', () => res(false));
  });

export class Desktop {
  // `env` is added to the program's environment. The window manager keeps every
  // window at the size of the screen; `wm: 'openbox'` gives one that lets windows
  // keep their own size and be resized and maximized, as on a desktop; with
  // `wm: 'none'` the window takes the size it is given, without a frame.
  static async start({ env = {}, wm = 'matchbox' } = {}) {
    const d = new Desktop();
    d.home = mkdtempSync(join(tmpdir(), 'kb-e2e-'));
    d.xvfb = await startXvfb();
    // A window manager, so that minimizing has someone to honour it.
    const [wmProgram, ...wmArgs] = wm === 'openbox' ? ['openbox', '--sm-disable'] : ['matchbox-window-manager', '-use_titlebar', 'no'];
    if (wm !== 'none')
      d.wm = spawn(wmProgram, wmArgs, {
        env: { ...process.env, DISPLAY: d.xvfb.display, HOME: d.home },
        stdio: 'ignore',
      });
    d.port = await freePort();
    d.env = {
      ...process.env,
      DISPLAY: d.xvfb.display,
      HOME: d.home,
      XDG_CONFIG_HOME: join(d.home, 'config'),
      XDG_DATA_HOME: join(d.home, 'data'),
      XDG_CACHE_HOME: join(d.home, 'cache'),
      ASAN_OPTIONS: 'detect_leaks=0',
      ...env,
    };
    await d.restartDriver();
    return d;
  }

  // (Re)starts the driver; the program it starts gets the driver's environment.
  async restartDriver() {
    // The old driver must be gone first: while it still listens, the new one's
    // port looks open and the session would meet the dying one.
    const old = this.driver;
    if (old && old.exitCode === null && old.signalCode === null) {
      const gone = new Promise((r) => old.once('exit', r));
      old.kill();
      await withTimeout(gone, 30_000, 'the old WebKitWebDriver to exit').catch(() => old.kill('SIGKILL'));
    }
    this.driver = spawn('WebKitWebDriver', [`--port=${this.port}`], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.log = '';
    this.driver.stdout.on('data', (b) => (this.log += b));
    this.driver.stderr.on('data', (b) => (this.log += b));
    // A loaded machine may take seconds before the driver listens.
    await waitFor('WebKitWebDriver to listen', () => portOpen(this.port), 60_000, 100);
  }

  // One run of the program; args beyond the automation switch are the program's own.
  async launch(args = []) {
    const caps = {
      'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
    };
    const executor = new Executor(new HttpClient(`http://127.0.0.1:${this.port}`));
    const session = WebDriver.createSession(executor, new Capabilities(caps));
    const build = session.getSession().then(() => session);
    // A program that refuses automation leaves session creation hanging; a
    // sanitizer build on a loaded machine may take a minute to start.
    const driver = await withTimeout(build, 150_000, 'creating the WebDriver session').catch((e) => {
      e.message += `\nprocesses under this test:\n${this.processTree()}\n${this.programStacks()}\ndriver log:\n${this.log}`;
      throw e;
    });
    await driver.manage().setTimeouts({ script: 20_000 * timeScale });
    await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete', 20_000);
    return driver;
  }

  // A web process that ends takes the session with it, while the program runs
  // on and loads its page again: a second driver attaches to the running
  // program through the inspector server the first one started it with, for a
  // new session. Drivers attached before stay until stop(): one that goes
  // takes the window with it.
  async attach() {
    const [program] = this.programs();
    const server = readFileSync(`/proc/${program}/environ`, 'latin1')
      .split('\0')
      .find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='));
    if (!server) throw new Error('the program has no inspector server to attach to');
    const port = await freePort();
    this.attached = [...(this.attached ?? []), spawn('WebKitWebDriver', [`--port=${port}`, `--target=${server.split('=')[1]}`], { env: this.env, stdio: 'ignore' })];
    await waitFor('the attaching WebKitWebDriver to listen', () => portOpen(port), 60_000, 100);
    const session = WebDriver.createSession(new Executor(new HttpClient(`http://127.0.0.1:${port}`)), new Capabilities({}));
    const driver = await withTimeout(session.getSession().then(() => session), 150_000, 'attaching a WebDriver session');
    await driver.manage().setTimeouts({ script: 20_000 * timeScale });
    return driver;
  }

  // Ends the session; the driver ends the program with it. The next launch
  // waits until the old program is gone (a sanitizer build takes its time to
  // exit on a loaded machine, and holds its web data meanwhile).
  async close(driver) {
    // scripts/e2e.sh reads this line: a file whose page process died runs once more.
    // The program loads a dead page again, which loses what the test had built
    // up in it; its log says so.
    if (this.pageProcessGone() || this.log.includes("the page's web process ")) console.warn(WEB_PROCESS_CRASHED);
    await driver.quit().catch(() => {});
    await new Promise((r) => setTimeout(r, 500));
    if (this.driver?.pid)
      await waitFor('the program to exit', () => this.programs().length === 0, 60_000, 250).catch(() =>
        console.warn(`the program had not exited 60 s after the session ended:\n${this.processTree()}`),
      );
  }

  // What runs under the test process: what a session that would not start
  // was waiting on.
  processTree() {
    try {
      const ps = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,stat=,etimes=,pcpu=,rss=,args='], { encoding: 'utf8' });
      const rows = ps.split('\n').filter(Boolean).map((l) => l.trim().split(/\s+/));
      const mine = new Set([String(process.pid)]);
      for (let grew = true; grew; ) {
        grew = false;
        for (const r of rows) if (mine.has(r[1]) && !mine.has(r[0])) grew = mine.add(r[0]);
      }
      // an orphaned program is no longer under us, but still has this home
      const ours = (pid) => {
        try {
          return readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`HOME=${this.home}`);
        } catch {
          return false;
        }
      };
      return rows
        .filter((r) => r[0] !== String(process.pid) && (mine.has(r[0]) || ours(r[0])))
        .map((r) => r.join(' ').slice(0, 300))
        .join('\n');
    } catch (e) {
      return `(ps failed: ${e.message})`;
    }
  }

  // The pids of what the driver started (the program), none once it has gone.
  // A program still running without its web process: the page died under it.
  pageProcessGone() {
    return this.programs().some((pid) => {
      try {
        execFileSync('pgrep', ['-P', pid, '-f', 'WebKitWebProcess']);
        return false;
      } catch {
        return true;
      }
    });
  }

  programs() {
    try {
      return execFileSync('pgrep', ['-P', String(this.driver?.pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // Where a program that never took its session is waiting, thread by thread,
  // and the display server it may be waiting on.
  programStacks() {
    const pids = this.programs();
    const stacks = (pid, what) => {
      try {
        const bt = execFileSync('gdb', ['-p', String(pid), '-batch', '-nx', '-ex', 'thread apply all bt 12'], {
          encoding: 'utf8',
          // a sanitizer build's symbols take a minute to load on a busy machine
          timeout: 240_000,
          stdio: ['ignore', 'pipe', 'ignore'],
        });
        const lines = bt.split('\n').filter((l) => /^(Thread|#)/.test(l));
        return `${what} ${pid}:\n${lines.map((l) => l.slice(0, 200)).join('\n')}`;
      } catch (err) {
        return `${what} ${pid}: no stacks (${err.message.split('\n')[0]})`;
      }
    };
    const out = pids.length ? pids.map((pid) => stacks(pid, 'program')) : ['(the driver has no program running)'];
    if (this.xvfb?.proc.pid) {
      out.push(stacks(this.xvfb.proc.pid, 'display server'));
      try {
        const fds = execFileSync('ls', ['-l', `/proc/${this.xvfb.proc.pid}/fd`], { encoding: 'utf8' });
        out.push(`display server's files:\n${fds}`);
        // who is at the other end of each of its connections
        const inodes = [...fds.matchAll(/socket:\[(\d+)\]/g)].map((m) => m[1]);
        const ss = execFileSync('ss', ['-xpn'], { encoding: 'utf8' }).split('\n').map((l) => l.split(/\s+/));
        const near = new Set(inodes);
        for (const t of ss.filter((l) => l.some((x) => near.has(x))))
          t.filter((x) => /^\d{5,}$/.test(x)).forEach((x) => near.add(x));
        const peers = ss.filter((t) => t.some((x) => near.has(x))).map((t) => t.join(' '));
        out.push(`its connections:\n${peers.join('\n')}`);
      } catch {
        // gone meanwhile
      }
    }
    return out.join('\n');
  }

  async stop() {
    for (const attached of this.attached ?? []) attached.kill();
    this.driver?.kill();
    this.wm?.kill();
    this.xvfb?.proc.kill();
    // The web view may still be writing its caches for a moment; a home it
    // keeps filling is left in the temporary folder rather than failing the
    // suite and keeping its stand-ins alive.
    try {
      rmSync(this.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch (error) {
      console.warn(`left ${this.home}: ${error.message}`);
    }
  }
}

// A fresh home greets the user with the release notes of this version; tests that
// click around the page close that window first, as a user would.
export async function dismissWhatsNew(driver, ms = 15_000) {
  const button = await driver.wait(until.elementLocated(By.css('.whats-new .wn-foot button.primary')), ms);
  await button.click();
  await driver.wait(async () => (await driver.findElements(By.css('.whats-new'))).length === 0, ms);
}

// Makes the fake browser the program's default handler of web addresses: it
// follows the redirects of what it is given, as a browser would.
export function installFakeBrowser(desktop) {
  const apps = join(desktop.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(desktop.env.XDG_CONFIG_HOME, { recursive: true });
  const script = join(import.meta.dirname, 'fake-browser.mjs');
  writeFileSync(
    join(apps, 'kb-e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${process.execPath} ${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
  );
  writeFileSync(
    join(desktop.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=kb-e2e-browser.desktop\nx-scheme-handler/https=kb-e2e-browser.desktop\n',
  );
}

// Points the program at the stand-ins through its installation settings and
// makes the fake browser the sign-in's browser. Answers the settings file.
export function useStandIns(desktop, standIns) {
  const file = join(desktop.home, 'kestrelbay-settings.json');
  writeFileSync(file, JSON.stringify(standIns.installSettings()));
  desktop.env.KESTRELBAY_SETTINGS = file;
  installFakeBrowser(desktop);
  return file;
}

// Clicks a sign-in button until the sign-in is under way (the header's button
// disabled while it authorizes, or its note shown) or done: a starved window may
// take a click as focus only (clickUntil), and the sign-in would never start.
export async function startSignIn(driver, locator = By.id('sign-in')) {
  await clickUntil(driver, locator, 'the sign-in under way', () =>
    driver.executeScript(
      "return !!document.getElementById('logout') || !!document.getElementById('sign-in')?.disabled || !!document.getElementById('sign-in-problem')",
    ),
  );
}

// Signs in through the loopback receiver as a user would, and waits for the
// signed-in frame and, when asked, at least `events` shoots of the week.
export async function signIn(driver, { events = 0 } = {}) {
  await startSignIn(driver);
  await driver.wait(until.elementLocated(By.id('logout')), 30_000);
  if (events > 0) await waitFor('the week', async () => (await driver.findElements(By.css('.cal-event'))).length >= events, 30_000);
}

// A desktop and the program in it, the set-up most tests start from: on the
// stand-ins when given them, `prepare(desktop)` setting up its home and
// environment first, and the release notes closed unless `whatsNew` is false.
// Whatever of it started is stopped again when a step fails.
export async function openWindow({ standIns, prepare, whatsNew = true, args = [], ...start } = {}) {
  const desktop = await Desktop.start(start);
  let driver;
  try {
    if (standIns || prepare) {
      if (standIns) useStandIns(desktop, standIns);
      await prepare?.(desktop);
      // The driver hands the program its own environment: start it again with these.
      await desktop.restartDriver();
    }
    driver = await desktop.launch(args);
    if (whatsNew) await dismissWhatsNew(driver);
    return { desktop, driver };
  } catch (e) {
    await closeWindow({ desktop, driver });
    throw e;
  }
}

// Ends what a test started, in order and whatever of it there is: the
// program's session, the desktop, the stand-ins.
export async function closeWindow({ desktop, driver, standIns } = {}) {
  if (driver) await desktop.close(driver);
  await desktop?.stop();
  await standIns?.close();
}

// Opens the Files tab; a fresh home first explains the automatic cleanup
// over it, which is closed as a user would.
export async function openFilesTab(driver) {
  await openTab(driver, 'sorter');
  const notice = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 10_000).catch(() => null);
  if (!notice) return;
  await notice.click();
  await waitFor('the notice gone', async () => (await driver.findElements(By.css('.cleanup-notice'))).length === 0);
}

// Shows Settings with one section (`section-{name}`) open.
// Just after a reload a notice coming in above the sections may move the header
// under the click, or a starved window may take it as focus only: the header is
// clicked until the section says it is open.
export async function openSettingsSection(driver, name) {
  await openTab(driver, 'settings');
  const locator = By.id(`section-${name}`);
  const open = async () => (await driver.findElement(locator).getAttribute('aria-expanded')) === 'true';
  await driver.wait(until.elementLocated(locator), 20_000);
  if (!(await open())) await clickUntil(driver, locator, `the ${name} section open`, open);
  return driver.findElement(locator);
}

// Turns the dark theme on or off as a user would, under Settings → Appearance,
// and waits until the page wears it; Settings stays shown.
export async function setDarkMode(driver, on = true) {
  await openSettingsSection(driver, 'appearance');
  const dark = async () => (await driver.findElement(By.css('.shell')).getAttribute('class')).includes('dark');
  if ((await dark()) !== on) await clickWhenReady(driver, By.css('label[for="darkMode"]'));
  await waitFor(on ? 'the dark theme' : 'the light theme', async () => (await dark()) === on);
}

// Calls the shell through the page's own channel and returns {ok} or {err}.
export async function call(driver, cmd, args = {}) {
  const text = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
       .then(done, (e) => done(JSON.stringify({err: 'rejected: ' + e})));`,
    cmd,
    args,
  );
  return JSON.parse(text);
}

// Records from now on every command the page sends, as [name, arguments], and
// answers the call that reads them back (a reload drops the record).
export async function recordCommands(driver) {
  await driver.executeScript(`
    if (!window.__commands) {
      const proto = Object.getPrototypeOf(window.webkit.messageHandlers.ipc);
      const post = proto.postMessage;
      proto.postMessage = function (message) {
        try { const m = JSON.parse(message); window.__commands.push([m.cmd, m.args]); } catch {}
        return post.call(this, message);
      };
    }
    window.__commands = [];`);
  return async (cmd) => (await driver.executeScript('return window.__commands')).filter(([c]) => c === cmd);
}

// A double-click, or two plain clicks `apart` ms apart, on the element.
export async function clickTwice(driver, el, apart = 0) {
  if (apart === 0) return driver.actions().doubleClick(el).perform();
  await driver.actions().click(el).pause(apart).click().perform();
}

// Plays `path` from the program's video server in a clip element made the way
// the media screens make theirs, under the page's policy (one at a time: an
// earlier one goes). Answers the element.
export async function playClip(driver, path) {
  const port = (await call(driver, 'get_video_server_port')).ok;
  await driver.executeScript(
    `document.getElementById('clip')?.remove();
     const v = document.createElement('video');
     v.id = 'clip'; v.muted = true; v.autoplay = true;
     v.src = 'http://127.0.0.1:' + arguments[0] + '/stream?path=' + encodeURIComponent(arguments[1]);
     document.body.appendChild(v);`,
    port,
    path,
  );
  return driver.wait(until.elementLocated(By.id('clip')), 20_000);
}

// A session bus with an unlocked keyring of its own, as a desktop login has.
export async function startKeyring(env) {
  const runtime = join(env.HOME, 'run');
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  env.XDG_RUNTIME_DIR = runtime;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((res, rej) => {
    let text = '';
    bus.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) res(text.trim());
    });
    bus.once('exit', (code) => rej(new Error(`dbus-daemon exited with ${code}`)));
  });
  env.DBUS_SESSION_BUS_ADDRESS = address;
  const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  keyring.stdin.end('throwaway');
  await new Promise((res) => {
    let text = '';
    keyring.stdout.on('data', (d) => {
      text += d;
      if (text.includes('GNOME_KEYRING_CONTROL')) res();
    });
    setTimeout(res, 3000);
  });
  return [keyring, bus];
}

export { checkAxe } from './axe.mjs';
