// Starts the program signed in, the program signed out and the bare window in
// turn through WebKitWebDriver (the same way the end-to-end tests start the
// program) and prints each against the signed-out program (the same page and
// back end, the equal work up to the first drawn screen) and against the bare
// window (the floor: a signed-out screen without a back end):
//   - start to the page's load event (from just before the session request, which
//     makes the driver start the process, to the navigation's loadEventStart);
//   - start to the first drawn screen (the end of the frame that first drew
//     anything under #root, from the probe run.sh loads before the page) and the
//     browser's first contentful paint;
//   - for the program, signed in to the stand-ins (tests/standins/) whose calendar
//     holds a week of --events shoots: start to the calendar's cards drawn, from
//     an empty calendar cache, so the events come from the stand-in;
//   - idle memory: PSS summed over the started process and all its descendants
//     (the WebKit web and network processes), from /proc/<pid>/smaps_rollup;
//   - the page's command round trip (post a message, await the reply, parse it),
//     p50/p99 over a run of calls measured with performance.now() in the page.
// Then one idle run of the signed-in program (--idle seconds) with the page's
// calendar poll and the live socket's ping running: the page's live timers, the
// web and UI processes' memory and CPU time, sampled every --sample seconds,
// with what the page did in between (React commits, animation frames, channel
// calls by command, CSS animations running).
// Needs DISPLAY (run.sh wraps it in xvfb-run). Speaks the WebDriver protocol with fetch.
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { manyShoots } from '../../tests/standins/samples.mjs';
import { startStandIns } from '../../tests/standins/standins.mjs';
import { freePort } from '../../tests/e2e/ports.mjs';

const { values: opt } = parseArgs({
  options: {
    program: { type: 'string' },
    bare: { type: 'string' },
    page: { type: 'string' },
    events: { type: 'string', default: process.env.KB_BENCH_SHELL_EVENTS ?? '200' },
    idle: { type: 'string', default: process.env.KB_BENCH_SHELL_IDLE_S ?? '600' },
    sample: { type: 'string', default: process.env.KB_BENCH_SHELL_SAMPLE_S ?? '30' },
    runs: { type: 'string', default: process.env.KB_BENCH_SHELL_RUNS ?? '5' },
    calls: { type: 'string', default: process.env.KB_BENCH_SHELL_CALLS ?? '1000' },
    settle: { type: 'string', default: process.env.KB_BENCH_SHELL_SETTLE_MS ?? '3000' },
  },
});
if (!opt.program || !opt.bare || !opt.page) {
  console.error('usage: node bench.mjs --program <kestrelbay> --bare <bench_shell_bare_window> --page <page folder with the probe>');
  process.exit(2);
}
const RUNS = Number(opt.runs);
const CALLS = Number(opt.calls);
const SETTLE_MS = Number(opt.settle);
const WARM_CALLS = 100;
const EVENTS = Number(opt.events);
const IDLE_S = Number(opt.idle);
const SAMPLE_S = Number(opt.sample);
const shaderCache = mkdtempSync(join(tmpdir(), 'kb-bench-shell-shaders-'));
const CLK_TCK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.timeOrigin + performance.now(); // wall clock, sub-millisecond

// --- /proc -----------------------------------------------------------------

function procTable() {
  const table = new Map(); // pid -> {ppid, comm}
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      table.set(Number(name), { ppid, comm });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

function descendants(root) {
  const table = procTable();
  const out = [];
  const queue = [root];
  while (queue.length) {
    const p = queue.shift();
    for (const [pid, info] of table) {
      if (info.ppid === p) {
        out.push({ pid, comm: info.comm });
        queue.push(pid);
      }
    }
  }
  return out;
}

function statusKiB(pid, field) {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+) kB$`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// User + system CPU time in clock ticks.
function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// --- WebDriver ---------------------------------------------------------------

class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  async cmd(method, path, body) {
    const r = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(330_000),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j.value)}`);
    return j.value;
  }
  exec(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  execAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
}

