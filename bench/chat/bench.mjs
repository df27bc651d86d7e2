// The Sync tab in the real window against the chat stand-in, with 10,000
// messages in one channel:
// - first paint of a cached thread: from the click on its row to its cached
//   page drawn, or as much of it as fills the view (the server's page held
//   back meanwhile); goal under 50 ms;
// - scrolling back through all 200 pages: how far the row in the middle of
//   the view moves when a page goes in front (goal 0 px) and the frame times
//   while scrolling (goal under 16 ms at the 95th percentile);
// - a live message with all 10,000 loaded: rows rendered again (goal one) and
//   the time from the socket's message to the row drawn (goal under 4 ms);
// - search: from the answer reaching the page to its hits drawn (goal under 20 ms);
// - the markup parser, bundled from the page's source and run in the window,
//   on 10,000-character inputs ("*a " repeated, "_ _ _ …" unclosed, 500 mentions
//   among 500 names) against plain text of that length, sides alternating
//   (goal within 2x).
// Where a goal is a time, the same markup put in by innerHTML (the DOM's own
// cost) is measured after each sample and printed as the ratio's baseline.
//   node bench/chat/bench.mjs [--program PATH] [--messages N] [--runs N] [--step PX]
//     [--parts paint,scroll,live,search,parser] (live loads every page first: it runs scroll)
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { By, until } from '../../tests/e2e/node_modules/selenium-webdriver/index.js';
import { startStandIns } from '../../tests/standins/standins.mjs';
import { fiberProbe } from '../fiber-probe.mjs';

const { values } = parseArgs({
  options: {
    program: { type: 'string' },
    messages: { type: 'string', default: '10000' },
    runs: { type: 'string', default: '15' },
    step: { type: 'string', default: '60' },
    parts: { type: 'string', default: 'paint,scroll,live,search,parser' },
  },
});
if (values.program) process.env.KESTRELBAY_BIN = values.program;
// The harness reads the program's path when it loads.
const { Desktop, dismissWhatsNew, useStandIns, waitFor, sleep } = await import('../../tests/e2e/harness.mjs');
const { build } = await import('../../ui/node_modules/esbuild/lib/main.js');
const MESSAGES = Number(values.messages);
const RUNS = Number(values.runs);
const STEP_PX = Number(values.step);
const PRIYA = 'priya.natarajan@example.com';
const PARTS = new Set(values.parts.split(',').map((s) => s.trim()));
for (const part of PARTS) if (!['paint', 'scroll', 'live', 'search', 'parser'].includes(part)) throw new Error(`unknown part ${part}`);
if (PARTS.has('live')) PARTS.add('scroll');

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const f = (n, d = 2) => n.toFixed(d);

// In the page, before the sign-in opens the live socket: the time each chat
// message reaches the socket, and the time each search answer reaches the page.
// The fiber walk lists message rows with their props; a row whose props object
// is new rendered again.
const PROBE = `
window.__kbBench = { liveAt: null, liveId: null, searchAt: null };
const Socket = window.WebSocket;
window.WebSocket = class extends Socket {
  constructor(...args) {
    super(...args);
    this.addEventListener('message', (e) => {
      if (typeof e.data === 'string' && e.data.includes('"channel_message"')) {
        window.__kbBench.liveAt = performance.now();
        try { window.__kbBench.liveId = JSON.parse(e.data).id; } catch {}
      }
    });
  }
};
const fetch0 = window.fetch.bind(window);
window.fetch = (url, init) => {
  const p = fetch0(url, init);
  if (!String(url).includes('/sync/search')) return p;
  return p.then((r) => { window.__kbBench.searchAt = performance.now(); return r; });
};
${fiberProbe}
window.__kbRowProps = () =>
  window.__kbFibers((f) => {
    const p = f.memoizedProps;
    return p && p.m && 'compact' in p && typeof p.m.id === 'number' ? [p.m.id, p] : null;
  });
// After the change is in the document: laid out, then the frame it is drawn in.
window.__kbDrawn = (t0, done, extra) => {
  const commit = performance.now();
  document.body.offsetHeight;
  const layout = performance.now();
  requestAnimationFrame(() => setTimeout(() => done({ commit: commit - t0, layout: layout - t0, drawn: performance.now() - t0, ...extra() })));
};
// The DOM's own cost for markup: put into a fresh element by innerHTML, laid out.
window.__kbInner = (html, parent) => {
  const box = document.createElement('div');
  box.style.cssText = 'position:absolute;left:0;top:0;width:100%;visibility:hidden';
  box.className = 'sy-list-inner';
  parent.appendChild(box);
  const t0 = performance.now();
  box.innerHTML = html;
  document.body.offsetHeight;
  const t = performance.now() - t0;
  box.remove();
  return t;
};`;

