// Buttons stay legible: the axe-core check itself on a small fixture in the real
// window, then every screen in both themes, at rest, hovered and focused.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { checkAxe, Desktop, dismissWhatsNew } from './harness.mjs';

// Six buttons: one legible in every state, one that greys out on hover, one without a
// name, a faded disabled one, and two whose resting colours are given (excluded): one
// that keeps them on hover and one that loses them.
const STYLE = `
    #axe-fixture button { border: 0; padding: 6px 12px; color: #fff; background: #0a58ca; }
    #axe-fixture button:hover { background: #084298; }
    #axe-fixture .grey:hover, #axe-fixture .given-worse:hover { background: #e0e0e0; }
    #axe-fixture .faded:disabled { opacity: 0.4; }
    #axe-fixture .given, #axe-fixture .given:hover, #axe-fixture .given-worse { background: #007bff; }`;
const FIXTURE = `
  <button class="fine">Fine</button>
  <button class="grey">Greys out</button>
  <button class="nameless"><svg width="10" height="10"></svg></button>
  <button class="faded" disabled>Faded</button>
  <button class="given">Given</button>
  <button class="given-worse">Given worse</button>`;

describe('the legibility check', () => {
  let desktop;
  let driver;
  before(async () => {
    desktop = await Desktop.start();
    driver = await desktop.launch();
    await dismissWhatsNew(driver);
  });
  after(async () => {
    if (driver) await desktop.close(driver);
    await desktop?.stop();
  });

  it('lists a greyed hover, a nameless button, a faded disabled one and a given colour lost on hover', async () => {
    await driver.executeScript(
      // The page's policy refuses inline style elements; a constructed sheet is the script's own.
      `const sheet = new CSSStyleSheet(); sheet.replaceSync(arguments[1]); document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
       const d = document.createElement('div'); d.id = 'axe-fixture'; d.innerHTML = arguments[0]; document.body.prepend(d);`,
      FIXTURE,
      STYLE,
    );
    const failure = await checkAxe(driver, { hoverEach: true, include: '#axe-fixture', exclude: ['.given', '.given-worse'] }).then(
      () => assert.fail('no findings'),
      (e) => e.message,
    );
    const lines = failure.split('\n').slice(1).map((l) => l.trim());
    const about = (what) => lines.filter((l) => l.includes(what));
    assert.equal(about('"Greys out"').length, 1, failure);
    assert.match(about('"Greys out"')[0], /^page, hovered: color-contrast .* #ffffff on #e0e0e0 = 1\.3\d?:1/);
    assert.match(about('.nameless')[0] ?? '', /^page, at rest: button-name /, failure);
    assert.match(about('"Faded"')[0] ?? '', /^page, disabled: contrast button\.faded/, failure);
    assert.match(about('"Given worse"')[0] ?? '', /^page, hovered: /, failure);
    assert.equal(lines.length, 4, failure);
    await driver.executeScript("document.getElementById('axe-fixture').remove()");
  });
});
