import { describe, expect, it } from 'vitest';
import type { Item } from '../workspace/rules';
import {
  centredOffset,
  chooseExposure,
  clockText,
  followedOffset,
  keyAction,
  lazyRange,
  nameWithoutExtension,
  railFits,
  railHeight,
  railThumb,
  roomButtonTarget,
  roomChips,
  viewerList,
  wrapStep,
  zoomIn,
  zoomOut,
  RESET_VIEW,
} from './rules';

const bracket = (primary: number, n = 3): Item => {
  const all = Array.from({ length: n }, (_, i) => `/m/DSC0${i}.ARW`);
  return { id: 'b', primary_path: all[primary] ?? '/m/other.ARW', all_exposures: all, room_label: 'Unsorted', timestamp: 1, created: 1, asset_type: 'Bracket', name: 'DSC00.ARW' };
};
const item = (id: string, room: string, type: Item['asset_type'] = 'Bracket'): Item => ({
  id,
  primary_path: `/m/${id}`,
  all_exposures: [`/m/${id}`],
  room_label: room,
  timestamp: 1,
  created: 1,
  asset_type: type,
  name: id,
});

describe('the exposure a bracket opens on', () => {
  it.each([
    ['dark', 1, 0],
    ['bright', 1, 2],
    ['medium', 1, 1],
    [undefined, 2, 2],
    ['medium', -1, 0], // primary not among the exposures
  ])('%s with the primary at %i opens exposure %i', (setting, primary, want) => {
    expect(chooseExposure(bracket(primary), setting)).toBe(want);
  });
  it('a clip or nothing opens at 0 whatever the setting', () => {
    expect(chooseExposure(item('c', 'Unsorted', 'Video'), 'bright')).toBe(0);
    expect(chooseExposure(null, 'bright')).toBe(0);
  });
});

describe('stepping', () => {
  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0], // past the last: the first
    [0, 3, -1, 2], // before the first: the last
    [0, 1, 1, 0],
    [0, 0, 1, 0],
  ] as const)('from %i of %i by %i lands on %i', (i, n, d, want) => {
    expect(wrapStep(i, n, d)).toBe(want);
  });

  it('an unsorted item steps through the unsorted media; a sorted one through its room', () => {
    const folder = [item('dir', 'Unsorted', 'Folder'), item('a', 'Unsorted'), item('m', 'Main'), item('b', 'Unsorted', 'Video')];
    const sorted = [item('m', 'Main'), item('x', 'Extras'), item('m2', 'Main')];
    expect(viewerList(folder[1], folder, sorted).map((i) => i.id)).toEqual(['a', 'b']);
    expect(viewerList(sorted[0], folder, sorted).map((i) => i.id)).toEqual(['m', 'm2']);
  });
});

describe('zoom', () => {
  it('goes up in halves to 5, down to 1, and back at 1 the pan is gone', () => {
    let v = RESET_VIEW;
    for (let i = 0; i < 10; i++) v = zoomIn(v);
    expect(v.zoom).toBe(5);
    v = { ...zoomOut(v), pan: { x: 40, y: -12 } };
    expect(v).toEqual({ zoom: 4.5, pan: { x: 40, y: -12 } });
    v = { zoom: 1.5, pan: { x: 40, y: -12 } };
    expect(zoomOut(v)).toEqual(RESET_VIEW);
    expect(zoomOut(RESET_VIEW)).toEqual(RESET_VIEW);
  });
});

describe('keys', () => {
  const open = { open: true, blocked: false, inField: false };
  it.each([
    ['ArrowRight', { kind: 'step', direction: 1 }],
    ['ArrowLeft', { kind: 'step', direction: -1 }],
    ['ArrowUp', { kind: 'exposure', direction: -1 }],
    ['ArrowDown', { kind: 'exposure', direction: 1 }],
    ['=', { kind: 'zoomIn' }],
    ['_', { kind: 'zoomOut' }],
    [' ', { kind: 'playPause' }],
    ['Escape', { kind: 'close' }],
    ['a', null],
  ])('%j does %j', (key, want) => {
    expect(keyAction(key, open)).toEqual(want);
  });
  it.each([
    ['closed', { ...open, open: false }],
    ['a dialog, the lane picker, busy or annotating', { ...open, blocked: true }],
    ['typing in a field', { ...open, inField: true }],
  ])('nothing while %s', (_, ctx) => {
    expect(keyAction('ArrowRight', ctx)).toBeNull();
    expect(keyAction('Escape', ctx)).toBeNull();
  });
});

