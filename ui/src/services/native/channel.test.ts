import { describe, expect, it } from 'vitest';
import { bytesToBase64, Channel, type Post } from './channel';

// A transport that answers like the shell: JSON text with ok or err.
function fakeShell(answer: (message: string) => unknown): { post: Post; sent: string[] } {
  const sent: string[] = [];
  const post: Post = async (m) => {
    sent.push(m);
    const a = answer(m);
    return typeof a === 'string' ? a : JSON.stringify(a);
  };
  return { post, sent };
}

describe('Channel.invoke', () => {
  it('sends the name and camelCase arguments and returns the result', async () => {
    const shell = fakeShell(() => ({ ok: { port: 4242 } }));
    const c = new Channel(shell.post);
    await expect(c.invoke('get_video_server_port', { localPath: '/a' })).resolves.toEqual({ port: 4242 });
    expect(JSON.parse(shell.sent[0] as string)).toEqual({ cmd: 'get_video_server_port', args: { localPath: '/a' } });
  });

  it.each([
    [{ err: 'cancelled' }, 'cancelled'],
    [{ err: 'invalid args `count` for command `set_app_badge`: x' }, 'invalid args `count` for command `set_app_badge`: x'],
    ['not json', /unreadable reply/],
  ])('rejects with the plain error text (%j)', async (reply, expected) => {
    const c = new Channel(fakeShell(() => reply).post);
    const error = await c.invoke('x').catch((e) => e);
    expect(typeof error).toBe('string');
    if (expected instanceof RegExp) expect(error).toMatch(expected);
    else expect(error).toBe(expected);
  });

  it('keeps a null result as null', async () => {
    const c = new Channel(fakeShell(() => ({ ok: null })).post);
    await expect(c.invoke('set_app_badge', { count: 1 })).resolves.toBeNull();
  });

  it('sends bytes as the body and the rest beside them', async () => {
    const shell = fakeShell(() => ({ ok: null }));
    const c = new Channel(shell.post);
    const bytes = new Uint8Array([0, 255, 10]);
    await c.invokeBytes('plugin:fs|write_file', bytes, { path: '/tmp/x' });
    expect(JSON.parse(shell.sent[0])).toEqual({ cmd: 'plugin:fs|write_file', headers: { path: '/tmp/x' }, body64: 'AP8K' });
  });

  it('encodes large byte bodies whole', () => {
    // Past the argument count one String.fromCharCode call takes here, and not a
    // whole number of chunks. Compared in one pass: a deep equality of 200,000
    // elements takes seconds on a loaded machine.
    const big = new Uint8Array(200_000);
    for (let i = 0; i < big.length; i++) big[i] = (i * 7) % 256;
    const decoded = atob(bytesToBase64(big));
    expect(decoded.length).toBe(big.length);
    let firstWrong = -1;
    for (let i = 0; i < big.length && firstWrong < 0; i++) if (decoded.charCodeAt(i) !== big[i]) firstWrong = i;
    expect(firstWrong).toBe(-1);
    expect(bytesToBase64(new Uint8Array())).toBe('');
  });
});

describe('Channel events', () => {
  function eventShell() {
    let next = 1;
    return fakeShell((m) => {
      const { cmd } = JSON.parse(m);
      return cmd === 'plugin:event|listen' ? { ok: next++ } : { ok: null };
    });
  }

  it('delivers an event to every handler of its name and to no other', async () => {
    const c = new Channel(eventShell().post);
    const got: string[] = [];
    await c.listen<number>('upload-progress', (e) => got.push(`a${e.payload}`));
    await c.listen<number>('upload-progress', (e) => got.push(`b${e.payload}`));
    await c.listen<number>('upload-log', () => got.push('log'));
    c.deliver('upload-progress', 7);
    expect(got).toEqual(['a7', 'b7']);
  });

  it('stops delivering after unlisten, and unlisten twice is harmless', async () => {
    const shell = eventShell();
    const c = new Channel(shell.post);
    const got: unknown[] = [];
    const stop = await c.listen('logged-out', (e) => got.push(e.payload));
    await stop();
    await stop();
    c.deliver('logged-out', null);
    expect(got).toEqual([]);
    const unlistens = shell.sent.filter((m) => JSON.parse(m).cmd === 'plugin:event|unlisten');
    expect(unlistens).toHaveLength(1);
  });

  it('a throwing handler does not stop the others', async () => {
    const c = new Channel(eventShell().post);
    const got: string[] = [];
    await c.listen('e', () => {
      throw new Error('boom');
    });
    await c.listen('e', () => got.push('second'));
    const original = console.error;
    console.error = () => {};
    c.deliver('e', 1);
    console.error = original;
    expect(got).toEqual(['second']);
  });
});
