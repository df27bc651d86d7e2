// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FOLDER_KEYS, folderPaths } from '../../services/folders/paths';
import { FakeNative } from '../../services/native/fake';
import { defaultSettings } from '../../services/settings/keys';
import { StorageCards } from './StorageCards';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

async function renderCards() {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(<StorageCards settings={defaultSettings()} setSetting={() => {}} />));
  // the path look-ups answer over the channel
  await act(async () => new Promise((r) => setTimeout(r, 20)));
  return host;
}

describe('the storage cards', () => {
  it('log when the default folder paths cannot be resolved, and still show the cards', async () => {
    new FakeNative({ 'get_directory_stats': () => null }).fail('plugin:path|resolve_directory', 'no documents folder');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const host = await renderCards();
    const logged = error.mock.calls.filter((c) => c[0] === 'Failed to resolve default folder paths:');
    expect(logged).toHaveLength(1);
    expect(String(logged[0][1])).toContain('no documents folder');
    expect(host.textContent).toContain('Output Destination');
    expect(host.textContent).toContain('Trash');
  });
});

describe('Empty Trash', () => {
  afterEach(() => {
    vi.useRealTimers();
    localStorage.clear();
  });

  it('a double-click, or a second click soon after, leaves its dialog open; Delete Everything then empties the Trash once', async () => {
    localStorage.setItem(FOLDER_KEYS.trash, '/home/u/Trash');
    folderPaths.set('trash', '/home/u/Trash');
    const stats = { path: '/home/u/Trash', exists: true, sizeBytes: 2048, fileCount: 2, diskTotalBytes: 1e9, diskFreeBytes: 5e8, volumeId: 'v' };
    const native = new FakeNative({
      get_directory_stats: () => stats,
      'plugin:path|resolve_directory': () => '/home/u/Documents',
      'plugin:path|join': ({ paths }) => (paths as string[]).join('/'),
      empty_trash: () => ({ removed: 2, failed: [] }),
    });
    const host = await renderCards();
    const emptyButton = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Empty Trash')!;
    const shade = () => host.querySelector('.storage-overlay');
    const click = (el: Element, detail: number) => act(() => void el.dispatchEvent(new MouseEvent('click', { bubbles: true, detail })));
    vi.useFakeTimers({ toFake: ['Date'] });

    // the second click of a double-click lands on the backdrop the first one opened
    click(emptyButton, 1);
    click(shade()!, 2);
    expect(shade()).not.toBeNull();
    vi.setSystemTime(Date.now() + 150);
    click(shade()!, 1);
    expect(shade()).not.toBeNull();

    const confirm = [...host.querySelectorAll('button')].find((b) => b.textContent === 'Delete Everything')!;
    await act(async () => confirm.click());
    await act(async () => new Promise((r) => setTimeout(r, 20)));
    expect(native.callsOf('empty_trash')).toEqual([{ trashPath: '/home/u/Trash' }]);
    expect(shade()).toBeNull();

    // a click outside later still closes it
    click(emptyButton, 1);
    vi.setSystemTime(Date.now() + 1000);
    click(shade()!, 1);
    expect(shade()).toBeNull();
    expect(native.callsOf('empty_trash')).toHaveLength(1);
  });
});