describe('texts', () => {
  it.each([
    [0, '00:00.0'],
    [65.4, '01:05.4'],
    [59.96, '00:59.9'],
    [600, '10:00.0'],
    [NaN, '00:00.0'],
    [-3, '00:00.0'],
  ])('%f s reads %s', (s, want) => {
    expect(clockText(s)).toBe(want);
  });
  it.each([
    ['IMG_0042.ARW', 'IMG_0042'],
    ['clip.final.mp4', 'clip.final'],
    ['README', 'README'],
  ])('the name of %s without its extension is %s', (name, want) => {
    expect(nameWithoutExtension(name)).toBe(want);
  });
});

describe('room buttons and chips', () => {
  it('the own room sends back to Unsorted; the reel group always asks for a lane', () => {
    expect(roomButtonTarget(item('a', 'Main'), 'Main')).toBe('Unsorted');
    expect(roomButtonTarget(item('a', 'Main'), 'Extras')).toBe('Extras');
    expect(roomButtonTarget(item('c', 'Zuvo2', 'Video'), 'ZuvoReels')).toBe('ZuvoReels');
  });
  it('shows non-empty rooms in their order, each lane on its own', () => {
    const view = [item('a', 'Reference'), item('b', 'Main'), item('c', 'Zuvo2', 'Video'), item('d', 'Main')];
    expect(roomChips(view).map((c) => c.label)).toEqual(['2 Main', '1 Zuvo 2', '1 Reference']);
  });
});

describe('the gallery rail', () => {
  it.each([
    [300, false, 52], // small windows: never under 52
    [800, false, 120],
    [1200, false, 132], // large: at most 132
    [1200, true, 104], // phones: at most 104
  ])('in a window %i high (phone %s) it is %i high', (h, phone, want) => {
    expect(railHeight(h, phone)).toBe(want);
  });

  it.each([
    [132, 1000, 116, 174],
    [52, 1000, 36, 54],
    [132, 200, 116, 77], // a narrow strip: its width ÷ 2.6
    [132, 60, 116, 46], // narrower still: 120 ÷ 2.6
    [40, 50, 34, 46],
  ])('height %i in a strip %i wide: thumbnails %i high and %i wide', (height, strip, h, w) => {
    const t = railThumb(height, strip);
    expect([t.height, t.width, t.stride]).toEqual([h, w, w + 6]);
  });

  it('centres the active thumbnail within the strip’s ends', () => {
    // stride 100, thumbnail 94, strip 500, 20 items
    expect(centredOffset(10, 20, 100, 94, 500)).toBe(1000 - 203);
    expect(centredOffset(0, 20, 100, 94, 500)).toBe(0);
    expect(centredOffset(19, 20, 100, 94, 500)).toBe(1500);
    expect(centredOffset(3, 4, 100, 94, 500)).toBe(0); // all fit
  });

  it('over 200 items makes only the visible ones and three to each side', () => {
    const r = lazyRange(5000, 640, 100, 200);
    expect(r).toEqual({ first: 47, last: 60 });
    expect(r.last - r.first + 1).toBeLessThan(20);
    expect(lazyRange(0, 640, 100, 200)).toEqual({ first: 0, last: 10 });
    expect(lazyRange(19_500, 640, 100, 200)).toEqual({ first: 192, last: 199 });
  });

  it('follows the scroll only after half a stride', () => {
    expect(followedOffset(1000, 1049, 100)).toBe(1000);
    expect(followedOffset(1000, 1050, 100)).toBe(1050);
    expect(followedOffset(1000, 940, 100)).toBe(940);
  });

  it('centres the items when they all fit, with 20 px to spare', () => {
    expect(railFits(5, 100, 514)).toBe(true);
    expect(railFits(5, 100, 513)).toBe(false);
  });
});
