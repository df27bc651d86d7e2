// The Upload tab in the real window against a local vsftpd (explicit TLS):
//  1. a shoot folder of `--files` × `--mib` MiB (default 200 × 10 MiB, 2 GiB)
//     uploaded from the tab (click to "Uploaded:" in its log), against the same
//     `upload_file_ftp` request sent bare through the page's channel (the very
//     arguments the tab sent), sides alternating, the server's copy removed
//     between runs. Goal: the tab at ≥ 0.97× the bare throughput.
//  2. the global transfer card over the Calendar tab during a slowed upload:
//     main-thread time of one "upload-progress" event delivered as the shell
//     delivers it (manager, render, layout), against setting the card's same
//     texts and bar by hand. Goal: under 0.5 ms an event.
//   node bench/upload/tab.mjs [--program PATH] [--files N] [--mib N] [--runs N] [--events N]
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startStandIns } from '../../tests/standins/standins.mjs';
import { channelProbe } from '../channel-probe.mjs';

const { values } = parseArgs({
  options: {
    program: { type: 'string' },
    files: { type: 'string', default: '200' },
    mib: { type: 'string', default: '10' },
    runs: { type: 'string', default: '2' },
    events: { type: 'string', default: '400' },
  },
});
if (values.program) process.env.KESTRELBAY_BIN = values.program;
// The harness reads the program's path when it loads.
const { By } = await import('../../tests/e2e/node_modules/selenium-webdriver/index.js');
const { Desktop, dismissWhatsNew, installFakeBrowser, signIn, startKeyring, waitFor } = await import('../../tests/e2e/harness.mjs');
const { uploadPage } = await import('../../tests/e2e/upload-page.mjs');
const { FTP_PASSWORD, FTP_USER, startVsftpd } = await import('../../tests/e2e/upload-servers.mjs');
const FILES = Number(values.files);
const MIB = Number(values.mib);
const RUNS = Number(values.runs);
const EVENTS = Number(values.events);
const NAME = 'Bench Shoot';
const BYTES = FILES * MIB * 1024 * 1024;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const load = () => loadavg()[0].toFixed(1);

