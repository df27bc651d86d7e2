// The statistics screen in the real window, against the stand-ins with two years
// of bookings: time from the calendar's answer reaching the page to the four
// charts drawn (every month's bars in the document, laid out, one frame later),
// after "Reset" emptied the screen each time. Baseline in the same run: the
// page's own JSON.parse of that answer. Goal: the charts within 150 ms.
//   node bench/stats/bench.mjs [--program PATH] [--runs N]
import { parseArgs } from 'node:util';
import { By, until } from '../../tests/e2e/node_modules/selenium-webdriver/index.js';
import { startStandIns } from '../../tests/standins/standins.mjs';
import { bookingHistory } from '../../tests/standins/samples.mjs';

process.env.TZ = 'America/Chicago';
const { values } = parseArgs({ options: { program: { type: 'string' }, runs: { type: 'string', default: '9' } } });
if (values.program) process.env.KESTRELBAY_BIN = values.program;
// The harness reads the program's path when it loads.
const { closeWindow, dismissWhatsNew, openSettingsSection, openWindow, signIn, waitFor } = await import('../../tests/e2e/harness.mjs');
const RUNS = Number(values.runs);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page: notes when the big answer is parsed and how long the parse took.
const PROBE = `
if (!window.__kbStats) {
  const parse = JSON.parse;
  window.__kbStats = { arrived: null, parse: null };
  JSON.parse = function (text, ...rest) {
    if (window.__kbStats.arrived !== null || typeof text !== 'string' || text.length < 100000 || text[0] !== '[') return parse.call(this, text, ...rest);
    window.__kbStats.arrived = performance.now();
    const out = parse.call(this, text, ...rest);
    window.__kbStats.parse = performance.now() - window.__kbStats.arrived;
    return out;
  };
}`;

const MEASURE = `
const done = arguments[arguments.length - 1];
const months = arguments[0];
window.__kbStats.arrived = null;
const drawn = () =>
  document.querySelectorAll('[data-chart]').length === 4 &&
  document.querySelectorAll('[data-chart="volume"] .recharts-bar-rectangle').length === months &&
  document.querySelectorAll('[data-chart="quality"] .recharts-line').length === 2 &&
  document.querySelectorAll('[data-chart="revenue"] .recharts-bar-rectangle').length === 2 * months;
let boxes = null;
const obs = new MutationObserver(() => {
  if (window.__kbStats.arrived === null) return;
  if (boxes === null && document.querySelectorAll('[data-chart]').length === 4) boxes = performance.now() - window.__kbStats.arrived;
  const t = performance.now() - window.__kbStats.arrived;
  window.__kbMarks ??= {};
  for (const [k, sel] of [['vol', '[data-chart="volume"] .recharts-bar-rectangle'], ['ovl', '[data-chart="overlay"] .recharts-line'], ['qline', '[data-chart="quality"] .recharts-line'], ['qbar', '[data-chart="quality"] .recharts-bar-rectangle'], ['rev', '[data-chart="revenue"] .recharts-bar-rectangle'], ['surf', '.recharts-surface']])
    if (!(k in window.__kbMarks) && document.querySelectorAll(sel).length > 0) window.__kbMarks[k] = Math.round(t);
  if (!drawn()) return;
  obs.disconnect();
  document.body.offsetHeight;
  const laid = performance.now();
  const computed = performance.getEntriesByName('stats-computed').pop();
  requestAnimationFrame(() => done({ computed: computed ? computed.startTime - window.__kbStats.arrived : null, marks: window.__kbMarks, boxes, charts: laid - window.__kbStats.arrived, frame: performance.now() - window.__kbStats.arrived, parse: window.__kbStats.parse }));
});
setTimeout(() => { obs.disconnect(); done({ error: 'no charts', arrived: window.__kbStats.arrived }); }, 60000);
obs.observe(document.getElementById('root'), { subtree: true, childList: true, attributes: true });
document.getElementById('stats-custom-sync').click();`;

const history = bookingHistory();
const months = new Set(history.facts.filter((f) => f.kind === 'shoot' || f.kind === 'fee').map((f) => f.date.slice(0, 7))).size;
const standIns = await startStandIns({ events: history.events });
let win;
try {
  win = await openWindow({ standIns, whatsNew: false });
  const { driver } = win;
  await driver.manage().window().maximize();
  await dismissWhatsNew(driver);
  await signIn(driver);
  await openSettingsSection(driver, 'developer');
  await driver.wait(until.elementLocated(By.id('open-stats')), 10_000).click();
  await driver.wait(until.elementLocated(By.css('[data-screen="stats"]')), 10_000);
  await driver.executeScript(
    `const set = (i, v) => { const el = document.querySelectorAll('.stats-inputs input')[i];
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
       el.dispatchEvent(new Event('input', { bubbles: true })); };
     set(0, arguments[0]); set(1, arguments[1]);`,
    history.start,
    history.end,
  );
  await driver.executeScript(PROBE);
  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    await driver.executeScript("document.getElementById('stats-reset').click()");
    await waitFor('the empty screen', async () => (await driver.findElements(By.css('[data-chart]'))).length === 0);
    const r = await driver.executeAsyncScript(MEASURE, months);
    if (r.error) throw new Error(JSON.stringify(r));
    runs.push(r);
    if (process.env.KB_BENCH_MARKS) console.log(JSON.stringify(r));
    await driver.executeScript('window.__kbMarks = {}');
    await waitFor('the sync to end', async () => (await driver.findElement(By.id('stats-custom-sync')).getText()) === 'Custom Sync');
  }
  const charts = median(runs.map((r) => r.charts));
  const frame = median(runs.map((r) => r.frame));
  const parse = median(runs.map((r) => r.parse));
  const boxes = median(runs.map((r) => r.boxes));
  const computed = median(runs.map((r) => r.computed));
  console.log(`two years of bookings: ${history.events.length} events, ${months} month rows, ${RUNS} runs (medians)`);
  console.log(`  baseline: the page's JSON.parse of the answer   ${parse.toFixed(1)} ms`);
  console.log(`  answer to the statistics computed               ${computed.toFixed(1)} ms`);
  console.log(`  answer to the screen's first commit (chart boxes) ${boxes.toFixed(1)} ms`);
  console.log(`  answer to the four charts laid out              ${charts.toFixed(1)} ms  (${(charts / parse).toFixed(1)}x the parse)`);
  console.log(`  answer to the next frame                        ${frame.toFixed(1)} ms  (goal: 150 ms)`);
} finally {
  await closeWindow({ ...win, standIns });
}
