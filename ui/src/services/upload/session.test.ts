import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { CONNECTION_KEY, LAST_REMOTE_KEY, STOPPING_NOTICE_MS, STOPPING_TEXT, createTransferManager, transferVisible } from '../transfers/manager';
import { startJobWatch } from '../transfers/jobs';
import type { BatchRecord, Job, JobList, Login } from '../native/transfers';
import { NOT_REMEMBERED, PASSWORD_LOOKUP_MS, READ_FAILED, UploadSession } from './session';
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
// `keyring`: passwords by "host:port:user"; a text instead fails every call with it.
function setup(
  opts: {
    record?: object;
    password?: string | null;
    keyring?: Record<string, string> | string;
    connected?: boolean;
    remote?: Record<string, Entry[]>;
    // Stop's reconnect; by default it succeeds at once
    reconnect?: (login: Login) => Promise<void>;
    // Stop's cancel
    cancel?: () => void;
    driver?: string;
  } = {},
) {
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
    'plugin:credentials|get': ({ host, port, username }) => {
      if (typeof opts.keyring === 'string') throw opts.keyring;
      if (opts.keyring) return opts.keyring[`${host}:${port}:${username}`] ?? null;
      return opts.password ?? null;
    },
    'plugin:credentials|set': ({ host, port, username, password }) => {
      if (typeof opts.keyring === 'string') throw opts.keyring;
      if (opts.keyring) opts.keyring[`${host}:${port}:${username}`] = password as string;
      return null;
    },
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
  const reconnects: Login[] = [];
  const manager = createTransferManager({
    storage,
    cancelUpload: async () => opts.cancel?.(),
    connectFtp: async (login) => {
      reconnects.push(login);
      await opts.reconnect?.(login);
    },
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
    driver: opts.driver,
  });
  const messages = () => manager.state.logs.map((e) => e.message);
  return { native, manager, session, storage, messages, reconnects };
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

  // A call that answers when the test says so.
  function held() {
    let answer!: (failure?: string) => void;
    const done = new Promise<void>((resolve, reject) => (answer = (failure) => (failure ? reject(failure) : resolve())));
    return { done, answer };
  }

  it("while Stop's reconnect runs the tab is busy and no batch starts; a failed reconnect leaves it free again", async () => {
    const pending = held();
    const t = setup({ connected: true, remote: { '/': [], '/jobs': [] }, reconnect: () => pending.done });
    t.session.open();
    await until(() => t.session.state.connected && t.session.state.local.entries.length > 0 && !t.session.state.busy);
    await t.session.openFolder('remote', 'jobs');
    const running = held();
    t.native.on('upload_file_ftp', () => running.done);
    t.session.setSelection('local', new Set(['a.jpg', 'b.jpg']), null);
    const batch = t.session.uploadSelection();
    await until(() => t.native.callsOf('upload_file_ftp').length === 1);
    vi.useFakeTimers();
    try {
      const stop = t.session.stop();
      running.answer('Upload cancelled');
      await batch;
      await vi.advanceTimersByTimeAsync(500);
      expect(t.manager.state.reconnecting).toBe(true);
      expect(t.session.state.busy).toBe(true);
      t.session.setSelection('local', new Set(['c.jpg']), null);
      await t.session.uploadSelection();
      await t.session.uploadPicked(false);
      t.session.setSelection('remote', new Set(['x.jpg']), null);
      await t.session.downloadSelection();
      expect(t.native.callsOf('upload_file_ftp')).toHaveLength(1);
      expect(t.native.callsOf('plugin:dialog|open')).toEqual([]);
      expect(t.messages().filter((m) => m.startsWith('Preparing'))).toEqual(['Preparing upload for 2 items...']);
      pending.answer('refused');
      await stop;
    } finally {
      vi.useRealTimers();
    }
    expect(t.session.state).toMatchObject({ busy: false, connected: false });
    expect(t.session.state.remote.path).toBe('/');
    expect(t.messages()).toContain('Could not auto-reconnect.');
  });

  it("sends every file of a batch to the server and folder of its click, though the pane moves on meanwhile", async () => {
    const t = await connected();
    t.session.configure({ conflictAction: 'overwrite', uploadSpeedLimit: 0, downloadSpeedLimit: 0 });
    t.session.setForm({ host: 'ftp.a.test', port: 21, username: 'sam', password: 'pw', tlsMode: 'plain' });
    await t.session.connectAndSave(); // disconnect
    await t.session.connectAndSave();
    t.native.on('list_ftp_files', () => []);
    await t.session.openFolder('remote', 'jobs');
    const first = held();
    t.native.on('upload_file_ftp', ({ localPath }) => (String(localPath).endsWith('a.jpg') ? first.done : null));
    t.session.setSelection('local', new Set(['a.jpg', 'b.jpg', 'c.jpg']), null);
    const batch = t.session.uploadSelection();
    await until(() => t.native.callsOf('upload_file_ftp').length === 1);
    // the server drops the tab's session: the pane goes back to "/" with no login
    t.native.deliver('logged-out');
    await until(() => t.session.state.remote.path === '/');
    first.answer();
    await batch;
    expect(t.native.callsOf('upload_file_ftp').map((a) => [a.localPath, a.remoteTarget, a.host, a.username])).toEqual(
      ['a.jpg', 'b.jpg', 'c.jpg'].map((n) => [`/home/u/Shoots/${n}`, '/jobs', 'ftp.a.test', 'sam']),
    );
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

describe('the password belongs to its server', () => {
  afterEach(() => vi.useRealTimers());
  const A = { host: 'a.test', port: 2121, username: 'sam', tlsMode: 'explicit' };
  const settle = () => vi.advanceTimersByTimeAsync(PASSWORD_LOOKUP_MS + 1);

  // Logged in to A with its password, which the keyring then holds.
  async function onA(keyring: Record<string, string> | string = {}) {
    vi.useFakeTimers();
    const t = setup({ keyring });
    t.session.setForm({ ...A, password: 'pw-of-a' });
    await t.session.connectAndSave();
    expect(t.session.state.connected).toBe(true);
    await settle();
    return t;
  }
  const connects = (t: ReturnType<typeof setup>) => t.native.callsOf('connect_ftp');

  it.each([
    ['host', { host: 'b.test' }, 'b.test:2121:sam'],
    ['port', { port: 21 }, 'a.test:21:sam'],
    ['user', { username: 'kim' }, 'a.test:2121:kim'],
    ['protocol', { tlsMode: 'sftp' }, null],
  ])('another %s clears the password, or fills in the one stored for the new server', async (_what, patch, key) => {
    for (const stored of [false, true]) {
      const keyring: Record<string, string> = { 'a.test:2121:sam': 'pw-of-a' };
      if (stored && key) keyring[key] = 'pw-of-new';
      const t = await onA(keyring);
      await t.session.connectAndSave(); // disconnect
      t.session.setForm(patch);
      expect(t.session.state.form.password).toBe('');
      await settle();
      // the protocol is no part of the key: the same server's own password comes back
      const expected = key === null ? 'pw-of-a' : stored ? 'pw-of-new' : '';
      expect(t.session.state.form.password).toBe(expected);
    }
  });

  it("a password typed before the server is named goes to that server; once sent, it goes nowhere else", async () => {
    vi.useFakeTimers();
    const keyring: Record<string, string> = {};
    const t = setup({ keyring });
    // the panel's order: user and password, then the server under Advanced Settings
    t.session.setForm({ username: 'sam' });
    t.session.setForm({ password: 'pw-of-a' });
    t.session.setForm({ host: 'a.test' });
    t.session.setForm({ port: 2121 });
    await settle();
    expect(t.session.state.form).toMatchObject({ ...A, password: 'pw-of-a' });
    t.native.fail('connect_ftp', 'Login failed');
    await t.session.connectAndSave();
    expect(connects(t)).toEqual([{ ...A, password: 'pw-of-a' }]);
    expect(keyring).toEqual({});
    t.session.setForm({ host: 'b.test' });
    expect(t.session.state.form.password).toBe('');
  });

  it('the same value again, or the password itself, changes nothing else', async () => {
    const t = await onA();
    t.session.setForm({ host: 'a.test', port: 2121 });
    expect(t.session.state.form.password).toBe('pw-of-a');
    t.session.setForm({ password: 'typed' });
    expect(t.session.state.form).toMatchObject({ ...A, password: 'typed' });
  });

  it('a password typed before the look-up answers is kept', async () => {
    const t = await onA({ 'a.test:2121:sam': 'pw-of-a', 'b.test:2121:sam': 'pw-of-b' });
    await t.session.connectAndSave();
    t.session.setForm({ host: 'b.test' });
    t.session.setForm({ password: 'typed-for-b' });
    await settle();
    expect(t.session.state.form.password).toBe('typed-for-b');
  });

  it('Connect & Save at once after a change of server sends that server its own password, never the last one', async () => {
    for (const stored of [true, false]) {
      const keyring: Record<string, string> = { 'a.test:2121:sam': 'pw-of-a' };
      if (stored) keyring['b.test:2121:sam'] = 'pw-of-b';
      const t = await onA(keyring);
      await t.session.connectAndSave();
      t.session.setForm({ host: 'b.test' });
      t.native.fail('connect_ftp', 'Login failed');
      await t.session.connectAndSave();
      expect(connects(t).at(-1)).toEqual({ ...A, host: 'b.test', password: stored ? 'pw-of-b' : '' });
      // a refused login stores nothing
      expect(keyring).toEqual(stored ? { 'a.test:2121:sam': 'pw-of-a', 'b.test:2121:sam': 'pw-of-b' } : { 'a.test:2121:sam': 'pw-of-a' });
      expect(t.native.callsOf('plugin:credentials|set')).toHaveLength(1);
    }
  });

  it('a login that succeeds stores the password under that server only', async () => {
    const keyring: Record<string, string> = {};
    const t = await onA(keyring);
    expect(keyring).toEqual({ 'a.test:2121:sam': 'pw-of-a' });
    await t.session.connectAndSave();
    t.session.setForm({ host: 'b.test', password: 'pw-of-b' });
    await t.session.connectAndSave();
    expect(keyring).toEqual({ 'a.test:2121:sam': 'pw-of-a', 'b.test:2121:sam': 'pw-of-b' });
  });

  it('uploads and Stop use the open connection while the form names another server', async () => {
    const t = await onA();
    t.session.togglePanel(true);
    t.session.setForm({ host: 'b.test', port: 21, username: 'kim', tlsMode: 'plain' });
    t.session.setForm({ password: 'pw-of-b' });
    await t.session.listLocal('/home/u/Shoots');
    t.session.setSelection('local', new Set(['a.jpg']), null);
    await t.session.uploadSelection();
    expect(t.native.callsOf('upload_file_ftp')[0]).toMatchObject({ ...A, password: 'pw-of-a' });
    const stop = t.session.stop();
    await vi.advanceTimersByTimeAsync(500);
    await stop;
    expect(t.reconnects).toEqual([{ ...A, password: 'pw-of-a' }]);
    expect(t.session.state.connected).toBe(true);
  });

  it('without a keyring the panel says why the password is not remembered, and Stop still restores the session', async () => {
    const missing = 'The system credential store is not available: Cannot autolaunch D-Bus without X11 $DISPLAY';
    const said = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = await onA(missing);
    expect(said.mock.calls.map((c) => c.join(' '))).toEqual([`Failed to save the upload password: ${missing}`]);
    said.mockRestore();
    expect(t.session.state.keyringNotice).toBe(`${NOT_REMEMBERED} ${missing}`);
    expect(t.session.state.panelShown).toBe(true);
    const stop = t.session.stop();
    await vi.advanceTimersByTimeAsync(500);
    await stop;
    expect(t.reconnects).toEqual([{ ...A, password: 'pw-of-a' }]);
    expect(t.messages()).not.toContain('Could not auto-reconnect.');
    expect(JSON.stringify(t.manager.state)).not.toContain('pw-of-a');
  });

  it('a keyring that cannot be read at start says so and does not auto-connect', async () => {
    const t = setup({ record: { ...A }, keyring: 'The system credential store is not available: no bus' });
    t.session.open();
    await until(() => t.native.callsOf('is_connected').length === 1);
    await new Promise((r) => setTimeout(r, 5));
    expect(t.session.state.keyringNotice).toBe(`${READ_FAILED} The system credential store is not available: no bus`);
    expect(connects(t)).toEqual([]);
  });

  it('a reopened tab finds the form as it was left, though the keyring cannot be read', async () => {
    const missing = 'The system credential store is not available: no bus';
    const t = setup({ record: { ...A }, keyring: missing, connected: true });
    const close = t.session.open();
    await until(() => t.session.state.connected && !t.session.state.busy);
    t.session.setForm({ password: 'typed-again' });
    await t.session.connectAndSave(); // disconnect
    await t.session.connectAndSave();
    expect(t.session.state.keyringNotice?.startsWith(NOT_REMEMBERED)).toBe(true);
    close();
    t.session.open();
    await until(() => t.native.callsOf('is_connected').length === 2);
    await new Promise((r) => setTimeout(r, 5));
    expect(t.session.state.form).toMatchObject({ ...A, password: 'typed-again' });
    expect(t.session.state.keyringNotice?.startsWith(NOT_REMEMBERED)).toBe(true);
  });

  it('a disconnect, or a logout for inactivity, leaves no login to reconnect with', async () => {
    const t = await onA();
    await t.session.connectAndSave();
    expect(t.manager.liveLogin()).toBeNull();
    vi.useRealTimers();
    const u = setup({ connected: true, record: { ...A }, password: 'pw-of-a' });
    u.session.open();
    await until(() => u.session.state.connected);
    expect(u.manager.liveLogin()).toEqual({ ...A, password: 'pw-of-a' });
    u.native.deliver('logged-out');
    await until(() => !u.session.state.connected);
    expect(u.manager.liveLogin()).toBeNull();
  });
});

describe('local listings that end out of order', () => {
  // Every read of a folder is held until the test lets it go, in any order.
  function heldDisk() {
    const t = setup();
    const tree: Record<string, string[]> = { '/home/u': ['Shoots', 'x.jpg'], '/home/u/Shoots': ['a.jpg', 'sub'], '/home/u/Shoots/sub': ['s.jpg'] };
    const reads: (() => void)[] = [];
    let holding = false;
    t.native.on('plugin:fs|read_dir', async ({ path }) => {
      if (holding) await new Promise<void>((r) => reads.push(r));
      return tree[path as string].map((n) => ({ name: n, isDirectory: !n.includes('.'), isFile: n.includes('.'), isSymlink: false }));
    });
    return { ...t, reads, hold: () => (holding = true) };
  }

  it.each([
    // the user goes on to another folder: the older listing ends last
    ['another folder chosen', (s: UploadSession) => s.listLocal('/home/u'), [1, 0], '/home/u', ['Shoots', 'x.jpg']],
    // Refresh while the opened folder is still being read lists that folder
    ['Refresh', (s: UploadSession) => s.refresh('local'), [0, 1], '/home/u/Shoots/sub', ['s.jpg']],
  ])('a folder opened, then %s: the pane shows the newest folder asked for', async (_, second, ends, folder, names) => {
    const t = heldDisk();
    await t.session.listLocal('/home/u/Shoots');
    t.hold();
    const listings = [t.session.openFolder('local', 'sub'), second(t.session)];
    await until(() => t.reads.length === 2);
    for (const i of ends) {
      t.reads[i]();
      await listings[i];
    }
    expect(t.session.state.local.path).toBe(folder);
    expect(t.session.state.local.entries.map((e) => e.name).sort()).toEqual(names);
    expect(t.storage.getItem('uploadTab_lastLocalPath')).toBe(folder);
  });
});

describe('a batch an earlier page started, still running when this page loads', () => {
  // The page came back while /home/u/Shoots (three files of 10 bytes and an
  // empty folder) goes up; the back end tells what runs and, later, its end.
  function restarted(running: Job[], ended: Job[] = []) {
    const t = setup({ record: { host: 'h', port: 21, username: 'sam' }, password: 'pw', connected: true });
    let end: (job: Job) => void = () => {};
    const watch = startJobWatch({
      storage: t.storage,
      list: async () => ({ run: 'r1', running, ended }),
      onEnded: async (h) => void (end = h),
      takers: { upload: { takeUp: (j) => t.session.takeUpJob(j), ended: (j) => t.session.jobEnded(j) } },
    });
    t.manager.whileTakingUp(watch);
    return { ...t, watch, end: (job: Job) => end(job) };
  }
  const job = (over: Partial<Job> = {}): Job => ({
    id: 3,
    kind: 'upload',
    request: { localPath: '/home/u/Shoots', remoteTarget: '/', isDirectory: true },
    progress: { percentage: 50, speed: '1.0 MB/s', filename: 'b.jpg' },
    done: ['a.jpg'],
    ...over,
  });

  it('shows its progress as the starting page would, moves with its events, and at its end logs, lists and frees the tab', async () => {
    const t = restarted([job()]);
    t.session.open();
    await t.watch;
    // the batch of the folder's three files, one done and the second half way
    expect(t.manager.state.batchStatus).toEqual({ active: true, totalItems: 3, currentItemIndex: 2 });
    expect(t.manager.state.totalBytes).toBe(30);
    expect(t.manager.state.currentGlobalPercent).toBe(50);
    expect(t.manager.remainingTransferCount()).toBe(2);
    await until(() => t.session.state.connected);
    expect(t.session.state.busy).toBe(true);
    expect(t.native.callsOf('list_ftp_files')).toEqual([]);
    t.manager.onProgress({ percentage: 100, speed: '1.0 MB/s', filename: 'c.jpg' });
    expect(t.manager.state.batchStatus.currentItemIndex).toBe(3);
    expect(t.manager.state.currentGlobalPercent).toBe(100);

    t.end({ ...job(), outcome: 'done', done: [] });
    expect(t.messages()).toContain('Uploaded: Shoots');
    expect(t.manager.state).toMatchObject({ isActive: false, currentProgress: null, batchStatus: { active: false } });
    await until(() => t.native.callsOf('list_ftp_files').length === 1);
    expect(t.session.state.busy).toBe(false);
    expect(t.session.state.remote.entries.map((e) => e.name)).toEqual(['x.jpg']);
  });

  it.each([
    ['cancelled', 'Upload cancelled by user', 'Upload cancelled by user'],
    ['failed', 'Server rejected path: 553', 'Error uploading Shoots: Server rejected path: 553'],
  ] as const)('a %s end logs what the starting page would, and a late retry notice changes nothing', async (outcome, error, line) => {
    const t = restarted([job()]);
    await t.watch;
    if (outcome === 'cancelled') await t.manager.stopAndReconnect();
    // the engine's last word on its way out
    t.manager.onProgress({ percentage: 50, speed: '⚠️ Retrying in 5s (Attempt 2)', filename: 'b.jpg' });
    t.end({ ...job(), outcome, error });
    expect(t.messages().filter((m) => m === line)).toHaveLength(1);
    expect(transferVisible(t.manager.state)).toBe(false);
  });

  it('an end heard by no page is told once, by the first page after it', async () => {
    const ended = { ...job(), outcome: 'done' as const };
    const first = restarted([], [ended]);
    await first.watch;
    expect(first.messages()).toEqual(['Uploaded: Shoots']);
    // the next reload of the same run finds it told
    const second = restarted([], [ended]);
    second.storage.map = first.storage.map;
    await second.watch;
    expect(second.messages().filter((m) => m === 'Uploaded: Shoots')).toHaveLength(0);
  });

  it('a job that ends while its files are measured leaves no batch behind', async () => {
    const t = restarted([job()]);
    const taking = t.session.takeUpJob(job({ id: 9 }));
    t.session.jobEnded({ ...job({ id: 9 }), outcome: 'done' });
    await taking;
    await t.watch;
    t.end({ ...job(), outcome: 'done' });
    expect(transferVisible(t.manager.state)).toBe(false);
  });
});

// The back end's board of jobs and batches (src/core/jobs.cpp) behind the fake
// shell: every upload or download is a job the test ends; an item of a batch is
// started only for the batch's driver, once, and none after a Stop. A page that
// is killed never hears the answers to its calls.
function board({ stalled = false } = {}) {
  type Kept = { id: number; kind: 'upload' | 'download'; origin: string; items: BatchRecord['items']; next: number; running: number | null; driver: string };
  let nextJob = 1;
  let nextBatch = 1;
  let page = 0;
  const batches = new Map<number, Kept>();
  const stopped = new Set<number>();
  const running = new Map<number, Job>();
  const ended: Job[] = [];
  const answers = new Map<number, { page: number; answer: (failure?: string) => void }>();
  const listeners: ((job: Job) => void)[] = [];

  const begin = (kind: 'upload' | 'download', request: Record<string, unknown>, claim: unknown) => {
    const c = claim as { id: number; index: number; driver: string } | undefined;
    const job: Job = { id: nextJob, kind, request: { ...request }, progress: null, done: [] };
    if (c) {
      const b = batches.get(c.id);
      if (!b) throw stopped.has(c.id) ? 'Upload cancelled by user' : 'This batch is carried on by another page';
      if (b.driver !== c.driver || c.index < b.next || b.running !== null) throw 'This batch is carried on by another page';
      b.next = c.index + 1;
      b.running = job.id;
      Object.assign(job.request, { batch: b.id, index: c.index, origin: b.origin });
    }
    nextJob++;
    running.set(job.id, job);
    const at = page;
    return new Promise<null>((resolve, reject) =>
      answers.set(job.id, { page: at, answer: (failure) => (failure ? reject(failure) : resolve(null)) }),
    );
  };
  const end = (id: number, outcome: 'done' | 'failed' | 'cancelled', error = '') => {
    const job = running.get(id)!;
    running.delete(id);
    const over: Job = { ...job, outcome, error, done: [] };
    ended.push(over);
    const b = batches.get(Number(job.request.batch));
    if (b && b.running === id) {
      b.running = null;
      if (outcome === 'cancelled') {
        stopped.add(b.id);
        batches.delete(b.id);
      } else if (b.next >= b.items.length) batches.delete(b.id);
    }
    for (const l of listeners) l(over);
    const a = answers.get(id)!;
    if (a.page === page) a.answer(outcome === 'done' ? undefined : error);
  };
  const list = async (): Promise<JobList> => ({
    run: 'r1',
    running: [...running.values()],
    ended: [...ended],
    batches: [...batches.values()].map(({ driver: _d, ...b }) => ({ ...b })),
  });

  return {
    batches,
    running,
    attach(t: ReturnType<typeof setup>) {
      t.native.on('transfer_batch_open', ({ kind, origin, items, driver }) => {
        batches.clear();
        const id = nextBatch++;
        batches.set(id, { id, kind: kind as 'upload', origin: String(origin), items: items as Kept['items'], next: 0, running: null, driver: String(driver) });
        return id;
      });
      t.native.on('transfer_batch_take', ({ id, driver }) => {
        const b = batches.get(Number(id));
        if (!b) throw 'This batch is carried on by another page';
        b.driver = String(driver);
        const { driver: _d, ...rest } = b;
        return { ...rest };
      });
      t.native.on('transfer_batch_close', ({ id, driver }) => {
        if (batches.get(Number(id))?.driver === driver) batches.delete(Number(id));
        return null;
      });
      t.native.on('upload_file_ftp', ({ localPath, remoteTarget, isDirectory, batch }) =>
        begin('upload', { localPath, remoteTarget, isDirectory }, batch),
      );
      t.native.on('ftp_download', ({ remotePath, localTargetDir, isDir, batch }) =>
        begin('download', { remotePath, localTargetDir, isDir }, batch),
      );
      return t;
    },
    // The page's web process dies: its calls are never answered.
    kill() {
      page++;
    },
    // A page that loads: it asks what runs and hears every end.
    watch(t: ReturnType<typeof setup>) {
      const watch = startJobWatch({
        storage: t.storage,
        list,
        onEnded: async (h) => void listeners.push(h),
        takers: {
          upload: { takeUp: (j) => t.session.takeUpJob(j), takeUpBatch: (b, r) => t.session.takeUpBatch(b, r), ended: (j) => t.session.jobEnded(j) },
        },
      });
      t.manager.whileTakingUp(watch);
      return watch;
    },
    // A Stop: what runs ends cancelled (on a stalled server, only once the
    // test says so), and no batch starts another item.
    cancel() {
      for (const id of batches.keys()) stopped.add(id);
      batches.clear();
      if (!stalled) for (const id of [...running.keys()]) end(id, 'cancelled', 'Upload cancelled by user');
    },
    end,
    // The one job running.
    current: () => [...running.values()].at(-1)!,
  };
}

describe('a batch of several items, its page gone during it', () => {
  // Three shoots selected; the page dies while the first goes up.
  async function killedDuringTheFirst(items = ['A1', 'A2', 'A3']) {
    const b = board();
    // each shoot holds two files
    const disk = (t: ReturnType<typeof setup>) =>
      t.native.on('plugin:fs|read_dir', ({ path }) => {
        const names: Record<string, string[]> = { '/home/u/Shoots': items };
        return (names[path as string] ?? ['DSC_1.jpg', 'DSC_2.jpg']).map((n) => ({ name: n, isDirectory: !n.includes('.'), isFile: n.includes('.'), isSymlink: false }));
      });
    const first = b.attach(setup({ connected: true, driver: 'page-1', cancel: () => b.cancel() }));
    disk(first);
    first.session.open();
    await until(() => first.session.state.connected && first.session.state.local.entries.length === items.length && !first.session.state.busy);
    first.session.setSelection('local', new Set(items), null);
    void first.session.uploadSelection();
    await until(() => b.running.size === 1);
    b.kill();
    const t = b.attach(setup({ connected: true, record: { host: 'h', port: 21, username: 'sam' }, password: 'pw', driver: 'page-2', cancel: () => b.cancel() }));
    disk(t);
    const watch = b.watch(t);
    t.session.open();
    await watch;
    return { ...t, b, first };
  }
  const uploads = (t: { native: FakeNative }) => t.native.callsOf('upload_file_ftp');
  // it sends what was kept: the shoots are not walked again
  const walked = (t: { native: FakeNative }) => t.native.callsOf('plugin:fs|read_dir').filter((a) => String(a.path).includes('/A'));

  it('the whole batch is known outside the page: its items in order, with their folders, actions and sizes', async () => {
    const t = await killedDuringTheFirst();
    const kept = [...t.b.batches.values()][0];
    expect(kept.origin).toBe('selection');
    expect(kept.items.map((i) => [i.name, i.path, i.target, i.isDir, i.conflictAction])).toEqual(
      ['A1', 'A2', 'A3'].map((n) => [n, `/home/u/Shoots/${n}`, '/', true, 'overwrite']),
    );
    expect(kept.items[2].files).toEqual([
      { name: 'DSC_1.jpg', size: 10 },
      { name: 'DSC_2.jpg', size: 10 },
    ]);
  });

  it('the page that comes back carries it on to its end, with the lines and the end of an unbroken run', async () => {
    const t = await killedDuringTheFirst();
    // the batch line of all three, as the page that started it showed it
    expect(t.manager.state.batchStatus).toEqual({ active: true, totalItems: 6, currentItemIndex: 1 });
    expect(t.manager.state.totalBytes).toBe(60);
    expect(t.session.state.busy).toBe(true);
    expect(walked(t)).toEqual([]);
    t.b.end(t.b.current().id, 'done');
    await until(() => uploads(t).length === 1);
    expect(uploads(t)[0]).toMatchObject({ localPath: '/home/u/Shoots/A2', remoteTarget: '/', isDirectory: true, conflictAction: 'overwrite' });
    expect(uploads(t)[0].batch).toMatchObject({ index: 1, driver: 'page-2' });
    expect(t.manager.state.currentProgress).toMatchObject({ filename: 'A2', speed: 'Starting...' });
    t.b.end(t.b.current().id, 'done');
    await until(() => uploads(t).length === 2);
    t.b.end(t.b.current().id, 'done');
    await until(() => !t.manager.state.batchStatus.active);
    expect(t.messages()).toEqual(['Uploaded: A1', 'Uploaded: A2', 'Uploaded: A3']);
    // the unbroken run's lines after its start
    expect(t.first.messages().slice(0, 2)).toEqual(['Preparing upload for 3 items...', 'Starting batch: 6 files total']);
    expect(transferVisible(t.manager.state)).toBe(false);
    expect(t.b.batches.size).toBe(0);
    await until(() => !t.session.state.busy);
  });

  it('an item that failed goes on with the next, as in the page that started it', async () => {
    const t = await killedDuringTheFirst();
    t.b.end(t.b.current().id, 'failed', 'Server rejected path: 553');
    await until(() => uploads(t).length === 1);
    t.b.end(t.b.current().id, 'done');
    await until(() => uploads(t).length === 2);
    t.b.end(t.b.current().id, 'done');
    await until(() => !t.manager.state.batchStatus.active);
    expect(t.messages()).toEqual(['Error uploading A1: Server rejected path: 553', 'Uploaded: A2', 'Uploaded: A3']);
  });

  it('a Stop there during the second item ends the whole batch: nothing of the third starts', async () => {
    const t = await killedDuringTheFirst();
    t.b.end(t.b.current().id, 'done');
    await until(() => uploads(t).length === 1);
    await t.session.stop();
    await until(() => !t.manager.state.batchStatus.active && t.messages().includes('Session restored.'));
    await new Promise((r) => setTimeout(r, 20));
    expect(uploads(t)).toHaveLength(1);
    expect(t.messages()).toEqual(['Uploaded: A1', 'Cancelled. Reconnecting...', 'Upload cancelled by user', 'Session restored.']);
    expect(t.b.batches.size).toBe(0);
  });

  it('a Stop during the item it took up ends the batch too', async () => {
    const t = await killedDuringTheFirst();
    await t.session.stop();
    await until(() => t.messages().includes('Session restored.'));
    await new Promise((r) => setTimeout(r, 20));
    expect(uploads(t)).toEqual([]);
    expect(t.messages().filter((m) => m === 'Upload cancelled by user')).toHaveLength(1);
    expect(transferVisible(t.manager.state)).toBe(false);
  });

  it('the first page, should it still run, starts nothing more of it', async () => {
    const b = board();
    const first = b.attach(setup({ connected: true, driver: 'page-1' }));
    first.session.open();
    await until(() => first.session.state.connected && !first.session.state.busy);
    first.session.setSelection('local', new Set(['a.jpg', 'b.jpg', 'c.jpg']), null);
    const running = first.session.uploadSelection();
    await until(() => b.running.size === 1);
    // a second page takes the batch over while the first one lives on
    const second = b.attach(setup({ connected: true, driver: 'page-2' }));
    await b.watch(second);
    b.end(b.current().id, 'done');
    await running;
    await until(() => b.running.size === 1);
    expect(b.current().request).toMatchObject({ localPath: '/home/u/Shoots/b.jpg', index: 1 });
    // the first page's loop ended quietly after its own item; the second carries the rest
    expect(first.messages().filter((m) => m.startsWith('Uploaded') || m.startsWith('Error'))).toEqual(['Uploaded: a.jpg']);
    // both asked for the second item; the board started it once, for the page that carries the batch on
    expect(second.native.callsOf('upload_file_ftp').map((a) => (a.batch as { driver: string }).driver)).toEqual(['page-2', 'page-1']);
    expect(b.running.size).toBe(1);
  });
});

describe('the words of a page that carries on an "Upload File/Folder"', () => {
  async function picked() {
    const b = board();
    const first = b.attach(setup({ connected: true, driver: 'page-1', cancel: () => b.cancel() }));
    first.native.on('plugin:dialog|open', () => '/home/u/Shoots/sub');
    first.session.open();
    await until(() => first.session.state.connected && !first.session.state.busy);
    void first.session.uploadPicked(true);
    await until(() => b.running.size === 1);
    b.kill();
    const t = b.attach(setup({ connected: true, driver: 'page-2', cancel: () => b.cancel() }));
    const watch = b.watch(t);
    t.session.open();
    await watch;
    return { ...t, b, first };
  }

  it('a Stop logs "Selection Error: Upload cancelled by user" as the page that started it', async () => {
    const t = await picked();
    expect(t.manager.state.batchStatus.active).toBe(true);
    await t.session.stop();
    await until(() => t.messages().includes('Session restored.'));
    expect(t.messages()).toContain('Selection Error: Upload cancelled by user');
    expect(t.messages()).not.toContain('Upload cancelled by user');
  });

  it('its end reads as in the page that started it', async () => {
    const t = await picked();
    t.b.end(t.b.current().id, 'failed', 'Server rejected parent directory: 550');
    await until(() => !t.manager.state.batchStatus.active);
    expect(t.messages()).toEqual(['Selection Error: Server rejected parent directory: 550']);
  });
});

describe('a stopped job ending late, beside a new upload', () => {
  afterEach(() => vi.useRealTimers());

  it('after a Stop in a page that took it up, while its server is stalled, the tab says what it waits for', async () => {
    const b = board({ stalled: true });
    const old = b.attach(setup({ connected: true, driver: 'page-1' }));
    old.session.open();
    await until(() => old.session.state.connected && !old.session.state.busy);
    old.session.setSelection('local', new Set(['a.jpg', 'b.jpg']), null);
    void old.session.uploadSelection();
    await until(() => b.running.size === 1);
    const stalled = b.current();
    b.kill();
    const t = b.attach(setup({ connected: true, driver: 'page-2', cancel: () => b.cancel() }));
    await b.watch(t);
    t.session.open();
    await until(() => t.session.state.connected);
    await t.session.stop();
    expect(t.messages()).toEqual(['Cancelled. Reconnecting...', 'Session restored.']);
    vi.useFakeTimers();
    // its last word, sent before the Stop reached it
    t.manager.onProgress({ percentage: 40, speed: '488 KB/s', filename: 'a.jpg', job: stalled.id, batch: Number(stalled.request.batch) });
    expect(t.manager.state.currentProgress).toMatchObject({ filename: 'a.jpg', speed: STOPPING_TEXT });
    expect(t.session.state.busy).toBe(true);
    await vi.advanceTimersByTimeAsync(STOPPING_NOTICE_MS);
    expect(t.messages().at(-1)).toBe(STOPPING_TEXT);
    t.manager.onProgress({ percentage: 40, speed: '⚠️ Retrying in 5s (Attempt 2)', filename: 'a.jpg', job: stalled.id, batch: Number(stalled.request.batch) });
    await vi.advanceTimersByTimeAsync(STOPPING_NOTICE_MS);
    expect(t.messages().filter((m) => m === STOPPING_TEXT)).toHaveLength(1);
    vi.useRealTimers();
    // the server's answer, its reply time later
    b.end(stalled.id, 'cancelled', 'Upload cancelled by user');
    await until(() => !t.session.state.busy);
    expect(t.messages().slice(-2)).toEqual([STOPPING_TEXT, 'Upload cancelled by user']);
    expect(transferVisible(t.manager.state)).toBe(false);
    // and nothing of the batch's second item started
    expect(t.native.callsOf('upload_file_ftp').filter((a) => a.localPath === '/home/u/Shoots/b.jpg')).toEqual([]);
  });

  it('a stopped transfer that ends at once says nothing of waiting', async () => {
    const b = board();
    const t = b.attach(setup({ connected: true, driver: 'page-1', cancel: () => b.cancel() }));
    t.session.open();
    await until(() => t.session.state.connected && !t.session.state.busy);
    t.session.setSelection('local', new Set(['a.jpg']), null);
    const batch = t.session.uploadSelection();
    await until(() => b.running.size === 1);
    const job = b.current();
    await t.session.stop();
    await batch;
    t.manager.onProgress({ percentage: 40, speed: '⚠️ Retrying in 5s (Attempt 2)', filename: 'a.jpg', job: job.id, batch: Number(job.request.batch) });
    await new Promise((r) => setTimeout(r, 20));
    expect(t.messages()).not.toContain(STOPPING_TEXT);
  });

  it('in a page that took it up: its end leaves the new upload\'s progress block, its last events count for it alone', async () => {
    const b = board();
    const t = b.attach(setup({ connected: true, driver: 'page-2' }));
    // an upload an earlier page started, stalled on its server: a Stop does not end it at once
    b.attach(t);
    void t.native.callsOf; // (the fake shell is shared)
    const old = setup({ connected: true, driver: 'page-1' });
    b.attach(old);
    old.session.open();
    await until(() => old.session.state.connected && !old.session.state.busy);
    old.session.setSelection('local', new Set(['a.jpg']), null);
    void old.session.uploadSelection();
    await until(() => b.running.size === 1);
    const stalled = b.current();
    b.kill();
    b.attach(t);
    await b.watch(t);
    t.session.open();
    await until(() => t.session.state.connected);
    await t.session.stop();
    expect(t.messages()).toContain('Session restored.');
    expect(b.running.has(stalled.id)).toBe(true);
    // a new upload, while the old one still ends
    t.session.setSelection('local', new Set(['b.jpg']), null);
    const next = t.session.uploadSelection();
    await until(() => b.running.size === 2);
    const mine = b.current();
    t.manager.onProgress({ percentage: 40, speed: '1 MB/s', filename: 'b.jpg', job: mine.id, batch: Number(mine.request.batch) });
    t.manager.onProgress({ percentage: 90, speed: '⚠️ Retrying in 5s (Attempt 2)', filename: 'a.jpg', job: stalled.id, batch: Number(stalled.request.batch) });
    expect(t.manager.state.currentProgress).toMatchObject({ filename: 'b.jpg', percentage: 40 });
    b.end(stalled.id, 'cancelled', 'Upload cancelled by user');
    expect(t.messages()).toContain('Upload cancelled by user');
    expect(t.manager.state.batchStatus.active).toBe(true);
    expect(t.manager.state.currentProgress).toMatchObject({ filename: 'b.jpg' });
    b.end(mine.id, 'done');
    await next;
    expect(t.messages().at(-1)).toBe('Uploaded: b.jpg');
    expect(transferVisible(t.manager.state)).toBe(false);
  });

  it('in the page that started it: its answer after a new upload began leaves the new one\'s block', async () => {
    const b = board();
    const t = b.attach(setup({ connected: true, driver: 'page-1', cancel: () => undefined }));
    t.session.open();
    await until(() => t.session.state.connected && !t.session.state.busy);
    t.session.setSelection('local', new Set(['a.jpg']), null);
    const first = t.session.uploadSelection();
    await until(() => b.running.size === 1);
    const stalled = b.current();
    await t.session.stop();
    t.session.setSelection('local', new Set(['b.jpg']), null);
    const second = t.session.uploadSelection();
    await until(() => b.running.size === 2);
    b.end(stalled.id, 'cancelled', 'Upload cancelled by user');
    await first;
    expect(t.messages()).toContain('Upload cancelled by user');
    expect(t.manager.state.batchStatus.active).toBe(true);
    expect(t.manager.state.currentProgress).toMatchObject({ filename: 'b.jpg' });
    b.end(b.current().id, 'done');
    await second;
    expect(transferVisible(t.manager.state)).toBe(false);
  });
});