// First paint: click the channel's row; ready when its cached rows are in, or
// (a list that draws only the rows near the view) when its newest is in and
// the rows fill the view.
const FIRST_PAINT = `
const [id, first, last, want] = arguments;
const done = arguments[arguments.length - 1];
const list = () => document.getElementById('sync-messages');
const ours = () => [...(list()?.querySelectorAll('.sy-msg') ?? [])].filter((e) => { const n = Number(e.dataset.messageId); return n >= first && n <= last; }).length;
const filled = () => {
  const l = list();
  const rows = l?.querySelectorAll('.sy-msg') ?? [];
  if (!rows.length || !l.querySelector('.sy-msg[data-message-id="' + last + '"]')) return false;
  return rows[0].getBoundingClientRect().top <= l.getBoundingClientRect().top;
};
let t0 = 0;
const obs = new MutationObserver(() => {
  if (!t0 || (ours() < want && !filled())) return;
  obs.disconnect();
  window.__kbDrawn(t0, done, () => ({ rows: ours(), html: list().firstElementChild.innerHTML }));
});
obs.observe(document.getElementById('root'), { subtree: true, childList: true });
setTimeout(() => { obs.disconnect(); done({ error: 'no cached rows', rows: ours() }); }, 30000);
const row = document.querySelector('#sync-sidebar [data-channel-id="' + id + '"]');
t0 = performance.now();
row.click();`;

// Scrolls up by `step` px a frame until the beginning shows. Each frame notes
// where the row at the middle of the view is and where it should be after the
// scroll; the next frame measures where it is.
const SCROLL_BACK = `
const [step, limitMs] = arguments;
const done = arguments[arguments.length - 1];
const list = document.getElementById('sync-messages');
const frames = [], pageFrames = [], drift = [], pageDrift = [];
// Messages loaded: the list's own count where it draws only some of them.
const loaded = () => Number(list.dataset.messages || list.querySelectorAll('.sy-msg').length);
let last = null, anchor = null, count = loaded(), pages = 0;
const started = performance.now();
const middleRow = () => {
  const r = list.getBoundingClientRect();
  for (let dy = 0; dy < r.height / 2; dy += 8) {
    const el = document.elementFromPoint(r.left + r.width / 3, r.top + r.height / 2 + dy)?.closest('#sync-messages .sy-msg');
    if (el) return el;
  }
  return null;
};
const tick = (t) => {
  const top = list.getBoundingClientRect().top;
  const now = loaded();
  const grew = now !== count;
  if (grew) pages++;
  count = now;
  if (last !== null) (grew ? pageFrames : frames).push(t - last);
  last = t;
  if (anchor && anchor.el.isConnected) {
    const d = anchor.el.getBoundingClientRect().top - top - anchor.expect;
    drift.push(d);
    if (Math.abs(d) >= 0.5 && window.__kbWhy) window.__kbWhy.push({ d, grew, older: !!list.querySelector('.sy-older'), top: list.scrollTop, id: anchor.el.dataset.messageId, rows: now });
    if (grew) pageDrift.push(d);
  }
  const atStart = !!list.querySelector('.sy-beginning') && list.scrollTop === 0;
  if (atStart || performance.now() - started > limitMs) {
    const all = [...frames, ...pageFrames];
    return done({ why: window.__kbWhy, frames: all, pageFrames, drift, pageDrift, pages, rows: now, atStart, ms: performance.now() - started });
  }
  // The offset is read after this frame's scroll: by the next frame only a page
  // put in front can have moved the row.
  list.scrollTop = Math.max(0, list.scrollTop - step);
  const el = middleRow();
  anchor = el ? { el, expect: el.getBoundingClientRect().top - top } : null;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);`;

