import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appendConsoleEntry, consoleEntries, resetConsoleForTests } from '../../services/console/capture';
import { networkOverride, OVERRIDE_KEY } from '../../services/platform/platform';
import { CommandHistory, HELP_TEXT, HISTORY_LIMIT, runCommand, type ConsoleContext } from './commands';
import { entryTime, firstLine, hangOf, matches } from './view';

function memoryStorage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return {
    get length() {
      return m.size;
    },
    key: (i: number) => [...m.keys()][i] ?? null,
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, String(v)),
    removeItem: (k: string) => void m.delete(k),
    clear: () => m.clear(),
    map: m,
  };
}

type Line = { level: string; text: string };

function harness(answers: Record<string, unknown> = {}) {
  const lines: Line[] = [];
  const calls: Array<[string, unknown]> = [];
  const storage = memoryStorage();
  let tripwire = false;
  const ctx: ConsoleContext = {
    record: (level, text) => void lines.push({ level, text }),
    clear: () => void (lines.length = 0),
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (!(cmd in answers)) throw `Unknown command: ${cmd}`;
      return answers[cmd];
    },
    storage,
    crash: () => tripwire,
    override: networkOverride,
    info: () => ({ url: 'kestrelbay://localhost/', history: '/cfg/console-history.jsonl', ua: 'UA', screen: '1280x800 @1x', online: true, entries: 3, dropped: 2 }),
    probe: () => ['--- probe ---'],
  };
  const history = new CommandHistory();
  const run = (line: string) => runCommand(line, history, ctx);
  return { lines, calls, storage, history, run, armTripwire: () => (tripwire = true), last: () => lines[lines.length - 1] };
}

let storage: ReturnType<typeof memoryStorage>;
let events: string[];

beforeEach(() => {
  storage = memoryStorage();
  events = [];
  const win = new EventTarget();
  for (const name of ['online', 'offline']) win.addEventListener(name, () => events.push(name));
  vi.stubGlobal('localStorage', storage);
  vi.stubGlobal('window', win);
  vi.stubGlobal('navigator', { onLine: true, userAgent: 'test' });
  networkOverride.reloadForTests();
  resetConsoleForTests();
});
afterEach(() => vi.unstubAllGlobals());

describe('command history', () => {
  it('keeps one item for a repeated command, and the last fifty', () => {
    const h = new CommandHistory();
    h.add('keys');
    h.add('keys');
    h.add('info');
    h.add('keys');
    expect(h.list).toEqual(['keys', 'info', 'keys']);
    for (let i = 0; i < 60; i++) h.add(`get k${i}`);
    expect(h.list).toHaveLength(HISTORY_LIMIT);
    expect(h.list[HISTORY_LIMIT - 1]).toBe('get k59');
    expect(h.list[0]).toBe('get k10');
  });

  it('walks from the newest with Up, and Down past the newest empties the field', () => {
    const h = new CommandHistory();
    expect(h.up()).toBeNull();
    for (const c of ['a', 'b', 'c']) h.add(c);
    expect(h.down()).toBeNull(); // nothing newer than the field itself
    expect([h.up(), h.up(), h.up(), h.up()]).toEqual(['c', 'b', 'a', 'a']);
    expect([h.down(), h.down(), h.down(), h.down()]).toEqual(['b', 'c', '', null]);
    h.add('d');
    expect(h.up()).toBe('d');
  });

  it('runs through the history and echoes each command; blanks are ignored', async () => {
    const t = harness();
    await t.run('   ');
    expect(t.lines).toEqual([]);
    await t.run('  keys  ');
    await t.run('keys');
    expect(t.history.list).toEqual(['keys']);
    expect(t.lines.filter((l) => l.text === '> keys')).toHaveLength(2);
  });
});

