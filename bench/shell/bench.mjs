// Starts the program and the bare window in turn through WebKitWebDriver (the same
// way the end-to-end tests start the program) and prints, against the bare window:
//   - start to the page's load event (from just before the session request, which
//     makes the driver start the process, to the navigation's loadEventStart);
//   - idle memory: PSS summed over the started process and all its descendants
//     (the WebKit web and network processes), from /proc/<pid>/smaps_rollup;
//   - the page's command round trip (post a message, await the reply, parse it),
//     p50/p99 over a run of calls measured with performance.now() in the page.
// Needs DISPLAY (run.sh wraps it in xvfb-run). Speaks the WebDriver protocol with fetch.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    program: { type: 'string' },
    bare: { type: 'string' },
    runs: { type: 'string', default: process.env.KB_BENCH_SHELL_RUNS ?? '5' },
    calls: { type: 'string', default: process.env.KB_BENCH_SHELL_CALLS ?? '1000' },
    settle: { type: 'string', default: process.env.KB_BENCH_SHELL_SETTLE_MS ?? '3000' },
  },
});
if (!opt.program || !opt.bare) {
  console.error('usage: node bench.mjs --program <kestrelbay> --bare <bench_shell_bare_window>');
  process.exit(2);
}
const RUNS = Number(opt.runs);
const CALLS = Number(opt.calls);
const SETTLE_MS = Number(opt.settle);
const WARM_CALLS = 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.timeOrigin + performance.now(); // wall clock, sub-millisecond

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once('error', rej);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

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

async function oneRun(binary, withCalls) {
  const home = mkdtempSync(join(tmpdir(), 'kb-bench-shell-'));
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  const driver = await startDriver(env);
  let session;
  try {
    const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } } };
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
    let loadAt = 0;
    for (let i = 0; i < 2000 && !loadAt; i++) {
      loadAt = await session.exec(`
        const n = performance.getEntriesByType('navigation')[0];
        return n && n.loadEventStart > 0 ? performance.timeOrigin + n.loadEventStart : 0;`);
      if (!loadAt) await sleep(5);
    }
    if (!loadAt) throw new Error('the page never reached its load event');
    const startMs = loadAt - t0;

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
    return { startMs, pss, byComm, trip };
  } finally {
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
    rmSync(home, { recursive: true, force: true });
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

async function main() {
  const who = { program: opt.program, bare: opt.bare };
  const res = { program: [], bare: [] };
  console.log(`shell bench: ${RUNS} starts each (alternating, after one discarded warm-up each), ` +
    `${CALLS} round trips per start, idle memory ${SETTLE_MS} ms after the load event`);
  for (const k of ['program', 'bare']) await oneRun(who[k], false);
  for (let i = 0; i < RUNS; i++) {
    for (const k of i % 2 ? ['bare', 'program'] : ['program', 'bare']) {
      const r = await oneRun(who[k], true);
      res[k].push(r);
      console.log(`  run ${i + 1} ${k.padEnd(7)} load event ${ms(r.startMs).padStart(7)} ms  ` +
        `PSS ${mib(r.pss).padStart(6)} MiB  round trip p50 ${ms(quantile(r.trip.times, 0.5))} ms`);
    }
  }
  const sum = {};
  for (const k of ['program', 'bare']) {
    const runs = res[k];
    const times = runs.flatMap((r) => r.trip.times);
    const comms = {};
    for (const r of runs) for (const [c, v] of Object.entries(r.byComm)) (comms[c] ??= []).push(v);
    sum[k] = {
      start: median(runs.map((r) => r.startMs)),
      startMin: Math.min(...runs.map((r) => r.startMs)),
      startMax: Math.max(...runs.map((r) => r.startMs)),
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
  const b = sum.bare;
  const line = (label, pv, bv, unit, r) =>
    console.log(`${label.padEnd(30)} ${`${pv} ${unit}`.padStart(14)} ${`${bv} ${unit}`.padStart(14)}   ${r}`);
  console.log('');
  console.log(`${''.padEnd(30)} ${'program'.padStart(14)} ${'bare window'.padStart(14)}   ratio (program / bare)`);
  line('start to load event (median)', ms(p.start), ms(b.start), 'ms', ratio(p.start, b.start));
  line('  min .. max', `${ms(p.startMin)}..${ms(p.startMax)}`, `${ms(b.startMin)}..${ms(b.startMax)}`, 'ms', '');
  line('idle PSS, all processes', mib(p.pss), mib(b.pss), 'MiB', ratio(p.pss, b.pss));
  for (const c of new Set([...Object.keys(p.comms), ...Object.keys(b.comms)]))
    line(`  ${c}`, mib(p.comms[c] ?? 0), mib(b.comms[c] ?? 0), 'MiB', '');
  line(`round trip p50 (${RUNS}x${CALLS})`, ms(p.p50), ms(b.p50), 'ms', ratio(p.p50, b.p50));
  line('round trip p99', ms(p.p99), ms(b.p99), 'ms', ratio(p.p99, b.p99));
  line('round trip mean (back to back)', ms(p.mean), ms(b.mean), 'ms', ratio(p.mean, b.mean));
  console.log(`replies: program ${p.reply}, bare ${b.reply}; page clock step ${ms(Math.min(p.step, b.step))} ms, ` +
    `spin turns per tick ${p.turns} (program) ${b.turns} (bare)`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