// A live message: armed before the teammate posts; ready when its row is in.
const LIVE = `
const done = arguments[arguments.length - 1];
const before = window.__kbRowProps();
window.__kbBench.liveAt = null;
window.__kbBench.liveId = null;
const list = document.getElementById('sync-messages');
const obs = new MutationObserver(() => {
  const id = window.__kbBench.liveId;
  if (id === null || !list.querySelector('.sy-msg[data-message-id="' + id + '"]')) return;
  obs.disconnect();
  window.__kbDrawn(window.__kbBench.liveAt, done, () => {
    const after = window.__kbRowProps();
    let rendered = 0;
    for (const [k, p] of after) if (before.get(k) !== p) rendered++;
    return { rendered, rows: Number(list.dataset.messages || after.size), drawnRows: after.size, html: list.querySelector('.sy-msg[data-message-id="' + id + '"]').outerHTML };
  });
});
obs.observe(list, { subtree: true, childList: true });
setTimeout(() => { obs.disconnect(); done({ error: 'no live row', liveAt: window.__kbBench.liveAt }); }, 60000);`;

// Search: the query typed into the field; ready when its hits are drawn.
const SEARCH = `
const [query] = arguments;
const done = arguments[arguments.length - 1];
const field = document.getElementById('sync-search-field');
const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
window.__kbBench.searchAt = null;
const hits = () => document.querySelectorAll('.sy-hit');
const obs = new MutationObserver(() => {
  if (window.__kbBench.searchAt === null || hits().length === 0) return;
  obs.disconnect();
  const box = hits()[0].parentElement;
  window.__kbDrawn(window.__kbBench.searchAt, done, () => ({ hits: hits().length, html: box.innerHTML }));
});
obs.observe(document.body, { subtree: true, childList: true, characterData: true });
setTimeout(() => { obs.disconnect(); done({ error: 'no hits', at: window.__kbBench.searchAt }); }, 30000);
set.call(field, query);
field.dispatchEvent(new Event('input', { bubbles: true }));`;

// The parser, from the page's own source, as a script for the window.
const parserBundle = (
  await build({
    entryPoints: [join(import.meta.dirname, '../../ui/src/services/chat/markup.ts')],
    bundle: true,
    format: 'iife',
    globalName: '__kbMarkup',
    write: false,
    target: 'es2020',
  })
).outputFiles[0].text;

const PARSE = `
const [text, names, reps] = arguments;
const t0 = performance.now();
let n = 0;
for (let i = 0; i < reps; i++) n += window.__kbMarkup.parseBody(text, names).length;
return { ms: (performance.now() - t0) / reps, n };`;

const LEN = 10_000;
const fill = (unit) => unit.repeat(Math.ceil(LEN / unit.length)).slice(0, LEN);
const NAMES = Array.from({ length: 500 }, (_, i) => `Person${String(i).padStart(3, '0')} Surname${i % 37}`);
const mentions = (() => {
  let s = '';
  for (let i = 0; s.length < LEN; i = (i * 7 + 3) % NAMES.length) s += `@${NAMES[i]} `;
  return s.slice(0, LEN);
})();
const PLAIN = fill('plain words of text without any marks ');
const PARSER_CASES = [
  ['"*a " repeated', fill('*a '), []],
  // "_ _ _ …": every "_" opens on a space, so none closes.
  ['"_ _" unclosed', fill('_ '), []],
  ['500 mentions of 500 names', mentions, NAMES],
];

const standIns = await startStandIns({});
const desktop = await Desktop.start();
useStandIns(desktop, standIns);
await desktop.restartDriver();
const lever = async (what, body) => {
  const r = await fetch(`${standIns.makerBase}/__control/${what}`, { method: 'POST', body: JSON.stringify(body) });
  const answer = await r.json();
  if (r.status !== 200) throw new Error(`${what}: ${JSON.stringify(answer)}`);
  return answer;
};
const seeded = await lever('chat-seed-channel', { channel: 'general', count: MESSAGES });
const other = standIns.state.screens.chat.channels.find((c) => c.name === 'editing').id;

