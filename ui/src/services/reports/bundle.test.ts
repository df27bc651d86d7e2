// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { appendConsoleEntry, resetConsoleForTests } from '../console/capture';
import { FakeNative } from '../native/fake';
import { buildDiagnosticBundle, bundleText } from './bundle';
import { gatherDiagnostics, MEMORY_ONLY, type Gathered } from './diagnostics';

const PASSWORD = 'ftp-Secret-9931';
const REFRESH = '1//0gStoredRefreshTokenAbcdefghijklmnop';
const ACCESS = 'ya29.a0StoredAccessToken_xyz';
const CLIENT_SECRET = 'GOCSPX-clientsecret42';

function shell(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return new FakeNative({
    get_app_version: () => '106263',
    'plugin:os|os_type': () => 'linux',
    'plugin:os|version': () => '12',
    'plugin:os|arch': () => 'x86_64',
    check_token_exists: () => true,
    'plugin:path|resolve_directory': () => '/home/u/.config/com.orvel.kestrelbay',
    'plugin:path|join': (a) => (a.paths as string[]).join('/'),
    'plugin:fs|exists': () => false,
    'plugin:credentials|get': (a) => (a.host === 'ftp.example.com' && a.port === 4001 && a.username === 'sam' ? PASSWORD : null),
    read_token_file: () => JSON.stringify([{ scopes: [], token: { access_token: ACCESS, refresh_token: REFRESH, expires_at: null } }]),
    get_google_credentials: () => ['client-id', CLIENT_SECRET],
    ...extra,
  });
}

