import { describe, expect, it } from 'vitest';
import {
  linkMarkup,
  mentionItems,
  mentionQuery,
  moveHighlight,
  pickMention,
  prefixLines,
  wrapSelection,
  type Edit,
} from './composer';

// The edit with its selection drawn as [ and ].
const show = (e: Edit) =>
  e.text.slice(0, e.selectionStart) + '[' + e.text.slice(e.selectionStart, e.selectionEnd) + ']' + e.text.slice(e.selectionEnd);

describe('toolbar', () => {
  it.each([
    ['bold around a selected word', 'a word b', 2, 6, 'bold', 'a *[word]* b'],
    ['bold without a selection', 'ab', 1, 1, 'bold', 'a*[bold text]*b'],
    ['underline', '', 0, 0, 'underline', '++[underlined text]++'],
    ['strike', 'x', 0, 1, 'strike', '~[x]~'],
    ['code block', 'x', 0, 1, 'codeBlock', '```\n[x]\n```'],
  ] as const)('wraps: %s', (_name, text, start, end, format, expected) => {
    expect(show(wrapSelection(text, start, end, format))).toBe(expected);
  });

  it.each([
    ['three selected lines numbered', 'one\ntwo\nthree', 1, 9, 'numbered', '[1. one\n2. two\n3. three]'],
    ['only the touched lines', 'a\nb\nc\nd', 2, 4, 'bullet', 'a\n[- b\n- c]\nd'],
    ['caret inside a line', 'a\nquote me\nz', 4, 4, 'quote', 'a\n[> quote me]\nz'],
    ['empty text', '', 0, 0, 'bullet', '[- ]'],
  ] as const)('prefixes: %s', (_name, text, start, end, kind, expected) => {
    expect(show(prefixLines(text, start, end, kind))).toBe(expected);
  });

  it('builds a labelled link, the link itself when no text is given', () => {
    expect([linkMarkup(' site ', 'https://a.com'), linkMarkup('  ', 'https://a.com')]).toEqual([
      '[site](https://a.com)',
      '[https://a.com](https://a.com)',
    ]);
  });
});

describe('mention list', () => {
  it.each([
    ['hi @an', 6, { at: 3, query: 'an' }],
    ['@', 1, { at: 0, query: '' }],
    ['hi @an x', 8, null],
    ['hi @ x', 4, { at: 3, query: '' }],
    ['hi @ x', 5, null],
    ['a@b @c', 3, { at: 1, query: 'b' }],
    ['no at', 5, null],
  ])('query of %j at %d', (text, caret, expected) => {
    expect(mentionQuery(text, caret)).toEqual(expected);
  });

  const people = [
    { email: 'me@x', firstName: 'Me', lastName: 'Self' },
    { email: 'ann@x', firstName: 'Ann', lastName: 'Lee' },
    { email: 'han@x', firstName: 'Hanna' },
    ...Array.from({ length: 10 }, (_, i) => ({ email: `p${i}@x`, firstName: `Pan${i}` })),
  ];

  it('lists channel first, then people other than the user, at most 8', () => {
    const labels = (q: string, inChannel: boolean) => mentionItems(q, people, 'me@x', inChannel).map((i) => i.label);
    expect(labels('AN', true)).toEqual(['Ann Lee', 'Hanna', 'Pan0', 'Pan1', 'Pan2', 'Pan3', 'Pan4', 'Pan5']);
    expect(labels('ch', true)).toEqual(['channel']);
    expect(labels('ch', false)).toEqual([]);
    expect(labels('', true)).toHaveLength(8);
    expect(labels('', true)[0]).toBe('channel');
    expect(labels('self', true)).toEqual([]);
  });

  it('picks an item and puts the caret after its space', () => {
    const text = 'hi @an, ok';
    expect(pickMention(text, { at: 3, query: 'an' }, 'Ann Lee')).toEqual({ text: 'hi @Ann Lee , ok', caret: 12 });
  });

  it('moves the highlight round the list', () => {
    expect([moveHighlight(2, 3, 1), moveHighlight(0, 3, -1), moveHighlight(0, 0, 1)]).toEqual([0, 2, 0]);
  });
});
