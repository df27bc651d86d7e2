import { describe, expect, it } from 'vitest';
import type { MediaStatus } from '../../services/tracker';
import type { TrackedShoot } from '../../services/tracker/tracker';
import { bannerText, pickerChoices, pickerDay, shootFromPick, todayPanel, type PanelInput } from './todayPanel';
import { shootFolderOf } from '../../services/tracker/rules';

const TODAY = '2025-03-07';
const NOON = 12 * 60;

function shoot(id: string, over: Partial<TrackedShoot> = {}): TrackedShoot {
  return {
    eventId: id,
    eventTitle: `Title ${id}`,
    eventLocation: `${id} Main St`,
    date: TODAY,
    time: '9:00am',
    startMinutes: 9 * 60,
    shootFolder: '',
    shootPath: '',
    baseCount: 25,
    aerialCount: 5,
    expectedImages: 90,
    needsVideo: false,
    ...over,
  };
}

const status = (eventId: string, over: Partial<MediaStatus> = {}): MediaStatus => ({
  eventId,
  imageCount: 0,
  videoCount: 0,
  override: null,
  ...over,
});

function panel(shoots: TrackedShoot[], statuses: MediaStatus[] = [], over: Partial<PanelInput> = {}) {
  const byId = new Map(statuses.map((s) => [s.eventId, s]));
  return todayPanel({
    shoots,
    state: 'ok',
    status: (id) => byId.get(id) ?? null,
    waitingFiles: 0,
    transferActive: false,
    today: TODAY,
    minuteOfDay: NOON,
    ...over,
  });
}

const later = (id: string, over: Partial<TrackedShoot> = {}) => shoot(id, { time: '3:00pm', startMinutes: 15 * 60, ...over });

describe('today panel', () => {
  it.each([
    { state: 'loading' as const, text: null },
    { state: 'error' as const, text: "Couldn't read today's calendar — retrying" },
    { state: 'ok' as const, text: 'No shoots to upload today' },
    { state: 'signed-out' as const, text: "Signed out — sign in to see today's shoots" },
  ])('an empty list while $state', ({ state, text }) => {
    expect(panel([], [], { state })).toEqual({ kind: 'empty', text });
  });

  it.each([
    { name: 'one started shoot without files', shoots: [shoot('a')], st: [], waiting: 0, header: '1 shoot missing files for today' },
    { name: 'two missing', shoots: [shoot('a'), shoot('b')], st: [], waiting: 0, header: '2 shoots missing files for today' },
    {
      name: 'missing, one to come, files waiting',
      shoots: [shoot('a'), later('b')],
      st: [status('a', { imageCount: 12 })],
      waiting: 7,
      header: '1 shoot missing files for today · 1 still to come · 7 waiting to sync',
    },
    { name: 'only upcoming', shoots: [later('a'), later('b')], st: [], waiting: 0, header: 'Nothing outstanding yet · 2 still to come' },
    {
      name: 'all settled',
      shoots: [shoot('a'), shoot('b')],
      st: [status('a', { imageCount: 90 }), status('b', { override: 'yes' })],
      waiting: 1,
      header: 'All shoots uploaded for today · 1 waiting to sync',
    },
    // said no before it started still counts as missing, and not as to come
    { name: 'said no ahead', shoots: [later('a')], st: [status('a', { override: 'no' })], waiting: 0, header: '1 shoot missing files for today' },
    // enough images but the video is still owed
    {
      name: 'video owed',
      shoots: [shoot('a', { needsVideo: true })],
      st: [status('a', { imageCount: 95 })],
      waiting: 0,
      header: '1 shoot missing files for today',
    },
    // a later shoot with files already in is still to come until it starts
    { name: 'early files', shoots: [later('a')], st: [status('a', { imageCount: 3 })], waiting: 0, header: 'Nothing outstanding yet · 1 still to come' },
  ])('header: $name', ({ shoots, st, waiting, header }) => {
    const m = panel(shoots, st, { waitingFiles: waiting });
    expect(m.kind === 'list' && m.header).toBe(header);
  });

  it('shows a shoot from yesterday as started', () => {
    const m = panel([later('a', { date: '2025-03-06' })]);
    expect(m.kind === 'list' && m.header).toBe('1 shoot missing files for today');
  });

  it('rows: dot, time, place, count and tooltip', () => {
    const m = panel(
      [
        later('up'),
        shoot('none', { eventLocation: '' }),
        shoot('some', { needsVideo: true }),
        shoot('video', { needsVideo: true, baseCount: 10, aerialCount: 0, expectedImages: 30 }),
        shoot('no'),
        shoot('done'),
        shoot('yes'),
      ],
      [
        status('some', { imageCount: 12 }),
        status('video', { imageCount: 30, videoCount: 1 }),
        status('no', { override: 'no', imageCount: 4 }),
        status('done', { imageCount: 90 }),
        status('yes', { override: 'yes', imageCount: 2 }),
      ],
    );
    if (m.kind !== 'list') throw new Error('no list');
    expect(m.rows.map((r) => [r.eventId, r.dot, r.place, r.count])).toEqual([
      ['up', 'idle', 'up Main St', 'upcoming'],
      ['none', 'waiting', 'Title none', '0 of 90'],
      ['some', 'partial', 'some Main St', '12 of 90 +video'],
      ['video', 'done', 'video Main St', null],
      ['no', 'no', 'no Main St', '4 of 90'],
      ['done', 'done', 'done Main St', null],
      ['yes', 'done', 'yes Main St', null],
    ]);
    expect(m.rows[0].time).toBe('3:00pm');
    expect(m.rows[0].tooltip).toBe('Expecting 30 images × 3 brackets = 90 files');
    expect(m.rows[2].tooltip).toBe('Expecting 30 images × 3 brackets = 90 files + video');
  });

  it('hides the counts while a transfer runs', () => {
    const m = panel([later('up'), shoot('a')], [], { transferActive: true });
    expect(m.kind === 'list' && m.rows.map((r) => r.count)).toEqual([null, null]);
  });
});

