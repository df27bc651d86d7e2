import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../native/fake';
import { FolderPaths, FOLDER_KEYS } from './paths';

function memoryStorage(init: Record<string, string> = {}) {
  const m = new Map(Object.entries(init));
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m };
}

function shell(existing: Set<string>, failMkdir = new Set<string>()) {
  return new FakeNative({
    'plugin:path|resolve_directory': () => '/home/u/Documents',
    'plugin:path|join': (a) => (a.paths as string[]).join('/'),
    'plugin:fs|exists': (a) => existing.has(a.path as string),
    'plugin:fs|mkdir': (a) => {
      if (failMkdir.has(a.path as string)) throw 'failed to create directory: Permission denied';
      existing.add(a.path as string);
    },
  });
}

afterEach(() => vi.restoreAllMocks());

describe('default folders at page start', () => {
  it('a fresh home gets the three folders on disk and in the unset paths', async () => {
    const disk = new Set<string>();
    const native = shell(disk);
    const storage = memoryStorage();
    const store = new FolderPaths(storage);
    await store.provisionAtStart();
    expect(store.current).toEqual({
      output: '/home/u/Documents/Kestrelbay/Shoots',
      media: '/home/u/Documents/Kestrelbay/Media',
      trash: '/home/u/Documents/Kestrelbay/Trash',
    });
    expect(native.callsOf('plugin:fs|mkdir').map((a) => [a.path, a.options])).toEqual([
      ['/home/u/Documents/Kestrelbay/Shoots', { recursive: true }],
      ['/home/u/Documents/Kestrelbay/Media', { recursive: true }],
      ['/home/u/Documents/Kestrelbay/Trash', { recursive: true }],
    ]);
    expect(storage.m.get(FOLDER_KEYS.media)).toBe('/home/u/Documents/Kestrelbay/Media');
  });

  it('keeps chosen paths, skips existing folders and goes on after a failed one', async () => {
    const disk = new Set(['/home/u/Documents/Kestrelbay/Shoots']);
    const native = shell(disk, new Set(['/home/u/Documents/Kestrelbay/Media']));
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new FolderPaths(memoryStorage({ [FOLDER_KEYS.output]: '/mnt/work/out' }));
    await store.provisionAtStart();
    expect(store.current.output).toBe('/mnt/work/out');
    expect(native.callsOf('plugin:fs|mkdir').map((a) => a.path)).toEqual([
      '/home/u/Documents/Kestrelbay/Media',
      '/home/u/Documents/Kestrelbay/Trash',
    ]);
    expect(errors.mock.calls[0][0]).toBe('Failed to create default folder /home/u/Documents/Kestrelbay/Media:');
    expect(disk.has('/home/u/Documents/Kestrelbay/Trash')).toBe(true);
  });

  it('a documents folder that cannot be resolved leaves the paths unset', async () => {
    new FakeNative().fail('plugin:path|resolve_directory', 'no documents folder');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new FolderPaths(memoryStorage());
    await store.provisionAtStart();
    expect(store.current).toEqual({ output: '', media: '', trash: '' });
    expect(errors.mock.calls[0][0]).toBe('Failed to provision default folders:');
  });
});
