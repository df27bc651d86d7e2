import { describe, expect, it } from 'vitest';
import { highlightSegments, mentionedEmails, mentionsEveryone } from './mentions';
import { linksOf, openableAddress, trimLink } from './links';

const ANN = { email: 'ann@x.com', name: 'Ann' };
const ANN_LEE = { email: 'lee@x.com', name: 'Ann Lee' };
const ZOE = { email: 'zoe@x.com', name: 'Zoë' };

describe('mentionedEmails', () => {
  it.each([
    ['picked and still written', 'hi @Ann', [ANN], [], ['ann@x.com']],
    ['written twice, sent once', '@Ann and @ann', [ANN], [], ['ann@x.com']],
    ['a longer word is not the name', 'hi @Anna', [ANN], [], []],
    ['Unicode boundary', '@Zoë, @Zoëy', [ZOE], [], ['zoe@x.com']],
    ['removed from the text', 'hi there', [ANN, ZOE], [], []],
    ['the longer thread name wins', '@Ann Lee', [ANN], ['Ann Lee'], []],
    ['both picked, both written', '@Ann Lee @Ann', [ANN, ANN_LEE], [], ['ann@x.com', 'lee@x.com']],
    ['nobody picked', '@Ann', [], ['Ann'], []],
  ])('%s', (_name, text, picked, names, expected) => {
    expect(mentionedEmails(text, picked, names)).toEqual(expected);
  });
});

describe('mentionsEveryone', () => {
  it.each([
    ['@Everyone at the start', '@Everyone look', true],
    ['@channel inside text', 'hey @channel!', true],
    ['inside an e-mail address', 'write to bob@everyone.com', false],
    ['after an underscore or digit', 'x_@everyone 1@channel', false],
    ['followed by letters', '@everyones @channels', false],
    ['Unicode letter before the at sign', 'é@everyone', false],
  ])('%s', (_name, text, expected) => {
    expect(mentionsEveryone(text)).toBe(expected);
  });
});

describe('links', () => {
  it.each([
    ['https://a.com/x.', 'https://a.com/x'],
    ['https://a.com/x?!".', 'https://a.com/x'],
    ['https://a.com/(b)', 'https://a.com/(b)'],
    ['https://a.com/b)', 'https://a.com/b'],
    ['https://a.com/b).', 'https://a.com/b'],
    ['https://a.com/(b)).', 'https://a.com/(b)'],
  ])('trims %s', (link, expected) => {
    expect(trimLink(link)).toBe(expected);
  });

  it('takes the first three distinct links', () => {
    expect(linksOf('HTTP://a.com, (https://b.com) HTTP://a.com. https://c.com https://d.com "x"')).toEqual([
      'HTTP://a.com',
      'https://b.com',
      'https://c.com',
    ]);
    expect(linksOf("see 'https://q.com/a' and ftp://no")).toEqual(['https://q.com/a']);
  });

  it.each([
    ['https://a.com/x', 'https://a.com/x'],
    ['HTTP://A.com', 'http://a.com/'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['not a url', null],
  ])('opens %s as %s', (address, expected) => {
    expect(openableAddress(address)).toBe(expected);
  });
});

describe('highlightSegments', () => {
  const show = (text: string, terms: string[]) =>
    highlightSegments(text, terms)
      .map((s) => (s.hit ? `[${s.text}]` : s.text))
      .join('');

  it.each([
    ['case-insensitive, every occurrence', 'Deck and deck', ['deck'], '[Deck] and [deck]'],
    ['terms taken literally', 'a (b) a.c abc', ['(b)', 'a.c'], 'a [(b)] [a.c] abc'],
    ['longer term first', 'kitchens', ['kitchen', 'kitchens'], '[kitchens]'],
    ['no terms', 'plain', [], 'plain'],
    ['empty term ignored', 'plain', [''], 'plain'],
  ])('%s', (_name, text, terms, expected) => {
    expect(show(text, terms)).toBe(expected);
  });
});
