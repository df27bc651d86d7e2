import { afterEach, describe, expect, it, vi } from 'vitest';
import { AttachmentUrls, LinkPreviews } from './media';
import type { LinkPreview } from './api';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

afterEach(() => vi.restoreAllMocks());

describe('attachment pictures by bearer', () => {
  it('one fetch for every screen that shows it; revoked when the last lets go, aborted when it never came', async () => {
    const answers = [deferred<Blob>(), deferred<Blob>()];
    const signals: AbortSignal[] = [];
    const fetchBlob = vi.fn((_id: number, _user: string, signal: AbortSignal) => {
      signals.push(signal);
      return answers[signals.length - 1].promise;
    });
    const revoke = vi.fn();
    const urls = new AttachmentUrls(fetchBlob, () => 'blob:one', revoke);
    const a = urls.acquire(7, 'me@x.com');
    const b = urls.acquire(7, 'me@x.com');
    expect(fetchBlob).toHaveBeenCalledTimes(1);
    answers[0].resolve(new Blob(['x']));
    await vi.waitFor(() => expect(urls.urlOf(7)).toBe('blob:one'));
    a();
    a(); // letting go twice counts once
    expect(revoke).not.toHaveBeenCalled();
    b();
    expect(revoke).toHaveBeenCalledWith('blob:one');
    expect(urls.urlOf(7)).toBeNull();

    const c = urls.acquire(7, 'me@x.com');
    c();
    expect(signals[1].aborted).toBe(true);
    answers[1].resolve(new Blob(['late']));
    await Promise.resolve();
    expect(urls.urlOf(7)).toBeNull();
    expect(revoke).toHaveBeenCalledTimes(1);
  });

  it('a failed fetch is tried again by the next showing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fetchBlob = vi.fn().mockRejectedValueOnce(new Error('Server responded 403')).mockResolvedValueOnce(new Blob(['x']));
    const urls = new AttachmentUrls(fetchBlob, () => 'blob:two', vi.fn());
    urls.acquire(1, 'me@x.com');
    await vi.waitFor(() => expect(console.error).toHaveBeenCalled());
    urls.acquire(1, 'me@x.com');
    await vi.waitFor(() => expect(urls.urlOf(1)).toBe('blob:two'));
    expect(fetchBlob).toHaveBeenCalledTimes(2);
  });
});

describe('link previews', () => {
  it('fetched once per address; empty answers and failures are recorded as none', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const answers: Record<string, LinkPreview | Error> = {
      'https://a.example': { title: 'A', siteName: 'a' },
      'https://b.example': { siteName: 'only a site' },
      'https://c.example': new Error('Failed to fetch'),
    };
    const fetchPreview = vi.fn(async (url: string) => {
      const a = answers[url];
      if (a instanceof Error) throw a;
      return a;
    });
    const previews = new LinkPreviews(fetchPreview);
    for (const url of Object.keys(answers)) previews.want(url);
    previews.want('https://a.example');
    await vi.waitFor(() => expect(previews.get('https://c.example')).toBeNull());
    expect(previews.get('https://a.example')).toEqual({ title: 'A', siteName: 'a' });
    expect(previews.get('https://b.example')).toBeNull();
    previews.want('https://a.example');
    expect(fetchPreview).toHaveBeenCalledTimes(3);
    expect(console.error).toHaveBeenCalledWith('Failed to load link preview:', expect.any(Error));
  });

  it('a request nobody needs any more is aborted and records nothing', async () => {
    const pending = deferred<LinkPreview>();
    let signal!: AbortSignal;
    const previews = new LinkPreviews((_url, s) => {
      signal = s;
      return pending.promise;
    });
    const stopA = previews.want('https://x.example');
    const stopB = previews.want('https://x.example');
    stopA();
    expect(signal.aborted).toBe(false);
    stopB();
    expect(signal.aborted).toBe(true);
    pending.resolve({ title: 'late' });
    await Promise.resolve();
    expect(previews.get('https://x.example')).toBeUndefined();
  });
});