describe('console commands', () => {
  it('reads command words in any case, and keeps the case of keys', async () => {
    const t = harness();
    await t.run('HELP');
    expect(t.last()).toEqual({ level: 'system', text: HELP_TEXT });
    expect(HELP_TEXT.split('\n')[1]).toBe(`  ${'help'.padEnd(25)}Show this list`);
    await t.run('SET MyKey Some Value');
    expect(t.storage.map.get('MyKey')).toBe('Some Value');
    await t.run('get MyKey');
    expect(t.last().text).toBe('Some Value');
    await t.run('get mykey');
    expect(t.last().text).toBe('(no value for "mykey")');
  });

  it.each([
    ['set a b c', 'system', 'Set "a"', 'b c'],
    ['set a', 'warn', 'Usage: set <key> <value>', undefined],
    ['set', 'warn', 'Usage: set <key> <value>', undefined],
    ['get', 'warn', 'Usage: get <key>', undefined],
    ['rm', 'warn', 'Usage: rm <key>', undefined],
    ['invoke', 'warn', 'Usage: invoke <command> [jsonArgs]', undefined],
    ['frobnicate now', 'warn', 'Unknown command "frobnicate". Type "help".', undefined],
  ])('%s', async (line, level, text, stored) => {
    const t = harness();
    await t.run(line);
    expect(t.last()).toEqual({ level, text });
    expect(t.storage.map.get('a')).toBe(stored);
  });

  it('lists, removes and reports the local storage keys', async () => {
    const t = harness();
    await t.run('keys');
    expect(t.last().text).toBe('localStorage is empty');
    t.storage.setItem('view', 'Week');
    t.storage.setItem('saved_week_start', '2026-12-13');
    await t.run('keys');
    expect(t.last().text).toBe('  view (4 chars)\n  saved_week_start (10 chars)');
    await t.run('rm view');
    expect(t.last().text).toBe('Removed "view"');
    expect(t.storage.map.has('view')).toBe(false);
  });

  it('invokes a back-end command with JSON arguments and records the answer', async () => {
    const t = harness({ get_app_version: '3.2.1', get_changelogs: [{ version: '3.2.1', body: 'x' }] });
    await t.run('invoke get_app_version');
    expect(t.calls).toEqual([['get_app_version', undefined]]);
    expect(t.last()).toEqual({ level: 'system', text: 'invoke(get_app_version) → 3.2.1' });
    await t.run('invoke get_changelogs { "limit": 2 }');
    expect(t.calls[1]).toEqual(['get_changelogs', { limit: 2 }]);
    expect(t.last().text).toBe('invoke(get_changelogs) →\n' + JSON.stringify([{ version: '3.2.1', body: 'x' }], null, 2));
  });

  it('calls nothing when the arguments are no JSON, and reports a failing command', async () => {
    const t = harness();
    await t.run('invoke get_app_version {nope');
    expect(t.calls).toEqual([]);
    expect(t.last().level).toBe('error');
    expect(t.last().text).toMatch(/^Arguments must be valid JSON: /);
    await t.run('invoke no_such_command');
    expect(t.last()).toEqual({ level: 'error', text: 'Command failed: Unknown command: no_such_command' });
  });

  it('masks the tokens and secrets a command answers, here and in everything captured after', async () => {
    const refresh = '1//0gStandInRefreshTokenValue-abcdef';
    const access = 'ya29.StandInAccessTokenValue_123456';
    const tokenFile = JSON.stringify([{ calendar_id: 'sam@example.com', token: { refresh_token: refresh, access_token: access, expires_at: null } }]);
    const t = harness({
      get_google_credentials: ['client-id.apps.example', 'GOCSPX-client-secret-value'],
      read_token_file: tokenFile,
      'plugin:credentials|get': 'hunter2-upload-pw',
      load_upload_settings: { host: 'ftp.example.com', user: 'sam', password: 'pw-in-settings-9' },
    });
    await t.run('invoke get_google_credentials');
    await t.run('invoke read_token_file');
    await t.run('invoke plugin:credentials|get {"host":"ftp.example.com","port":21,"username":"sam"}');
    await t.run('invoke load_upload_settings');
    const out = t.lines.map((l) => l.text).join('\n');
    for (const secret of ['GOCSPX-client-secret-value', refresh, access, 'hunter2-upload-pw', 'pw-in-settings-9']) expect(out).not.toContain(secret);
    expect(out).toContain('client-id.apps.example');
    expect(out).toContain('sam@example.com');
    expect(out).toContain('ftp.example.com');
    appendConsoleEntry('log', ['later:', 'GOCSPX-client-secret-value', 'hunter2-upload-pw']);
    expect(consoleEntries().at(-1)!.text).toBe('later: [redacted] [redacted]');
  });

  it('crashes through the tripwire, or says there is none', async () => {
    const t = harness();
    await t.run('crash');
    expect(t.lines.slice(-2)).toEqual([
      { level: 'warn', text: 'Crashing on purpose — the crash screen should appear. Use Restart App to come back.' },
      { level: 'error', text: 'Nothing to crash: the crash tripwire is not mounted.' },
    ]);
    t.armTripwire();
    await t.run('crash');
    expect(t.last().level).toBe('warn');
  });

  it('reports the page and platform', async () => {
    const t = harness();
    await t.run('info');
    expect(t.last().text).toBe(
      [
        'URL: kestrelbay://localhost/',
        'History: /cfg/console-history.jsonl',
        'UA: UA',
        'Screen: 1280x800 @1x',
        'Online: true',
        'Network override: off (using the real network state)',
        'Entries: 3 (+2 dropped)',
      ].join('\n'),
    );
  });
});