const standIns = await startStandIns();
const desktop = await Desktop.start({ wm: 'none' });
const serverDir = mkdtempSync(join(tmpdir(), 'kb-bench-ftp-'));
let helpers = [];
let server;
let driver;
try {
  helpers = await startKeyring(desktop.env);
  server = await startVsftpd(serverDir);
  const settingsFile = join(desktop.home, 'kestrelbay-settings.json');
  writeFileSync(settingsFile, JSON.stringify({ ...standIns.installSettings(), upload_host: '192.0.2.1' }));
  desktop.env.KESTRELBAY_SETTINGS = settingsFile;
  desktop.env.SSL_CERT_FILE = server.ca;
  installFakeBrowser(desktop);
  const shoot = join(desktop.home, 'Documents', 'Kestrelbay', 'Shoots', NAME);
  mkdirSync(shoot, { recursive: true });
  for (let i = 0; i < FILES; i++) writeFileSync(join(shoot, `DSC_${String(i).padStart(4, '0')}.ARW`), randomBytes(MIB * 1024 * 1024));
  await desktop.restartDriver();
  driver = await desktop.launch();
  await driver.manage().setTimeouts({ script: 600_000 });
  await driver.manage().window().setRect({ width: 1280, height: 800 });
  await dismissWhatsNew(driver);
  // signed in, so that the Calendar tab under the card shows the week
  await signIn(driver, { events: 1 });
  const page = uploadPage(() => driver);
  await page.click('#tab-upload');
  await page.fillConnection({ user: FTP_USER, password: FTP_PASSWORD, host: '127.0.0.1', port: server.port });
  await page.clickText('Connect & Save');
  await page.connected('127.0.0.1');
  await driver.executeScript(channelProbe());
  await page.openLogs();

  const uploaded = () => driver.executeScript(`return [...document.querySelectorAll('.logs-list li')].filter((l) => l.textContent.includes('Uploaded: ${NAME}')).length`);
  const idle = () => driver.executeScript("return !document.querySelector('.upload-tab .transfer-stop')");
  async function viaTab() {
    await driver.executeScript("[...document.querySelectorAll('.logs-head button')].find((b) => b.textContent.trim() === 'Clear Logs')?.click()");
    await waitFor('the log cleared', async () => (await uploaded()) === 0);
    await page.click(page.row('local', NAME));
    const t0 = await driver.executeScript(
      "const b = [...document.querySelectorAll('.upload-tab button')].find((x) => x.textContent.trim() === 'Upload (1)'); const t = performance.now(); b.click(); return t;",
    );
    await waitFor('the tab’s upload', async () => (await uploaded()) > 0, 1_800_000, 50);
    const t1 = await driver.executeScript('return performance.now()');
    await waitFor('the batch to end', idle, 60_000);
    return t1 - t0;
  }
  let request = null;
  // The bare call's progress reaches the page's manager too, which then holds
  // a batch nobody ends: a reload gives the tab a fresh one.
  async function reopen() {
    await driver.executeScript('location.reload()');
    await driver.wait(async () => (await driver.executeScript('return document.readyState')) === 'complete' && (await driver.findElements(By.id('tab-upload'))).length > 0, 60_000);
    await page.click('#tab-upload');
    await page.connected('127.0.0.1');
    await driver.executeScript(channelProbe());
    await page.openLogs();
  }
  async function bare() {
    request ??= await driver.executeScript("return window.__kbBench.calls.find((c) => c.cmd === 'upload_file_ftp').args");
    const r = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const t0 = performance.now();
       window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'upload_file_ftp', args: arguments[0] }))
         .then((reply) => done({ ms: performance.now() - t0, reply }), (e) => done({ error: String(e) }));`,
      request,
    );
    if (r.error) throw new Error(`bare upload: ${r.error}`);
    await reopen();
    return r.ms;
  }
  const clean = () => rmSync(join(server.root, NAME), { recursive: true, force: true });

  console.log(`Upload tab benchmark: ${FILES} × ${MIB} MiB (${(BYTES / 2 ** 30).toFixed(2)} GiB), ${RUNS} runs a side; ${cpus().length} cores, load ${load()} at start`);
  // The first run of the tab records the request the bare side replays.
  const tab = [];
  const raw = [];
  for (let i = 0; i < RUNS; i++) {
    const order = i % 2 === 0 ? ['tab', 'bare'] : ['bare', 'tab'];
    for (const side of order) {
      if (side === 'bare' && tab.length === 0) continue;
      clean();
      const ms = side === 'tab' ? await viaTab() : await bare();
      (side === 'tab' ? tab : raw).push(ms);
      console.log(`  run ${i + 1} ${side.padEnd(4)} ${(ms / 1000).toFixed(2)} s  ${(BYTES / 2 ** 20 / (ms / 1000)).toFixed(0)} MiB/s  (load ${load()})`);
    }
  }
  if (RUNS > 0 && raw.length < tab.length) {
    clean();
    raw.push(await bare());
    console.log(`  extra bare ${(raw.at(-1) / 1000).toFixed(2)} s (load ${load()})`);
  }
  const mt = median(tab);
  const mb = median(raw);
  if (RUNS > 0)
    console.log(`throughput: tab ${(BYTES / 2 ** 20 / (mt / 1000)).toFixed(0)} MiB/s, bare upload_file_ftp ${(BYTES / 2 ** 20 / (mb / 1000)).toFixed(0)} MiB/s: ${(mb / mt).toFixed(3)}× bare (goal ≥ 0.97×)`);

  // 2. The card over the Calendar tab while a slowed upload runs.
  clean();
  await page.click('#tab-settings');
  await page.type(await page.find('input[placeholder="Search settings..."]'), 'speed limit');
  await page.type(await page.find('#uploadSpeedLimit'), '1');
  await page.click('#tab-upload');
  await page.click(page.row('local', NAME));
  await page.clickText('Upload (1)');
  await page.click('#tab-calendar');
  await page.find('#global-transfer', 60_000);
  await waitFor('the card’s file line', () => driver.executeScript("return (document.getElementById('global-transfer')?.textContent.length ?? 0) > 0"), 60_000);
  const costs = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const n = arguments[0];
     const card = document.getElementById('global-transfer');
     const name = window.__kbBench.calls.filter((c) => c.cmd === 'upload_file_ftp').at(-1).args.localPath + '/DSC_0000.ARW';
     const event = [], hand = [];
     const tick = () => new Promise((r) => setTimeout(r, 0));
     // In rounds of 20 events, each side in turn: the page's clock may be coarse.
     const ROUND = 20;
     const before = card.textContent;
     let changed = false;
     (async () => {
       for (let i = 0; i < n / ROUND; i++) {
         const sides = i % 2 === 0 ? ['event', 'hand'] : ['hand', 'event'];
         for (const side of sides) {
           await tick();
           const t0 = performance.now();
           for (let j = 0; j < ROUND; j++) {
             const pct = 1 + ((i * ROUND + j) % 98);
             if (side === 'event') {
               window.__kestrelbay_event('upload-progress', { filename: name, percentage: pct, speed: (1 + (j % 7) / 10).toFixed(1) + ' MB/s' });
               // the store's render is flushed in a microtask queued before these
               await Promise.resolve();
               await Promise.resolve();
             } else {
               // the same visible change by hand: the card's numbers and its bar
               const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
               for (let t = walker.nextNode(); t; t = walker.nextNode()) t.data = t.data.replace(/\d+(\.\d+)?/, String(pct));
               for (const bar of card.querySelectorAll('[style*="width"]')) bar.style.width = pct + '%';
             }
             card.offsetHeight;
           }
           (side === 'event' ? event : hand).push((performance.now() - t0) / ROUND);
           if (side === 'event' && card.textContent !== before) changed = true;
         }
       }
       if (!changed) { done({ error: 'the card never changed' }); return; }
       done({ event, hand });
     })();`,
    EVENTS,
  );
  if (costs.error) throw new Error(costs.error);
  await page.click('#global-transfer .transfer-stop').catch(() => {});
  const me = median(costs.event);
  const mh = median(costs.hand);
  console.log(
    `global card, ${EVENTS} progress events over the Calendar tab: ${(me * 1000).toFixed(0)} µs an event (p95 ${(p95(costs.event) * 1000).toFixed(0)} µs), ` +
      `by hand ${(mh * 1000).toFixed(0)} µs (p95 ${(p95(costs.hand) * 1000).toFixed(0)} µs): ${(me / mh).toFixed(1)}× by hand (goal under 500 µs); load ${load()}`,
  );
} finally {
  if (driver) await desktop.close(driver);
  server?.stop();
  rmSync(serverDir, { recursive: true, force: true });
  for (const p of helpers) p.kill();
  await desktop.stop();
  await standIns.close();
}
