import { describe, expect, it } from 'vitest';
import { admitFiles, formatBytes, notAttachedLine } from './attachments';

const MB = 1024 * 1024;
const file = (name: string, type: string, size = 1000) => ({ name, type, size });

describe('attaching files', () => {
  it.each([
    ['12 images at once: the last two over the count', [], Array.from({ length: 12 }, (_, i) => file(`p${i}.jpg`, 'image/jpeg')), 10, ['p10.jpg (limit 10 files)', 'p11.jpg (limit 10 files)']],
    ['a 300 MB video', [], [file('walk.mp4', 'video/mp4', 300 * MB)], 0, ['walk.mp4 (over 250MB)']],
    ['three 240 MB videos', [], [1, 2, 3].map((i) => file(`v${i}.mov`, 'video/quicktime', 240 * MB)), 2, ['v3.mov (would exceed 600MB in total)']],
    ['a PDF', [], [file('invoice.pdf', 'application/pdf')], 0, ['invoice.pdf (not an image or video)']],
    ['no media type at all', [], [file('mystery', '')], 0, ['mystery (not an image or video)']],
    ['exactly 250 MB is allowed', [], [file('edge.mp4', 'video/mp4', 250 * MB)], 1, []],
    ['the total counts files attached before', [file('a.mp4', 'video/mp4', 500 * MB)], [file('b.mp4', 'video/mp4', 101 * MB), file('c.png', 'image/png', 100 * MB)], 1, ['b.mp4 (would exceed 600MB in total)']],
    ['nine attached: one more fits, the next does not', Array.from({ length: 9 }, (_, i) => file(`o${i}.jpg`, 'image/jpeg')), [file('x.pdf', 'application/pdf'), file('y.png', 'image/png'), file('z.png', 'image/png')], 1, ['x.pdf (not an image or video)', 'z.png (limit 10 files)']],
  ])('%s', (_name, attached, picked, acceptedCount, reasons) => {
    const got = admitFiles(attached, picked);
    expect(got.accepted).toHaveLength(acceptedCount);
    expect(got.reasons).toEqual(reasons);
  });

  it('tells what was left out, or nothing when all were taken', () => {
    expect(notAttachedLine(['a.pdf (not an image or video)', 'b.mp4 (over 250MB)'])).toBe('Not attached: a.pdf (not an image or video), b.mp4 (over 250MB)');
    expect(notAttachedLine([])).toBe('');
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1024 * 1024 - 1, '1023 KB'],
    [1024 * 1024, '1.0 MB'],
    [250 * MB + 0.26 * MB, '250.3 MB'],
  ])('size %i reads %s', (n, text) => expect(formatBytes(n)).toBe(text));
});