describe('unlinked-files banner', () => {
  const files = (images: number, videos = 0, other = 0) => [
    ...Array.from({ length: images }, (_, i) => ({ name: `Main/IMG_${i}.CR3`, size: 1 })),
    ...Array.from({ length: videos }, (_, i) => ({ name: `clip${i}.mp4`, size: 1 })),
    ...Array.from({ length: other }, (_, i) => ({ name: `notes${i}.txt`, size: 1 })),
  ];
  it.each([
    { name: '10 images', f: files(10), dismissed: false, active: false, text: '10 files uploaded — not linked to a shoot' },
    { name: '9 images and 20 videos', f: files(9, 20), dismissed: false, active: false, text: null },
    { name: 'counts only images', f: files(12, 5, 3), dismissed: false, active: false, text: '12 files uploaded — not linked to a shoot' },
    { name: 'dismissed', f: files(30), dismissed: true, active: false, text: null },
    { name: 'during a transfer', f: files(30), dismissed: false, active: true, text: null },
  ])('$name', ({ f, dismissed, active, text }) => {
    expect(bannerText({ files: f, dismissed, transferActive: active })).toBe(text);
  });
});

describe('shoot picker', () => {
  const day = (p: string) => shootFolderOf(p)?.date ?? null;
  it.each([
    { folder: '/home/sam/Output/3-7-25/2_930am_12Main_Smith', day: '2025-03-07' },
    { folder: 'C:\\Shoots\\3-9-25\\1_10am_x', day: '2025-03-09' },
    { folder: '/home/sam/Output', day: '2025-04-01' },
    { folder: '', day: '2025-04-01' },
  ])('offers the day of $folder', ({ folder, day: expected }) => {
    expect(pickerDay(folder, '2025-04-01', day)).toBe(expected);
  });

  it('lists only events with image counts, and makes the shoot from the pick', () => {
    const events = [
      { id: 'a', summary: 'Smith', location: '12 Main St', date: '2025-03-07', time: '9:30am', description: 'Full Shoot: 25<br>Aerial Photos: 5<br>Services: Photos, Video 10%' },
      { id: 'b', summary: 'Hold', location: '', date: '2025-03-07', time: '1:00pm', description: 'Hold for agent' },
      { id: 'c', summary: 'Jones', location: '', date: '2025-03-07', time: '2:00pm', description: 'Mini Shoot: 10' },
    ];
    const choices = pickerChoices(events);
    expect(choices.map((c) => [c.title, c.detail])).toEqual([
      ['9:30am · 12 Main St', '30 images → 90 files + video'],
      ['2:00pm · Jones', '10 images → 30 files'],
    ]);
    const s = shootFromPick(choices[0], '/home/sam/Output/3-7-25/2_930am_12Main_Smith');
    expect(s).toMatchObject({
      eventId: 'a',
      eventTitle: 'Smith',
      eventLocation: '12 Main St',
      startMinutes: 9 * 60 + 30,
      shootFolder: '2_930am_12Main_Smith',
      shootPath: '/home/sam/Output/3-7-25/2_930am_12Main_Smith',
      expectedImages: 90,
      needsVideo: true,
    });
  });
});
