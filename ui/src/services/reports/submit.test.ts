// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../config';
import { addKnownSecret } from '../console/redact';
import { FakeNative } from '../native/fake';
import type { Diagnostics } from './diagnostics';
import { reportBody, submitReport } from './submit';

const BASE = 'http://127.0.0.1:7002';
const diag = { signedInAs: 'sam@example.com', machineId: 'm-1', appVersion: '1' } as unknown as Diagnostics;
let fetchMock: ReturnType<typeof vi.fn>;
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

beforeEach(() => {
  localStorage.clear();
  setServices({ makerServer: BASE });
  new FakeNative({ read_token_file: () => JSON.stringify([{ token: { access_token: 'ya29.bearer-token-abc', refresh_token: '1//r' } }]) });
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
});
afterEach(() => vi.unstubAllGlobals());

describe('the report body', () => {
  it('leaves out empty optional members and names the reporter', () => {
    localStorage.setItem('user_first_name', 'Sam');
    const body = reportBody({ kind: 'feature', title: 'Reorder folders', body: 'It would save time every day.', steps: undefined, contactEmail: '' }, diag, []);
    expect(Object.keys(body).sort()).toEqual(['body', 'diagnostics', 'kind', 'machineId', 'reporterEmail', 'reporterName', 'title']);
    expect(body.reporterName).toBe('Sam');
    localStorage.removeItem('user_first_name');
    expect(reportBody({ kind: 'bug', title: 't', body: 'b' }, diag, []).reporterName).toBeNull();
  });

  it('strips known secrets and credential shapes the user pasted', () => {
    addKnownSecret('hunter2-long');
    const body = reportBody({ kind: 'bug', title: 'Login fails with hunter2-long', body: 'log says password=abcd1234 and Bearer qwertyuiopasdf' }, diag);
    expect(JSON.stringify(body)).not.toMatch(/hunter2-long|abcd1234|qwertyuiopasdf/);
    expect(body.title).toBe('Login fails with [redacted]');
  });
});

describe('sending a report', () => {
  const attachment = (name: string, type: string, text: string) => ({ name, type, size: text.length, bytes: async () => new Blob([text]) });

  it('creates the report, then sends the log and each attachment with the upload token', async () => {
    fetchMock.mockImplementation(async (url: string) => (url.endsWith('/reports') ? json(200, { id: 'r 7', ref: 'KB-0007', uploadToken: 'tok&1' }) : json(200, { ok: true })));
    const got = await submitReport({ kind: 'bug', title: 'Upload stalls', body: 'It stops at 99 percent.' }, diag, 'BUNDLE', [
      attachment('shot 1.png', 'image/png', 'PNG'),
      attachment('clip', '', 'RAW'),
    ]);
    expect(got).toEqual({ ref: 'KB-0007', id: 'r 7', warnings: [] });
    const calls = fetchMock.mock.calls.map(([url, init]) => ({ url, type: init.headers['Content-Type'], auth: init.headers.Authorization, body: init.body }));
    expect(calls.map((c) => c.url)).toEqual([
      `${BASE}/reports`,
      `${BASE}/reports/r%207/log?token=tok%261`,
      `${BASE}/reports/r%207/attachment?token=tok%261&name=shot%201.png&type=image%2Fpng`,
      `${BASE}/reports/r%207/attachment?token=tok%261&name=clip&type=application%2Foctet-stream`,
    ]);
    expect(calls.map((c) => c.type)).toEqual(['application/json', 'text/plain; charset=utf-8', 'image/png', 'application/octet-stream']);
    for (const c of calls) expect(c.auth).toBe('Bearer ya29.bearer-token-abc');
    expect(calls[1].body).toBe('BUNDLE');
  });

  it('a failed log or attachment becomes a warning and the next attachment is still sent', async () => {
    fetchMock.mockImplementation(async (url: string) => {
      if (url.endsWith('/reports')) return json(200, { id: '1', ref: 'KB-1', uploadToken: 't' });
      if (url.includes('/log')) return new Response('nope', { status: 502 });
      if (url.includes('name=a.png')) return json(413, { error: 'File too large' });
      if (url.includes('name=b.png')) throw new TypeError('Failed to fetch');
      return json(200, {});
    });
    const got = await submitReport({ kind: 'bug', title: 'x', body: 'y' }, diag, 'B', [
      attachment('a.png', 'image/png', 'a'),
      attachment('b.png', 'image/png', 'b'),
      attachment('c.png', 'image/png', 'c'),
    ]);
    expect(got.warnings).toEqual([
      'The diagnostic log could not be uploaded (Server returned 502).',
      '"a.png" could not be uploaded (File too large).',
      '"b.png" could not be uploaded (Failed to fetch).',
    ]);
    expect(fetchMock.mock.calls.some(([u]) => String(u).includes('name=c.png'))).toBe(true);
  });

  it('throws the server text when the report itself is refused, and sends nothing more', async () => {
    fetchMock.mockResolvedValueOnce(json(400, { error: 'Title is too long' }));
    await expect(submitReport({ kind: 'bug', title: 'x', body: 'y' }, diag, 'B', [])).rejects.toThrow('Title is too long');
    fetchMock.mockResolvedValueOnce(new Response('', { status: 503 }));
    await expect(submitReport({ kind: 'bug', title: 'x', body: 'y' }, diag, 'B', [])).rejects.toThrow('Server returned 503');
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});
