import { describe, expect, it } from 'vitest';
import { containDirection, contained } from './direction';

// Shown with the controls named, so a failure reads.
const NAMES: Record<string, string> = {
  '\u202A': '<LRE>',
  '\u202B': '<RLE>',
  '\u202C': '<PDF>',
  '\u202D': '<LRO>',
  '\u202E': '<RLO>',
  '\u2066': '<LRI>',
  '\u2067': '<RLI>',
  '\u2068': '<FSI>',
  '\u2069': '<PDI>',
};
const named = (text: string) => text.replace(/[\u202a-\u202e\u2066-\u2069]/g, (c) => NAMES[c]);
const raw = (text: string) => text.replace(/<([A-Z]{3})>/g, (m) => Object.keys(NAMES).find((c) => NAMES[c] === m)!);

describe('direction controls of a text set inside an isolate', () => {
  it.each([
    // Closers with nothing of the text's own to close.
    ['ok <PDI><RLO>detide', 'ok <RLO>detide'],
    ['<PDF><RLO>x', '<RLO>x'],
    ['a<PDI><PDI>b<PDF>', 'ab'],
    // Isolates opened and never closed, of every kind.
    ['<LRI>a', 'a'],
    ['<RLI>a', 'a'],
    ['<FSI>a<RLO>b', 'a<RLO>b'],
    // Matched pairs, nested either way, stay; open embeddings end with the isolate.
    ['<RLI>a<PDI> <LRE>b<PDF> <RLO>c', '<RLI>a<PDI> <LRE>b<PDF> <RLO>c'],
    ['<LRI>a<RLI>b<PDI>c<PDI>', '<LRI>a<RLI>b<PDI>c<PDI>'],
    ['<RLE>a<LRI>b<PDI>c<PDF>', '<RLE>a<LRI>b<PDI>c<PDF>'],
    // A closed isolate ends the embeddings opened inside it: the PDF after it is stray.
    ['<LRI>a<RLO>b<PDI><PDF>c', '<LRI>a<RLO>b<PDI>c'],
    // An embedding pop cannot reach outside the innermost isolate.
    ['<RLO>a<RLI>b<PDF><PDI>', '<RLO>a<RLI>b<PDI>'],
    // A PDI closes the newest open isolate; the older one, never closed, goes.
    ['<LRI>a<RLI>b<PDI>', 'a<RLI>b<PDI>'],
    ['<RLI>x<LRI>y<PDI>z', 'x<LRI>y<PDI>z'],
    // A line break ends a paragraph and everything open in it.
    ['<LRI>a\nb<PDI>', 'a\nb'],
    ['<RLE>a\nb<PDF>', '<RLE>a\nb'],
    ['plain text', 'plain text'],
  ])('%s reads %s', (text, expected) => {
    expect(named(contained(raw(text)))).toBe(expected);
  });

  it('matches across the pieces of one run, dropping each stray control from its own piece', () => {
    const run = (pieces: string[]) => containDirection(pieces.map(raw)).map(named);
    expect(run(['<RLI>bold ', 'link<PDI>', ' <PDI><RLO>x'])).toEqual(['<RLI>bold ', 'link<PDI>', ' <RLO>x']);
    expect(run(['<LRI>a', 'b', '<PDF>'])).toEqual(['a', 'b', '']);
  });
});
