// Legibility check of what the window shows, with axe-core injected through WebDriver.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { By, error } from 'selenium-webdriver';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const BUTTONS = 'button, [role="button"]';

// await checkAxe(driver, { theme, hoverEach, include, exclude, ignore })
// Measures the buttons ('button', '[role=button]') the window shows now with axe-core:
// the colour contrast of their text (4.5:1, 3:1 for large text) and that each has a
// name. Throws one error that lists every finding (theme, state, rule, element,
// colours, ratio); answers { states } (button states measured) when all is well.
//   theme      'light' or 'dark': the shell must show it already (switch it first).
//   hoverEach  also measures each visible enabled button with the pointer over it and
//              with focus on it, once its transitions have ended. Disabled buttons
//              with text are always measured (axe itself skips them).
//   include    CSS selector of the part to check (default: the whole window).
//   exclude    CSS selectors of buttons whose resting colours the design fixes: their
//              text is not held to the ratio at rest, and hovered or focused it may
//              read no worse than at rest (or must reach the ratio).
//   ignore     CSS selectors of text left out in every state: only where the design
//              fixes the hovered colours too.
export async function checkAxe(driver, { theme, hoverEach = false, include, exclude = [], ignore = [] } = {}) {
  if (!(await driver.executeScript('return typeof window.axe === "object"'))) await driver.executeScript(axeSource);
  if (theme) {
    const cls = await driver.executeScript("return document.querySelector('.shell')?.className ?? ''");
    if (!cls.split(/\s+/).includes(theme)) throw new Error(`checkAxe: the shell is not in the ${theme} theme (class "${cls}")`);
  }
  const findings = [];
  const note = (state, lines) => findings.push(...lines.map((f) => `${theme ?? 'page'}, ${state}: ${f}`));
  const scope = include ?? 'html';
  const buttons = BUTTONS.split(', ').map((b) => `${scope} ${b}`).join(', ');
  const skip = { exclude, ignore };
  // The pointer of an earlier click would leave its button hovered "at rest".
  await driver.actions().move({ x: 0, y: 0 }).perform();
  note('at rest', await driver.executeAsyncScript(RUN, buttons, ['color-contrast', 'button-name'], skip, 'rest'));
  note('disabled', await driver.executeScript(DISABLED, buttons, [...exclude, ...ignore]));

  let states = 0;
  if (hoverEach) {
    for (const button of await driver.findElements(By.css(buttons))) {
      try {
        if (!(await button.isDisplayed()) || !(await button.isEnabled())) continue;
        const rest = await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' }); " + LOOKS, button);
        await driver.actions().move({ origin: button }).perform();
        // A state that changes no colour around the button reads as it did at rest.
        if ((await driver.executeAsyncScript(SETTLED_LOOKS, button)) !== rest) {
          note('hovered', await driver.executeAsyncScript(RUN, button, ['color-contrast'], skip, 'state'));
        }
        await driver.actions().move({ x: 0, y: 0 }).perform();
        await driver.executeScript('arguments[0].focus()', button);
        if ((await driver.executeAsyncScript(SETTLED_LOOKS, button)) !== rest) {
          note('focused', await driver.executeAsyncScript(RUN, button, ['color-contrast'], skip, 'state'));
        }
        await driver.executeScript('arguments[0].blur()', button);
        states += 2;
      } catch (e) {
        // A button that an earlier hover removed or hid is no longer on screen.
        if (!(e instanceof error.StaleElementReferenceError || e instanceof error.MoveTargetOutOfBoundsError)) throw e;
      }
    }
  }
  if (findings.length) throw new Error(`axe found ${findings.length} problem(s):\n  ${findings.join('\n  ')}`);
  return { states };
}

