// The Files tab in the real window with `--assets` (default 5,000) assets in the
// Media Source: four in five brackets of three stills, one in five clips.
//  - first draw: the scan's answer reaching the page to the Unsorted pane drawn
//    and laid out, against the pane's same markup put in by innerHTML (goal ≤ 2×);
//  - previews asked for against the rows on screen (goal: only visible ones);
//  - one move to a room: time to the commit and how many rows and chips
//    rendered (goal: one row and one chip, under 4 ms);
//  - an idle poll: rows rendered and nodes changed by the polls of 7 s (goal: none);
//  - a keyboard lane drag with `--clips` (default 1,000) sorted clips in the
//    lanes: frame times while the clip crosses lanes (goal: p95 under 16 ms).
// `--parts` picks among draw, move, idle and drag (all by default).
//   node bench/sorter/files.mjs [--program PATH] [--assets N] [--clips N] [--runs N] [--parts draw,move,idle,drag]
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { By, Key, until } from '../../tests/e2e/node_modules/selenium-webdriver/index.js';
import { channelProbe } from '../channel-probe.mjs';
import { fiberProbe } from '../fiber-probe.mjs';

const { values } = parseArgs({
  options: {
    program: { type: 'string' },
    assets: { type: 'string', default: '5000' },
    clips: { type: 'string', default: '1000' },
    runs: { type: 'string', default: '3' },
    parts: { type: 'string', default: 'draw,move,idle,drag' },
  },
});
if (values.program) process.env.KESTRELBAY_BIN = values.program;
const { Desktop, dismissWhatsNew, waitFor } = await import('../../tests/e2e/harness.mjs');
const ASSETS = Number(values.assets);
const CLIPS = Number(values.clips);
const RUNS = Number(values.runs);
const PARTS = new Set(values.parts.split(','));
const load = () => loadavg()[0].toFixed(1);
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

const PROBE = `
// Rows and chips by their props, each with the props object its output was
// last rendered from: that object changes only when the component ran again.
${fiberProbe}
window.__kbRendered = () =>
  window.__kbFibers((f) => {
    const p = f.memoizedProps;
    const host = f.child?.memoizedProps;
    if (!p || !p.item || typeof p.item !== 'object' || !host) return null;
    if ('grid' in p) return ['row:' + p.item.id, host];
    // a chip: the component whose own element is the chip's box
    if ('selected' in p && typeof host.className === 'string' && host.className.split(' ')[0] === 'chip') return ['chip:' + p.item.id, host];
    return null;
  }, true);
window.__kbChanged = (before) => {
  const after = window.__kbRendered();
  let rows = 0, chips = 0;
  for (const [id, p] of after) if (before.get(id) !== p) id.startsWith('row:') ? rows++ : chips++;
  return { rows, chips };
};`;

