import { describe, expect, it } from 'vitest';
import { businessCardUrl, COMPANY_LINKS, frontOfficeTel } from './company';
import {
  canSave,
  CUSTOM_SHORTCUTS_KEY,
  FIXED_SHORTCUTS,
  fixedTarget,
  loadCustomShortcuts,
  moveShortcut,
  newShortcutId,
  saveShortcut,
  withScheme,
} from './shortcuts';
import { clampPan, dividerPercent, doubleTapScale, fitBox, isDoubleTap, pullCloses, pullOffset, pullOpacity, wheelScale } from './viewerMath';
import { urlRefusal } from '../../../services/native/links';

const storage = (value: string | null) => ({ getItem: (k: string) => (k === CUSTOM_SHORTCUTS_KEY ? value : null) });

describe('custom shortcuts', () => {
  it('loads only an array of shortcuts', () => {
    const a = { id: 'custom-1-abcdef', name: 'Showing Time', url: 'https://x.example/' };
    expect(loadCustomShortcuts(storage(JSON.stringify([a])))).toEqual([a]);
    for (const bad of [null, '', 'not json', '{"id":"x"}', '"text"', '42', 'null'])
      expect(loadCustomShortcuts(storage(bad)), String(bad)).toEqual([]);
    expect(loadCustomShortcuts(storage(JSON.stringify([a, null, { id: 3, name: 'n', url: 'u' }, 'x'])))).toEqual([a]);
  });

  it.each([
    ['showingtime.com/agents', 'https://showingtime.com/agents'],
    ['https://showingtime.com', 'https://showingtime.com'],
    ['showingtime://open', 'showingtime://open'],
    ['com.matterport.MatterScan://', 'com.matterport.MatterScan://'],
    ['mailto:me@example.com', 'https://mailto:me@example.com'],
    ['1app://x', 'https://1app://x'],
  ])('a link %s is stored as %s', (link, stored) => expect(withScheme(link)).toBe(stored));

  it('saves trimmed, appends with a new id, replaces when editing', () => {
    expect(canSave('  ', 'x')).toBe(false);
    expect(canSave('a', ' ')).toBe(false);
    expect(canSave(' a ', ' b ')).toBe(true);
    const one = saveShortcut([], null, '  Showing Time ', ' showingtime.com ', 'custom-1-aaaaaa');
    expect(one).toEqual([{ id: 'custom-1-aaaaaa', name: 'Showing Time', url: 'https://showingtime.com' }]);
    const two = saveShortcut(one, null, 'MLS', 'mls://', 'custom-2-bbbbbb');
    const edited = saveShortcut(two, 'custom-1-aaaaaa', 'ShowingTime', 'https://st.example/');
    expect(edited).toEqual([
      { id: 'custom-1-aaaaaa', name: 'ShowingTime', url: 'https://st.example/' },
      { id: 'custom-2-bbbbbb', name: 'MLS', url: 'mls://' },
    ]);
  });

  it('makes ids of the time and six base-36 characters', () => {
    let i = 0;
    const seq = [0, 0.5, 0.999, 0.1, 0.2, 0.3];
    expect(newShortcutId(1700000000000, () => seq[i++])).toBe('custom-1700000000000-0iz37a');
    expect(newShortcutId()).toMatch(/^custom-\d+-[0-9a-z]{6}$/);
  });

  it('moves a dropped row to the place of the row it lands on', () => {
    const list = ['a', 'b', 'c', 'd'].map((id) => ({ id, name: id, url: `${id}://` }));
    const ids = (l: typeof list) => l.map((s) => s.id).join('');
    expect(ids(moveShortcut(list, 'a', 'c'))).toBe('bcad');
    expect(ids(moveShortcut(list, 'd', 'b'))).toBe('adbc');
    expect(moveShortcut(list, 'b', 'b')).toBe(list);
    expect(moveShortcut(list, 'b', null)).toBe(list);
    expect(moveShortcut(list, 'b', 'gone')).toBe(list);
  });
});

