// The calendar's Month view in the real window, against the stand-ins: time from
// the reply to the month's fetch reaching the page to the 200 cards in the document (and
// laid out), when a new month arrives and after a live refresh that changed one
// event, and how many cards rendered again. Baseline in the same run: the same
// month's markup put into a fresh element with innerHTML (the DOM's own cost for
// those nodes), one sample after each measured render. Goals: a new month within
// 1.2x that, one changed event within 0.25x.
//   node bench/calendar/bench.mjs [--program PATH] [--runs N] [--events N]
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { By } from '../../tests/e2e/node_modules/selenium-webdriver/index.js';
import { startStandIns } from '../../tests/standins/standins.mjs';
import { booking } from '../../tests/standins/samples.mjs';
import { fiberProbe } from '../fiber-probe.mjs';

process.env.TZ = 'Etc/GMT+6';
const { values } = parseArgs({
  options: { program: { type: 'string' }, runs: { type: 'string', default: '15' }, events: { type: 'string', default: '200' } },
});
if (values.program) process.env.KESTRELBAY_BIN = values.program;
// The harness reads the program's path when it loads.
const { closeWindow, openWindow, signIn } = await import('../../tests/e2e/harness.mjs');
const RUNS = Number(values.runs);
const COUNT = Number(values.events);

