import { join } from 'node:path';
process.env.KESTRELBAY_BIN = '/work/wt/chat/build/release/kestrelbay';
const { Desktop, dismissWhatsNew } = await import('../../tests/e2e/harness.mjs');
const { build } = await import('../../ui/node_modules/esbuild/lib/main.js');
const bundle = (await build({ entryPoints: [join(import.meta.dirname, '../../ui/src/services/chat/markup.ts')], bundle: true, format: 'iife', globalName: '__kbMarkup', write: false, target: 'es2020' })).outputFiles[0].text;
const desktop = await Desktop.start();
const driver = await desktop.launch();
try {
  await dismissWhatsNew(driver);
  await driver.executeScript(`${bundle};window.__kbMarkup = __kbMarkup;`);
  const r = await driver.executeScript(`
    const fill = (u, n) => u.repeat(Math.ceil(n / u.length)).slice(0, n);
    const time = (f, reps) => { for (let i = 0; i < 10; i++) f(); let best = Infinity; for (let k = 0; k < 15; k++) { const t0 = performance.now(); for (let i = 0; i < reps; i++) f(); best = Math.min(best, (performance.now() - t0) / reps); } return best.toFixed(3); };
    const out = [];
    for (const n of [5000, 10000, 20000]) {
      const t = fill('_ _', n);
      out.push(['_ _ parse', n, time(() => __kbMarkup.parseInline(t, []), 20)]);
      const flags = ['giu', 'gi', 'g'];
      for (const fl of flags) {
        const re = new RegExp('_(\\\\S(?:[^_\\\\n\\\\r]*\\\\S)?)_', fl);
        out.push(['exec loop ' + fl, n, time(() => { let at = 0, c = 0; for (;;) { re.lastIndex = at; const m = re.exec(t); if (!m) break; at = m.index + m[0].length; c++; } return c; }, 20)]);
      }
      const re2 = new RegExp('@(channel|everyone)(?![\\\\p{L}\\\\p{M}\\\\p{N}_])|_(\\\\S(?:[^_\\\\n\\\\r]*\\\\S)?)_', 'giu');
      out.push(['exec loop lookahead giu', n, time(() => { let at = 0, c = 0; for (;;) { re2.lastIndex = at; const m = re2.exec(t); if (!m) break; at = m.index + m[0].length; c++; } return c; }, 20)]);
      const re3 = new RegExp('@(channel|everyone)(?![\\\\p{L}\\\\p{M}\\\\p{N}_])|_(\\\\S(?:[^_\\\\n\\\\r]*\\\\S)?)_', 'gi');
      out.push(['same, gi (no u)', n, time(() => { let at = 0, c = 0; for (;;) { re3.lastIndex = at; const m = re3.exec(t); if (!m) break; at = m.index + m[0].length; c++; } return c; }, 20)]);
    }
    return out.map((x) => x.join(' ')).join('\\n');`);
  console.log(r);
} finally {
  await desktop.close(driver);
  await desktop.stop().catch(() => {});
}
