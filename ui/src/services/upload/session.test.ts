import { describe, expect, it } from 'vitest';
import { FakeNative } from '../native/fake';
import { CONNECTION_KEY, LAST_REMOTE_KEY, createTransferManager } from '../transfers/manager';
import { UploadSession } from './session';
import type { Entry } from './rules';

class MemoryStorage {
  map = new Map<string, string>();
  getItem = (k: string) => this.map.get(k) ?? null;
  setItem = (k: string, v: string) => void this.map.set(k, v);
  removeItem = (k: string) => void this.map.delete(k);
}

const file = (name: string, size = 10): Entry => ({ name, is_dir: false, size, modified: 0 });
const until = async (test: () => boolean) => {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(test()).toBe(true);
};

// A local disk of folders and files, and a server's tree, behind a fake shell.
function setup(opts: { record?: object; password?: string | null; connected?: boolean; remote?: Record<string, Entry[]> } = {}) {
  const storage = new MemoryStorage();
  if (opts.record) storage.setItem(CONNECTION_KEY, JSON.stringify(opts.record));
  const local: Record<string, string[]> = { '/home/u/Shoots': ['a.jpg', 'b.jpg', 'c.jpg', 'sub'], '/home/u/Shoots/sub': [] };
  const remote = opts.remote ?? { '/': [file('x.jpg')] };
  let connected = opts.connected ?? false;
  const native = new FakeNative({
    'plugin:fs|read_dir': ({ path }) => {
      const names = local[path as string];
      if (!names) throw `failed to read directory at path: ${path}`;
      return names.map((n) => ({ name: n, isDirectory: !n.includes('.'), isFile: n.includes('.'), isSymlink: false }));
    },
    'plugin:fs|stat': () => ({ size: 10, mtime: 1, isFile: true, isDirectory: false, isSymlink: false }),
    'plugin:fs|rename': () => null,
    'plugin:fs|mkdir': () => null,
    'plugin:path|resolve_directory': ({ directory }) => `/home/u/${directory}`,
    'plugin:credentials|get': () => opts.password ?? null,
    'plugin:credentials|set': () => null,
    get_local_drives: () => [{ name: 'Local Disk (/)', path: '/' }],
    get_video_server_port: () => 5555,
    is_connected: () => connected,
    connect_ftp: () => {
      connected = true;
      return null;
    },
    list_ftp_files: ({ path }) => {
      const list = remote[path as string];
      if (!list) throw 'Failed to list directory';
      return list;
    },
    upload_file_ftp: () => null,
    ftp_rename: () => null,
    ftp_make_directory: () => null,
  });
  const manager = createTransferManager({
    storage,
    cancelUpload: async () => {},
    connectFtp: async () => {},
    password: async () => null,
    companyHost: () => 'upload.company.test',
    startTracker: async () => {},
    listenProgress: async () => {},
    listenLog: async () => {},
  });
  const session = new UploadSession({
    manager,
    storage,
    companyHost: () => 'upload.company.test',
    outputFolder: async () => '/home/u/Shoots',
    clearUnlinked: () => {},
    isMobile: () => false,
  });
  const messages = () => manager.state.logs.map((e) => e.message);
  return { native, manager, session, storage, messages };
}

describe('opening the tab', () => {
  it('auto-connects to the record\'s own server with the password saved for it', async () => {
    const t = setup({ record: { host: 'ftp.own.test', port: 2121, username: 'sam', tlsMode: 'plain' }, password: 'pw' });
    t.session.open();
    await until(() => t.messages().includes('Auto-connected successfully.'));
    expect(t.native.callsOf('plugin:credentials|get')).toEqual([{ host: 'ftp.own.test', port: 2121, username: 'sam' }]);
    expect(t.native.callsOf('connect_ftp')).toEqual([
      { host: 'ftp.own.test', port: 2121, username: 'sam', password: 'pw', tlsMode: 'plain' },
    ]);
    expect(t.session.state.form).toMatchObject({ host: 'ftp.own.test', port: 2121, tlsMode: 'plain' });
    expect(t.session.state).toMatchObject({ connected: true, panelShown: false, busy: false });
    expect(t.session.state.local.entries.map((e) => e.name)).toEqual(['sub', 'c.jpg', 'b.jpg', 'a.jpg']);
  });

  it.each([
    [{ host: 'h', port: 21, tlsMode: 'plain' }, 'pw'],
    [{ host: 'h', port: 21, username: 'sam' }, null],
  ])('does not auto-connect with record %j and password %j', async (record, password) => {
    const t = setup({ record, password });
    t.session.open();
    await until(() => t.native.callsOf('is_connected').length === 1);
    await new Promise((r) => setTimeout(r, 5));
    expect(t.native.callsOf('connect_ftp')).toEqual([]);
    expect(t.session.state.panelShown).toBe(true);
  });

  it('a remembered folder that is gone lists "/" and stores it', async () => {
    const t = setup({ record: { host: 'h', port: 21, username: 'sam' }, password: 'pw' });
    t.storage.setItem(LAST_REMOTE_KEY, '/deleted');
    t.session.open();
    await until(() => t.messages().includes('Auto-connected successfully.'));
    expect(t.session.state.remote.path).toBe('/');
    expect(t.storage.getItem(LAST_REMOTE_KEY)).toBe('/');
    expect(t.manager.state.cachedRemotePath).toBe('/');
  });

  it('a running batch shows at once and the remote waits for its end', async () => {
    const t = setup({ connected: true });
    t.manager.beginBatch(new Map([['a.jpg', 10]]), 10, 3);
    t.manager.onProgress({ filename: 'a.jpg', percentage: 50, speed: '1 MB/s' });
    t.session.open();
    expect(t.session.state.busy).toBe(true);
    await until(() => t.session.state.connected);
    await new Promise((r) => setTimeout(r, 5));
    expect(t.native.callsOf('list_ftp_files')).toEqual([]);
    t.manager.reset();
    await until(() => t.native.callsOf('list_ftp_files').length === 1);
    expect(t.session.state.busy).toBe(false);
  });
});

