import { describe, expect, it } from 'vitest';
import { AnswerReader } from './range';

const ev = (id: string, extra: Record<string, unknown> = {}) => ({ id, summary: id, tags: [], description: '', ...extra });

describe('reading successive answers', () => {
  it.each<[string, string]>([
    ['the separator inside a text', JSON.stringify([ev('a', { description: 'x},{"id":"b"' }), ev('b')])],
    ['a text ending in a brace', JSON.stringify([ev('a', { summary: '{' }), ev('b', { summary: '}' })])],
    ['escaped quotes and backslashes', JSON.stringify([ev('a', { description: '\\"},{\\"id\\":' }), ev('b')])],
    ['a nested object with an id', JSON.stringify([ev('a', { x: [{ id: 1 }, { id: 2 }] }), ev('b')])],
    ['spaces between the events', JSON.stringify([ev('a'), ev('b')], null, 1)],
    ['one event', JSON.stringify([ev('a')])],
    ['no events', '[]'],
  ])('reads %s as a whole parse would', (_, text) => {
    const reader = new AnswerReader();
    expect(reader.read(text)).toEqual(JSON.parse(text));
    // and again, against itself
    expect(new AnswerReader().read(text)).toEqual(reader.read(text));
  });

  it('keeps the objects of unchanged events across answers and reads a value that is not a list as none', () => {
    const reader = new AnswerReader();
    const first = reader.read(JSON.stringify([ev('a'), ev('b'), ev('c')]));
    const second = reader.read(JSON.stringify([ev('c'), ev('a', { summary: 'moved' }), ev('d')]));
    expect(second[0]).toBe(first[2]);
    expect(second[1]).toEqual(ev('a', { summary: 'moved' }));
    expect(second[2]).toEqual(ev('d'));
    expect(reader.read('{"id":"a"}')).toEqual([]);
    expect(() => reader.read('[{"id":"a"},{"id":')).toThrow();
    expect(() => reader.read('[{"id":"a"}x]')).toThrow();
  });
});