async function startDriver(env) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  proc.stderr.on('data', (b) => (log += b));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    try {
      const r = await fetch(`${base}/status`, { signal: AbortSignal.timeout(2000) });
      if (r.ok) return { proc, base, log: () => log };
    } catch {
      // not listening yet
    }
    await sleep(25);
  }
  proc.kill();
  throw new Error(`WebKitWebDriver did not start: ${log}`);
}

// The page's round trip: the same raw channel the page's native module uses.
// WebKit gives the page a 1 ms clock, so each call is timed by clock-edge
// interpolation: the call starts right on an edge of the clock; after the reply
// the page spins to the next edge, counting loop turns, then spins one more whole
// tick to learn how many turns one millisecond takes. The call's duration is
// (edge after the reply - start edge) - (turns before that edge / turns per ms);
// the turns per ms are taken as the run's median, so one preempted spin does not
// skew it. A plain back-to-back pass gives the mean as a cross-check.
const ROUND_TRIP = `
  const [cmd, warm, n] = arguments;
  const done = arguments[arguments.length - 1];
  const post = window.webkit.messageHandlers.ipc;
  const text = JSON.stringify({cmd, args: {}});
  const spin = () => {
    const a = performance.now();
    let b = a;
    let k = 0;
    while (b === a) { b = performance.now(); k++; }
    return [b, k];
  };
  (async () => {
    let last;
    for (let i = 0; i < warm; i++) { last = JSON.parse(await post.postMessage(text)); spin(); }
    const t0 = performance.now();
    for (let i = 0; i < n; i++) last = JSON.parse(await post.postMessage(text));
    const plain = performance.now() - t0;
    const span = new Array(n), before = new Array(n), perTick = new Array(n), tick = new Array(n);
    for (let i = 0; i < n; i++) {
      const [start] = spin();
      last = JSON.parse(await post.postMessage(text));
      const [edge, k1] = spin();
      const [next, k2] = spin();
      span[i] = edge - start; before[i] = k1; perTick[i] = k2; tick[i] = next - edge;
    }
    done({span, before, perTick, tick, plain, last});
  })().catch((e) => done({error: String(e)}));
`;

const median0 = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
function callTimes(trip) {
  const tick = median0(trip.tick); // the clock's step, 1 ms in WebKit
  const turnsPerMs = median0(trip.perTick) / tick;
  return trip.span.map((s, i) => s - trip.before[i] / turnsPerMs);
}

