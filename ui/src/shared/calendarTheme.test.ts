import { describe, expect, it } from 'vitest';
import { calendarCssVariables, cleanCustomColours, resolveCalendarTheme, seedColour, TOKENS, TOKEN_GROUPS } from './calendarTheme';
import { LIGHT, type Theme } from './theme';

// The light palette with values of its own where the cases below read them.
const BASE: Theme = {
  ...LIGHT,
  bg: '#ffffff',
  text: '#333333',
  footerBg: '#f5f5f7',
  borderColor: '#e0e0e0',
  inputBg: '#ffffff',
  inputBorder: '#cccccc',
  tabInactive: '#999999',
  cardBg: '#fafafa',
  cardHover: '#f0f0f0',
  accent: '#007bff',
  modalOverlay: 'rgba(0, 0, 0, 0.7)',
  statusSafe: '#27ae60',
  statusWarning: '#f1c40f',
  statusDanger: '#e74c3c',
};

describe('token table', () => {
  it('has unique keys and every group with tokens', () => {
    expect(new Set(TOKENS.map((t) => t.key)).size).toBe(TOKENS.length);
    const counts = Object.fromEntries(TOKEN_GROUPS.map((g) => [g.key, TOKENS.filter((t) => t.group === g.key).length]));
    expect(counts).toEqual({ core: 13, status: 5, nav: 21, day: 11, event: 15, tags: 9, menu: 7, modal: 8 });
  });
});

describe('resolveCalendarTheme', () => {
  it('with custom colours off gives the base theme plus defaults', () => {
    const t = resolveCalendarTheme(BASE, false, false, { light: { text: '#ff0000' }, dark: {} });
    expect(t.text).toBe('#333333');
    expect(t.calEventTitle).toBe('#333333');
    expect(t.btnBg).toBe('#f0f0f0');
    expect(resolveCalendarTheme(BASE, true, false, null).btnBg).toBe('#3e3e42');
    expect(t.calLoadingOverlay).toBe('rgba(255, 255, 255, 0.7)');
  });

  it('a customised text colour flows to every token that follows it, not to ones set on their own', () => {
    const t = resolveCalendarTheme(BASE, false, true, { light: { text: '#ff0000', calMenuText: '#00ff00' }, dark: {} });
    for (const k of ['text', 'calHeaderText', 'calEventTitle', 'calModalText', 'calSearchText', 'calDayHeaderText']) {
      expect(t[k], k).toBe('#ff0000');
    }
    expect(t.calMenuText).toBe('#00ff00');
  });

  it('uses the map of the current mode only', () => {
    const colours = { light: { accent: '#111111' }, dark: { accent: '#222222' } };
    expect(resolveCalendarTheme(BASE, false, true, colours).calStripeMissing).toBe('#111111');
    expect(resolveCalendarTheme(BASE, true, true, colours).calStripeMissing).toBe('#222222');
  });

  it('applies the alpha of a token to its custom colour', () => {
    const t = resolveCalendarTheme(BASE, false, true, { light: { modalOverlay: '#112233' }, dark: {} });
    expect(t.modalOverlay).toBe('rgba(17, 34, 51, 0.7)');
  });

  it('a custom card background leaves the page background on the base card colour', () => {
    const t = resolveCalendarTheme(BASE, false, true, { light: { cardBg: '#123456' }, dark: {} });
    expect(t.cardBg).toBe('#123456');
    expect(t.calEventBg).toBe('#123456');
    expect(t.calPageBg).toBe('#fafafa');
  });

  it('ignores an invalid override', () => {
    const t = resolveCalendarTheme(BASE, false, true, { light: { accent: 'blue' }, dark: {} });
    expect(t.accent).toBe('#007bff');
  });
});

describe('cleanCustomColours', () => {
  it('keeps token keys with hex values, trimmed and lower-cased, and moves a legacy bg', () => {
    expect(
      cleanCustomColours({ light: { calEventBg: '#ABC ', foo: '#123456', text: 'red', bg: '#010203' }, dark: 'x' }),
    ).toEqual({ light: { calEventBg: '#abc', calPageBg: '#010203' }, dark: {} });
  });

  it('does not let bg replace a calPageBg that is there', () => {
    expect(cleanCustomColours({ light: { calPageBg: '#000000', bg: '#ffffff' } }).light).toEqual({ calPageBg: '#000000' });
  });

  it.each([null, 5, 'text', []])('reads %j as nothing customised', (raw) =>
    expect(cleanCustomColours(raw)).toEqual({ light: {}, dark: {} }),
  );
});

describe('seeds and style variables', () => {
  it('seeds pickers from fixed colours or the resolved value', () => {
    const t = resolveCalendarTheme(BASE, true, false, null);
    expect(seedColour('modalOverlay', t, true)).toBe('#000000');
    expect(seedColour('calLoadingOverlay', t, true)).toBe('#1e1e1e');
    expect(seedColour('calLoadingOverlay', t, false)).toBe('#ffffff');
    expect(seedColour('calTodayNumberBg', t, true)).toBe('#ffffff');
    expect(seedColour('text', t, true)).toBe('#333333');
    expect(seedColour('notAToken', t, true)).toBe('#808080');
  });

  it('inverts the date glyph only on a dark date field', () => {
    const light = resolveCalendarTheme(BASE, false, false, null);
    expect(calendarCssVariables(light)['--calendar-invert']).toBe('none');
    const dark = resolveCalendarTheme(BASE, false, true, { light: { calDatePickerBg: '#202020' }, dark: {} });
    expect(calendarCssVariables(dark)['--calendar-invert']).toBe('invert(1)');
    expect(calendarCssVariables(dark)['--card-bg']).toBe(dark.calEventBg);
  });
});
