import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { HIDE_MS, Importer } from './importer';
import { QUICK_SCAN_BUDGET, quickScanKinds } from './shoots';

function memory(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k), m };
}

let native: FakeNative;
let drives: string[];
let ids: Record<string, string>;
let alerts: string[];
const listing = (p: string) => [{ name: 'DCIM', path: `${p}/DCIM`, is_dir: true, modified_at: null }];

beforeEach(() => {
  vi.useFakeTimers();
  drives = [];
  ids = {};
  alerts = [];
  native = new FakeNative({
    get_connected_drives: () => drives,
    get_drive_identities: () => ids,
    list_directory: (a) => listing(a.path as string),
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const make = (storage = memory()) =>
  new Importer({ storage, mediaSource: () => '/media', alert: (t) => void alerts.push(t), today: () => '2025-03-07' });

describe('the drive poll', () => {
  it('a card put in while the panel is open is browsed 1 s later at its root', async () => {
    const imp = make();
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(3000);
    drives = ['/run/media/u/CARD'];
    await vi.advanceTimersByTimeAsync(3000);
    expect(imp.current.drives).toEqual(['/run/media/u/CARD']);
    await vi.advanceTimersByTimeAsync(999);
    expect(imp.current.importPath).toBe('');
    await vi.advanceTimersByTimeAsync(1);
    expect(imp.current.importPath).toBe('/run/media/u/CARD');
    expect(imp.current.entries.map((e) => e.name)).toEqual(['DCIM']);
    // a second card while browsing the first is opened too; a similar name is another card
    drives = ['/run/media/u/CARD', '/run/media/u/CARD2'];
    await vi.advanceTimersByTimeAsync(4000);
    expect(imp.current.importPath).toBe('/run/media/u/CARD2');
    // pulling the browsed card lets go of its folder
    drives = ['/run/media/u/CARD'];
    await vi.advanceTimersByTimeAsync(3000);
    expect(imp.current).toMatchObject({ importPath: '', entries: [] });
    imp.dispose();
  });

  it('a drive there at opening is not opened unless the remembered folder lies on it', async () => {
    drives = ['/run/media/u/CARD'];
    const imp = make(memory({ sorter_import_path: '/run/media/u/OTHER/DCIM' }));
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(5000);
    expect(native.callsOf('list_directory')).toEqual([]);
    imp.dispose();
  });

  it('reopens the remembered folder when its card is there at opening', async () => {
    drives = ['/run/media/u/CARD'];
    const imp = make(memory({ sorter_import_path: '/run/media/u/CARD/DCIM' }));
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(500);
    expect(native.callsOf('list_directory')).toEqual([{ path: '/run/media/u/CARD/DCIM' }]);
    imp.dispose();
  });

  it('an unchanged list is not replaced', async () => {
    drives = ['/run/media/u/CARD'];
    const imp = make();
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(10);
    const before = imp.current.drives;
    await vi.advanceTimersByTimeAsync(6000);
    expect(imp.current.drives).toBe(before);
    imp.dispose();
  });

  it('a failed eject keeps the drive hidden for 10 s, then it comes back', async () => {
    drives = ['/run/media/u/CARD'];
    native.fail('eject_drive', 'Failed to eject /run/media/u/CARD: target is busy');
    const imp = make();
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(10);
    await imp.openImportFolder('/run/media/u/CARD/DCIM');
    await imp.ejectCurrentDrive();
    expect(alerts).toEqual([
      'Failed to eject drive. It might be in use by another program.\nError: Failed to eject /run/media/u/CARD: target is busy',
    ]);
    expect(imp.current.drives).toEqual(['/run/media/u/CARD']);
    await vi.advanceTimersByTimeAsync(3000);
    expect(imp.current.drives).toEqual([]);
    await vi.advanceTimersByTimeAsync(HIDE_MS);
    expect(imp.current.drives).toEqual(['/run/media/u/CARD']);
    imp.dispose();
  });

  it('an eject drops the card at once', async () => {
    drives = ['/run/media/u/CARD'];
    native.on('eject_drive', () => null);
    const imp = make();
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(10);
    await imp.openImportFolder('/run/media/u/CARD/DCIM');
    await imp.ejectCurrentDrive();
    expect(native.callsOf('eject_drive')).toEqual([{ drivePath: '/run/media/u/CARD' }]);
    expect(imp.current).toMatchObject({ drives: [], importPath: '', entries: [] });
    imp.dispose();
  });
});

describe('following the card', () => {
  const CARD = '/run/media/u/CARD';
  const FOLDER = `${CARD}/DCIM/100MSDCF`;
  let files: string[];
  const names = (imp: Importer) => imp.current.entries.map((e) => e.name);
  beforeEach(() => {
    files = ['DSC00001.JPG', 'DSC00002.JPG'];
    native.on('list_directory', (a) => files.map((name) => ({ name, path: `${a.path}/${name}`, is_dir: false, modified_at: 1 })));
  });

  it('another card at the same mount point is listed when it arrives; the old card’s listing, choice and picker go at once', async () => {
    drives = [CARD];
    ids = { [CARD]: '36 8:17 62331904 4A1B-2C3D' };
    native
      .on('plugin:path|join', (a) => (a.paths as string[]).join('/'))
      .on('plugin:fs|exists', () => false)
      .fail('fetch_calendar_json', 'offline');
    const imp = make();
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(10);
    await imp.openImportFolder(FOLDER);
    imp.toggleAll();
    await imp.startImport();
    expect(imp.current.picker).not.toBeNull();
    // the same card stays as it is, listed once
    await vi.advanceTimersByTimeAsync(6000);
    expect(names(imp)).toEqual(['DSC00001.JPG', 'DSC00002.JPG']);
    expect(native.callsOf('list_directory').length).toBe(1);

    // pulled and another put in between two polls: the same path, another serial
    files = ['DSC00101.JPG'];
    ids = { [CARD]: '36 8:17 62331904 77E0-91F4' };
    await vi.advanceTimersByTimeAsync(3000);
    expect(imp.current).toMatchObject({ importPath: '', entries: [], selection: [], picker: null, mediaPicker: null, drives: [CARD] });
    await vi.advanceTimersByTimeAsync(1000);
    expect(imp.current.importPath).toBe(FOLDER);
    expect(names(imp)).toEqual(['DSC00101.JPG']);
    await vi.advanceTimersByTimeAsync(6000);
    expect(native.callsOf('list_directory').length).toBe(2);
    imp.dispose();
  });

  it('the first list after opening lists the card again, even when it reads as before', async () => {
    drives = [CARD];
    const imp = make(memory({ sorter_import_path: FOLDER }));
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(500);
    expect(names(imp)).toEqual(['DSC00001.JPG', 'DSC00002.JPG']);
    imp.closePanel();
    // swapped while the panel was closed, under the same name (and no identity known)
    files = ['DSC00101.JPG'];
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(500);
    expect(names(imp)).toEqual(['DSC00101.JPG']);
    imp.closePanel();
    // pulled while closed: nothing of it is shown on opening, and it is opened again when it comes back
    drives = [];
    imp.openPanel();
    await vi.advanceTimersByTimeAsync(10);
    expect(imp.current).toMatchObject({ importPath: '', entries: [], drives: [] });
    drives = [CARD];
    await vi.advanceTimersByTimeAsync(4000);
    expect(imp.current.importPath).toBe(FOLDER);
    imp.dispose();
  });
});

describe('copying', () => {
  it('copies the selection in order, shows progress, and only CANCELLED is silent', async () => {
    vi.useRealTimers();
    const imp = make();
    await imp.openImportFolder('/card');
    native.on('list_directory', () => [
      { name: 'a.arw', path: '/card/a.arw', is_dir: false, modified_at: 1 },
      { name: 'b.mp4', path: '/card/b.mp4', is_dir: false, modified_at: 1 },
    ]);
    await imp.openImportFolder('/card');
    imp.toggleEntry(1, false);
    imp.toggleEntry(0, false);
    let progressSeen = false;
    native.on('copy_media', () => {
      native.deliver('import_progress', { current_file: 'a.arw', bytes_copied: 5, total_bytes: 10, bytes_per_second: 5 });
      progressSeen = imp.current.progress?.bytes_copied === 5;
      return null;
    });
    await imp.copySelectionTo('/media/3-7-25/x');
    expect(native.callsOf('copy_media')).toEqual([{ sources: ['/card/b.mp4', '/card/a.arw'], destination: '/media/3-7-25/x' }]);
    expect(progressSeen).toBe(true);
    expect(imp.current).toMatchObject({ done: true, copying: false, progress: null });
    native.fail('copy_media', 'CANCELLED');
    await imp.copySelectionTo('/x');
    native.fail('copy_media', 'No space left on device (os error 28)');
    await imp.copySelectionTo('/x');
    expect(alerts).toEqual(['Import failed: No space left on device (os error 28)']);
    expect(imp.current.selection).toEqual(['/card/b.mp4', '/card/a.arw']);
  });

  it('the shoot picker pairs folders with the day’s events and sorts them', async () => {
    vi.useRealTimers();
    const ev = (location: string, time: string) => ({ summary: 'Shoot', location, time, date: '2025-03-07' });
    native
      .on('plugin:path|join', (a) => (a.paths as string[]).join('/'))
      .on('plugin:fs|exists', () => true)
      .on('plugin:fs|read_dir', () => ['zeta', '4821 Quellmoor Ave', 'alpha', '12 Elm St'].map((name) => ({ name, isDirectory: true })))
      .on('fetch_calendar_json', () => JSON.stringify([ev('4821 Quellmoor Ave', '1:00pm'), ev('12 Elm St', '9:00am'), { ...ev('1 A', '8:00am'), summary: 'Open slot' }]));
    const imp = make();
    await imp.setPickerDate('2025-03-07');
    expect(native.callsOf('plugin:fs|read_dir')).toEqual([{ path: '/media/3-7-25' }]);
    expect(imp.current.picker?.rows.map((r) => [r.name, r.event?.time ?? null])).toEqual([
      ['12 Elm St', '9:00am'],
      ['4821 Quellmoor Ave', '1:00pm'],
      ['alpha', null],
      ['zeta', null],
    ]);
    const none = new Importer({ storage: memory(), mediaSource: () => '', today: () => '2025-03-07' });
    await none.setPickerDate('2025-03-07');
    expect(none.current.picker?.error).toBe('No Media Source is set. Choose one in Settings → Files.');
  });
});

describe('one click, one copy of what it showed', () => {
  const CARD = [
    { name: 'a.arw', path: '/card/a.arw', is_dir: false, modified_at: 1 },
    { name: 'b.mp4', path: '/card/b.mp4', is_dir: false, modified_at: 1 },
  ];
  type Case = {
    name: string;
    mode: 'basic' | 'advanced';
    // what happens while the folder dialog (advanced) or the first copy (basic) is open
    meanwhile(imp: Importer): unknown;
    dialogs: number;
    copies: { sources: string[]; destination: string }[];
  };
  const both = ['/card/a.arw', '/card/b.mp4'];
  const cases: Case[] = [
    {
      name: '"Copy Selected To..." clicked twice: one folder dialog, one copy',
      mode: 'advanced',
      meanwhile: (imp) => imp.startImport(),
      dialogs: 1,
      copies: [{ sources: both, destination: '/picked' }],
    },
    {
      name: 'the selection changed while the dialog is open: the click’s selection is copied',
      mode: 'advanced',
      meanwhile: (imp) => imp.toggleEntry(0, false),
      dialogs: 1,
      copies: [{ sources: both, destination: '/picked' }],
    },
    {
      name: 'another folder opened while the dialog is open: nothing is copied',
      mode: 'advanced',
      meanwhile: (imp) => imp.openImportFolder('/card/DCIM'),
      dialogs: 1,
      copies: [],
    },
    {
      name: 'a media type clicked twice: one copy',
      mode: 'basic',
      meanwhile: (imp) => imp.chooseMediaType('Main'),
      dialogs: 0,
      copies: [{ sources: both, destination: '/media/3-7-25/12 Elm St' }],
    },
  ];

  it.each(cases)('$name', async (c) => {
    let answer!: (folder: string) => void;
    let finish!: () => void;
    native
      .on('list_directory', (a) => (a.path === '/card' ? CARD : []))
      .on('plugin:dialog|open', () => new Promise<string>((r) => (answer = r)))
      .on('copy_media', () => new Promise<null>((r) => (finish = () => r(null))))
      .on('plugin:path|join', (a) => (a.paths as string[]).join('/'))
      .on('plugin:fs|exists', () => true)
      .on('plugin:fs|read_dir', () => [{ name: '12 Elm St', isDirectory: true }])
      .on('fetch_calendar_json', () => '[]');
    const imp = make(memory({ sorter_import_mode: c.mode }));
    await imp.openImportFolder('/card');
    imp.toggleAll();
    const steps: Promise<unknown>[] = [];
    if (c.mode === 'advanced') {
      steps.push(imp.startImport());
      await vi.advanceTimersByTimeAsync(0);
      expect(imp.current.choosing).toBe(true);
      steps.push(Promise.resolve(c.meanwhile(imp)));
      await vi.advanceTimersByTimeAsync(0);
      answer('/picked');
    } else {
      await imp.startImport();
      await imp.chooseShootFolder('12 Elm St');
      steps.push(imp.chooseMediaType('Main'));
      steps.push(Promise.resolve(c.meanwhile(imp)));
    }
    await vi.advanceTimersByTimeAsync(0);
    finish?.();
    await Promise.all(steps);
    expect(native.callsOf('plugin:dialog|open')).toHaveLength(c.dialogs);
    expect(native.callsOf('copy_media')).toEqual(c.copies);
    expect(imp.current).toMatchObject({ choosing: false, copying: false });
    expect(alerts).toEqual([]);
    imp.dispose();
  });
});

describe('quick scan', () => {
  it('stops after 4000 entries of images only, and at depth 6', async () => {
    vi.useRealTimers();
    let reads = 0;
    native.on('plugin:path|join', (a) => (a.paths as string[]).join('/')).on('plugin:fs|read_dir', (a) => {
      reads++;
      const p = a.path as string;
      if (p.startsWith('/deep')) {
        const depth = p.split('/').length - 2;
        return [{ name: 'd', isDirectory: true }, ...(depth === 7 ? [{ name: 'clip.mp4', isDirectory: false }] : [])];
      }
      return Array.from({ length: 1000 }, (_, i) => ({ name: `${i}.arw`, isDirectory: false }));
    });
    const folders = new Set(['/c1', '/c2', '/c3', '/c4', '/c5', '/c6']);
    expect(await quickScanKinds([...folders, '/x/clip.mp4'], folders)).toEqual({ image: true, video: false });
    expect(reads).toBe(QUICK_SCAN_BUDGET / 1000);
    reads = 0;
    expect(await quickScanKinds(['/deep'], new Set(['/deep']))).toEqual({ image: false, video: false });
    expect(reads).toBe(7);
    expect(await quickScanKinds(['/card/a.MOV', '/card/b.xyz'], new Set())).toEqual({ image: false, video: true });
  });
});

describe('a copy an earlier page started, still running when this page loads', () => {
  const job = (over: object = {}) => ({
    id: 4,
    kind: 'import' as const,
    request: { sources: ['/run/media/u/CARD/DCIM'], destination: '/media/3-7-25/12 Elm St' },
    progress: { current_file: 'a.arw', bytes_copied: 5, total_bytes: 10, bytes_per_second: 5 },
    done: [],
    ...over,
  });

  it('opens the panel on its progress, follows it, and shows its end as the page that started it would', async () => {
    const imp = make();
    imp.takeUpJob(job());
    expect(imp.current).toMatchObject({ open: true, copying: true, done: false, progress: { bytes_copied: 5 } });
    await vi.advanceTimersByTimeAsync(0);
    native.deliver('import_progress', { current_file: 'b.arw', bytes_copied: 9, total_bytes: 10, bytes_per_second: 5 });
    expect(imp.current.progress?.current_file).toBe('b.arw');
    imp.jobEnded({ ...job(), outcome: 'done' });
    expect(imp.current).toMatchObject({ open: true, copying: false, done: true, progress: null });
    imp.dispose();
  });

  it.each([
    ['cancelled', []],
    ['failed', ['Import failed: No space left on device']],
  ] as const)('a %s end leaves the listing, and says only what the starting page would', (outcome, said) => {
    const imp = make();
    imp.takeUpJob(job());
    imp.jobEnded({ ...job(), outcome, error: outcome === 'failed' ? 'No space left on device' : 'CANCELLED' });
    expect(imp.current).toMatchObject({ copying: false, done: false, progress: null });
    expect(alerts).toEqual(said);
    imp.dispose();
  });
});
