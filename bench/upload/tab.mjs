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
//  3. the upload log of a `--log-files` batch (default 2,000 small files, one
//     "Uploaded:" line each) from the tab: what the page wrote to local storage
//     for it, against the same entries rewritten whole after each one (the
//     naive form), replayed in the same page. Goal: the storage work 10× smaller,
//     the same stored log at the end.
//   node bench/upload/tab.mjs [--program PATH] [--files N] [--mib N] [--runs N] [--warmup N] [--events N]
//                             [--log-files N] [--parts throughput,log,card]
import { randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
    warmup: { type: 'string', default: '1' },
    events: { type: 'string', default: '400' },
    'log-files': { type: 'string', default: '2000' },
    parts: { type: 'string', default: 'throughput,log,card' },
  },
});
if (values.program) process.env.KESTRELBAY_BIN = values.program;
// The harness reads the program's path when it loads.
const { By } = await import('../../tests/e2e/node_modules/selenium-webdriver/index.js');
const { Desktop, dismissWhatsNew, installFakeBrowser, signIn, sleep, startKeyring, waitFor } = await import('../../tests/e2e/harness.mjs');
const { uploadPage } = await import('../../tests/e2e/upload-page.mjs');
const { FTP_PASSWORD, FTP_USER, startVsftpd } = await import('../../tests/e2e/upload-servers.mjs');
const FILES = Number(values.files);
const MIB = Number(values.mib);
const RUNS = Number(values.runs);
const WARMUP = Number(values.warmup);
const EVENTS = Number(values.events);
const LOG_FILES = Number(values['log-files']);
const PARTS = new Set(values.parts.split(','));
const NAME = 'Bench Shoot';
const LOG_NAME = 'Log Batch';
const BYTES = FILES * MIB * 1024 * 1024;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const load = () => loadavg()[0].toFixed(1);

