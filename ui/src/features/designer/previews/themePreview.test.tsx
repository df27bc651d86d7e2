import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { DARK, LIGHT } from '../../../shared/theme';
import { resolveCalendarTheme, TOKENS } from '../../../shared/calendarTheme';
import { SAMPLE_DAYS, SCENES, tagToken, type SceneName } from './previewData';
import { ThemePreview } from './ThemePreview';

const sceneNames = SCENES.map((s) => s.key);

function theme(dark: boolean, light: Record<string, string> = {}, darkMap: Record<string, string> = {}) {
  return resolveCalendarTheme(dark ? DARK : LIGHT, dark, true, { light, dark: darkMap });
}

// Renders a scene and records every member of the theme it reads.
function draw(scene: SceneName, t: Record<string, string>) {
  const read = new Set<string>();
  const spy = new Proxy(t, {
    get(target, key) {
      if (typeof key === 'string') read.add(key);
      return Reflect.get(target, key);
    },
  });
  return { html: renderToStaticMarkup(<ThemePreview theme={spy} scene={scene} />), read };
}

describe('theme preview scenes', () => {
  it.each(sceneNames.flatMap((s) => [[s, false] as const, [s, true] as const]))('%s (dark %s) is a still, hidden picture', (scene, dark) => {
    const t = theme(dark);
    const { html, read } = draw(scene, t);
    const root = html.slice(0, html.indexOf('>'));
    expect(root).toContain('aria-hidden="true"');
    expect(root).toContain('pointer-events:none');
    expect(root).toContain('user-select:none');
    expect(root).toContain('min-height:100%');
    expect(root).toContain(`background:${t.calPageBg}`);
    expect(root).toContain(`--card-bg:${t.calEventBg}`);
    // Nothing in it can take focus or a click.
    expect(html).not.toMatch(/<(button|input|a|select|textarea)\b/);
    expect(html).not.toContain('tabindex');
    // Every member read is one the theme has.
    for (const k of read) if (!['$$typeof', 'toJSON'].includes(k)) expect(t[k], k).toBeDefined();
  });

  it('between them, the scenes show every token the preview can show', () => {
    const t = theme(false);
    const seen = new Set<string>();
    for (const s of sceneNames) for (const k of draw(s, t).read) seen.add(k);
    // The loading veil would hide everything, a hover cannot be still, and the
    // preview has no card at elevated risk.
    const notShown = ['calLoadingOverlay', 'calRefreshBtnHover', 'statusDanger'];
    const missing = TOKENS.map((k) => k.key).filter((k) => !seen.has(k) && !notShown.includes(k));
    expect(missing).toEqual([]);
  });

  it('draws the schedule with the sample shoots in their states', () => {
    const { html } = draw('schedule', theme(false));
    for (const s of ['Weekly Schedule', '⚠️ Offline Mode: Bad Connection', 'Today', 'Refresh', 'TODAY', 'No shoots scheduled', 'Potential Hold — Builder Shoot'])
      expect(html).toContain(s);
    for (const s of ['Do Notes', 'Missing Notes', 'Upload']) expect(html).toContain(s);
    expect(SAMPLE_DAYS.flatMap((d) => d.shoots.map((s) => s.time))).toEqual(['9:00 AM', '1:30 PM', '4:15 PM', '10:00 AM']);
    expect(SAMPLE_DAYS[0].shoots.map((s) => s.tags)).toEqual([
      ['Photos', 'Aerials', 'Floor Plan'],
      ['Photos', 'Video', 'Matterport'],
      ['Twilight', 'Zillow', 'Measurement'],
    ]);
  });

  it('colours the schedule from the custom colours', () => {
    const t = theme(false, { calEventBg: '#123456', calGlow: '#abcdef', calStripeHold: '#0f0', calTagZillow: '#fedcba' });
    const { html } = draw('schedule', t);
    expect(html).toContain('background:#123456');
    expect(html).toContain('box-shadow:0 0 14px #abcdef77');
    expect(html).toContain('border-left:4px solid #0f0');
    expect(html).toMatch(/data-token="calTagZillow" style="[^"]*background:#fedcba/);
    // Only the just-arrived card glows; the unknown safety dot has none.
    expect(html.match(/0 0 14px/g)).toHaveLength(1);
    expect(html).toMatch(/data-safety="unknown" style="(?![^"]*box-shadow)/);
    expect(html).toMatch(/data-safety="safe" style="[^"]*box-shadow/);
  });

  it('draws each window scene with its texts', () => {
    const t = theme(true);
    const want: Record<Exclude<SceneName, 'schedule'>, string[]> = {
      details: [' @ ', ' - ', 'Photog Notes', 'Images Shot: 48 · Aerials: 12 · Reviewed: Yes', 'Edit Notes', 'Maps', 'Gallery', 'Close'],
      notes: ['Edit Notes', 'Auto Fill', 'Shoot Details', 'Images Shot:', '48', 'Review', 'Reviewed on site:', 'Yes', 'Cancel', 'Save'],
      prices: ['Price Sheet', 'Search services, prices, sqft...', 'Common', 'Photos', 'Video', 'Photography'],
      menu: ['Kestrelbay', '×', 'Calendar View', 'Day', 'Week', 'Month', 'Tools', 'Price Sheet', 'Trip Charge Map', 'E-Business Card', 'Shortcuts', 'CubiCasa', 'Showing Time', 'Contact', 'Front Office'],
    };
    for (const [scene, texts] of Object.entries(want)) {
      const { html } = draw(scene as SceneName, t);
      for (const s of texts) expect(html, `${scene}: ${s}`).toContain(s.replace(/&/g, '&amp;'));
      expect(html, scene).toContain(`background:${t.modalOverlay}`);
    }
    expect(draw('menu', t).html).toContain('width:270px');
    expect(draw('details', t).html).toContain('max-width:520px');
    expect(draw('notes', t).html).toContain('max-width:500px');
    expect(draw('prices', t).html).toContain('max-width:560px');
  });

  it('gives an unknown tag the Photos colour', () => {
    expect(tagToken('Drone Video')).toBe('calTagPhotos');
    expect(tagToken('Twilight')).toBe('calTagTwilight');
  });
});