const pad = (n) => String(n).padStart(2, '0');
const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `COUNT` shoots spread over the month of `first`, each a booking with its block.
function month(first, tag) {
  const days = new Date(first.getFullYear(), first.getMonth() + 1, 0).getDate();
  const out = [];
  for (let n = 0; n < COUNT; n++) {
    const day = key(new Date(first.getFullYear(), first.getMonth(), 1 + (n % days)));
    const slot = Math.floor(n / days);
    const hh = 7 + slot;
    const notes = n % 3 === 0 ? {} : n % 3 === 1 ? { imagesShot: '30' } : { imagesShot: '30', totalRaw: '90', reviewed: 'Yes', completionTime: '10:00 AM', foNotes: 'x', processing: 'y' };
    out.push({
      kind: 'calendar#event',
      id: `${tag}${n}`,
      status: 'confirmed',
      summary: `${100 + n} Elm St — Photos${n % 4 === 0 ? ' + Aerial' : ''}`,
      description: booking({ services: `Full Shoot: ${20 + (n % 10)}${n % 4 === 0 ? ', Aerial Photos: 5, Floor Plan' : ''}`, notes }),
      location: `${100 + n} Elm St, Springfield, IL`,
      start: { dateTime: `${day}T${pad(hh)}:00:00-06:00` },
      end: { dateTime: `${day}T${pad(hh)}:45:00-06:00` },
    });
  }
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page: notes when the calendar's answer arrives, then when the cards
// that `done` expects are in the document; counts the cards whose props changed.
const PROBE = `
if (!window.__kbBench) {
  // The clock starts when the reply to the month's fetch reaches the page
  // (the one-day fetches of the upload tracker do not count).
  // The handler's wrapper is held, or a collected one would come back without the hook.
  const ipc = window.webkit.messageHandlers.ipc;
  window.__kbBench = { arrived: null, ipc };
  const post = ipc.postMessage.bind(ipc);
  ipc.postMessage = (message) => {
    const reply = post(message);
    const m = typeof message === 'string' && message.includes('"fetch_calendar_json"') ? JSON.parse(message) : null;
    if (!m || m.args.start === m.args.end) return reply;
    return reply.then((r) => {
      if (window.__kbBench.arrived === null) window.__kbBench.arrived = performance.now();
      return r;
    });
  };
}
${fiberProbe}
window.__kbCardProps = () =>
  window.__kbFibers((f) => {
    const p = f.memoizedProps;
    return p && p.event && typeof p.open === 'function' && 'offline' in p ? [p.event.id, p] : null;
  });`;

// Waits in the page for `ready()` after the next answer; returns the times.
const MEASURE = `
const done = arguments[arguments.length - 1];
const want = arguments[0];
const ready = want.badge
  ? () => (document.querySelector('.cal-event[data-event-id="' + want.id + '"] .cal-badge')?.textContent ?? '') === want.badge
  : () => document.querySelectorAll('.cal-event').length === want.count && !!document.querySelector('.cal-event[data-event-id="' + want.id + '"]');
const before = window.__kbCardProps();
window.__kbBench.arrived = null;
const obs = new MutationObserver(() => {
  if (window.__kbBench.arrived === null || !ready()) return;
  const commit = performance.now();
  document.body.offsetHeight;
  const layout = performance.now();
  obs.disconnect();
  const after = window.__kbCardProps();
  let rendered = 0;
  let why = null;
  for (const [id, p] of after) {
    const b = before.get(id);
    if (b === p) continue;
    rendered++;
    if (b && !why && id !== 'a0') why = Object.keys(p).filter((k) => p[k] !== b[k]);
  }
  requestAnimationFrame(() => done({ commit: commit - window.__kbBench.arrived, layout: layout - window.__kbBench.arrived, rendered, why, cards: after.size }));
});
setTimeout(() => { obs.disconnect(); done({ error: 'no render', arrived: window.__kbBench.arrived, cards: document.querySelectorAll('.cal-event').length, first: document.querySelector('.cal-event')?.dataset.eventId, date: document.querySelector('.cal-date')?.value, loading: !!document.querySelector('.cal-loading') }); }, 60000);
obs.observe(document.getElementById('root'), { subtree: true, childList: true, attributes: true, characterData: true });
window.__kbGo();`;

const standIns = await startStandIns({ events: [] });
const now = new Date();
const thisMonth = new Date(now.getFullYear(), now.getMonth(), 1);
const nextMonth = new Date(now.getFullYear(), now.getMonth() + 1, 1);
standIns.state.events = [...month(thisMonth, 'a'), ...month(nextMonth, 'b')];

let win;
try {
  win = await openWindow({ standIns });
  const { driver } = win;
  await signIn(driver);
  // The view buttons wait while a load runs.
  for (let t = 0; (await driver.findElement(By.css('.cal-heading')).getText()) !== 'Monthly Schedule'; t++) {
    if (t > 100) throw new Error('the Month view never opened');
    await driver.executeScript("document.querySelector('.cal-views button:nth-child(3)')?.click()");
    await sleep(200);
  }
  const cards = () => driver.executeScript("return document.querySelectorAll('.cal-event').length");
  for (let t = 0; (await cards()) !== COUNT; t++) {
    if (t > 200) throw new Error(`the month never showed ${COUNT} cards (${await cards()})`);
    await sleep(100);
  }
  await driver.executeScript(PROBE);
  // A loaded machine can take long over one render.
  await driver.manage().setTimeouts({ script: 90_000 });
  const loaded = () => driver.executeScript("return !document.querySelector('.cal-loading')");
  // Baseline, taken after each measured render so that both sides meet the
  // same load: the shown month's markup put into a fresh element by innerHTML, laid out.
  const base = [];
  const baseline = async () =>
    base.push(
      await driver.executeScript(`
        const html = document.getElementById('calendar-events').outerHTML;
        const box = document.createElement('div');
        box.style.cssText = 'position:absolute;left:0;top:0;width:100%;visibility:hidden';
        document.querySelector('.cal-body').appendChild(box);
        const t0 = performance.now();
        box.innerHTML = html;
        document.body.offsetHeight;
        const t = performance.now() - t0;
        box.remove();
        return t;`),
    );

  // A new month: every card is new.
  const first = [];
  for (let i = 0; i < RUNS; i++) {
    const tag = i % 2 === 0 ? 'b' : 'a';
    const step = i % 2 === 0 ? 'Next' : 'Previous';
    await driver.executeScript(`window.__kbGo = () => document.querySelector('.cal-pill button[title="${step}"]').click()`);
    const ready = { count: COUNT, id: `${tag}0` };
    // The period buttons do nothing while a load runs.
    while (!(await loaded())) await sleep(50);
    const r = await driver.executeAsyncScript(MEASURE, ready);
    if (r.error) throw new Error(JSON.stringify(r));
    first.push(r);
    if (process.env.KB_BENCH_WHY) console.log(JSON.stringify(r));
    while (!(await loaded())) await sleep(50);
    await sleep(300);
    await baseline();
  }
  // Back on this month (an even number of steps from it), then live refreshes
  // that each change one event's notes.
  if (RUNS % 2 === 1) {
    await driver.findElement(By.css('.cal-pill button[title="Previous"]')).click();
    while ((await cards()) !== COUNT || !(await loaded())) await sleep(100);
    await sleep(300);
  }
  const live = [];
  for (let i = 0; i < RUNS; i++) {
    const ev = standIns.state.events.find((e) => e.id === 'a0');
    const text = `Images shot: ${i}x`;
    ev.description = ev.description.replace(/Images shot: [^<]*/, text);
    await driver.executeScript(`window.__kbGo = () => {}`);
    const ready = { id: 'a0', badge: 'Missing Notes' };
    const measuring = driver.executeAsyncScript(MEASURE, ready);
    await sleep(50);
    standIns.broadcast({ type: 'calendar_refresh', action: 'updated', title: ev.summary });
    const r = await measuring;
    if (r.error) throw new Error(JSON.stringify(r));
    live.push(r);
    if (process.env.KB_BENCH_WHY) console.log(JSON.stringify(r));
    // Back to no notes, for the next round to change the badge again.
    ev.description = ev.description.replace(text, 'Images shot: ');
    await driver.executeScript(`window.__kbGo = () => {}`);
    const back = driver.executeAsyncScript(MEASURE, { id: 'a0', badge: 'Do Notes' });
    await sleep(50);
    standIns.broadcast({ type: 'calendar_refresh', action: 'updated', title: ev.summary });
    await back;
    await sleep(200);
    await baseline();
  }

  const m = (xs, k) => median(xs.map((x) => x[k]));
  const baseMedian = median(base);
  const rows = [
    ['month arrives (200 new cards)', first, 1.2],
    ['one event changed (live refresh)', live, 0.25],
  ];
  console.log(`calendar Month view, ${COUNT} events, ${RUNS} runs each, medians (ms), load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(`baseline: the shown month's markup by innerHTML + layout: ${baseMedian.toFixed(2)} ms`);
  for (const [what, xs, goal] of rows) {
    const layout = m(xs, 'layout');
    console.log(
      `${what}: in the document ${m(xs, 'commit').toFixed(2)} ms, laid out ${layout.toFixed(2)} ms` +
        ` (${(layout / baseMedian).toFixed(2)}x baseline, goal <= ${goal}x), cards rendered ${m(xs, 'rendered')}`,
    );
  }
} catch (e) {
  console.error(desktop.log.slice(-3000));
  console.error(e);
  throw e;
} finally {
  await closeWindow({ ...win, standIns });
}
