// @vitest-environment jsdom
// The Upload tab in a DOM against a fake shell: what its header names.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../../services/config';
import { FakeNative } from '../../services/native/fake';
import { testRoot, typeValue } from '../../shared/testRoot';
import { UploadTab } from './UploadTab';

const t = testRoot();
let native: FakeNative;
let connected: string | null;

beforeEach(() => {
  localStorage.clear();
  setServices({ uploadHost: 'ftp.company.test' });
  connected = null;
  native = new FakeNative({
    'plugin:fs|read_dir': () => [],
    'plugin:fs|exists': () => true,
    'plugin:fs|mkdir': () => null,
    'plugin:path|resolve_directory': ({ directory }) => `/home/u/${directory}`,
    'plugin:path|join': ({ paths }) => (paths as string[]).join('/'),
    'plugin:credentials|get': () => null,
    'plugin:credentials|set': () => null,
    get_local_drives: () => [],
    get_video_server_port: () => 5555,
    is_connected: () => connected !== null,
    connect_ftp: ({ host }) => void (connected = String(host)),
    disconnect_ftp: () => void (connected = null),
    list_ftp_files: () => [],
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const $ = (css: string) => t.host.querySelector(css) as HTMLElement | null;
const button = (text: string) => [...t.host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) ?? null;
const field = (label: string) => [...t.host.querySelectorAll('label')].find((l) => l.textContent?.startsWith(label))!.querySelector('input')!;
const header = () => $('.upload-host')?.textContent;
const settle = () => act(() => vi.waitFor(() => expect(native.callsOf('is_connected').length).toBeGreaterThan(0)));

describe('the Upload tab header', () => {
  it('names the server of the open connection while the form names another', async () => {
    act(() =>
      t.root.render(<UploadTab isMobile={false} conflictAction="overwrite" uploadSpeedLimit={0} downloadSpeedLimit={0} managedFolders={[]} />),
    );
    await settle();
    expect(header()).toBe('Not Connected');
    act(() => button('Advanced Settings')!.click());
    const fill = (host: string) =>
      act(() => {
        typeValue(field('HOST'), host);
        typeValue(field('USERNAME'), 'sam');
        typeValue(field('PASSWORD'), 'pw');
      });
    const submit = () => act(async () => void $('.connection-panel button[type="submit"]')!.click());

    fill('ftp-a.test');
    await submit();
    await act(() => vi.waitFor(() => expect(connected).toBe('ftp-a.test')));
    expect(header()).toBe('ftp-a.test');

    // The panel comes back and the form is changed while A is still open.
    act(() => button('Connection')!.click());
    act(() => button('Advanced Settings')!.click());
    act(() => typeValue(field('HOST'), 'ftp-b.test'));
    expect(field('HOST').value).toBe('ftp-b.test');
    expect(header()).toBe('ftp-a.test');

    // Disconnect, then connect to what the form names now.
    await submit();
    expect(header()).toBe('Not Connected');
    fill('ftp-b.test');
    await submit();
    await act(() => vi.waitFor(() => expect(connected).toBe('ftp-b.test')));
    expect(header()).toBe('ftp-b.test');
  });
});
