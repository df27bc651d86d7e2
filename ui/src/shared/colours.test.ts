import { describe, expect, it } from 'vitest';
import { contrastRatio, contrastText, hexToHsl, hslToHex, isHexColor, normalizeColor, parseHexColor, readableOn, toHexColor, withAlpha } from './colours';

describe('colour functions', () => {
  it.each([
    ['#ABC', [170, 187, 204]],
    [' #a0b1c2 ', [160, 177, 194]],
    ['a0b1c2', [160, 177, 194]],
    ['12345', null],
    [12345, null],
    ['#ggg', null],
    ['##abc', null],
    [null, null],
  ])('parseHexColor(%j)', (input, want) => {
    expect(parseHexColor(input)).toEqual(want);
    expect(isHexColor(input)).toBe(want !== null);
  });

  it.each([
    ['rgba(255, 0, 0, 0.5)', '#ff0000'],
    ['RGB(1 2 3)', '#010203'],
    ['#ABC', '#aabbcc'],
    ['red', '#808080'],
    ['', '#808080'],
    [undefined, '#808080'],
  ])('normalizeColor(%j) = %s', (input, want) => expect(normalizeColor(input)).toBe(want));

  it('normalizeColor uses a given fallback', () => expect(normalizeColor('nope', '#000000')).toBe('#000000'));

  it('toHexColor rounds and clamps', () => expect(toHexColor(-4, 254.6, 300)).toBe('#00ffff'));

  it('withAlpha only changes hex colours', () => {
    expect(withAlpha('#112233', 0.7)).toBe('rgba(17, 34, 51, 0.7)');
    expect(withAlpha('rgba(1,2,3,0.5)', 0.7)).toBe('rgba(1,2,3,0.5)');
  });

  it.each([
    ['#ffff00', '#111111'],
    ['#0000ff', '#ffffff'],
    ['#ffffff', '#111111'],
    ['not a colour', '#ffffff'],
  ])('contrastText(%s) = %s', (input, want) => expect(contrastText(input)).toBe(want));

  it.each([
    [[0, 100, 50], '#ff0000'],
    [[120, 100, 25], '#008000'],
    [[240, 100, 50], '#0000ff'],
    [[0, 0, 100], '#ffffff'],
  ] as const)('hslToHex(%j) = %s and back', (hsl, hex) => {
    expect(hslToHex(hsl[0], hsl[1], hsl[2])).toBe(hex);
    expect(hexToHsl(hex)).toEqual([...hsl]);
  });

  it('hexToHsl of an invalid colour is grey', () => expect(hexToHsl('x')).toEqual([0, 0, 50]));

  it.each([
    ['#ffffff', '#000000', 21],
    ['#777777', '#777777', 1],
    ['#ffffff', '#007bff', 3.98],
    ['#999999', '#ffffff', 2.85],
  ])('contrastRatio(%s, %s) = %d', (a, b, want) => {
    expect(contrastRatio(a, b)).toBeCloseTo(want, 2);
    expect(contrastRatio(b, a)).toBeCloseTo(want, 2);
  });

  // Fills under white text get darker, text on a dark card lighter; a colour that
  // already reads is kept.
  it.each([
    ['#007bff', '#ffffff', 4.5],
    ['#27ae60', '#ffffff', 4.5],
    ['#e74c3c', '#2d2d30', 4.5],
    ['#999999', '#f0f0f0', 4.5],
    ['#888888', '#3e3e42', 4.5],
    ['#ffff00', '#ffffff', 3],
  ])('readableOn(%s, %s) reaches %d and keeps the hue', (colour, against, ratio) => {
    const got = readableOn(colour, against, ratio);
    expect(contrastRatio(got, against)).toBeGreaterThanOrEqual(ratio);
    expect(contrastRatio(got, against)).toBeLessThan(ratio + 0.6);
    expect(Math.abs(hexToHsl(got)[0] - hexToHsl(colour)[0])).toBeLessThanOrEqual(3);
  });

  it('readableOn keeps a colour that reads already', () => expect(readableOn('#0062cc', '#ffffff')).toBe('#0062cc'));
});

