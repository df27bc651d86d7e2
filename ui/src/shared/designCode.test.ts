import { describe, expect, it } from 'vitest';
import {
  buildDesignDocument,
  designFileName,
  designFileText,
  encodeDesignCode,
  mergeDesign,
  readDesign,
  travellingCount,
} from './designCode';

const colours = { light: { text: '#ff0000', accent: '#00ff00' }, dark: { calEventBg: '#101010' } };
const at = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6));

describe('design document and code', () => {
  it('writes the members in order with UTC milliseconds', () => {
    const doc = buildDesignDocument('  Dusk  ', colours, 'both', at);
    expect(Object.keys(doc)).toEqual(['app', 'kind', 'v', 'name', 'savedAt', 'colors']);
    expect(doc.name).toBe('Dusk');
    expect(doc.savedAt).toBe('2026-01-02T03:04:05.006Z');
    expect(buildDesignDocument('   ', colours).name).toBe('Untitled design');
  });

  it('leaves out the mode not chosen as an empty map', () => {
    const doc = buildDesignDocument('x', colours, 'dark', at);
    expect(doc.colors).toEqual({ light: {}, dark: { calEventBg: '#101010' } });
    expect(travellingCount(doc)).toBe(1);
  });

  it.each(['Morning', 'Café crème', 'Рассвет', '夕焼け 🌅'])('round-trips the name %s through the code', (name) => {
    const code = encodeDesignCode(buildDesignDocument(name, colours, 'both', at));
    expect(code.startsWith('KBYCAL1:')).toBe(true);
    const back = readDesign(code);
    expect(back.name).toBe(name);
    expect(back.colors).toEqual(colours);
    expect(back.counts).toEqual({ light: 2, dark: 1 });
    expect(back.savedAt).toBe('2026-01-02T03:04:05.006Z');
  });

  it('reads a code split over lines, in URL-safe letters and with text around it', () => {
    const code = encodeDesignCode(buildDesignDocument('Nuit étoilée', colours, 'both', at));
    const body = code.slice(8).replace(/\+/g, '-').replace(/\//g, '_');
    const wrapped = `Here is mine:\n\nkbycal1:${body.match(/.{1,20}/g)!.join('\n')}\n`;
    expect(readDesign(wrapped).name).toBe('Nuit étoilée');
  });

  it('reads a code followed by other words', () => {
    const code = encodeDesignCode(buildDesignDocument('Plain', colours, 'both', at));
    expect(readDesign(`${code} thanks`).name).toBe('Plain');
  });

  it('reads a pasted design file', () => {
    const doc = buildDesignDocument('File one', colours, 'both', at);
    expect(designFileText(doc).endsWith('}\n')).toBe(true);
    expect(readDesign(designFileText(doc)).colors).toEqual(colours);
  });

  it('reads a bare light/dark object and counts what it dropped', () => {
    const r = readDesign('{"light":{"text":"#ABC","foo":"#123456","accent":"blue"},"dark":{"calEventBg":"#000"}}');
    expect(r.name).toBe('Shared design');
    expect(r.colors).toEqual({ light: { text: '#abc' }, dark: { calEventBg: '#000' } });
    expect(r.dropped).toBe(2);
  });

  it.each([
    ['', 'Paste a design code first.'],
    ['KBYCAL1:abc', 'That design code looks damaged — copy it again and make sure you got all of it.'],
    ['hello there', "That doesn't look like a Calendar design. Paste the whole code, starting with KBYCAL1:."],
    ['{"kind":"chat-export","light":{"text":"#fff"}}', "That's a Kestrelbay file, but not a Calendar design."],
    ['{"light":{"text":"red"},"dark":{}}', "That design doesn't have any colors in it."],
  ])('refuses %j', (text, message) => expect(() => readDesign(text)).toThrow(message));

  it('refuses a code cut short', () => {
    const code = encodeDesignCode(buildDesignDocument('Cut', colours, 'both', at));
    expect(() => readDesign(code.slice(0, code.length - 12))).toThrow('looks damaged');
  });
});

describe('design file name', () => {
  it.each([
    ['a/b:c', 'a-b-c.kbycolors.json'],
    ['  x  <>|  y ', 'x - y.kbycolors.json'],
    ['', 'Calendar design.kbycolors.json'],
    ['z'.repeat(80), `${'z'.repeat(60)}.kbycolors.json`],
  ])('%j gives %s', (name, want) => expect(designFileName(name)).toBe(want));
});

describe('mergeDesign', () => {
  const user = { light: { text: '#111111', accent: '#222222' }, dark: { text: '#333333' } };
  it('replace with only dark colours leaves the light map alone', () => {
    expect(mergeDesign(user, { light: {}, dark: { accent: '#444444' } }, 'replace')).toEqual({
      light: user.light,
      dark: { accent: '#444444' },
    });
  });
  it('merge overlays the design on the user map', () => {
    expect(mergeDesign(user, { light: { text: '#999999' }, dark: {} }, 'merge').light).toEqual({
      text: '#999999',
      accent: '#222222',
    });
  });
});