// A fresh home (a copy of `homeFrom` when given), a driver, and the window it starts.
async function startWindow({ binary, args = [], env: extra = {}, homeFrom = null }) {
  const home = mkdtempSync(join(tmpdir(), 'kb-bench-shell-'));
  if (homeFrom) cpSync(homeFrom, home, { recursive: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    // One shader cache for every start, warmed by the discarded first starts: a
    // fresh cache costs the first frame a few hundred milliseconds of shader
    // compiling in software GL, which a user pays once, not at every start.
    MESA_SHADER_CACHE_DIR: shaderCache,
    ...extra,
  };
  const driver = await startDriver(env);
  let session;
  const end = async ({ keepHome = false } = {}) => {
    // Every process of this start, the window's included, taken before they can
    // be handed to init: the run must not go on (or hang at its end) beside them.
    const started = descendants(driver.proc.pid).map((p) => p.pid);
    if (session) await session.cmd('DELETE', '').catch(() => {});
    const gone = new Promise((r) => driver.proc.once('exit', r));
    if (driver.proc.exitCode === null && driver.proc.signalCode === null) {
      driver.proc.kill();
      await gone;
    }
    await endAll(started);
    if (!keepHome) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  };
  try {
    const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } } };
    const t0 = now();
    const r = await fetch(`${driver.base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(caps),
      signal: AbortSignal.timeout(90_000),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`session: ${JSON.stringify(j.value)} ${driver.log()}`);
    session = new Session(driver.base, j.value.sessionId);
    await session.cmd('POST', '/timeouts', { script: 300_000 });
    return { driver, session, home, t0, end };
  } catch (e) {
    await end();
    throw e;
  }
}

// Polls a script until it answers something true.
async function until(session, what, script, ms = 60_000) {
  const stop = Date.now() + ms;
  for (;;) {
    const v = await session.exec(script);
    if (v) return v;
    if (Date.now() > stop) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

const LOAD_EVENT = `
  const n = performance.getEntriesByType('navigation')[0];
  return n && n.loadEventStart > 0 ? performance.timeOrigin + n.loadEventStart : 0;`;

// One start: load event, first drawn screen, the calendar's cards (when `cards`),
// idle memory and the round trip (when `withCalls`).
async function oneRun(binary, { withCalls, cards = 0, args = [], env = {}, homeFrom = null }) {
  const w = await startWindow({ binary, args, env, homeFrom });
  try {
    const { session, driver, t0 } = w;
    const loadAt = await until(session, 'the load event', LOAD_EVENT);
    const drawnAt = await until(session, 'the first drawn screen', 'return window.__kbProbe ? window.__kbProbe.drawn : -1');
    if (drawnAt < 0) throw new Error('the page has no probe: run through run.sh');
    let cardsMs = null;
    if (cards) {
      const at = await until(session, `${cards} calendar cards`,
        `const p = window.__kbProbe; return p.cards >= ${cards} ? p.cardsAt : 0;`);
      cardsMs = at - t0;
    }
    const paint = await session.exec('return window.__kbProbe.paint()');
    const fcp = paint['first-contentful-paint'] ?? null;

    await sleep(SETTLE_MS);
    const procs = descendants(driver.proc.pid).map((p) => ({ ...p, pss: pssKiB(p.pid) }));
    const byComm = {};
    for (const p of procs) byComm[p.comm] = (byComm[p.comm] ?? 0) + p.pss;
    const pss = procs.reduce((a, p) => a + p.pss, 0);

    let trip = null;
    if (withCalls) {
      trip = await session.execAsync(ROUND_TRIP, ['get_app_version', WARM_CALLS, CALLS]);
      if (trip.error) throw new Error(`round trip: ${trip.error}`);
      trip.times = callTimes(trip);
      trip.total = trip.plain;
    }
    return { startMs: loadAt - t0, drawnMs: drawnAt - t0, fcpMs: fcp ? fcp - t0 : null, cardsMs, pss, byComm, trip };
  } finally {
    await w.end();
  }
}

// A home with What's New seen and an empty calendar cache, signed in to the
// stand-ins when `signIn`: the sign-in goes through the loopback receiver and
// the e2e tests' fake browser, as a user's would.
async function preparedHome(standIns, env, signIn) {
  const template = mkdtempSync(join(tmpdir(), 'kb-bench-shell-home-'));
  const apps = join(template, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(template, 'config'), { recursive: true });
  const browser = join(import.meta.dirname, '../../tests/e2e/fake-browser.mjs');
  writeFileSync(join(apps, 'kb-bench-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Bench browser\nExec=${process.execPath} ${browser} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n');
  writeFileSync(join(template, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=kb-bench-browser.desktop\nx-scheme-handler/https=kb-bench-browser.desktop\n');
  const events = standIns.state.events;
  standIns.state.events = [];
  for (let attempt = 1; ; attempt++) {
    const w = await startWindow({ binary: opt.program, env, homeFrom: template });
    try {
      const { session } = w;
      await until(session, "What's New", "return !!document.querySelector('.whats-new .wn-foot button.primary')");
      await session.exec("document.querySelector('.whats-new .wn-foot button.primary').click()");
      await until(session, 'the sign-in button', "return !document.querySelector('.whats-new') && !!document.getElementById('sign-in')");
      if (signIn) {
        await session.exec("document.getElementById('sign-in').click()");
        await until(session, 'the sign-in', "return !!document.getElementById('logout')", 30_000);
      }
      await sleep(1500); // local storage reaches disk on the web view's schedule
      await w.end({ keepHome: true });
      rmSync(template, { recursive: true, force: true });
      cpSync(w.home, template, { recursive: true });
      rmSync(w.home, { recursive: true, force: true, maxRetries: 5 });
      // Caches start cold, as the bare window's do.
      rmSync(join(template, 'cache'), { recursive: true, force: true });
      break;
    } catch (e) {
      await w.end();
      // The loopback receiver's port may be taken for a moment by a test run.
      if (attempt >= 3) throw e;
      console.log(`  sign-in failed (${e.message}), trying again`);
    }
  }
  standIns.state.events = events;
  return template;
}

// The signed-in program left alone: the page's live timers, memory and CPU time.
async function idleRun(standIns, env, homeFrom) {
  const w = await startWindow({ binary: opt.program, env, homeFrom });
  try {
    const { session, driver } = w;
    await until(session, `${EVENTS} calendar cards`, `return window.__kbProbe && window.__kbProbe.cards >= ${EVENTS}`);
    await session.exec('window.__kbProbe.stop()');
    const procs = descendants(driver.proc.pid);
    const pick = (re) => procs.filter((p) => re.test(p.comm)).map((p) => p.pid);
    const roles = { web: pick(/^WebKitWebProces/), ui: pick(/^kestrelbay$/), network: pick(/^WebKitNetworkPr/) };
    const ticks = (pids) => pids.reduce((a, p) => a + cpuTicks(p), 0);
    const rss = (pids) => pids.reduce((a, p) => a + statusKiB(p, 'VmRSS'), 0);
    const pings = () => [...standIns.state.sockets].reduce((a, c) => a + c.messages.filter((m) => m.type === 'ping').length, 0);
    const polls = () => standIns.state.requests.filter((r) => r.service === 'google' && r.method === 'GET' && r.path.endsWith('/events')).length;
    const sample = async (t) => ({
      t,
      wall: now(),
      activity: await session.exec('return window.__kbProbe.activity()'),
      timers: await session.exec('return window.__kbProbe.timers()'),
      heap: await session.exec('return window.__kbProbe.heap()'),
      rss: { web: rss(roles.web), ui: rss(roles.ui) },
      ticks: { web: ticks(roles.web), ui: ticks(roles.ui), network: ticks(roles.network) },
      pings: pings(),
      polls: polls(),
    });
    await session.exec('window.__kbProbe.activity()');
    const samples = [await sample(0)];
    const header = `  ${'min'.padStart(5)} ${'timers'.padStart(6)} ${'made'.padStart(6)} ${'web RSS'.padStart(9)} ` +
      `${'UI RSS'.padStart(9)} ${'web CPU'.padStart(8)} ${'UI CPU'.padStart(8)} ${'pings'.padStart(5)} ${'polls'.padStart(5)}`;
    console.log(header);
    const row = (s, prev) => {
      const secs = prev ? (s.wall - prev.wall) / 1000 : 0;
      const pct = (k) => (prev ? `${((100 * (s.ticks[k] - prev.ticks[k])) / CLK_TCK / secs).toFixed(2)} %` : '-');
      console.log(`  ${(s.t / 60).toFixed(1).padStart(5)} ${String(s.timers.live).padStart(6)} ` +
        `${String(s.timers.timeouts + s.timers.intervals).padStart(6)} ${`${mib(s.rss.web)} MiB`.padStart(9)} ` +
        `${`${mib(s.rss.ui)} MiB`.padStart(9)} ${pct('web').padStart(8)} ${pct('ui').padStart(8)} ` +
        `${String(s.pings).padStart(5)} ${String(s.polls).padStart(5)}`);
      const a = s.activity;
      const list = (o) => Object.entries(o).sort((x, y) => y[1] - x[1]).map(([k, v]) => `${k} ${v}`).join(', ') || 'none';
      if (prev)
        console.log(`        ${a.commits} commits, ${a.frames} frames; calls: ${list(a.calls)}; animations running: ${list(a.running)}`);
    };
    row(samples[0]);
    const start = now();
    for (let t = SAMPLE_S; t <= IDLE_S; t += SAMPLE_S) {
      await sleep(Math.max(0, start + t * 1000 - now()));
      samples.push(await sample(t));
      row(samples.at(-1), samples.at(-2));
    }
    return samples;
  } finally {
    await w.end();
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Asks the processes to end, then makes them; waits until none is left.
async function endAll(pids) {
  const signal = (sig) => {
    for (const pid of pids.filter(alive)) {
      try {
        process.kill(pid, sig);
      } catch {
        // ended meanwhile
      }
    }
  };
  signal('SIGTERM');
  for (let i = 0; i < 60 && pids.some(alive); i++) await sleep(50);
  signal('SIGKILL');
  for (let i = 0; i < 60 && pids.some(alive); i++) await sleep(50);
}

// --- statistics and printing -----------------------------------------------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const mib = (kib) => (kib / 1024).toFixed(1);
const ms = (x) => x.toFixed(x < 10 ? 3 : 1);
const ratio = (a, b) => (a / b).toFixed(2);

// Flat: the second half of the run never goes above the first half's highest
// value by more than `slack`.
function flat(values, slack) {
  const half = Math.ceil(values.length / 2);
  const first = Math.max(...values.slice(0, half));
  const second = Math.max(...values.slice(half));
  return second <= first + slack;
}

function idleSummary(samples) {
  if (samples.length < 3) return;
  const a = samples[0];
  const z = samples.at(-1);
  const secs = (z.wall - a.wall) / 1000;
  const pct = (k) => (100 * (z.ticks[k] - a.ticks[k])) / CLK_TCK / secs;
  const live = samples.map((s) => s.timers.live);
  const web = samples.map((s) => s.rss.web);
  const ui = samples.map((s) => s.rss.ui);
  const made = (s) => s.timers.timeouts + s.timers.intervals;
  const verdict = (ok) => (ok ? 'flat' : 'GROWS');
  console.log('');
  console.log(`idle run, ${(secs / 60).toFixed(1)} min signed in with ${EVENTS} events: ` +
    `${z.polls - a.polls} calendar polls, ${z.pings - a.pings} socket pings; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`  live timers        ${Math.min(...live)}..${Math.max(...live)} (first ${live[0]}, last ${live.at(-1)}): ` +
    `${verdict(flat(live, 0))}; ${((made(z) - made(a)) / (secs / 60)).toFixed(1)} timers made a minute`);
  const heap = samples.map((s) => s.heap);
  if (heap.every((h) => typeof h === 'number'))
    console.log(`  JS heap            ${mib(heap[0] / 1024)} -> ${mib(heap.at(-1) / 1024)} MiB: ${verdict(flat(heap, 1 << 20))}`);
  else console.log('  JS heap            not exposed by WebKit (no performance.memory): the web process RSS stands for it');
  console.log(`  web process RSS    ${mib(web[0])} -> ${mib(web.at(-1))} MiB (max ${mib(Math.max(...web))}): ` +
    `${verdict(flat(web, 2048 + web[0] * 0.02))}`);
  console.log(`  UI process RSS     ${mib(ui[0])} -> ${mib(ui.at(-1))} MiB (max ${mib(Math.max(...ui))}): ` +
    `${verdict(flat(ui, 2048 + ui[0] * 0.02))}`);
  const total = pct('web') + pct('ui') + pct('network');
  console.log(`  idle CPU           ${total.toFixed(2)} % of one core (web ${pct('web').toFixed(2)} %, ` +
    `UI ${pct('ui').toFixed(2)} %, network ${pct('network').toFixed(2)} %)`);
  // The run starts when the calendar's cards are drawn: its first minute, then the rest.
  const minute = samples.find((s) => s.t >= 60);
  if (minute && minute !== z) {
    const share = (from, to) => {
      const secs = (to.wall - from.wall) / 1000;
      const of = (k) => (100 * (to.ticks[k] - from.ticks[k])) / CLK_TCK / secs;
      return `${(of('web') + of('ui') + of('network')).toFixed(2)} % (web ${of('web').toFixed(2)} %, UI ${of('ui').toFixed(2)} %)`;
    };
    console.log(`  first minute CPU   ${share(a, minute)}; goal under 15 %`);
    console.log(`  after it           ${share(minute, z)}; goal under 1 %`);
  }
}

