// The media viewer in the real window. Stepping: 200 raw brackets, from the
// key press to the next high-resolution preview drawn, against
// get_image_preview of the same file timed alone in the same run (goal ≤ 1.1×).
// The gallery rail over 5,000 items: thumbnails created at rest and after a
// scroll across it (goal: only the visible ones ± 3 and the active one), and
// the frame times while it scrolls (goal: under 16 ms).
//   node bench/viewer/bench.mjs [--program PATH] [--brackets N] [--items N]
import { mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { By } from '../../tests/e2e/node_modules/selenium-webdriver/index.js';
import { startStandIns } from '../../tests/standins/standins.mjs';
import { makeDng } from '../../tests/e2e/raw-fixture.mjs';
import { execFileSync } from 'node:child_process';

const { values } = parseArgs({
  options: { program: { type: 'string' }, brackets: { type: 'string', default: '200' }, items: { type: 'string', default: '5000' } },
});
if (values.program) process.env.KESTRELBAY_BIN = values.program;
const { Desktop, dismissWhatsNew, useStandIns, waitFor } = await import('../../tests/e2e/harness.mjs');
const BRACKETS = Number(values.brackets);
const ITEMS = Number(values.items);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const pad = (n) => String(n).padStart(2, '0');

const standIns = await startStandIns({});
const desktop = await Desktop.start();
useStandIns(desktop, standIns);
await desktop.restartDriver();
const media = join(desktop.home, 'Documents/Kestrelbay/Media');
const raws = join(media, 'raws');
const many = join(media, 'many');
mkdirSync(raws, { recursive: true });
mkdirSync(many, { recursive: true });
// One exposure per bracket, ten seconds apart by their EXIF capture times.
for (let i = 0; i < BRACKETS; i++) {
  const t = 12 * 3600 + i * 10;
  const time = `2026:01:01 ${pad(Math.floor(t / 3600))}:${pad(Math.floor(t / 60) % 60)}:${pad(t % 60)}`;
  writeFileSync(join(raws, `R${String(i).padStart(4, '0')}.DNG`), makeDng(1600, 1066, { time, seed: i }));
}
const tiny = join(desktop.home, 'tiny.jpg');
execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=96x64:rate=1', '-frames:v', '1', '-y', tiny]);
const tinyBytes = readFileSync(tiny);
const base = Date.now() / 1000 - 100_000;
for (let i = 0; i < ITEMS; i++) {
  const f = join(many, `S${String(i).padStart(5, '0')}.JPG`);
  writeFileSync(f, tinyBytes);
  utimesSync(f, base + i * 5, base + i * 5);
}
// Warm the page cache for both sides.
for (let i = 0; i < BRACKETS; i++) readFileSync(join(raws, `R${String(i).padStart(4, '0')}.DNG`));

const driver = await desktop.launch();
try {
  await driver.manage().window().setRect({ width: 1280, height: 800 });
  await dismissWhatsNew(driver);
  await driver.findElement(By.id('tab-sorter')).click();
  const notice = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 10_000).catch(() => null);
  if (notice) await notice.click();
  const clickName = async (name) => {
    const el = await waitFor(name, () =>
      driver.executeScript("return [...document.querySelectorAll('.unsorted-open .unsorted-name')].find((e) => e.textContent.trim() === arguments[0]) ?? null", name),
      60_000,
    );
    await el.click();
  };
  await clickName('raws');
  await waitFor('the raw brackets', () => driver.executeScript("return document.querySelector('.pane-foot')?.textContent.includes(arguments[0] + ' Images')", String(BRACKETS)), 120_000, 250);
  // the scan lists them oldest first, as the viewer steps
  const names = Array.from({ length: BRACKETS }, (_, i) => `R${String(i).padStart(4, '0')}.DNG`);
  await clickName(names[0]);
  const drawn = () => driver.executeScript("const i = document.querySelector('.viewer-picture img'); return !!(i && i.complete && i.naturalWidth)");
  await waitFor('the first picture', drawn, 60_000);

  await driver.manage().setTimeouts({ script: 180_000 });
  const viewer = [];
  const bare = [];
  const firstBare = [];
  const firstViewer = [];
  const decode = [];
  for (let k = 1; k < BRACKETS; k++) {
    const path = await driver.executeScript('return document.querySelector(".viewer-name").title');
    // the bracket after this one, as the viewer will show it
    const step = () =>
      driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const before = document.querySelector('.viewer-name').textContent;
        const old = document.querySelector('.viewer-picture img')?.src;
        const t0 = performance.now();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
        const check = () => {
          const name = document.querySelector('.viewer-name')?.textContent;
          const img = document.querySelector('.viewer-picture img');
          if (name !== before && img && img.src !== old && img.complete && img.naturalWidth) requestAnimationFrame(() => done(performance.now() - t0));
          else requestAnimationFrame(check);
        };
        check();`);
    const alone = (p) =>
      driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const t0 = performance.now();
         window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'get_image_preview', args: { path: arguments[0], highRes: true } }))
           .then((text) => {
             const t1 = performance.now();
             const img = new Image();
             img.src = JSON.parse(text).ok;
             img.decode().then(() => done([t1 - t0, performance.now() - t1]), () => done([t1 - t0, -1]));
           }, () => done([-1, -1]));`,
        p,
      );
    const nextPath = join(raws, names[k]);
    const timed = async () => {
      const [t, d] = await alone(nextPath);
      bare.push(t);
      decode.push(d);
    };
    if (k % 2) {
      await timed();
      viewer.push(await step());
      firstBare.push(bare.at(-1));
    } else {
      viewer.push(await step());
      await timed();
      firstViewer.push(viewer.at(-1));
    }
    const now = await driver.executeScript('return document.querySelector(".viewer-name").title');
    if (now !== nextPath) throw new Error(`stepped to ${now}, not ${nextPath} (from ${path})`);
  }
  const mv = median(viewer);
  const mb = median(bare);
  console.log(`stepping ${BRACKETS - 1} raw brackets (1600 x 1066 DNG): viewer median ${mv.toFixed(1)} ms (p90 ${pct(viewer, 0.9).toFixed(1)}), get_image_preview alone ${mb.toFixed(1)} ms (p90 ${pct(bare, 0.9).toFixed(1)}): ${(mv / mb).toFixed(2)}x (goal <= 1.1x)`);
  console.log(`  decoding that answer into a picture alone: median ${median(decode).toFixed(1)} ms; the bare command plus its decode: ${(mv / (mb + median(decode))).toFixed(2)}x`);
  console.log(`  each side first: viewer ${median(firstViewer).toFixed(1)} ms, get_image_preview ${median(firstBare).toFixed(1)} ms`);
  await driver.executeScript("document.querySelector('.viewer-close').click()");

  // The rail over many items.
  await driver.executeScript("document.querySelector('.breadcrumb button[aria-label=\"Back\"]').click()");
  await clickName('many');
  await waitFor('the many items', () => driver.executeScript("return document.querySelector('.pane-foot')?.textContent.includes(arguments[0])", `${ITEMS} Images`), 300_000, 500);
  const first = await driver.executeScript("return document.querySelector('.unsorted-name').textContent.trim()");
  await clickName(first);
  await driver.executeScript("[...document.querySelectorAll('.viewer-top button')].find((b) => b.textContent.includes('Show Gallery')).click()");
  await waitFor('the rail', () => driver.executeScript("return document.querySelectorAll('.rail-thumb').length > 0"), 30_000);
  const atRest = await driver.executeScript(`
    const s = document.querySelector('.rail-strip'); const t = document.querySelector('.rail-thumb');
    return { made: document.querySelectorAll('.rail-thumb').length, visible: Math.ceil(s.clientWidth / (t.offsetWidth + 6)) };`);
  const scroll = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const s = document.querySelector('.rail-strip');
    const frames = []; let last = performance.now(); let n = 0;
    const tick = (now) => {
      frames.push(now - last); last = now;
      s.scrollLeft += 120;
      if (++n < 150) requestAnimationFrame(tick);
      else setTimeout(() => done({ frames, made: document.querySelectorAll('.rail-thumb').length, passed: Math.ceil((s.scrollLeft + s.clientWidth) / (document.querySelector('.rail-thumb').offsetWidth + 6)) }), 300);
    };
    requestAnimationFrame(tick);`);
  const frames = scroll.frames.slice(1);
  console.log(`rail over ${ITEMS} items: ${atRest.made} thumbnails made at rest for ${atRest.visible} visible (goal <= visible + 7); after scrolling across ${scroll.passed} of them, ${scroll.made} made`);
  console.log(`rail scrolling: frame median ${median(frames).toFixed(1)} ms, p95 ${pct(frames, 0.95).toFixed(1)} ms, worst ${Math.max(...frames).toFixed(1)} ms over ${frames.length} frames (goal < 16 ms)`);
} finally {
  await desktop.close(driver);
  await desktop.stop();
  await standIns.close();
}
