// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../../services/config';
import { resetConsoleForTests } from '../../services/console/capture';
import { FakeNative } from '../../services/native/fake';
import { ReportWindow } from './ReportWindow';
import { testRoot, typeValue } from '../../shared/testRoot';

let fetchMock: ReturnType<typeof vi.fn>;
const closed = vi.fn();

beforeEach(() => {
  localStorage.clear();
  resetConsoleForTests();
  setServices({ makerServer: 'http://127.0.0.1:7004' });
  new FakeNative({
    read_token_file: () => '[]',
    get_google_credentials: () => ['id', ''],
    'plugin:os|version': () => '12',
    'plugin:os|arch': () => 'x86_64',
    check_token_exists: () => false,
    'plugin:path|resolve_directory': () => '/c',
    'plugin:path|join': () => '/c/frontend_crashes.log',
    'plugin:fs|exists': () => false,
  });
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const t = testRoot();

const $ = <T extends Element = HTMLElement>(css: string) => t.host.querySelector<T>(css)!;
const type = (el: HTMLInputElement | HTMLTextAreaElement, value: string) => act(async () => typeValue(el, value));
const click = (css: string) => act(async () => $(css).dispatchEvent(new MouseEvent('click', { bubbles: true })));
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 20))));

describe('the report window', () => {
  it('offline: the send says nothing left and keeps everything typed', async () => {
    await act(async () => t.root.render(<ReportWindow dark={false} phone={false} onClose={closed} version="4.3.0" osName="Linux" folders={{}} />));
    expect(($('#report-review') as HTMLButtonElement).disabled).toBe(true);
    await type($('#report-title'), 'Upload stalls');
    await type($('#report-body'), 'It stops at the last file every time.');
    await click('#report-review');
    await settle();
    expect(t.host.textContent).toContain('The diagnostic log is included');
    fetchMock.mockRejectedValue(new TypeError('Load failed'));
    await click('#report-send');
    await settle();
    expect($('#report-error').textContent).toBe("Couldn't reach the server. Check your connection and try again — nothing has been sent yet.");
    await click('#report-back');
    expect(($('#report-title') as HTMLInputElement).value).toBe('Upload stalls');
    expect(($('#report-body') as HTMLTextAreaElement).value).toBe('It stops at the last file every time.');
  });

  it('a refused report shows the server text; Escape does not close while sending', async () => {
    await act(async () =>
      t.root.render(
        <ReportWindow dark phone={false} onClose={closed} version="" osName="" folders={{}} prefill={{ kind: 'bug', severity: 'critical', title: 'Crash: '.padEnd(300, 'x'), body: 'The app crashed and showed the error screen.' }} />,
      ),
    );
    expect(($('#report-title') as HTMLInputElement).value).toHaveLength(200);
    expect($('#severity-critical').getAttribute('aria-pressed')).toBe('true');
    await click('#report-review');
    await settle();
    let answer!: (r: Response) => void;
    fetchMock.mockReturnValue(new Promise((r) => (answer = r)));
    await click('#report-send');
    expect($('#report-send').textContent).toBe('Sending…');
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(closed).not.toHaveBeenCalled();
    await act(async () => answer(new Response(JSON.stringify({ error: 'Reports are paused for maintenance.' }), { status: 503 })));
    await settle();
    expect($('#report-error').textContent).toBe('Reports are paused for maintenance.');
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(closed).toHaveBeenCalledTimes(1);
  });
});
