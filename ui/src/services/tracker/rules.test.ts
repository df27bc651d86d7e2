import { describe, expect, it } from 'vitest';
import { mediaKindOf, nameInShoot, needsMediaReminder, parseImageCounts, shootFolderOf } from './rules';

describe('parseImageCounts', () => {
  it.each([
    ['Full Shoot: 25<br>Aerial Photos: 5 and Services: Photos, Video 10%', { baseCount: 25, aerialCount: 5, expectedImages: 90, needsVideo: true }],
    ['Full Shoot, no number', null],
    ['Mini Shoot 10<br/>Services: Photos%, Video later', { baseCount: 10, aerialCount: 0, expectedImages: 30, needsVideo: false }],
    ['Aerial Curb Appeal Video and Photo:: 8 services: zuvo', { baseCount: 0, aerialCount: 8, expectedImages: 24, needsVideo: false }],
    ['Standard&nbsp;12 Services: ZUVO walk', { baseCount: 12, expectedImages: 36, needsVideo: true }],
    ['', null],
  ])('%s', (text, want) => {
    const got = parseImageCounts(text);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject(want);
  });
});

describe('media kinds', () => {
  it.each([
    ['a.JPG', 'image'],
    ['b.cr3', 'image'],
    ['clip.MoV', 'video'],
    ['notes.txt', null],
    ['noext', null],
    ['archive.jpg.zip', null],
  ])('%s is %s', (name, want) => expect(mediaKindOf(name)).toBe(want));
});

describe('shoot folder of a local path', () => {
  it.each([
    ['C:\\Shoots\\3-7-25\\2_930am_12Main_Smith\\Main\\a.jpg', { shootPath: 'C:\\Shoots\\3-7-25\\2_930am_12Main_Smith', date: '2025-03-07', hour: 9, minute: 30 }],
    ['/home/p/12-25-26/1_12am_x/a.jpg', { shootPath: '/home/p/12-25-26/1_12am_x', date: '2026-12-25', hour: 0, minute: 0 }],
    ['/m/1-2-26/3_1015pm_y/k/a.jpg', { shootPath: '/m/1-2-26/3_1015pm_y', hour: 22, minute: 15 }],
    ['/m/1-2-26/3_2pm_y/a.jpg', { hour: 14, minute: 0 }],
  ])('%s', (path, want) => expect(shootFolderOf(path)).toMatchObject(want));

  it.each([
    ['an hour above 12', '/m/3-7-25/1_1330pm_x/a.jpg'],
    ['minutes above 59', '/m/3-7-25/1_975am_x/a.jpg'],
    ['a four-digit year', '/m/3-7-2025/1_9am_x/a.jpg'],
    ['no date folder', '/m/1_9am_x/a.jpg'],
  ])('none for %s', (_n, path) => expect(shootFolderOf(path)).toBeNull());

  it('names a file by its place in the shoot folder', () => {
    expect(nameInShoot('C:\\S\\3-7-25\\2_930am_x\\Main\\a.jpg', 'C:\\S\\3-7-25\\2_930am_x', 'a.jpg')).toBe('Main/a.jpg');
    expect(nameInShoot('/elsewhere/a.jpg', '/S/3-7-25/2_930am_x', 'sub/a.jpg')).toBe('sub/a.jpg');
  });
});

describe('needsMediaReminder', () => {
  const desc = 'Full Shoot: 10 Services: Photos, Video%';
  const status = (imageCount: number, videoCount: number, override: 'yes' | 'no' | null = null) => ({ eventId: 'e', imageCount, videoCount, override });
  it.each([
    ['no counts in the description', 'Property: x', status(0, 0), false],
    ['no status yet', desc, null, false],
    ['said yes', desc, status(0, 0, 'yes'), false],
    ['said no', desc, status(30, 1, 'no'), true],
    ['too few images', desc, status(29, 1), true],
    ['images but no video', desc, status(30, 0), true],
    ['all there', desc, status(30, 1), false],
    ['no video needed', 'Full Shoot: 10', status(30, 0), false],
  ])('%s', (_n, d, s, want) => expect(needsMediaReminder(d, s)).toBe(want));
});