describe('network override', () => {
  it('"offline" without an argument forces offline, kept in local storage, and tells the page', async () => {
    const t = harness();
    await t.run('offline');
    expect(networkOverride.get()).toBe('offline');
    expect(networkOverride.online()).toBe(false);
    expect(storage.map.get(OVERRIDE_KEY)).toBe('offline');
    expect(events).toEqual(['offline']);
    expect(t.last().text.split('\n')[0]).toBe('Network override: FORCED OFFLINE (no connection)');
    await t.run('offline on');
    expect(t.last().text).toBe('Already there — network override: FORCED OFFLINE (no connection)');
    await t.run('online');
    expect(t.last().text).toBe('Network override cleared — back to the real network state.');
    expect(storage.map.has(OVERRIDE_KEY)).toBe(false);
    expect(events).toEqual(['offline', 'online']);
  });

  it('"slow" then "online" clears it without an online event: slow still counted as online', async () => {
    const t = harness();
    await t.run('offline slow');
    expect(networkOverride.get()).toBe('slow');
    expect(networkOverride.online()).toBe(true);
    await t.run('online');
    expect(networkOverride.get()).toBeNull();
    expect(events).toEqual([]);
  });

  it.each([
    ['offline STATUS', 'system', 'Network override: off (using the real network state)'],
    ['offline sideways', 'warn', 'Usage: offline [on|slow|off|status]'],
    ['offline normal', 'system', 'Already there — network override: off (using the real network state)'],
  ])('%s', async (line, level, text) => {
    const t = harness();
    await t.run(line);
    expect(t.last()).toEqual({ level, text });
    expect(networkOverride.get()).toBeNull();
  });

  it('is read from local storage when the page opens; other values mean none', () => {
    for (const [stored, want] of [['slow', 'slow'], ['offline', 'offline'], ['yes', null]] as const) {
      storage.map.set(OVERRIDE_KEY, stored);
      networkOverride.reloadForTests();
      expect(networkOverride.get()).toBe(want);
    }
  });
});

describe('log view', () => {
  const entry = (level: 'log' | 'system' | 'error', text: string, detail?: string) => ({ id: 1, ts: 0, level, text, detail, repeat: 1 });

  it('filters by level ("Logs" also shows system entries) and by text or detail, ignoring case', () => {
    expect(matches(entry('system', '> help'), 'log', '')).toBe(true);
    expect(matches(entry('error', 'x'), 'log', '')).toBe(false);
    expect(matches(entry('error', 'Boom', 'at Calendar.load'), 'error', 'CALENDAR')).toBe(true);
    expect(matches(entry('log', 'Boom'), 'all', 'bang')).toBe(false);
  });

  it('shows the time, with the day for another day, and the first line of a long text', () => {
    const today = new Date(2026, 11, 15, 12, 0, 0);
    expect(entryTime(new Date(2026, 11, 15, 9, 5, 7).getTime(), today)).toBe('09:05:07');
    expect(entryTime(new Date(2026, 2, 4, 23, 0, 0).getTime(), today)).toBe('03-04 23:00:00');
    expect(firstLine('one\ntwo')).toBe('one …');
    expect(firstLine('one')).toBe('one');
  });

  it('wraps a help line under its description, and any other line under its indent', () => {
    const lines = HELP_TEXT.split('\n');
    // Every command, each continuation of the offline text, and nothing else hangs at column 27.
    expect(lines.filter((l) => hangOf(l) === 27)).toHaveLength(lines.length - 3);
    expect(lines.map(hangOf).filter((n) => n !== 27)).toEqual([0, 0, 0]);
    for (const [line, hang] of [
      ['    "name": "x"', 4],
      ['  a b  c', 7],
      ['plain text  with a gap', 0],
      ['', 0],
    ] as const)
      expect(hangOf(line), line).toBe(hang);
  });
});
