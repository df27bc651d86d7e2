import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { createFromFilesTab, generateFromFoldersTab, generateShootFolders } from './generate';

const ON = { includeExtras: true, autoAerials: true, autoVideos: true };
const base = {
  id: 'x',
  endTime: '',
  recurrence: null,
  recurringEventId: null,
  startTimestamp: 0,
  tags: [] as string[],
  description: 'PHOTOG ONLY',
};
const EVENTS = [
  { ...base, id: 'a', summary: 'Tarnwick Family', date: '2025-03-07', time: '8:00am', location: '12 Elm St' },
  { ...base, id: 'open', summary: 'Open - 9am slot', date: '2025-03-07', time: '9:00am', location: '1 A St' },
  { ...base, id: 'b', summary: 'SDR Twilight', date: '2025-03-07', time: '9:00am', location: '4821 Quellmoor Ave', tags: ['Aerials', 'Video'] },
  { ...base, id: 'nophotog', summary: 'Other', date: '2025-03-07', time: '10:00am', location: '3 B St', description: '' },
  { ...base, id: 'c', summary: 'Vale Home', date: '2025-03-08', time: '10:30am', location: '???' },
];

let native: FakeNative;
let dirs: Map<string, string[]>;
let calendar: () => unknown;

beforeEach(() => {
  dirs = new Map();
  calendar = () => JSON.stringify(EVENTS);
  native = new FakeNative({
    fetch_calendar_json: () => calendar(),
    'plugin:path|join': (a) => (a.paths as string[]).join('/'),
    'plugin:fs|read_dir': (a) => {
      const list = dirs.get(a.path as string);
      if (!list) throw 'failed to read directory: No such file or directory (os error 2)';
      return list.map((name) => ({ name, isDirectory: true, isFile: false, isSymlink: false }));
    },
    'plugin:fs|mkdir': () => null,
    generate_folders: (a) => (a.outputDir as string).replace(/__AERIAL|__VIDEO/g, ''),
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('generateShootFolders', () => {
  it('indexes eligible bookings per day, sends the markers and makes media folders', async () => {
    const outcomes = await generateShootFolders({ start: '2025-03-07', end: '2025-03-08' }, '/out', ON, '/media');
    expect(native.callsOf('generate_folders')).toEqual([
      { outputDir: '/out/3-7-25/1_8am_12_Elm_TarnwickFamily', includeExtras: true, autoCreateAerials: true, autoCreateVideos: true },
      {
        outputDir: '/out/3-7-25/2_9am_4821_Quellmoor_SDRTwilight_ZUVazo__AERIAL__VIDEO',
        includeExtras: true,
        autoCreateAerials: true,
        autoCreateVideos: true,
      },
      { outputDir: '/out/3-8-25/1_1030am__ValeHome', includeExtras: true, autoCreateAerials: true, autoCreateVideos: true },
    ]);
    expect(outcomes.map((o) => [o.line, o.status])).toEqual([
      ['3-7-25 / 1_8am_12_Elm_TarnwickFamily', 'created'],
      ['3-7-25 / 2_9am_4821_Quellmoor_SDRTwilight_ZUVazo', 'created'],
      ['3-8-25 / 1_1030am__ValeHome', 'created'],
    ]);
    expect(native.callsOf('plugin:fs|mkdir').map((a) => a.path)).toEqual([
      '/media/3-7-25/12 Elm St',
      '/media/3-7-25/4821 Quellmoor Ave',
      '/media/3-8-25/---',
    ]);
  });

  it('tries the calendar once more 800 ms after a failure', async () => {
    vi.useFakeTimers();
    let calls = 0;
    calendar = () => {
      if (++calls === 1) throw 'network down';
      return JSON.stringify(EVENTS.slice(0, 1));
    };
    const run = generateShootFolders({ start: '2025-03-07', end: '2025-03-07' }, '/out', ON);
    await vi.advanceTimersByTimeAsync(799);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect((await run).length).toBe(1);
    expect(calls).toBe(2);
  });

  it('a second calendar failure reaches the caller', async () => {
    vi.useFakeTimers();
    calendar = () => {
      throw 'network down';
    };
    const run = generateShootFolders({ start: '2025-03-07', end: '2025-03-07' }, '/out', ON);
    const caught = run.catch((e) => e);
    await vi.advanceTimersByTimeAsync(800);
    expect(await caught).toBe('network down');
  });

  it('a run after an earlier booking was added keeps the folder made under the old index', async () => {
    calendar = () => JSON.stringify(EVENTS.slice(0, 4));
    dirs.set('/out/3-7-25', ['1_9am_4821_Quellmoor_SDRTwilight_ZUVazo', 'unrelated']);
    const outcomes = await generateShootFolders({ start: '2025-03-07', end: '2025-03-07' }, '/out', ON);
    expect(outcomes.map((o) => [o.line, o.status])).toEqual([
      ['3-7-25 / 1_8am_12_Elm_TarnwickFamily', 'created'],
      ['3-7-25 / 1_9am_4821_Quellmoor_SDRTwilight_ZUVazo (already there)', 'existing'],
    ]);
    expect(native.callsOf('generate_folders').map((a) => a.outputDir)).toEqual(['/out/3-7-25/1_8am_12_Elm_TarnwickFamily']);
  });

  it('a failed folder is reported and the loop goes on', async () => {
    let n = 0;
    native.on('generate_folders', () => {
      if (++n === 1) throw 'Failed to create folder: Permission denied';
      return '/ok';
    });
    const outcomes = await generateShootFolders({ start: '2025-03-07', end: '2025-03-08' }, '/out', ON);
    expect(outcomes.map((o) => o.status)).toEqual(['failed', 'created', 'created']);
  });
});

describe('the two flows', () => {
  const alerts: string[] = [];
  const fx = { alert: (t: string) => void alerts.push(t), isMobile: false };
  beforeEach(() => void alerts.splice(0));

  it.each([
    [{ outputFolder: null, start: 'a', end: 'b' }, 'Please select an output folder first.'],
    [{ outputFolder: '/out', start: '', end: 'b' }, 'Please select both a start and end date.'],
  ])('Folders tab refuses %j', async (input, text) => {
    expect(await generateFromFoldersTab({ ...input, options: ON }, fx)).toBeNull();
    expect(alerts).toEqual([text]);
  });

  it('Folders tab: no eligible booking, partial failure and an expired sign-in', async () => {
    calendar = () => JSON.stringify([EVENTS[1]]);
    await generateFromFoldersTab({ outputFolder: '/out', start: '2025-03-07', end: '2025-03-07', options: ON }, fx);
    calendar = () => JSON.stringify(EVENTS);
    native.on('generate_folders', (a) => {
      if (String(a.outputDir).includes('Elm')) throw 'Failed to create folder: x';
      return 'ok';
    });
    const lines = await generateFromFoldersTab({ outputFolder: '/out', start: '2025-03-07', end: '2025-03-08', options: ON }, fx);
    expect(lines).toEqual(['3-7-25 / 2_9am_4821_Quellmoor_SDRTwilight_ZUVazo', '3-8-25 / 1_1030am__ValeHome']);
    // a revoked sign-in: the refresh finds no token on disk and signs out
    native.fail('fetch_calendar_json', 'GOOGLE_AUTH_REVOKED').on('read_token_file', () => '[]').on('logout_google', () => null);
    vi.useFakeTimers();
    const run = generateFromFoldersTab({ outputFolder: '/out', start: '2025-03-07', end: '2025-03-08', options: ON }, fx);
    await vi.advanceTimersByTimeAsync(800);
    await run;
    expect(alerts).toEqual([
      'No suitable events found with the selected dates.',
      '⚠️ 2 folders synced, 1 failed:\n3-7-25 / 1_8am_12_Elm_TarnwickFamily',
      '🔑 Login expired. Please re-authenticate.',
    ]);
  });

  it('Files tab: without an Output Destination, then with one', async () => {
    expect(await createFromFilesTab({ output: '', media: '', start: 'a', end: 'b', options: ON }, fx)).toBe(false);
    calendar = () => JSON.stringify(EVENTS.slice(0, 4));
    expect(await createFromFilesTab({ output: '/out', media: '/m', start: '2025-03-07', end: '2025-03-07', options: ON }, fx)).toBe(true);
    expect(alerts).toEqual(['No Output Destination is set. Choose one in Settings → Files.']);
    expect(native.callsOf('plugin:fs|mkdir').length).toBe(2);
  });
});