describe('batches', () => {
  async function connected() {
    const t = setup({ connected: true });
    t.session.open();
    await until(() => t.session.state.connected && t.session.state.local.entries.length > 0 && !t.session.state.busy);
    return t;
  }

  it('the second of three failing uploads the first and third and logs one error', async () => {
    const t = await connected();
    t.native.on('upload_file_ftp', ({ localPath }) => {
      if (String(localPath).endsWith('b.jpg')) throw 'disk full';
      return null;
    });
    t.session.setSelection('local', new Set(['a.jpg', 'b.jpg', 'c.jpg']), null);
    await t.session.uploadSelection();
    expect(t.native.callsOf('upload_file_ftp').map((a) => a.localPath)).toEqual([
      '/home/u/Shoots/a.jpg',
      '/home/u/Shoots/b.jpg',
      '/home/u/Shoots/c.jpg',
    ]);
    expect(t.manager.state.logs.filter((e) => e.type === 'error').map((e) => e.message)).toEqual([
      'Error uploading b.jpg: disk full',
    ]);
    expect(t.manager.state.batchStatus.active).toBe(false);
  });

  it('a cancelled item ends the batch', async () => {
    const t = await connected();
    t.native.on('upload_file_ftp', () => {
      throw 'Upload cancelled';
    });
    t.session.setSelection('local', new Set(['a.jpg', 'b.jpg']), null);
    await t.session.uploadSelection();
    expect(t.native.callsOf('upload_file_ftp')).toHaveLength(1);
    expect(t.messages()).toContain('Upload cancelled by user');
  });

  // What the batch hands the manager before its first transfer.
  function watchBatch(t: Awaited<ReturnType<typeof connected>>) {
    const seen: { sizes: Map<string, number>; bytes: number; files: number }[] = [];
    const begin = t.manager.beginBatch;
    t.manager.beginBatch = (sizes, bytes, files) => {
      seen.push({ sizes: new Map(sizes), bytes, files });
      begin(sizes, bytes, files);
    };
    return seen;
  }

  it('measures a folder tree with its stats out together: a later file of the same name wins, a failed stat counts 0', async () => {
    const t = await connected();
    const root = '/home/u/Shoots/sub';
    const kitchen = Array.from({ length: 100 }, (_, i) => `k${i}.jpg`);
    const tree: Record<string, string[]> = {
      '/home/u/Shoots': ['a.jpg', 'b.jpg', 'c.jpg', 'sub'],
      [root]: ['Kitchen', 'Extras', 'top.jpg'],
      [`${root}/Kitchen`]: [...kitchen, 'same.jpg'],
      [`${root}/Extras`]: ['same.jpg', 'gone.jpg'],
    };
    const size: Record<string, number> = { [`${root}/Kitchen/same.jpg`]: 5, [`${root}/Extras/same.jpg`]: 7, [`${root}/top.jpg`]: 1000 };
    t.native.on('plugin:fs|read_dir', ({ path }) =>
      tree[path as string].map((n) => ({ name: n, isDirectory: !n.includes('.'), isFile: n.includes('.'), isSymlink: false })),
    );
    let out = 0;
    let most = 0;
    t.native.on('plugin:fs|stat', async ({ path }) => {
      most = Math.max(most, ++out);
      await new Promise((r) => setTimeout(r, 1));
      out--;
      if (String(path).endsWith('gone.jpg')) throw 'No such file or directory';
      return { size: size[path as string] ?? 10, mtime: 1, isFile: true, isDirectory: false, isSymlink: false };
    });
    const seen = watchBatch(t);
    t.session.setSelection('local', new Set(['sub']), null);
    await t.session.uploadSelection();
    expect(seen).toHaveLength(1);
    expect(seen[0].files).toBe(104);
    expect(seen[0].bytes).toBe(100 * 10 + 5 + 7 + 0 + 1000);
    expect(seen[0].sizes.get('same.jpg')).toBe(7);
    expect(seen[0].sizes.get('gone.jpg')).toBe(0);
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(32);
    expect(t.messages()).toContain('Starting batch: 104 files total');
    expect(t.native.callsOf('upload_file_ftp').map((a) => [a.localPath, a.isDirectory])).toEqual([[root, true]]);
  });

  it('selected files that cannot be stat-ed are logged in selection order and left out of the totals', async () => {
    const t = await connected();
    // the first one's answer comes last
    t.native.on('plugin:fs|stat', async ({ path }) => {
      const name = String(path).split('/').pop()!;
      await new Promise((r) => setTimeout(r, name === 'a.jpg' ? 5 : 1));
      if (name !== 'b.jpg') throw `failed to get metadata of path: ${path}`;
      return { size: 10, mtime: 1, isFile: true, isDirectory: false, isSymlink: false };
    });
    const seen = watchBatch(t);
    t.session.setSelection('local', new Set(['a.jpg', 'b.jpg', 'c.jpg']), null);
    await t.session.uploadSelection();
    expect(seen.map((b) => [b.files, b.bytes])).toEqual([[1, 10]]);
    expect(t.messages().filter((m) => m.startsWith('Local Error'))).toEqual([
      'Local Error: failed to get metadata of path: /home/u/Shoots/a.jpg',
      'Local Error: failed to get metadata of path: /home/u/Shoots/c.jpg',
    ]);
    // each selected item is still sent
    expect(t.native.callsOf('upload_file_ftp')).toHaveLength(3);
  });

  it('connection arguments never reach the log', async () => {
    const t = await connected();
    t.session.setForm({ username: 'sam', password: 'secret-pw-77' });
    t.native.on('upload_file_ftp', () => {
      throw 'refused';
    });
    t.session.setSelection('local', new Set(['a.jpg']), null);
    await t.session.uploadSelection();
    expect(JSON.stringify(t.manager.state.logs)).not.toContain('secret-pw-77');
  });
});