beforeEach(() => {
  localStorage.clear();
  resetConsoleForTests();
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('gathering diagnostics', () => {
  it('asks the shell for what was not handed in and reads the stored state', async () => {
    const native = shell();
    localStorage.setItem('machine_id', 'm-1');
    localStorage.setItem('user_email_cache', 'sam@example.com');
    localStorage.setItem(
      'uploadTab_logs',
      JSON.stringify([{ timestamp: 't1', type: 'info', message: 'ok' }, { timestamp: 't2', type: 'error', message: 'refused' }, { type: 'info', message: 7 }]),
    );
    appendConsoleEntry('warn', ['careful']);
    appendConsoleEntry('error', ['broke']);
    appendConsoleEntry('error', ['broke']);
    const g = await gatherDiagnostics('Loading...', 'your computer', { output: '/shoots', media: '' });
    expect(g.record).toMatchObject({
      appVersion: '106263',
      osName: 'linux',
      osVersion: '12',
      arch: 'x86_64',
      machineId: 'm-1',
      signedInAs: 'sam@example.com',
      googleConnected: true,
      outputFolder: '/shoots',
      mediaFolder: null,
      logStats: { entries: 2, dropped: 0, fromEarlierRuns: 0, errors: 2, warnings: 1, persistedTo: MEMORY_ONLY },
      crashLog: { present: false, chars: 0 },
      uploadLog: { entries: 2, errors: 1 },
      storageKeys: ['machine_id', 'uploadTab_logs', 'user_email_cache'],
    });
    expect(g.record.deviceModel.startsWith('linux')).toBe(true);
    expect(native.callsOf('get_app_version')).toHaveLength(1);
    const handed = await gatherDiagnostics('4.3.0', 'Linux');
    expect(handed.record).toMatchObject({ appVersion: '4.3.0', osName: 'Linux' });
  });

  it('failures give unknown, null and none', async () => {
    new FakeNative({ 'plugin:path|resolve_directory': () => '/c', 'plugin:path|join': () => '/c/frontend_crashes.log', 'plugin:fs|exists': () => true })
      .fail('plugin:fs|read_text_file', 'denied')
      .fail('check_token_exists', 'no');
    localStorage.setItem('uploadTab_logs', '{not json');
    const g = await gatherDiagnostics('', '');
    expect(g.record).toMatchObject({ appVersion: 'unknown', osName: 'unknown', osVersion: 'unknown', arch: 'unknown', machineId: 'unknown', signedInAs: null, googleConnected: null });
    expect(g.crashLog).toBeNull();
    expect(g.uploadLog).toEqual([]);
  });

  it('keeps the last 60,000 characters of a long crash log after the trim mark', async () => {
    const log = 'A'.repeat(40_000) + 'B'.repeat(60_000);
    shell({ 'plugin:fs|exists': () => true, 'plugin:fs|read_text_file': () => log });
    const g = await gatherDiagnostics('1', 'Linux');
    expect(g.crashLog).toBe(`…[earlier crashes trimmed]\n${'B'.repeat(60_000)}`);
    expect(g.record.crashLog).toEqual({ present: true, chars: g.crashLog!.length });
    shell({ 'plugin:fs|exists': () => true, 'plugin:fs|read_text_file': () => '  \n ' });
    expect((await gatherDiagnostics('1', 'Linux')).crashLog).toBeNull();
  });
});

const gathered = (over: Partial<Gathered> = {}): Gathered => ({
  record: {
    appVersion: '106263', osName: 'Linux', osVersion: '12', arch: 'x86_64', deviceModel: 'Linux · 8 cores', machineId: 'm-1',
    signedInAs: null, googleConnected: null, locale: 'en-US', timezone: 'America/Chicago', screen: '1280×800 @1x', viewport: '1280×760',
    userAgent: 'UA', online: true, sessionUptime: '3m 4s', outputFolder: null, mediaFolder: '/raw',
    logStats: { entries: 5, dropped: 2, fromEarlierRuns: 3, errors: 1, warnings: 0, persistedTo: MEMORY_ONLY },
    crashLog: { present: false, chars: 0 }, uploadLog: { entries: 0, errors: 0 }, storageKeys: [], collectedAt: '2026-06-15T12:00:00.000Z',
  },
  crashLog: null,
  uploadLog: [],
  ...over,
});

describe('the bundle', () => {
  it('lays out four blocks with values in column 17', () => {
    const text = bundleText(gathered(), 'EXPORT');
    const rule = '='.repeat(72);
    const lines = text.split('\n');
    expect(lines.slice(0, 3)).toEqual([rule, 'KESTRELBAY DIAGNOSTIC BUNDLE', rule]);
    expect(lines.slice(3, 18)).toEqual([
      'Collected:      2026-06-15T12:00:00.000Z',
      'Build:          106263 (Linux 12, x86_64)',
      'Device:         Linux · 8 cores',
      'Machine ID:     m-1',
      'Signed in as:   (not signed in)',
      'Google linked:  unknown',
      'Locale / TZ:    en-US / America/Chicago',
      'Screen:         1280×800 @1x  ·  viewport 1280×760',
      'Online:         true  ·  session up 3m 4s',
      'Output folder:  (not set)',
      'Media folder:   /raw',
      `Log history:    ${MEMORY_ONLY}`,
      'Console:        5 entries · 1 errors · 0 warnings · 3 from earlier runs · 2 dropped',
      'Upload tab:     0 log entries · 0 errors',
      'localStorage:   (empty)',
    ]);
    expect(lines.slice(18)).toEqual([
      '',
      rule, 'FRONTEND CRASH LOG — none recorded', rule, '',
      rule, 'UPLOAD TAB LOG — empty (the Upload tab has not been used)', rule, '',
      rule, 'CONSOLE LOG', rule, 'EXPORT',
    ]);
  });

  it('quotes the crash log and the upload log when there are any', () => {
    const g = gathered({ crashLog: 'boom\nat X', uploadLog: [{ timestamp: '10:01', type: 'error', message: 'refused' }] });
    g.record.googleConnected = false;
    g.record.storageKeys = ['a', 'b'];
    const text = bundleText(g, '');
    expect(text).toContain('Google linked:  no\n');
    expect(text).toContain('localStorage:   a, b\n');
    expect(text).toContain(`FRONTEND CRASH LOG (frontend_crashes.log)\n${'='.repeat(72)}\nboom\nat X\n\n`);
    expect(text).toContain(`UPLOAD TAB LOG (1 entries)\n${'='.repeat(72)}\n[10:01] ERROR: refused\n\n`);
  });

  it('carries no saved upload password, Google token or client secret, even ones never printed before', async () => {
    shell();
    localStorage.setItem('uploadTab_connection', JSON.stringify({ host: 'ftp.example.com', port: 4001, username: 'sam', tlsMode: 'explicit' }));
    // Lines that reached the buffer before the secrets were known to the page.
    resetConsoleForTests();
    const g = await gatherDiagnostics('1', 'Linux');
    g.crashLog = `Error: login ${PASSWORD} failed with ${ACCESS}; refresh ${REFRESH}; secret ${CLIENT_SECRET}\nAuthorization: Bearer abcdefgh12345678`;
    const bundle = await buildDiagnosticBundle(g);
    for (const s of [PASSWORD, ACCESS, REFRESH, CLIENT_SECRET, 'abcdefgh12345678']) expect(bundle).not.toContain(s);
    expect(bundle).toContain('Error: login [redacted] failed with [redacted]');
  });
});