const desktop = await Desktop.start({ wm: 'none' });
let driver;
try {
  // The assets: tiny stills three to a bracket (a second apart, a minute between
  // brackets) and short clips, straight in the Media Source.
  const media = join(desktop.home, 'Documents', 'Kestrelbay', 'Media');
  mkdirSync(media, { recursive: true });
  const seed = mkdtempSync(join(tmpdir(), 'kb-bench-files-'));
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=96x64:rate=1', '-frames:v', '1', '-y', join(seed, 's.jpg')]);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=96x64:rate=10', '-t', '1', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-y', join(seed, 'c.mp4')]);
  const clips = Math.round(ASSETS / 5);
  const brackets = ASSETS - clips;
  const t0 = Date.now() / 1000 - 86_400;
  for (let b = 0; b < brackets; b++)
    for (let e = 0; e < 3; e++) {
      const p = join(media, `DSC${String(b * 3 + e).padStart(5, '0')}.JPG`);
      copyFileSync(join(seed, 's.jpg'), p);
      utimesSync(p, t0 + b * 60 + e, t0 + b * 60 + e);
    }
  for (let c = 0; c < clips; c++) {
    const p = join(media, `C${String(c).padStart(4, '0')}.MP4`);
    copyFileSync(join(seed, 'c.mp4'), p);
    utimesSync(p, t0 + brackets * 60 + c * 60, t0 + brackets * 60 + c * 60);
  }
  rmSync(seed, { recursive: true, force: true });

  await desktop.restartDriver();
  driver = await desktop.launch();
  await driver.manage().setTimeouts({ script: 600_000 });
  await driver.manage().window().setRect({ width: 1280, height: 800 });
  await dismissWhatsNew(driver);
  console.log(`Files tab benchmark: ${ASSETS} assets (${brackets} brackets of 3, ${clips} clips), ${CLIPS} clips in the lanes; ${cpus().length} cores, load ${load()} at start`);

  const notice = async () => {
    const b = await driver.findElements(By.css('.cleanup-notice-buttons .primary'));
    if (b.length) await b[0].click();
  };
  const rowsShown = () => driver.executeScript("return document.querySelectorAll('.unsorted-row[data-id]').length");

  // First draws, each after a reload: answer to the pane drawn, then the baseline.
  const draws = [];
  const bases = [];
  let previews = null;
  for (let i = 0; PARTS.has('draw') && i < RUNS; i++) {
    // from another tab, so that the scan starts after the probe is in
    await driver.executeScript("document.getElementById('tab-calendar').click()");
    await driver.executeScript("localStorage.setItem('sorter_current_path', ''); window.__kbOld = true; location.reload()");
    await driver.wait(() => driver.executeScript("return !window.__kbOld && document.readyState === 'complete' && !!document.getElementById('tab-sorter')").catch(() => false), 60_000);
    await driver.executeScript(channelProbe(['scan_directory']) + PROBE);
    const drawn = driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const scan = () => window.__kbBench.calls.find((c) => c.cmd === 'scan_directory' && c.replied !== null);
      const obs = new MutationObserver(() => {
        const s = scan();
        if (!s || document.querySelectorAll('.unsorted-row[data-id]').length === 0) return;
        document.body.offsetHeight;
        const t = performance.now();
        obs.disconnect();
        done({ ms: t - s.replied, scan: s.replied - s.sent, rows: document.querySelectorAll('.unsorted-row[data-id]').length, items: JSON.parse(s.reply).ok?.length ?? null });
      });
      obs.observe(document.getElementById('root'), { subtree: true, childList: true });
      setTimeout(() => (obs.disconnect(), done({ error: 'no draw' })), 580000);`);
    await driver.executeScript("document.getElementById('tab-sorter').click()");
    await notice();
    const r = await drawn;
    if (r.error) throw new Error(r.error);
    draws.push(r.ms);
    const base = await driver.executeScript(`
      const html = document.querySelector('.unsorted-scroll').outerHTML;
      const box = document.createElement('div');
      box.style.cssText = 'position:absolute;left:0;top:0;width:' + document.querySelector('.unsorted-pane').clientWidth + 'px;height:600px;visibility:hidden';
      document.querySelector('.unsorted-pane').appendChild(box);
      const t0 = performance.now();
      box.innerHTML = html;
      document.body.offsetHeight;
      const ms = performance.now() - t0;
      box.remove();
      return ms;`);
    bases.push(base);
    console.log(`  draw ${i + 1}: ${r.ms.toFixed(1)} ms for ${r.rows} rows on screen of ${r.items ?? '?'} items (the scan itself ${r.scan.toFixed(0)} ms); innerHTML ${base.toFixed(1)} ms (load ${load()})`);
    if (i === RUNS - 1) {
      // previews settle a few at a time
      await waitFor('previews to settle', async () => {
        const n = await driver.executeScript("return window.__kbBench.calls.filter((c) => c.cmd === 'get_image_preview').length");
        const same = n === previews;
        previews = n;
        return same;
      }, 120_000, 2000);
    }
  }
  if (!PARTS.has('draw')) {
    // the probe alone, and the first scan's answer for the lanes below
    await driver.executeScript(channelProbe(['scan_directory']) + PROBE);
    await driver.executeScript("document.getElementById('tab-sorter').click()");
    await notice();
    await waitFor('a scan', () => driver.executeScript("return window.__kbBench.calls.some((c) => c.cmd === 'scan_directory' && c.reply)"), 400_000, 1000);
  }
  const rowsOnScreen = await rowsShown();
  if (PARTS.has('draw')) console.log(`first draw: ${median(draws).toFixed(1)} ms against innerHTML ${median(bases).toFixed(1)} ms: ${(median(draws) / median(bases)).toFixed(2)}× (goal ≤ 2×)`);
  if (PARTS.has('draw')) console.log(`previews: ${previews} asked for, ${rowsOnScreen} rows drawn (goal: no more than the rows drawn)`);

  // Moves of the first still on screen to "Main", one after another: the
  // first one also brings up the Active view's drag context.
  const moves = [];
  for (let k = 0; PARTS.has('move') && k < 11; k++) {
    // the first still on screen (clips are offered no "Main")
    const first = "[...document.querySelectorAll('.unsorted-row[data-id]')].find((r) => r.querySelector('select option[value=\"Main\"]'))";
    const before = await driver.executeScript(`return ${first}.dataset.id`);
    moves.push(await driver.executeScript(`
      const before = window.__kbRendered();
      const sel = ${first}.querySelector('select');
      const t0 = performance.now();
      sel.value = 'Main';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
      return new Promise((res) => queueMicrotask(() => Promise.resolve().then(() => {
        document.body.offsetHeight;
        const ms = performance.now() - t0;
        res({ ms, ...window.__kbChanged(before) });
      })));`));
    await waitFor('the moved row gone', async () => (await driver.executeScript(`return ${first}.dataset.id`)) !== before, 60_000);
  }
  const later = moves.slice(1);
  if (PARTS.has('move')) console.log(`one move to a room: first ${moves[0].ms.toFixed(2)} ms (${moves[0].rows} rows, ${moves[0].chips} chips rendered); the next ${later.length}: median ${median(later.map((m) => m.ms)).toFixed(2)} ms, at most ${Math.max(...later.map((m) => m.rows))} rows and ${Math.max(...later.map((m) => m.chips))} chips rendered (goal: 1 and 1, under 4 ms; load ${load()})`);

  if (PARTS.has('idle')) {
    // Idle polls, after the first scan that follows the move.
    const scansNow = await driver.executeScript("return window.__kbBench.calls.filter((c) => c.cmd === 'scan_directory').length");
    // a scan of thousands may take a while on a loaded machine
    await waitFor('a scan after the move', async () => (await driver.executeScript("return window.__kbBench.calls.filter((c) => c.cmd === 'scan_directory' && c.replied !== null).length")) > scansNow, 400_000, 1000);
    const idle = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const before = window.__kbRendered();
      const scans = window.__kbBench.calls.filter((c) => c.cmd === 'scan_directory').length;
      let nodes = 0;
      const obs = new MutationObserver((m) => (nodes += m.length));
      obs.observe(document.querySelector('.files-panes'), { subtree: true, childList: true, attributes: true, characterData: true });
      setTimeout(() => {
        obs.disconnect();
        done({ polls: window.__kbBench.calls.filter((c) => c.cmd === 'scan_directory' && c.replied !== null).length - scans, nodes, ...window.__kbChanged(before) });
      }, 10000);`);
    console.log(`idle polls: ${idle.polls} scans in 10 s, ${idle.rows} rows and ${idle.chips} chips rendered, ${idle.nodes} changes to the panes (goal: none)`);
  }

  if (PARTS.has('drag')) {
    // The lanes: CLIPS clips of the scan put in the stored sorted list, half in
    // each of the first two lanes, then a reload.
    const sorted = await driver.executeScript(`
      const s = window.__kbBench.calls.filter((c) => c.cmd === 'scan_directory' && c.reply).at(-1);
      const clips = JSON.parse(s.reply).ok.filter((i) => i.asset_type === 'Video').slice(0, arguments[0]);
      const half = Math.ceil(clips.length / 2);
      return clips.map((c, i) => ({ ...c, room_label: i < half ? 'Zuvo1' : 'Zuvo2', name: (i < half ? i + 1 : i - half + 1) + '_' + c.name }));`, CLIPS);
    // written after the page's own flush of its list as it goes away
    await driver.executeScript(
      "const list = JSON.stringify(arguments[0]); addEventListener('pagehide', () => localStorage.setItem('sorter_global_sorted', list)); localStorage.setItem('sorter_global_sorted', list); window.__kbOld = true; location.reload()",
      sorted,
    );
    await driver.wait(() => driver.executeScript("return !window.__kbOld && document.readyState === 'complete' && !!document.getElementById('tab-sorter')").catch(() => false), 60_000);
    await driver.executeScript("document.getElementById('tab-sorter').click()");
    await notice();
    await waitFor('the lanes', async () => (await driver.executeScript("return document.querySelectorAll('.lane .chip').length")) >= sorted.length, 120_000);
    const name = sorted.find((s) => s.room_label === 'Zuvo1').name;
    const handle = await driver.wait(until.elementLocated(By.css(`button[aria-label="Drag ${name}"]`)), 30_000);
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", handle);
    await driver.executeScript(`
      window.__kbFrames = [];
      let last = performance.now();
      window.__kbFrameOn = true;
      const tick = (t) => { window.__kbFrames.push(t - last); last = t; if (window.__kbFrameOn) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`);
    await handle.sendKeys(Key.SPACE);
    await waitFor('the keyboard drag', async () => (await driver.findElements(By.css('.chip.overlay'))).length === 1, 30_000);
    const zuvo2 = await driver.executeScript("return document.getElementById('zuvo-lane-Zuvo2').getBoundingClientRect().top > document.getElementById('zuvo-lane-Zuvo1').getBoundingClientRect().bottom");
    const there = zuvo2 ? Key.ARROW_DOWN : Key.ARROW_RIGHT;
    const back = zuvo2 ? Key.ARROW_UP : Key.ARROW_LEFT;
    for (let i = 0; i < 6; i++) {
      const before = await driver.executeScript("return JSON.stringify(document.querySelector('.chip.overlay')?.getBoundingClientRect())");
      await driver.actions().sendKeys(i < 3 ? there : back).perform();
      await waitFor('the clip to move', async () => (await driver.executeScript("return JSON.stringify(document.querySelector('.chip.overlay')?.getBoundingClientRect())")) !== before, 30_000).catch(() => {});
    }
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    const frames = await driver.executeScript('window.__kbFrameOn = false; return window.__kbFrames.slice(1)');
    const lit = await driver.executeScript("return document.querySelectorAll('.lane.highlighted').length");
    console.log(
      `lane drag with ${sorted.length} sorted clips: ${frames.length} frames, median ${median(frames).toFixed(1)} ms, p95 ${p95(frames).toFixed(1)} ms, longest ${Math.max(...frames).toFixed(1)} ms (goal p95 under 16 ms); load ${load()}${lit ? '' : ''}`,
    );
  }
} finally {
  if (driver) await desktop.close(driver);
  await desktop.stop();
}
