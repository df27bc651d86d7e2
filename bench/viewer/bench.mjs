// The media viewer in the real window. Stepping: 200 raw brackets, from the
// key press to the next high-resolution preview drawn, against
// get_image_preview of the same file timed alone in the same run (goal ≤ 1.1×),
// and against that call plus its answer drawn alone the way the viewer draws
// it (equal work: what is left over is the page's own), with the CPU each side
// costs the program and the web view's threads.
// The gallery rail over 5,000 items: thumbnails created at rest and after a
// scroll across it (goal: only the visible ones ± 3 and the active one), and
// the frame times while it scrolls (goal: under 16 ms).
// "Sort" of `--save` (default 500) brackets of five exposures from the Active
// view into a shoot folder: the page's own time, from the last question's "Yes"
// to the emptied view drawn less the commit_sorted_stacks call, against that
// call's time (goal: under 5 %), over `--runs` saves.
//   node bench/viewer/bench.mjs [--program PATH] [--brackets N] [--items N] [--save N] [--runs N] [--parts step,rail,sort]
import { copyFileSync, mkdirSync, readdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { By } from '../../tests/e2e/node_modules/selenium-webdriver/index.js';
import { startStandIns } from '../../tests/standins/standins.mjs';
import { makeDng } from '../../tests/e2e/raw-fixture.mjs';
import { execFileSync } from 'node:child_process';
import { channelProbe } from '../channel-probe.mjs';

const { values } = parseArgs({
  options: {
    program: { type: 'string' },
    brackets: { type: 'string', default: '200' },
    items: { type: 'string', default: '5000' },
    save: { type: 'string', default: '500' },
    runs: { type: 'string', default: '3' },
    parts: { type: 'string', default: 'step,rail,sort' },
  },
});
if (values.program) process.env.KESTRELBAY_BIN = values.program;
const { Desktop, dismissWhatsNew, useStandIns, waitFor } = await import('../../tests/e2e/harness.mjs');
const BRACKETS = Number(values.brackets);
const ITEMS = Number(values.items);
const SAVE = Number(values.save);
const RUNS = Number(values.runs);
const PARTS = new Set(values.parts.split(','));
const load = () => loadavg()[0].toFixed(1);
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
for (let i = 0; PARTS.has('step') && i < BRACKETS; i++) {
  const t = 12 * 3600 + i * 10;
  const time = `2026:01:01 ${pad(Math.floor(t / 3600))}:${pad(Math.floor(t / 60) % 60)}:${pad(t % 60)}`;
  writeFileSync(join(raws, `R${String(i).padStart(4, '0')}.DNG`), makeDng(1600, 1066, { time, seed: i }));
}
const tiny = join(desktop.home, 'tiny.jpg');
execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=96x64:rate=1', '-frames:v', '1', '-y', tiny]);
const tinyBytes = readFileSync(tiny);
const base = Date.now() / 1000 - 100_000;
for (let i = 0; PARTS.has('rail') && i < ITEMS; i++) {
  const f = join(many, `S${String(i).padStart(5, '0')}.JPG`);
  writeFileSync(f, tinyBytes);
  utimesSync(f, base + i * 5, base + i * 5);
}
// Warm the page cache for both sides.
for (let i = 0; PARTS.has('step') && i < BRACKETS; i++) readFileSync(join(raws, `R${String(i).padStart(4, '0')}.DNG`));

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
  if (PARTS.has('step')) {
    await clickName('raws');
    await waitFor('the raw brackets', () => driver.executeScript("return document.querySelector('.pane-foot')?.textContent.includes(arguments[0] + ' Images')", String(BRACKETS)), 120_000, 250);
    // the scan lists them oldest first, as the viewer steps
    const names = Array.from({ length: BRACKETS }, (_, i) => `R${String(i).padStart(4, '0')}.DNG`);
    await clickName(names[0]);
    const drawn = () => driver.executeScript("const i = document.querySelector('.viewer-picture img'); return !!(i && i.complete && i.naturalWidth)");
    await waitFor('the first picture', drawn, 60_000);

    await driver.manage().setTimeouts({ script: 180_000 });
    // CPU time of the program and of its web process by thread (software GL,
    // the page's main thread, the rest), read from /proc around each side
    const prog = desktop.programs()[0];
    const web = execFileSync('pgrep', ['-P', prog, '-f', 'WebKitWebProcess'], { encoding: 'utf8' }).trim().split('\n')[0];
    const cpuMs = () => {
      const out = {};
      for (const pid of [prog, web])
        for (const t of readdirSync(`/proc/${pid}/task`)) {
          let st;
          try {
            st = readFileSync(`/proc/${pid}/task/${t}/stat`, 'utf8');
          } catch {
            continue; // a thread gone meanwhile
          }
          const name = st.slice(st.indexOf('(') + 1, st.lastIndexOf(')'));
          const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
          const group = pid === prog ? 'program' : name.startsWith('llvmpipe') ? 'web view GL (llvmpipe)' : t === web ? 'page main thread' : 'web view other';
          out[group] = (out[group] ?? 0) + ((Number(f[11]) + Number(f[12])) * 1000) / 100;
        }
      return out;
    };
    const since = (c0) => Object.fromEntries(Object.entries(cpuMs()).map(([g, v]) => [g, v - (c0[g] ?? 0)]));
    const viewer = [];
    const bare = [];
    const firstBare = [];
    const firstViewer = [];
    const bareDrawn = [];
    const cpu = { viewer: [], bare: [] };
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
      // The call alone, then its answer drawn as the viewer draws it, over the
      // viewer's picture at its size; the address differs from the viewer's so
      // neither side draws a picture the other has decoded.
      const alone = (p) =>
        driver.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           const t0 = performance.now();
           window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'get_image_preview', args: { path: arguments[0], highRes: true } }))
             .then((text) => {
               const t1 = performance.now();
               const box = document.querySelector('.viewer-picture').getBoundingClientRect();
               const holder = document.createElement('div');
               holder.style.cssText = 'position:fixed;z-index:20;background:var(--bg);left:' + box.left + 'px;top:' + box.top + 'px;width:' + box.width + 'px;height:' + box.height + 'px';
               const img = document.createElement('img');
               img.className = 'preview-tile fit';
               img.style.cssText = 'width:100%;height:100%';
               img.src = JSON.parse(text).ok.replace('data:image/jpeg;', 'data:image/jpeg;side=bare;');
               holder.append(img);
               document.body.append(holder);
               const check = () => {
                 if (img.complete && img.naturalWidth)
                   requestAnimationFrame(() => {
                     const t2 = performance.now();
                     holder.remove();
                     requestAnimationFrame(() => requestAnimationFrame(() => done([t1 - t0, t2 - t1])));
                   });
                 else requestAnimationFrame(check);
               };
               check();
             }, () => done([-1, -1]));`,
          p,
        );
      const nextPath = join(raws, names[k]);
      const timed = async () => {
        const c0 = cpuMs();
        const [t, d] = await alone(nextPath);
        cpu.bare.push(since(c0));
        bare.push(t);
        bareDrawn.push(t + d);
      };
      const stepped = async () => {
        const c0 = cpuMs();
        viewer.push(await step());
        cpu.viewer.push(since(c0));
      };
      if (k % 2) {
        await timed();
        await stepped();
        firstBare.push(bare.at(-1));
      } else {
        await stepped();
        await timed();
        firstViewer.push(viewer.at(-1));
      }
      const now = await driver.executeScript('return document.querySelector(".viewer-name").title');
      if (now !== nextPath) throw new Error(`stepped to ${now}, not ${nextPath} (from ${path})`);
    }
    const mv = median(viewer);
    const mb = median(bare);
    console.log(`stepping ${BRACKETS - 1} raw brackets (1600 x 1066 DNG): viewer median ${mv.toFixed(1)} ms (p90 ${pct(viewer, 0.9).toFixed(1)}), get_image_preview alone ${mb.toFixed(1)} ms (p90 ${pct(bare, 0.9).toFixed(1)}): ${(mv / mb).toFixed(2)}x (goal <= 1.1x)`);
    const md = median(bareDrawn);
    console.log(`  get_image_preview alone and its answer drawn alone (equal work): median ${md.toFixed(1)} ms (p90 ${pct(bareDrawn, 0.9).toFixed(1)}): the viewer ${(mv / md).toFixed(2)}x of that`);
    for (const side of ['viewer', 'bare']) {
      const sum = {};
      for (const c of cpu[side]) for (const [g, v] of Object.entries(c)) sum[g] = (sum[g] ?? 0) + v / cpu[side].length;
      const parts = Object.entries(sum).filter(([, v]) => v >= 1).sort((a, b) => b[1] - a[1]);
      console.log(`  CPU a step, ${side === 'viewer' ? 'viewer' : 'call + drawn alone'}: ${parts.map(([g, v]) => `${g} ${v.toFixed(0)} ms`).join(', ')}`);
    }
    console.log(`  each side first: viewer ${median(firstViewer).toFixed(1)} ms, get_image_preview ${median(firstBare).toFixed(1)} ms`);
    await driver.executeScript("document.querySelector('.viewer-close').click()");
  }

  if (PARTS.has('rail')) {
    // The rail over many items.
    await driver.executeScript("document.querySelector('.breadcrumb button[aria-label=\"Back\"]')?.click()");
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
  }
  if (PARTS.has('sort')) {
    // Today's shoot folder, as the target the toolbar takes at start.
    const now = new Date();
    const day = `${now.getMonth() + 1}-${now.getDate()}-${String(now.getFullYear() % 100).padStart(2, '0')}`;
    const shoot = join(desktop.home, 'Documents/Kestrelbay/Shoots', day, '1_9am_1_Bench_Client');
    mkdirSync(shoot, { recursive: true });
    const share = [];
    const cmdMs = [];
    for (let r = 0; r < RUNS; r++) {
      // SAVE brackets of five tiny stills a second apart, a minute between brackets
      const dir = join(media, `save${r}`);
      mkdirSync(dir, { recursive: true });
      const t0 = Date.now() / 1000 - 50_000;
      for (let b = 0; b < SAVE; b++)
        for (let e = 0; e < 5; e++) {
          const f = join(dir, `V${r}_${String(b * 5 + e).padStart(5, '0')}.JPG`);
          copyFileSync(tiny, f);
          utimesSync(f, t0 + b * 60 + e, t0 + b * 60 + e);
        }
      await driver.executeScript("localStorage.setItem('sorter_current_path', arguments[0]); window.__kbOld = true; location.reload()", dir);
      await driver.wait(() => driver.executeScript("return !window.__kbOld && document.readyState === 'complete' && !!document.getElementById('tab-sorter')").catch(() => false), 60_000);
      await driver.executeScript("document.getElementById('tab-sorter').click()");
      const n = await waitFor('the cleanup notice', () => driver.findElements(By.css('.cleanup-notice-buttons .primary')).then((b) => b[0]), 5_000).catch(() => null);
      if (n) await n.click();
      await waitFor('the brackets', () => driver.executeScript("return document.querySelector('.unsorted-pane .pane-foot')?.textContent.trim() === arguments[0] + ' Images'", String(SAVE)), 120_000, 250);
      await waitFor('the target shoot', () => driver.executeScript("return [...document.querySelectorAll('.files-toolbar button')].some((b) => b.textContent.trim() === 'Sort')"), 30_000);
      // ticked again until the bar shows, as a busy page may drop the first click
      await waitFor('the selection bar', async () => {
        if (await driver.executeScript("return !!document.querySelector('.selection-bar select')")) return true;
        await driver.executeScript("const box = document.querySelector('input[aria-label=\"Select all media\"]'); if (box && !box.checked) box.click();");
        return false;
      }, 120_000, 1000);
      await driver.executeScript(`
        const sel = document.querySelector('.selection-bar select');
        sel.value = 'Main';
        sel.dispatchEvent(new Event('change', { bubbles: true }));`);
      await waitFor('all in Main', () => driver.executeScript("return [...document.querySelectorAll('.sorted-counts span')].some((s) => s.textContent.trim() === arguments[0] + ' Main')", String(SAVE)), 60_000);
      await driver.executeScript(channelProbe([]));
      await driver.executeScript("[...document.querySelectorAll('.files-toolbar button')].find((b) => b.textContent.trim() === 'Sort').click()");
      // "Existing Media Found" from the second run on, then "Missing Notes" (no notes, no counts)
      for (;;) {
        const open = await waitFor('a question', () => driver.executeScript("return document.querySelector('.save-dialog')?.getAttribute('aria-label') ?? null"), 30_000);
        if (open === 'Missing Notes') break;
        await driver.executeScript("[...document.querySelectorAll('.save-dialog button')].find((b) => b.textContent.startsWith('Yes')).click()");
        await waitFor('the next question', () => driver.executeScript("return document.querySelector('.save-dialog')?.getAttribute('aria-label') !== arguments[0]", open), 30_000);
      }
      const m = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const yes = [...document.querySelectorAll('.save-dialog button')].find((b) => b.textContent.startsWith('Yes'));
        const call = () => window.__kbBench.calls.find((c) => c.cmd === 'commit_sorted_stacks');
        const settled = () => {
          const c = call();
          return c && c.replied !== null && document.querySelectorAll('.sorted-pane .chip-name').length === 0 &&
            [...document.querySelectorAll('.files-toolbar button')].some((b) => b.textContent.trim() === 'Finished!');
        };
        const obs = new MutationObserver(() => {
          if (!settled()) return;
          document.body.offsetHeight;
          const t1 = performance.now();
          obs.disconnect();
          const c = call();
          done({ total: t1 - t0, before: c.sent - t0, cmd: c.replied - c.sent, after: t1 - c.replied });
        });
        obs.observe(document.getElementById('root'), { subtree: true, childList: true, characterData: true });
        setTimeout(() => (obs.disconnect(), done({ error: 'no finish' })), 170000);
        const t0 = performance.now();
        yes.click();`);
      if (m.error) throw new Error(m.error);
      const moved = readdirSync(shoot).filter((f) => f.startsWith(`V${r}_`)).length;
      if (moved !== SAVE * 5) throw new Error(`${moved} of ${SAVE * 5} files in the shoot folder`);
      const own = m.total - m.cmd;
      share.push(own / m.cmd);
      cmdMs.push(m.cmd);
      console.log(`  save ${r + 1}: commit_sorted_stacks ${m.cmd.toFixed(1)} ms; the page ${own.toFixed(1)} ms (${m.before.toFixed(1)} before the call, ${m.after.toFixed(1)} from its answer to the view drawn): ${(100 * own / m.cmd).toFixed(1)} % (load ${load()})`);
    }
    console.log(`"Sort" of ${SAVE} brackets of 5 (${SAVE * 5} files): commit_sorted_stacks median ${median(cmdMs).toFixed(1)} ms, the page's own share median ${(100 * median(share)).toFixed(1)} % (goal < 5 %)`);
  }
} finally {
  await desktop.close(driver);
  await desktop.stop();
  await standIns.close();
}