// In the page: lets one element's transitions end, runs axe on the target (an element
// or a selector), answers one line per finding. At rest each measured text element
// keeps its ratio, the floor of an excluded one's other states.
const RUN = `
  const [target, rules, { exclude, ignore }, phase, done] = arguments;
  const el = target instanceof Element ? target : null;
  if (!el && !document.querySelector(target)) return done([]);
  const ms = (s) => parseFloat(s) * (s.trim().endsWith('ms') ? 1 : 1000);
  const wait = el ? Math.max(0, ...getComputedStyle(el).transitionDuration.split(',').map(ms)) : 0;
  setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(async () => {
    try {
      const r = await axe.run({ include: el ? [el] : [[target]] },
        { runOnly: { type: 'rule', values: rules }, resultTypes: ['violations', 'passes', 'incomplete'] });
      const out = [];
      for (const v of [...r.violations, ...r.passes, ...r.incomplete]) for (const n of v.nodes) {
        const node = document.querySelector(n.target[0]);
        const d = (n.any[0] || n.all[0] || n.none[0] || {}).data || {};
        const ratio = d.contrastRatio;
        if (node && ignore.some((s) => node.closest(s))) continue;
        const fixed = node && exclude.some((s) => node.closest(s));
        if (v.id === 'color-contrast' && node && phase === 'rest' && ratio) node.__kbRestRatio = ratio;
        const failed = r.violations.includes(v);
        if (!failed) continue;
        if (fixed && v.id === 'color-contrast' && (phase === 'rest' || ratio >= (node.__kbRestRatio ?? 0) - 0.01)) continue;
        const colours = d.fgColor ? ' ' + d.fgColor + ' on ' + d.bgColor + ' = ' + ratio + ':1, needs ' + d.expectedContrastRatio : '';
        const text = (node?.textContent ?? '').trim().slice(0, 40);
        out.push(v.id + ' ' + n.target.join(' ') + (text ? ' "' + text + '"' : '') + colours);
      }
      done(out);
    } catch (e) { done(['axe failed: ' + e]); }
  })), wait);
`;

// In the page: the colours that decide how the button's text reads: of the button,
// what it holds and what holds it.
const LOOKS_OF = `(el) => {
  const parts = [...el.querySelectorAll('*'), el];
  for (let p = el.parentElement; p; p = p.parentElement) parts.push(p);
  return parts.map((e) => { const s = getComputedStyle(e); return [s.color, s.backgroundColor, s.opacity, s.filter, s.backgroundImage].join(' '); }).join('|');
}`;
const LOOKS = `return (${LOOKS_OF})(arguments[0]);`;
const SETTLED_LOOKS = `
  const [el, done] = arguments;
  const ms = (s) => parseFloat(s) * (s.trim().endsWith('ms') ? 1 : 1000);
  const wait = Math.max(0, ...getComputedStyle(el).transitionDuration.split(',').map(ms));
  setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => done((${LOOKS_OF})(el)))), wait);
`;

// In the page: disabled buttons with text, measured with axe's own colour functions.
const DISABLED = `
  const { color } = axe.commons;
  axe.setup();
  const out = [];
  try {
    for (const b of document.querySelectorAll(arguments[0])) {
      const text = b.textContent.trim();
      const r = b.getBoundingClientRect();
      if (!b.matches(':disabled') || !text || !r.width || !r.height || arguments[1].some((s) => b.closest(s))) continue;
      const bg = color.getBackgroundColor(b, []);
      const fg = bg && color.getForegroundColor(b, false, bg);
      if (!bg || !fg) continue;
      const s = getComputedStyle(b);
      const px = parseFloat(s.fontSize), bold = parseInt(s.fontWeight, 10) >= 700;
      const need = px >= 24 || (bold && px >= 18.66) ? 3 : 4.5;
      const ratio = color.getContrast(bg, fg);
      const name = b.id ? '#' + b.id : 'button' + (b.classList.length ? '.' + b.classList[0] : '');
      if (ratio < need) out.push('contrast ' + name + ' "' + text.slice(0, 40) + '" ' + fg.toHexString() + ' on ' + bg.toHexString() + ' = ' + ratio.toFixed(2) + ':1, needs ' + need);
    }
  } finally { axe.teardown(); }
  return out;
`;