describe('fixed shortcuts and company links', () => {
  it('launches the capture apps by their scheme on phones and their site on desktops', () => {
    expect(FIXED_SHORTCUTS.length).toBe(10);
    expect(FIXED_SHORTCUTS.slice(0, 4).map((s) => s.name)).toEqual(['CubiCasa', 'Air Control', 'Matterport', 'Zillow 3D Home']);
    const air = FIXED_SHORTCUTS[1];
    expect(fixedTarget(air, true)).toEqual({ url: 'aloft-aircontrol://', fallbackUrl: air.desktopUrl });
    expect(fixedTarget(air, false)).toEqual({ url: air.desktopUrl, fallbackUrl: air.desktopUrl });
    expect(FIXED_SHORTCUTS.map((s) => s.mobileUrl).slice(1, 4)).toEqual([
      'aloft-aircontrol://',
      'com.matterport.MatterScan://',
      'com.zillow.CaptureApp://',
    ]);
    // Every launcher passes the opener's rule.
    for (const s of FIXED_SHORTCUTS) for (const u of [s.mobileUrl, s.desktopUrl]) expect(urlRefusal(u), u).toBeNull();
  });

  it('puts the trimmed, encoded name in the business card fragment', () => {
    expect(businessCardUrl(' Sam', 'Rivers ')).toBe(`${COMPANY_LINKS.businessCard}#Sam%20Rivers`);
    expect(businessCardUrl('', 'Rivers')).toBe(`${COMPANY_LINKS.businessCard}#Rivers`);
    expect(businessCardUrl('Zoë', "O'Neil&Co")).toBe(`${COMPANY_LINKS.businessCard}#Zo%C3%AB%20O'Neil%26Co`);
    expect(frontOfficeTel()).toMatch(/^tel:\d{10}$/);
  });
});

describe('example viewers', () => {
  const area = { width: 800, height: 600 };
  it('limits the pan to half the area times the zoom beyond 1', () => {
    expect(clampPan({ x: 50, y: -50 }, 1, area)).toEqual({ x: 0, y: 0 });
    expect(clampPan({ x: 1000, y: -1000 }, 2, area)).toEqual({ x: 400, y: -300 });
    expect(clampPan({ x: 100, y: 100 }, 3, area)).toEqual({ x: 100, y: 100 });
  });

  it('zooms with double taps and the wheel within 1 to 4', () => {
    expect(doubleTapScale(1)).toBe(2.5);
    expect(doubleTapScale(3.2)).toBe(1);
    expect(wheelScale(1, -1000)).toBe(2.5);
    expect(wheelScale(3, -2000)).toBe(4);
    expect(wheelScale(1.2, 500)).toBe(1);
    expect(isDoubleTap({ time: 1000, x: 0, y: 0 }, { time: 1299, x: 0, y: 0 })).toBe(true);
    expect(isDoubleTap({ time: 1000, x: 0, y: 0 }, { time: 1300, x: 0, y: 0 })).toBe(false);
    expect(isDoubleTap(null, { time: 1, x: 0, y: 0 })).toBe(false);
  });

  it('pulls an unzoomed picture down 1:1, up at 0.3, and closes past 100 px', () => {
    expect(pullOffset(120)).toBe(120);
    expect(pullOffset(-100)).toBeCloseTo(-30);
    expect(pullOpacity(0)).toBeCloseTo(0.92);
    expect(pullOpacity(50)).toBeCloseTo(0.67);
    expect(pullOpacity(400)).toBeCloseTo(0.42);
    expect(pullCloses(120)).toBe(true);
    expect(pullCloses(99)).toBe(false);
  });

  it('fits the image box and places the divider within it', () => {
    const box = fitBox(area, { width: 1600, height: 800 });
    expect(box).toEqual({ left: 0, top: 100, width: 800, height: 400 });
    const tall = fitBox(area, { width: 300, height: 600 });
    expect(tall).toEqual({ left: 250, top: 0, width: 300, height: 600 });
    expect(dividerPercent(10 + 250 + 150, 10, tall)).toBe(50);
    expect(dividerPercent(0, 10, tall)).toBe(0);
    expect(dividerPercent(5000, 10, tall)).toBe(100);
  });
});