describe('names and moves', () => {
  async function opened() {
    const t = setup({ connected: true, remote: { '/': [file('x.jpg')] } });
    t.session.open();
    await until(() => t.session.state.connected && t.session.state.remote.entries.length > 0 && !t.session.state.busy);
    return t;
  }

  it.each(['local', 'remote'] as const)('%s rename and new folder refuse names that leave the folder', async (side) => {
    const t = await opened();
    for (const name of ['../x', '..', '.', 'a/b', 'a\\b']) {
      expect(await t.session.renameOrCreate(side, 'rename', name, side === 'local' ? 'a.jpg' : 'x.jpg')).toBe(false);
      expect(await t.session.renameOrCreate(side, 'newfolder', name)).toBe(false);
    }
    expect(t.native.callsOf('ftp_rename')).toEqual([]);
    expect(t.native.callsOf('ftp_make_directory')).toEqual([]);
    expect(t.native.callsOf('plugin:fs|rename')).toEqual([]);
    expect(t.native.callsOf('plugin:fs|mkdir')).toEqual([]);
    expect(t.messages().filter((m) => m.startsWith('Action Failed'))).toHaveLength(10);
  });

  it('an empty name does nothing, a good one renames on the server', async () => {
    const t = await opened();
    expect(await t.session.renameOrCreate('remote', 'newfolder', '')).toBe(false);
    expect(await t.session.renameOrCreate('remote', 'rename', 'y.jpg', 'x.jpg')).toBe(true);
    expect(t.native.callsOf('ftp_rename')).toEqual([{ oldPath: '/x.jpg', newPath: '/y.jpg' }]);
    expect(t.messages().at(-1)).toBe('Renamed to y.jpg');
  });

  it('cut and paste into the same folder moves nothing and logs nothing', async () => {
    const t = await opened();
    t.session.cut('local', ['a.jpg']);
    const before = t.messages().length;
    await t.session.paste('local');
    expect(t.native.callsOf('plugin:fs|rename')).toEqual([]);
    expect(t.messages()).toHaveLength(before);
    expect(t.session.state.clipboard).toBeNull();
  });

  it('cut and paste into a subfolder moves it', async () => {
    const t = await opened();
    t.session.cut('local', ['a.jpg', 'b.jpg']);
    expect(t.messages().at(-1)).toBe('Cut 2 items. Navigate to destination and paste.');
    await t.session.openFolder('local', 'sub');
    await t.session.paste('local');
    expect(t.native.callsOf('plugin:fs|rename')).toEqual([
      // in listing order (names descending)
      { oldPath: '/home/u/Shoots/b.jpg', newPath: '/home/u/Shoots/sub/b.jpg' },
      { oldPath: '/home/u/Shoots/a.jpg', newPath: '/home/u/Shoots/sub/a.jpg' },
    ]);
    expect(t.messages().at(-1)).toBe('Moved 2 item(s) to /home/u/Shoots/sub');
  });
});
