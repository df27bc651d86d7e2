// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../../services/native/fake';
import { setServices } from '../../services/config';
import { GalleryLookup, type GalleryProbe } from '../../services/calendar/gallery';
import { GalleryButton } from './GalleryChooser';
import { testRoot } from '../../shared/testRoot';

const hits = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ url: `https://g.example/guest/x-${n - i}`, suffix: n - i, galleryId: null, address: null, deliveredOn: null }));

describe('the Gallery button', () => {
  let native: FakeNative;
  const opened = () => native.callsOf('plugin:opener|open_url').map((a) => a.url);
  const button = () => t.host.querySelector<HTMLButtonElement>('#calendar-gallery')!;
  const texts = (css: string) => [...document.querySelectorAll(css)].map((e) => e.textContent);

  beforeEach(() => {
    native = new FakeNative({ 'plugin:opener|open_url': () => null });
    setServices({ galleryBase: 'https://g.example/guest' });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  const t = testRoot();

  const render = (lookup: GalleryLookup, location: string) => act(() => t.root.render(<GalleryButton lookup={lookup} location={location} />));
  const click = async (el: Element) => act(async () => void (el as HTMLElement).click());

  it('prefetches, then opens a single hit at once', async () => {
    const probe = vi.fn(async (): Promise<GalleryProbe> => ({ baseUrl: 'b', hits: hits(1), errored: false }));
    const lookup = new GalleryLookup(probe);
    await render(lookup, '12 Elm St');
    expect(probe).toHaveBeenCalledTimes(1);
    await click(button());
    expect(probe).toHaveBeenCalledTimes(1);
    expect(opened()).toEqual(['https://g.example/guest/x-1']);
    expect(document.querySelector('.cal-gallery-chooser')).toBeNull();
  });

  it('ignores clicks while its probe runs, then offers the chooser; a new address clears it', async () => {
    let release!: (p: GalleryProbe) => void;
    const lookup = new GalleryLookup(() => new Promise((r) => (release = r)));
    await render(lookup, '12 Elm St');
    await click(button());
    expect(button().getAttribute('aria-busy')).toBe('true');
    await click(button());
    await act(async () => release({ baseUrl: 'b', hits: hits(3), errored: false }));
    expect(texts('.cal-gallery-hit-label')).toEqual(['Shoot 3', 'Shoot 2', 'Shoot 1']);
    expect(texts('.cal-gallery-recent')).toEqual(['Most recent']);
    await click(document.querySelectorAll('.cal-gallery-hit')[1]);
    expect(opened()).toEqual(['https://g.example/guest/x-2']);
    expect(document.querySelector('.cal-gallery-chooser')).toBeNull();

    await click(button());
    expect(document.querySelector('.cal-gallery-chooser')).not.toBeNull();
    await render(lookup, '9 Maple Ln');
    expect(document.querySelector('.cal-gallery-chooser')).toBeNull();
  });

  it('an errored answer offers the link anyway; a failed probe opens the direct link', async () => {
    const errored = { baseUrl: 'https://g.example/guest/12-elm-st', hits: [], errored: true };
    const probe = vi
      .fn<(a: string) => Promise<GalleryProbe>>()
      .mockResolvedValueOnce(errored)
      .mockResolvedValueOnce(errored)
      .mockRejectedValue('probe_galleries: no back end');
    const lookup = new GalleryLookup(probe);
    await render(lookup, '12 Elm St');
    // The prefetch's errored answer is not kept: the click probes again.
    await click(button());
    expect(probe).toHaveBeenCalledTimes(2);
    expect(texts('.cal-gallery-chooser h2')).toEqual(["Couldn't check galleries"]);
    await click(document.querySelector('.cal-gallery-anyway')!);
    expect(opened()).toEqual(['https://g.example/guest/12-elm-st']);

    // This time the probe throws.
    await click(button());
    expect(probe).toHaveBeenCalledTimes(3);
    expect(opened()).toEqual(['https://g.example/guest/12-elm-st', 'https://g.example/guest/12-elm-st']);
    expect(console.warn).toHaveBeenCalledWith('Gallery probe failed, opening the direct link instead:', 'probe_galleries: no back end');
  });
});