// User + system CPU seconds of a process so far (100 ticks a second).
function cpuSeconds(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  } catch {
    return 0;
  }
}
const childrenOf = (pid) => {
  try {
    return execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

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
  if (PARTS.has('throughput') || PARTS.has('card'))
    for (let i = 0; i < FILES; i++) writeFileSync(join(shoot, `DSC_${String(i).padStart(4, '0')}.ARW`), randomBytes(MIB * 1024 * 1024));
  const logDir = join(desktop.home, 'Documents', 'Kestrelbay', 'Shoots', LOG_NAME);
  if (PARTS.has('log')) {
    mkdirSync(logDir, { recursive: true });
    for (let i = 0; i < LOG_FILES; i++) writeFileSync(join(logDir, `IMG_${String(i).padStart(5, '0')}.jpg`), randomBytes(1024));
  }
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
    // the page may have loaded again since the probe went in
    await driver.executeScript(channelProbe());
    // The end is stamped in the page when the "Uploaded:" row goes in, as the
    // bare side's is when its answer comes, and the bench waits for it inside
    // the page: a poll from here would run a script in the page many times a
    // second, work the bare side does not do, beside the upload.
    const t0 = await driver.executeScript(
      `let drawn;
       window.__kbDrawn = new Promise((r) => (drawn = r));
       const list = document.querySelector('.logs-list');
       const watch = new MutationObserver((changes) => {
         for (const c of changes)
           for (const n of c.addedNodes)
             if (n.textContent.includes(${JSON.stringify(`Uploaded: ${NAME}`)})) {
               drawn(performance.now());
               watch.disconnect();
               return;
             }
       });
       watch.observe(list, { childList: true });
       const b = [...document.querySelectorAll('.upload-tab button')].find((x) => x.textContent.trim() === 'Upload (1)');
       const t = performance.now();
       b.click();
       return t;`,
    );
    // one call a minute at most while it runs
    const end = Date.now() + 1_800_000;
    let t1 = null;
    while (t1 === null) {
      if (Date.now() > end) throw new Error('timed out waiting for the tab’s upload');
      t1 = await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         Promise.race([window.__kbDrawn, new Promise((r) => setTimeout(() => r(null), 60_000))]).then(done);`,
      );
    }
    cpuEnd = cpuNow();
    await waitFor('the batch to end', idle, 60_000);
    // where the tab's time went: before its call, the call, after it
    const call = await driver.executeScript("return window.__kbBench.calls.filter((c) => c.cmd === 'upload_file_ftp').at(-1)");
    const before = await driver.executeScript(
      'return window.__kbBench.calls.filter((c) => c.sent >= arguments[0] && c.sent < arguments[1]).length',
      t0,
      call.sent,
    );
    phases = { before: call.sent - t0, calls: before, call: call.replied - call.sent, after: t1 - call.replied };
    return t1 - t0;
  }
  let phases = null;
  let request = null;
  // the CPU counters when a run's clock stopped
  let cpuEnd = null;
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
    cpuEnd = cpuNow();
    await reopen();
    return r.ms;
  }
  const clean = () => rmSync(join(server.root, NAME), { recursive: true, force: true });
  // What a run cost in CPU, wherever it ran: the program (its upload among it)
  // and its web processes (the page), so that a side's extra work shows also
  // when the load moves its time.
  const cpuNow = () => {
    const program = desktop.programs()[0];
    if (!program) return { program: 0, page: 0 };
    return { program: cpuSeconds(program), page: childrenOf(program).reduce((n, pid) => n + cpuSeconds(pid), 0) };
  };
  // A page that just loaded works for a while (the calendar and its look-ups
  // after the sign-in); a run starts once its web processes have gone quiet,
  // under a fifth of a core for two seconds, so neither side pays for that.
  async function settle() {
    const end = Date.now() + 180_000;
    let last = cpuNow().page;
    let quiet = 0;
    while (quiet < 2 && Date.now() < end) {
      await sleep(1000);
      const now = cpuNow().page;
      quiet = now - last < 0.2 ? quiet + 1 : 0;
      last = now;
    }
  }
  const cpuText = (a, b) => `CPU program ${(b.program - a.program).toFixed(1)} s, page ${(b.page - a.page).toFixed(1)} s`;

  if (PARTS.has('throughput')) {
    console.log(`Upload tab benchmark: ${FILES} × ${MIB} MiB (${(BYTES / 2 ** 30).toFixed(2)} GiB), ${RUNS} runs a side; ${cpus().length} cores, load ${load()} at start`);
    // The first run of the tab records the request the bare side replays; the
    // warm-up runs of the tab (page code, file cache) are not counted.
    const tab = [];
    const raw = [];
    const rounds = [];
    for (let i = 0; i < WARMUP && RUNS > 0; i++) {
      clean();
      await settle();
      const ms = await viaTab();
      console.log(`  warm-up tab ${(ms / 1000).toFixed(2)} s (load ${load()})`);
    }
    for (let i = 0; i < RUNS; i++) {
      const order = i % 2 === 0 ? ['tab', 'bare'] : ['bare', 'tab'];
      rounds.push({});
      for (const side of order) {
        if (side === 'bare' && tab.length === 0 && WARMUP === 0) continue;
        clean();
        await settle();
        const c0 = cpuNow();
        const ms = side === 'tab' ? await viaTab() : await bare();
        const c1 = cpuEnd;
        (side === 'tab' ? tab : raw).push(ms);
        rounds[i][side] = ms;
        const split =
          side === 'tab'
            ? `  [${phases.before.toFixed(0)} ms and ${phases.calls} calls before upload_file_ftp, the call ${(phases.call / 1000).toFixed(2)} s, ${phases.after.toFixed(0)} ms to the row]`
            : '';
        console.log(`  run ${i + 1} ${side.padEnd(4)} ${(ms / 1000).toFixed(2)} s  ${(BYTES / 2 ** 20 / (ms / 1000)).toFixed(0)} MiB/s  (load ${load()}; ${cpuText(c0, c1)})${split}`);
      }
    }
    if (RUNS > 0 && raw.length < tab.length) {
      clean();
      raw.push(await bare());
      rounds[0].bare = raw.at(-1);
      console.log(`  extra bare ${(raw.at(-1) / 1000).toFixed(2)} s (load ${load()})`);
    }
    const mt = median(tab);
    const mb = median(raw);
    // each round's two sides ran back to back, so their ratio moves less with the load
    const pairs = rounds.filter((r) => r.tab && r.bare).map((r) => r.bare / r.tab);
    if (RUNS > 0)
      console.log(
        `throughput: tab ${(BYTES / 2 ** 20 / (mt / 1000)).toFixed(0)} MiB/s, bare upload_file_ftp ${(BYTES / 2 ** 20 / (mb / 1000)).toFixed(0)} MiB/s: ${(mb / mt).toFixed(3)}× bare (goal ≥ 0.97×)\n` +
          `  rounds: ${pairs.map((r) => r.toFixed(3)).join(', ')}×, median round ${median(pairs).toFixed(3)}×`,
      );
  }

  // 3. The upload log of a long batch of small files.
  async function logBatch() {
    await page.openFolder('local', LOG_NAME);
    await waitFor('the batch folder listed', async () => (await driver.executeScript("return document.querySelectorAll('.pane-local .pane-row').length")) === LOG_FILES, 60_000);
    // a click on the first row's box and a shift-click on the last selects them all
    await driver.executeScript(`const boxes = document.querySelectorAll('.pane-local .pane-row input');
      boxes[0].click();
      boxes[boxes.length - 1].dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, shiftKey: true }));`);
    const label = `Upload (${LOG_FILES})`;
    await page.byText(label);
    await driver.executeScript("[...document.querySelectorAll('.logs-head button')].find((b) => b.textContent.trim() === 'Clear Logs')?.click()");
    await waitFor('the log cleared', async () => (await driver.executeScript("return localStorage.getItem('uploadTab_logs')")) === null);
    // every write of the stored log, its text and the time inside setItem
    await driver.executeScript(`const proto = Storage.prototype;
      const set = proto.__kbSet ?? proto.setItem;
      proto.__kbSet = set;
      window.__kbLog = { writes: [], ms: 0 };
      proto.setItem = function (k, v) {
        if (this !== localStorage || k !== 'uploadTab_logs') return set.call(this, k, v);
        const t = performance.now();
        set.call(this, k, v);
        window.__kbLog.ms += performance.now() - t;
        window.__kbLog.writes.push(String(v));
      };`);
    const t0 = Date.now();
    await page.clickText(label);
    const last = `Uploaded: IMG_${String(0).padStart(5, '0')}.jpg`;
    await waitFor('the batch’s last file', async () => (await driver.executeScript("return localStorage.getItem('uploadTab_logs') ?? ''")).includes(last), 3_600_000, 500);
    await waitFor('the batch to end', idle, 120_000);
    const seconds = (Date.now() - t0) / 1000;
    // the wake lock's release line and the last flush come after the batch
    await sleep(3000);
    const r = await driver.executeScript(`const { writes, ms } = window.__kbLog;
      Storage.prototype.setItem = Storage.prototype.__kbSet;
      const lists = writes.map((w) => JSON.parse(w));
      // the entries in arrival order: each write holds the last 999 of them
      const key = (e) => JSON.stringify(e);
      const seq = lists.length ? lists[0].map(key) : [];
      for (let i = 1; i < lists.length; i++) {
        const prev = lists[i - 1].map(key);
        const next = lists[i].map(key);
        let fresh = 0;
        for (; fresh <= next.length; fresh++) {
          const kept = next.length - fresh;
          if (kept > prev.length) continue;
          let same = true;
          for (let j = 0; j < kept && same; j++) same = next[j] === prev[prev.length - kept + j];
          if (same) break;
        }
        seq.push(...next.slice(next.length - fresh));
      }
      // what the page spent turning its lists into text, replayed
      let pageStringify = 0;
      for (const l of lists) { const t = performance.now(); JSON.stringify(l); pageStringify += performance.now() - t; }
      // the naive form on the same entries: the whole list rewritten after each
      let list = [];
      let nBytes = 0, nWrites = 0, nSet = 0, nStringify = 0;
      for (const k of seq) {
        list = [...list, JSON.parse(k)];
        if (list.length > 999) list = list.slice(list.length - 999);
        const t0 = performance.now();
        const text = JSON.stringify(list);
        const t1 = performance.now();
        localStorage.setItem('kbBench_logRewrite', text);
        nSet += performance.now() - t1;
        nStringify += t1 - t0;
        nBytes += text.length;
        nWrites++;
      }
      const stored = localStorage.getItem('uploadTab_logs');
      const same = stored === localStorage.getItem('kbBench_logRewrite');
      localStorage.removeItem('kbBench_logRewrite');
      const shown = [...document.querySelectorAll('.logs-list li')].map((l) => l.textContent);
      const storedList = JSON.parse(stored ?? '[]');
      const shownSame = shown.length === storedList.length && storedList.every((e, i) => shown[i] === '[' + e.timestamp + '] ' + e.message);
      const uploaded = seq.filter((k) => JSON.parse(k).message.startsWith('Uploaded: ')).length;
      return { entries: seq.length, uploaded, stored: storedList.length, same, shownSame,
        page: { writes: writes.length, chars: writes.reduce((n, w) => n + w.length, 0), setMs: ms, stringifyMs: pageStringify },
        naive: { writes: nWrites, chars: nBytes, setMs: nSet, stringifyMs: nStringify } };`);
    for (let i = 0; i < LOG_FILES; i++) rmSync(join(server.root, `IMG_${String(i).padStart(5, '0')}.jpg`), { force: true });
    await page.click('.pane-local button[title="Go Up"]');
    const mb = (c) => `${(c / 1e6).toFixed(1)} M chars`;
    console.log(
      `upload log, ${LOG_FILES}-file batch in ${seconds.toFixed(0)} s: ${r.entries} entries (${r.uploaded} "Uploaded:"), ${r.stored} stored at the end\n` +
        `  the page: ${r.page.writes} writes, ${mb(r.page.chars)}, setItem ${r.page.setMs.toFixed(0)} ms + JSON ${r.page.stringifyMs.toFixed(0)} ms\n` +
        `  rewritten on every entry: ${r.naive.writes} writes, ${mb(r.naive.chars)}, setItem ${r.naive.setMs.toFixed(0)} ms + JSON ${r.naive.stringifyMs.toFixed(0)} ms\n` +
        `  ${(r.naive.chars / r.page.chars).toFixed(1)}× fewer chars written, ${((r.naive.setMs + r.naive.stringifyMs) / (r.page.setMs + r.page.stringifyMs)).toFixed(1)}× less time (goal 10×); ` +
        `same stored log at the end: ${r.same ? 'yes' : 'NO'}, shown list equals it: ${r.shownSame ? 'yes' : 'NO'}; load ${load()}`,
    );
    if (!r.same || !r.shownSame || r.uploaded !== LOG_FILES) throw new Error('the stored log differs from the naive form’s, or entries are missing');
  }
  if (PARTS.has('log')) await logBatch();

  if (PARTS.has('card')) {
    // 2. The card over the Calendar tab while a slowed upload runs.
    clean();
    await page.click('#tab-settings');
    await page.type(await page.find('input[placeholder="Search settings..."]'), 'speed limit');
    await page.type(await page.find('#uploadSpeedLimit'), '1');
    await page.click('#tab-upload');
    await page.select('local', NAME);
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
       // the event side's time by step: the manager and its listeners, React's render, layout
       const split = { deliver: 0, render: 0, layout: 0 };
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
                 const a = performance.now();
                 window.__kestrelbay_event('upload-progress', { filename: name, percentage: pct, speed: (1 + (j % 7) / 10).toFixed(1) + ' MB/s' });
                 const b = performance.now();
                 // the store's render is flushed in a microtask queued before these
                 await Promise.resolve();
                 await Promise.resolve();
                 const c = performance.now();
                 card.offsetHeight;
                 split.deliver += b - a;
                 split.render += c - b;
                 split.layout += performance.now() - c;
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
         const k = 1000 / (event.length * ROUND);
         done({ event, hand, split: { deliver: split.deliver * k, render: split.render * k, layout: split.layout * k } });
       })();`,
      EVENTS,
    );
    if (costs.error) throw new Error(costs.error);
    await page.click('#global-transfer .transfer-stop').catch(() => {});
    const me = median(costs.event);
    const mh = median(costs.hand);
    console.log(
      `global card, ${EVENTS} progress events over the Calendar tab: ${(me * 1000).toFixed(0)} µs an event (p95 ${(p95(costs.event) * 1000).toFixed(0)} µs), ` +
        `by hand ${(mh * 1000).toFixed(0)} µs (p95 ${(p95(costs.hand) * 1000).toFixed(0)} µs): ${(me / mh).toFixed(1)}× by hand (goal under 500 µs); load ${load()}\n` +
        `  an event's mean by step: manager and listeners ${costs.split.deliver.toFixed(0)} µs, render ${costs.split.render.toFixed(0)} µs, layout ${costs.split.layout.toFixed(0)} µs`,
    );
  }
} finally {
  if (driver) await desktop.close(driver);
  server?.stop();
  rmSync(serverDir, { recursive: true, force: true });
  for (const p of helpers) p.kill();
  await desktop.stop();
  await standIns.close();
}