const driver = await desktop.launch();
const out = [];
try {
  await dismissWhatsNew(driver);
  await driver.executeScript(PROBE);
  await driver.manage().setTimeouts({ script: 900_000 });
  await driver.findElement(By.id('tab-sync')).click();
  await driver.wait(until.elementLocated(By.id('sync-signin')), 20_000).click();
  await driver.wait(until.elementLocated(By.css(`#sync-sidebar [data-channel-id="${seeded.channelId}"]`)), 60_000);
  const open = async (id) => {
    await driver.executeScript(`document.querySelector('#sync-sidebar [data-channel-id="${id}"]').click()`);
    await waitFor(`channel ${id} loaded`, () =>
      driver.executeScript("return !!document.querySelector('#sync-messages .sy-msg') && !document.querySelector('#sync-messages .sy-center')"),
    60_000);
  };
  // Once open, the channel's last 50 are cached.
  await open(seeded.channelId);
  await sleep(500);

  const m = (xs, k) => median(xs.map((x) => x[k]));
  out.push(`team chat, ${MESSAGES} messages in one channel, ${RUNS} runs, medians (ms), parts ${[...PARTS].join(',')}`);

  // --- first paint of the cached channel, the server's page held back ---
  if (PARTS.has('paint')) {
    await lever('chat-delay', { route: `GET /sync/channels/${seeded.channelId}/messages`, ms: 3000 });
    const paint = [];
    const paintBase = [];
    for (let i = 0; i < RUNS; i++) {
      await open(other);
      await sleep(300);
      const r = await driver.executeAsyncScript(FIRST_PAINT, seeded.channelId, seeded.first, seeded.last, 50);
      if (r.error) throw new Error(JSON.stringify(r));
      paint.push(r);
      await sleep(200);
      paintBase.push(await driver.executeScript('return window.__kbInner(arguments[0], document.getElementById("sync-messages"))', r.html));
      await sleep(3200);
    }
    await lever('chat-delay', { route: `GET /sync/channels/${seeded.channelId}/messages`, ms: 0 });
    const pb = median(paintBase);
    out.push(
      `first paint of the cached channel (${paint[0].rows} rows): in the document ${f(m(paint, 'commit'))}, laid out ${f(m(paint, 'layout'))}, drawn ${f(m(paint, 'drawn'))}` +
        ` (goal < 50); its markup by innerHTML ${f(pb)} (drawn ${f(m(paint, 'drawn') / pb)}x that)`,
    );
  }

  // --- back through every page, from the channel opened afresh and settled ---
  if (PARTS.has('scroll')) {
    await open(other);
    await open(seeded.channelId);
    await sleep(1000);
    if (process.env.KB_BENCH_WHY) await driver.executeScript('window.__kbWhy = []');
    const scroll = await driver.executeAsyncScript(SCROLL_BACK, STEP_PX, 840_000);
    if (process.env.KB_BENCH_WHY) console.log(JSON.stringify(scroll.why));
    const abs = scroll.drift.map(Math.abs);
    const pageAbs = scroll.pageDrift.map(Math.abs);
    out.push(
      `scrolling back ${STEP_PX} px a frame: ${scroll.pages} pages in front, ${scroll.rows} rows, ${scroll.atStart ? 'reached the beginning' : 'stopped by the time limit'} in ${f(scroll.ms / 1000, 1)} s;` +
        ` drift of the middle row: max ${f(Math.max(0, ...abs), 1)} px, frames with a page max ${f(Math.max(0, ...pageAbs), 1)} px, frames that moved ${abs.filter((d) => d >= 0.5).length} of ${abs.length} (goal 0)`,
    );
    out.push(
      `  frame times: p50 ${f(pct(scroll.frames, 0.5), 1)}, p95 ${f(pct(scroll.frames, 0.95), 1)} (goal < 16), p99 ${f(pct(scroll.frames, 0.99), 1)}, max ${f(Math.max(...scroll.frames), 1)};` +
        ` frames where a page went in: median ${f(median(scroll.pageFrames), 1)}, p95 ${f(pct(scroll.pageFrames, 0.95), 1)}, max ${f(Math.max(...scroll.pageFrames), 1)}`,
    );
  }

  // --- a live message with everything loaded, at the bottom ---
  if (PARTS.has('live')) {
    await driver.executeScript("const l = document.getElementById('sync-messages'); l.scrollTop = l.scrollHeight;");
    await sleep(1500);
    const live = [];
    const liveBase = [];
    for (let i = 0; i < RUNS; i++) {
      const measuring = driver.executeAsyncScript(LIVE);
      await sleep(100);
      await lever('chat-act', { as: PRIYA, action: 'post', threadKey: `channel:${seeded.channelId}`, body: `Live *message* number ${i + 1}, is the van free tomorrow?` });
      const r = await measuring;
      if (r.error) throw new Error(JSON.stringify(r));
      live.push(r);
      await sleep(800);
      liveBase.push(await driver.executeScript('return window.__kbInner(arguments[0], document.getElementById("sync-messages"))', r.html));
    }
    const lb = median(liveBase);
    out.push(
      `live message with ${live[0].rows} rows loaded (${live[0].drawnRows} in the document): rows rendered ${m(live, 'rendered')} (goal 1); socket to the row in the document ${f(m(live, 'commit'))}, laid out ${f(m(live, 'layout'))} (goal < 4), drawn ${f(m(live, 'drawn'))};` +
        ` its row by innerHTML ${f(lb)} (laid out ${f(m(live, 'layout') / lb)}x that)`,
    );
  }

  // --- search ---
  if (PARTS.has('search')) {
    await driver.findElement(By.id('sync-search-open')).click();
    await driver.wait(until.elementLocated(By.id('sync-search-field')), 10_000);
    const search = [];
    const searchBase = [];
    const queries = ['twilight', 'batteries', 'preset', 'deliver', 'friday'];
    for (let i = 0; i < RUNS; i++) {
      // A blank query clears the hits first.
      await driver.executeScript(
        "const f = document.getElementById('sync-search-field'); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, ' '); f.dispatchEvent(new Event('input', { bubbles: true }));",
      );
      await waitFor('no hits', async () => (await driver.executeScript("return document.querySelectorAll('.sy-hit').length")) === 0);
      const r = await driver.executeAsyncScript(SEARCH, queries[i % queries.length]);
      if (r.error) throw new Error(JSON.stringify(r));
      search.push(r);
      await sleep(300);
      searchBase.push(await driver.executeScript('return window.__kbInner(arguments[0], document.querySelector(".sy-hit").parentElement.parentElement)', r.html));
    }
    const sb = median(searchBase);
    out.push(
      `search (${search[0].hits} hits): answer to hits in the document ${f(m(search, 'commit'))}, laid out ${f(m(search, 'layout'))}, drawn ${f(m(search, 'drawn'))} (goal < 20);` +
        ` the hits' markup by innerHTML ${f(sb)} (drawn ${f(m(search, 'drawn') / sb)}x that)`,
    );
  }

  // --- the parser, sides alternating ---
  if (PARTS.has('parser')) {
    // executeScript runs its text as a function body: the bundle's global stays local.
    await driver.executeScript(`${parserBundle};window.__kbMarkup = __kbMarkup;`);
    const parser = PARSER_CASES.map(([what, text, names]) => ({ what, text, names, side: [], plain: [] }));
    for (const c of parser) {
      // Warm both, then enough repetitions for the plain side to take 20 ms
      // (the window's clock counts whole milliseconds).
      await driver.executeScript(PARSE, c.text, c.names, 5);
      const warm = await driver.executeScript(PARSE, PLAIN, c.names, 50);
      c.reps = Math.min(20_000, Math.max(20, Math.ceil(20 / Math.max(warm.ms, 0.001))));
      for (let i = 0; i < RUNS; i++) {
        const order = i % 2 === 0 ? ['side', 'plain'] : ['plain', 'side'];
        for (const k of order) c[k].push((await driver.executeScript(PARSE, k === 'side' ? c.text : PLAIN, c.names, c.reps)).ms);
      }
    }
    for (const c of parser) {
      const a = median(c.side);
      const b = median(c.plain);
      out.push(`parser, ${c.what} (${c.text.length} chars): ${f(a, 3)} against plain text ${f(b, 3)} = ${f(a / b)}x (goal <= 2x), ${c.reps} parses a sample`);
    }
  }
  out.push(`load at the end ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  console.log(out.join('\n'));
} catch (e) {
  console.error(desktop.log.slice(-3000));
  console.error(e);
  process.exitCode = 1;
} finally {
  await desktop.close(driver);
  await sleep(500);
  await desktop.stop().catch(() => {});
  await standIns.close();
}