async function main() {
  const standIns = await startStandIns({ events: manyShoots(EVENTS) });
  const scratch = mkdtempSync(join(tmpdir(), 'kb-bench-shell-settings-'));
  const settings = join(scratch, 'kestrelbay-settings.json');
  writeFileSync(settings, JSON.stringify(standIns.installSettings()), { mode: 0o600 });
  const env = { KESTRELBAY_SETTINGS: settings };
  let template;
  let signedOut;
  try {
    console.log(`shell bench: ${RUNS} starts each (alternating, after one discarded warm-up each), ` +
      `${CALLS} round trips per start, idle memory ${SETTLE_MS} ms after the load event; ` +
      `the program signed in to the stand-ins with ${EVENTS} events in the week`);
    template = await preparedHome(standIns, env, true);
    if (RUNS === 0) {
      console.log(`\nidle run only: ${IDLE_S} s, a sample every ${SAMPLE_S} s (CPU: share of one core since the last sample)`);
      idleSummary(await idleRun(standIns, env, template));
      return;
    }
    signedOut = await preparedHome(standIns, env, false);
    // The bare window is the floor: a signed-out screen without a back end. The
    // program signed out, with its back end answering, does the same work as the
    // signed-in start up to the first drawn screen.
    const runOf = {
      program: (withCalls) => oneRun(opt.program, { withCalls, cards: EVENTS, env, homeFrom: template }),
      'signed out': (withCalls) => oneRun(opt.program, { withCalls, env, homeFrom: signedOut }),
      bare: (withCalls) => oneRun(opt.bare, { withCalls, args: [opt.page] }),
    };
    const sides = Object.keys(runOf);
    const res = Object.fromEntries(sides.map((k) => [k, []]));
    for (const k of sides) await runOf[k](false);
    for (let i = 0; i < RUNS; i++) {
      // Each run starts the sides in another order.
      const order = sides.map((_, j) => sides[(i + j) % sides.length]);
      for (const k of i % 2 ? order.reverse() : order) {
        const r = await runOf[k](true);
        res[k].push(r);
        console.log(`  run ${i + 1} ${k.padEnd(10)} load event ${ms(r.startMs).padStart(7)} ms  ` +
          `first screen ${ms(r.drawnMs).padStart(7)} ms  ` +
          (r.cardsMs ? `calendar ${ms(r.cardsMs).padStart(7)} ms  ` : '') +
          `PSS ${mib(r.pss).padStart(6)} MiB  round trip p50 ${ms(quantile(r.trip.times, 0.5))} ms`);
      }
    }
    const sum = {};
    for (const k of sides) {
      const runs = res[k];
      const times = runs.flatMap((r) => r.trip.times);
      const comms = {};
      for (const r of runs) for (const [c, v] of Object.entries(r.byComm)) (comms[c] ??= []).push(v);
      const fcp = runs.map((r) => r.fcpMs).filter((x) => x !== null);
      sum[k] = {
        start: median(runs.map((r) => r.startMs)),
        startMin: Math.min(...runs.map((r) => r.startMs)),
        startMax: Math.max(...runs.map((r) => r.startMs)),
        drawn: median(runs.map((r) => r.drawnMs)),
        fcp: fcp.length ? median(fcp) : null,
        cards: k === 'program' ? median(runs.map((r) => r.cardsMs)) : null,
        pss: median(runs.map((r) => r.pss)),
        comms: Object.fromEntries(Object.entries(comms).map(([c, v]) => [c, median(v)])),
        p50: quantile(times, 0.5),
        p99: quantile(times, 0.99),
        mean: runs.reduce((a, r) => a + r.trip.total, 0) / times.length,
        step: Math.min(...runs.flatMap((r) => r.trip.tick)),
        turns: median(runs.map((r) => median0(r.trip.perTick))),
        reply: JSON.stringify(runs[0].trip.last),
      };
    }
    const p = sum.program;
    const o = sum['signed out'];
    const b = sum.bare;
    const line = (label, pv, ov, bv, unit, r) =>
      console.log(`${label.padEnd(30)} ${`${pv} ${unit}`.padStart(14)} ${`${ov} ${unit}`.padStart(14)} ${`${bv} ${unit}`.padStart(14)}   ${r}`);
    const both = (x, y, z) => `${ratio(x, y)}  ${ratio(x, z)}`;
    console.log('');
    console.log(`load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
    console.log(`${''.padEnd(30)} ${'program'.padStart(14)} ${'signed out'.padStart(14)} ${'bare window'.padStart(14)}   ` +
      'ratio program / signed out, program / bare');
    line('start to load event (median)', ms(p.start), ms(o.start), ms(b.start), 'ms', both(p.start, o.start, b.start));
    line('  min .. max', `${ms(p.startMin)}..${ms(p.startMax)}`, `${ms(o.startMin)}..${ms(o.startMax)}`, `${ms(b.startMin)}..${ms(b.startMax)}`, 'ms', '');
    line('start to first drawn screen', ms(p.drawn), ms(o.drawn), ms(b.drawn), 'ms',
      `${both(p.drawn, o.drawn, b.drawn)}; against the bare load event ${ratio(p.drawn, b.start)} (goal <= 1.10)`);
    if (p.fcp !== null && o.fcp !== null && b.fcp !== null)
      line('start to first contentful paint', ms(p.fcp), ms(o.fcp), ms(b.fcp), 'ms', both(p.fcp, o.fcp, b.fcp));
    line(`start to calendar (${EVENTS} events)`, ms(p.cards), '-', '-', 'ms', `against the bare load event ${ratio(p.cards, b.start)}`);
    line('idle PSS, all processes', mib(p.pss), mib(o.pss), mib(b.pss), 'MiB', both(p.pss, o.pss, b.pss));
    for (const c of new Set([...Object.keys(p.comms), ...Object.keys(o.comms), ...Object.keys(b.comms)]))
      line(`  ${c}`, mib(p.comms[c] ?? 0), mib(o.comms[c] ?? 0), mib(b.comms[c] ?? 0), 'MiB', '');
    line(`round trip p50 (${RUNS}x${CALLS})`, ms(p.p50), ms(o.p50), ms(b.p50), 'ms', both(p.p50, o.p50, b.p50));
    line('round trip p99', ms(p.p99), ms(o.p99), ms(b.p99), 'ms', both(p.p99, o.p99, b.p99));
    line('round trip mean (back to back)', ms(p.mean), ms(o.mean), ms(b.mean), 'ms', both(p.mean, o.mean, b.mean));
    console.log(`replies: program ${p.reply}, bare ${b.reply}; page clock step ${ms(Math.min(p.step, o.step, b.step))} ms, ` +
      `spin turns per tick ${p.turns} (program) ${o.turns} (signed out) ${b.turns} (bare)`);

    if (IDLE_S > 0) {
      console.log('');
      console.log(`idle run: ${IDLE_S} s, a sample every ${SAMPLE_S} s (CPU: share of one core since the last sample)`);
      idleSummary(await idleRun(standIns, env, template));
    }
  } finally {
    if (template) rmSync(template, { recursive: true, force: true });
    if (signedOut) rmSync(signedOut, { recursive: true, force: true });
    rmSync(scratch, { recursive: true, force: true });
    rmSync(shaderCache, { recursive: true, force: true });
    await standIns.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
