import { describe, expect, it, vi } from 'vitest';
import { companyGalleryLink, galleryAction, gallerySlug, GalleryLookup, guestGalleryLink, type GalleryHit, type GalleryProbe } from './gallery';

const hit = (n: number, deliveredOn: string | null = null, address: string | null = null): GalleryHit => ({
  url: `https://g.example/guest/12-elm-st${n > 1 ? `-${n}` : ''}`,
  suffix: n,
  galleryId: null,
  address,
  deliveredOn,
});
const probe = (hits: GalleryHit[], errored = false): GalleryProbe => ({ baseUrl: 'https://g.example/guest/12-elm-st', hits, errored });

describe('gallery links', () => {
  it.each([
    ['12 Elm St., Austin', '12-elm-st-austin'],
    ["  O'Brien's Way #4 ", 'obriens-way-4'],
    ['--Ünïcode  Straße--', 'n-code-stra-e'],
    ['', ''],
  ])('slug of %j', (address, slug) => expect(gallerySlug(address)).toBe(slug));

  it('joins the base and the slug, and form-encodes the company into the template', () => {
    expect(guestGalleryLink('https://g.example/guest/', "12 O'Neil Rd")).toBe('https://g.example/guest/12-oneil-rd');
    expect(companyGalleryLink('https://office.example/galleries?search={company}', 'Acme & Sons Realty')).toBe(
      'https://office.example/galleries?search=Acme+%26+Sons+Realty',
    );
    expect(companyGalleryLink('https://office.example/search?q=', 'A B')).toBe('https://office.example/search?q=A+B');
  });
});

describe('the look-up', () => {
  it('shares a running probe, keeps good answers and never errored ones', async () => {
    let answer = probe([], true);
    const ask = vi.fn(async () => answer);
    const lookup = new GalleryLookup(ask);
    const [a, b] = await Promise.all([lookup.get('12 Elm St'), lookup.get('12 Elm St')]);
    expect(a).toBe(b);
    expect(ask).toHaveBeenCalledTimes(1);
    expect(lookup.has('12 Elm St')).toBe(false);

    answer = probe([hit(1)]);
    await lookup.get('12 Elm St');
    await lookup.get('12 Elm St');
    expect(ask).toHaveBeenCalledTimes(2);
    expect(lookup.has('12 Elm St')).toBe(true);
    // Another spelling is another address.
    await lookup.get('12 elm st');
    expect(ask).toHaveBeenCalledTimes(3);
  });

  it('a failed probe is not kept and the next ask probes again', async () => {
    const ask = vi.fn().mockRejectedValueOnce('no back end').mockResolvedValue(probe([]));
    const lookup = new GalleryLookup(ask);
    await expect(lookup.get('x')).rejects.toBe('no back end');
    await expect(lookup.get('x')).resolves.toEqual(probe([]));
    expect(ask).toHaveBeenCalledTimes(2);
  });
});

describe('what the Gallery button does with an answer', () => {
  it('opens a single hit without a chooser', () => {
    expect(galleryAction(probe([hit(1)]))).toEqual({ open: hit(1).url });
    expect(galleryAction(probe([hit(1)], true))).toEqual({ open: hit(1).url });
  });

  it.each([
    [false, 'No galleries detected', "This property either hasn't been photographed yet, or its address doesn't match the one Tallowmere has on file. Proceed to the link anyway?"],
    [true, "Couldn't check galleries", "Tallowmere couldn't be reached, so there may well be a gallery here. Proceed to the link anyway?"],
  ])('no hits, errored %s', (errored, heading, text) => {
    expect(galleryAction(probe([], errored))).toEqual({ chooser: { kind: 'none', heading, text, baseUrl: probe([]).baseUrl } });
  });

  it('three undated hits count down from the hit count, the first marked most recent', () => {
    const a = galleryAction(probe([hit(3), hit(2), hit(1)]));
    expect(a).toMatchObject({ chooser: { kind: 'many', heading: 'Which gallery?', text: 'This property has been photographed 3 times.' } });
    const buttons = 'chooser' in a && a.chooser.kind === 'many' ? a.chooser.buttons : [];
    expect(buttons.map((b) => [b.label, b.sub, b.recent])).toEqual([
      ['Shoot 3', null, true],
      ['Shoot 2', null, false],
      ['Shoot 1', null, false],
    ]);
  });

  it('dated hits show the delivery date; a zero or non-numeric part counts as no date; the first named address is used', () => {
    const a = galleryAction(
      probe([hit(4, '2025-03-07'), hit(3, '2024-00-10', '12 Elm St, Austin'), hit(2, '2023-ab-01', 'other'), hit(1, '2022-11-30')]),
      'en-US',
    );
    if (!('chooser' in a) || a.chooser.kind !== 'many') throw new Error('no chooser');
    expect(a.chooser.text).toBe('12 Elm St, Austin has been photographed 4 times.');
    expect(a.chooser.buttons.map((b) => [b.label, b.sub])).toEqual([
      ['Mar 7, 2025', 'Delivered'],
      ['Shoot 3', null],
      ['Shoot 2', null],
      ['Nov 30, 2022', 'Delivered'],
    ]);
    expect(a.chooser.buttons.map((b) => b.url)).toEqual([hit(4).url, hit(3).url, hit(2).url, hit(1).url]);
  });
});
