import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import { inlineText, parseBody, parseCompact, parseInline, type Inline } from './markup';

// A short, readable picture of an inline tree.
function show(nodes: readonly Inline[]): string {
  return nodes
    .map((n) => {
      switch (n.kind) {
        case 'text':
          return n.text;
        case 'code':
          return `<code ${n.text}>`;
        case 'link':
          return `<link ${n.address} | ${n.label}>`;
        case 'mention':
          return `<${n.broadcast ? 'all' : 'at'} ${n.text}>`;
        case 'span':
          return `<${n.style} ${show(n.children)}>`;
      }
    })
    .join('');
}

const PEOPLE = ['Ann', 'Ann Lee', 'Zoë', 'J. R.', 'Bo (NY)', 'a+b', 'ΑΣ'];

describe('inline markup, full form', () => {
  it.each([
    ['bold holding italic', '*bold _it_ end*', '<bold bold <italic it> end>'],
    ['nested underline and strike', '++a ~b~++', '<underline a <strike b>>'],
    ['spaced markers stay plain', '* a* and *a * and _ b_', '* a* and *a * and _ b_'],
    ['single character span', '*a* _b_', '<bold a> <italic b>'],
    ['unclosed marker', '_ _ and *open', '_ _ and *open'],
    ['markers do not cross lines', '*a\nb*', '*a\nb*'],
    ['inline code keeps markup', 'run `*x* @Ann` now', 'run <code *x* @Ann> now'],
    ['labelled link', 'see [the site](https://a.com/x?y=1) ok', 'see <link https://a.com/x?y=1 | the site> ok'],
    ['bare link then period', 'go to https://a.com/x.', 'go to <link https://a.com/x | https://a.com/x>.'],
    ['balanced parentheses kept', 'https://en.wiki/A_(b)', '<link https://en.wiki/A_(b) | https://en.wiki/A_(b)>'],
    ['link inside parentheses', '(at https://a.com/x)', '(at <link https://a.com/x | https://a.com/x>)'],
    ['upper-case scheme', 'HTTPS://A.COM', '<link HTTPS://A.COM | HTTPS://A.COM>'],
    ['other schemes stay text', '[x](javascript:alert(1)) javascript:alert(1) ftp://a', '[x](javascript:alert(1)) javascript:alert(1) ftp://a'],
    ['markup is never HTML', '<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['longest name wins', '@Ann Lee and @Ann', '<at @Ann Lee> and <at @Ann>'],
    ['name written in another case', '@ann lee', '<at @ann lee>'],
    ['names with dot and parenthesis', '@J. R. and @Bo (NY) and @a+b', '<at @J. R.> and <at @Bo (NY)> and <at @a+b>'],
    ['a dot is not any character', '@JX R.', '@JX R.'],
    ['Unicode name is one mention', '@Zoë!', '<at @Zoë>!'],
    ['no mention inside a longer word', '@Anna @Zoëy @Ann_', '@Anna @Zoëy @Ann_'],
    ['channel and everyone in any case', '@Everyone @CHANNEL', '<all @Everyone> <all @CHANNEL>'],
    ['unknown name stays plain', '@nobody', '@nobody'],
    ['mention inside bold', '*hi @Ann*', '<bold hi <at @Ann>>'],
    ['a link holding an "@" is a link', 'https://a.com/@Ann', '<link https://a.com/@Ann | https://a.com/@Ann>'],
    // Letters whose lower case is longer, or depends on what follows, before the name.
    ['after a letter that grows in lower case', 'İİ @Ann Lee İ', 'İİ <at @Ann Lee> İ'],
    ['after a capital sigma', 'ΟΔΟΣ @ANN lee', 'ΟΔΟΣ <at @ANN lee>'],
    // In the whole text this sigma lowers as a middle one, in the name as a final one.
    ['a name ending in a capital sigma', "@ΑΣ'Β", "<at @ΑΣ>'Β"],
  ])('%s', (_name, input, expected) => {
    expect(show(parseInline(input, PEOPLE))).toBe(expected);
  });

  it('matches names as written, never as pattern text', () => {
    // "(" alone would be an invalid pattern, ".*" would match anything.
    expect(() => parseInline('@( hi', ['(', '.*'])).not.toThrow();
    expect(show(parseInline('@( @.* @xyz', ['(', '.*']))).toBe('<at @(> <at @.*> @xyz');
  });

  it('a name holding a marker is read before the markup it overlaps', () => {
    expect(show(parseInline('@x~y~ z ~s~', ['x~y']))).toBe('<at @x~y>~ z <strike s>');
    expect(show(parseInline('~@x~y~', ['x~y']))).toBe('<strike @x>y~');
  });

  it('a name whose hash another text shares is still compared letter by letter', () => {
    // "a ?" and "a! " hash alike: only the written name may match.
    expect(show(parseInline('@a!  x @a ? y', ['a ?']))).toBe('@a!  x <at @a ?> y');
  });

  it('finds the mentions a name-by-name reading finds', () => {
    const names = ['Ann', 'Ann Lee', 'ann lee x', 'Zoë', 'ZOË Z', 'İpek', 'Σοφία', 'ΑΣ', 'Bo1', 'a ?', 'a! '];
    // No markup characters: the names alone decide.
    const boundary = /[\p{L}\p{M}\p{N}_]/u;
    // Each "@" in turn: the longest name written there in any case, ending at a word boundary.
    const expected = (text: string): string[] => {
      const out: string[] = [];
      const byLength = [...names].sort((a, b) => b.length - a.length);
      for (let at = text.indexOf('@'); at !== -1; at = text.indexOf('@', at + 1)) {
        const name = byLength.find((n) => {
          const end = at + 1 + n.length;
          const next = text.codePointAt(end);
          return end <= text.length && text.slice(at + 1, end).toLowerCase() === n.toLowerCase() && (next === undefined || !boundary.test(String.fromCodePoint(next)));
        });
        if (name === undefined) continue;
        out.push(text.slice(at, at + 1 + name.length));
        at += name.length;
      }
      return out;
    };
    const parts = fc.constantFrom('@', ' ', 'Ann', 'ANN', 'lee', ' x', 'Zoë', 'ë', 'z', 'İ', 'ipek', 'İpek', 'ΣΟΦΊΑ', 'σ', 'Σ', 'ΑΣ', "'", 'Β', 'bo1', '?', '!', 'a', 'b', '1', '.');
    fc.assert(
      fc.property(fc.array(parts, { maxLength: 30 }), (chosen) => {
        const text = chosen.join('');
        const found = parseInline(text, names).flatMap((n) => (n.kind === 'mention' ? [n.text] : []));
        expect(found).toEqual(expected(text));
      }),
      { numRuns: 3000 },
    );
  });

  it('among hundreds of names of every length, the longest written one still wins', () => {
    const many = [...Array.from({ length: 300 }, (_, i) => `P${'x'.repeat(i % 23)}${i}`), ...PEOPLE];
    expect(show(parseInline('@Ann Lee, @Px1 @P0 @Pxx25x', many))).toBe('<at @Ann Lee>, <at @Px1> <at @P0> @Pxx25x');
  });
});

describe('compact form', () => {
  it.each([
    ['markers stay around spans', '*a _b_*', '<bold *a <italic _b_>*>'],
    ['backticks stay on code', '`x`', '<code `x`>'],
    ['whole source as link label', '[t](https://a.com)', '<link https://a.com | [t](https://a.com)>'],
    ['block markup is not applied', '- a\n```\n*b*\n```', '- a\n```\n<bold *b*>\n```'],
  ])('%s', (_name, input, expected) => {
    expect(show(parseCompact(input, PEOPLE))).toBe(expected);
  });

  it('shows exactly the typed characters', () => {
    const alphabet = fc.constantFrom(
      ...'ab @*_~+`[]()<>.\n'.split(''),
      '++', 'http://x.y/', 'https://', '](', '@Ann', '@Zoë', 'Lee', '```',
    );
    fc.assert(
      fc.property(fc.array(alphabet, { maxLength: 40 }), (parts) => {
        const text = parts.join('');
        expect(inlineText(parseCompact(text, PEOPLE))).toBe(text);
      }),
      { numRuns: 2000 },
    );
  });
});

describe('block markup', () => {
  const rows = (text: string) =>
    parseBody(text, PEOPLE).map((b) =>
      b.kind === 'codeBlock' ? `[code ${JSON.stringify(b.text)}]` : `${b.row}${b.marker ? ` ${b.marker}` : ''}: ${show(b.children)}`,
    );

  it('tells bullets, numbers, quotes and plain lines apart', () => {
    expect(rows('* item\n*bold* text\n  - indented\n1. one\n2) two\n>quote\n> spaced\n3.no space\n\nend')).toEqual([
      'bullet •: item',
      'plain: <bold bold> text',
      'bullet •: indented',
      'numbered 1.: one',
      'numbered 2): two',
      'quote: quote',
      'quote: spaced',
      'plain: 3.no space',
      'plain:  ',
      'plain: end',
    ]);
  });

  it('shows fenced code exactly as typed, dropping the fences\u2019 own line breaks', () => {
    expect(rows('before\n```\n*not bold* @Ann\n- no bullet\n```\nafter')).toEqual([
      'plain: before',
      '[code "*not bold* @Ann\\n- no bullet"]',
      'plain: after',
    ]);
    expect(rows('```a``` mid ```b```')).toEqual(['[code "a"]', 'plain:  mid ', '[code "b"]']);
    expect(rows('```x\n\n```')).toEqual(['[code "x\\n"]']);
  });

  it('leaves an unclosed fence as text', () => {
    expect(rows('```\ncode')).toEqual(['plain: ```', 'plain: code']);
  });

  it('keeps an empty body one line high', () => {
    expect(rows('')).toEqual(['plain:  ']);
  });

  // Each shown row is isolated on its own: controls are matched within the row
  // across its styled parts, links and code, never with another row's.
  it.each([
    ['*\u2067bold* [x\u2069](https://a.test) \u2069\u202Eevil', ['plain: <bold \u2067bold> <link https://a.test | x\u2069> \u202Eevil']],
    ['\u2067one\ntwo\u2069', ['plain: one', 'plain: two']],
    ['x\u2067 ```c\u202C``` y\u2069', ['plain: x ', '[code "c"]', 'plain:  y']],
    ['`\u2069` @Ann \u2069', ['plain: <code > <at @Ann> ']],
  ])('leaves out the controls of %j that would reach past its row', (text, expected) => {
    expect(rows(text)).toEqual(expected);
  });
});
