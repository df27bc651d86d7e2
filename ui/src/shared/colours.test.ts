import { describe, expect, it } from 'vitest';
import { contrastText, hexToHsl, hslToHex, isHexColor, normalizeColor, parseHexColor, toHexColor, withAlpha } from './colours';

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
});
