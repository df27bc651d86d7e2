import { describe, expect, it } from 'vitest';
import {
  dollarAmount,
  EXCLUDED_FROM_INCOME_BASE,
  filterPriceRows,
  findPriceRow,
  groupBySubCategory,
  isExcludedFromIncomeBase,
  PRICE_FILTERS,
  PRICE_ROLES,
  PRICE_ROWS,
  priceForImages,
  priceForSize,
  type PriceRow,
} from './index';
import { SERVICE_EXAMPLES } from './examples';

const row = (tiers: [string, string][] | undefined, price?: string): PriceRow => ({
  category: 'Photography',
  subCategory: 'Test',
  name: 'Test',
  price,
  tiers: tiers?.map(([label, p]) => ({ label, price: p })),
});

describe('dollarAmount', () => {
  it.each([
    ['$225', 225],
    ['$0.35/sqft', 0.35],
    ['$19.99 each', 19.99],
    ['from $40 to $90', 40],
    ['Free', 0],
    ['', 0],
    [undefined, 0],
    ['$', 0],
    ['$ 40', 0],
    ['USD 40', 0],
  ])('%j → %d', (text, amount) => expect(dollarAmount(text)).toBe(amount));
});

describe('priceForSize', () => {
  const sized = row([
    ['0-1,999 sqft', '$100'],
    ['2000-2999', '$120'],
    ['3k - 9,999', '$150'],
    ['10k+', '$200'],
  ]);
  it.each([
    [0, 100],
    [1999, 100],
    [2000, 120],
    [2999, 120],
    [3000, 150],
    [9999, 150],
    [10000, 200],
    [250000, 200],
  ])('size %d → %d', (size, price) => expect(priceForSize(sized, size)).toBe(price));

  it('falls back to the first tier when no range holds the size, and ignores a label', () => {
    const gap = row([
      ['1000-1999 sqft', '$10'],
      ['3000–3999', '$30'],
    ]);
    expect(priceForSize(gap, 2500)).toBe(10);
    expect(priceForSize(gap, 500)).toBe(10);
    expect(priceForSize(gap, 3500, 'PORT')).toBe(30);
  });

  it('picks a class tier by its label, else the first', () => {
    const classes = row([
      ['MLS', '$129'],
      ['PORT', '$179'],
    ]);
    expect(priceForSize(classes, 3000, 'PORT')).toBe(179);
    expect(priceForSize(classes, 3000)).toBe(129);
    expect(priceForSize(classes, 3000, 'AMF')).toBe(129);
  });

  it('reads an untiered row from its price text', () => {
    expect(priceForSize(row(undefined, '$0.35/sqft'), 12000)).toBe(0.35);
    expect(priceForSize(row(undefined, 'Free'), 1000)).toBe(0);
    expect(priceForSize(row([], '$49'), 1000)).toBe(49);
  });
});

describe('priceForImages', () => {
  const port = row([
    ['10 img', '$300'],
    ['15-20 img', '$400'],
    ['25 - 30 IMG', '$550'],
    ['other', '$1'],
  ]);
  it.each([
    [3, 300], // below the first tier: its price, no extras
    [10, 300],
    [12, 340], // tier of 10 plus 2 × 20
    [14, 380],
    [15, 400],
    [20, 400],
    [22, 440],
    [25, 550],
    [31, 570],
  ])('%d images → %d', (n, price) => expect(priceForImages(port, n)).toBe(price));

  it('with no readable tier gives the first tier, and without tiers the price', () => {
    expect(priceForImages(row([['MLS', '$90']]), 50)).toBe(90);
    expect(priceForImages(row(undefined, '$225'), 50)).toBe(225);
  });
});

describe('the shipped price list', () => {
  const names = PRICE_ROWS.map((r) => r.name);

  it('has unique names and the sub-categories in their counts and order', () => {
    expect(new Set(names).size).toBe(names.length);
    expect(PRICE_ROWS.length).toBe(82);
    const counts = groupBySubCategory(PRICE_ROWS).map((g) => [g.rows[0].category, g.subCategory, g.rows.length]);
    expect(counts).toEqual([
      ['Photography', 'MLS Photos', 4],
      ['Photography', 'Port Photos', 3],
      ['Photography', 'Airbnb/Lease', 1],
      ['Photography', 'Misc Photos', 5],
      ['Aerial & Video', 'Aerial', 8],
      ['Aerial & Video', 'Video', 9],
      ['Virtual/3D', 'Floor Plan', 5],
      ['Virtual/3D', 'Matterport', 8],
      ['Virtual/3D', 'Zillow 360', 1],
      ['Virtual/3D', 'Panorama', 8],
      ['Add-ons', 'Edits & Enhancements', 12],
      ['Add-ons', 'Marketing & Media', 7],
      ['Add-ons', 'Scheduling & Fees', 8],
      ['Add-ons', 'Time & Processing', 3],
    ]);
    for (const r of PRICE_ROWS) expect(r.tiers ? r.price : r.price ?? '', r.name).toBeTypeOf(r.tiers ? 'undefined' : 'string');
  });

  it('resolves every role name to a row of its place and pricing', () => {
    const R = PRICE_ROLES;
    const place = (name: string, subCategory: string) => {
      const r = findPriceRow(name);
      expect(r, name).toBeDefined();
      expect(r!.subCategory, name).toBe(subCategory);
      return r!;
    };
    for (const [n, name] of Object.entries(R.mlsPhotoPackages)) {
      expect(name).toBe(`${n} Images`);
      expect(place(name, 'MLS Photos').tiers![0].label).toMatch(/sqft/);
    }
    for (const [cls, name] of Object.entries(R.portfolioPhotoPackages)) {
      expect(name.endsWith(`(${cls})`)).toBe(true);
      expect(place(name, 'Port Photos').tiers!.every((t) => / img$/.test(t.label))).toBe(true);
    }
    place(R.airbnbLease, 'Airbnb/Lease');
    for (const name of [R.exteriorOnly, R.mini, R.reshoot]) expect(place(name, 'Misc Photos').price).toMatch(/^\$/);
    for (const name of [R.miniAerial, R.standardAerial, R.miniAerialWithVideo, R.standardAerialWithVideo, R.curbAppealVideo])
      expect(place(name, 'Aerial').tiers!.map((t) => t.label)).toEqual(['MLS', 'PORT']);
    for (const name of [R.fullHdVideo, R.shortReels])
      expect(place(name, 'Video').tiers!.map((t) => t.label)).toEqual(['MLS', 'BCD', 'CR', 'AMF']);
    for (const name of Object.values(R.floorPlans)) expect(priceForSize(place(name, 'Floor Plan'), 2500)).toBeGreaterThan(0);
    for (const name of Object.values(R.tours)) expect(priceForSize(place(name, 'Matterport'), 2500)).toBeGreaterThan(0);
    for (const name of Object.values(R.edits)) expect(dollarAmount(place(name, 'Edits & Enhancements').price)).toBeGreaterThan(0);
  });

  it('excludes 16 rows: the edits but the measurements, four marketing rows, the processing row', () => {
    expect(EXCLUDED_FROM_INCOME_BASE.length).toBe(16);
    expect(new Set(EXCLUDED_FROM_INCOME_BASE).size).toBe(16);
    for (const name of EXCLUDED_FROM_INCOME_BASE) expect(findPriceRow(name), name).toBeDefined();
    const sub = (s: string) => PRICE_ROWS.filter((r) => r.subCategory === s).map((r) => r.name);
    expect(sub('Edits & Enhancements').filter((n) => !isExcludedFromIncomeBase(n))).toEqual([PRICE_ROLES.measurements]);
    expect(sub('Marketing & Media').filter(isExcludedFromIncomeBase)).toEqual(Object.values(PRICE_ROLES.excludedMarketing));
    expect(sub('Time & Processing').filter(isExcludedFromIncomeBase)).toEqual([PRICE_ROLES.processing]);
    expect(isExcludedFromIncomeBase(PRICE_ROLES.mlsPhotoPackages[25])).toBe(false);
  });

  it('ships nine examples, four photos and five pairs, each with its pictures', () => {
    expect(SERVICE_EXAMPLES.map((e) => e.kind)).toEqual(['photo', 'photo', 'photo', 'photo', 'beforeAfter', 'beforeAfter', 'beforeAfter', 'beforeAfter', 'beforeAfter']);
    const pictures = SERVICE_EXAMPLES.flatMap((e) => (e.kind === 'photo' ? [e.image] : [e.beforeImage, e.afterImage]));
    expect(new Set(pictures).size).toBe(14);
    for (const p of pictures) expect(p).toMatch(/\.jpg$/);
  });
});

describe('the price sheet filter', () => {
  it('keeps the filters in their order', () => {
    expect(PRICE_FILTERS).toEqual(['All', 'Common', 'Photography', 'Aerial & Video', 'Virtual/3D', 'Add-ons']);
  });

  it('filters by chip and searches names, groups, details and tier texts', () => {
    const n = (rows: PriceRow[]) => rows.map((r) => r.name);
    expect(filterPriceRows(PRICE_ROWS, 'All', '').length).toBe(82);
    expect(filterPriceRows(PRICE_ROWS, 'Common', '').every((r) => r.isCommon)).toBe(true);
    expect(filterPriceRows(PRICE_ROWS, 'Virtual/3D', '').every((r) => r.category === 'Virtual/3D')).toBe(true);
    // A tier's price text finds the row that carries it in any tier.
    const tierPrice = findPriceRow(PRICE_ROLES.tours.mlsPremium)!.tiers![5].price;
    expect(n(filterPriceRows(PRICE_ROWS, 'All', tierPrice))).toContain(PRICE_ROLES.tours.mlsPremium);
    expect(n(filterPriceRows(PRICE_ROWS, 'All', '10K+'.toLowerCase())).length).toBeGreaterThan(0);
    expect(n(filterPriceRows(PRICE_ROWS, 'Photography', 'port photos'))).toEqual(Object.values(PRICE_ROLES.portfolioPhotoPackages));
    expect(n(filterPriceRows(PRICE_ROWS, 'All', 'BUILDERS'))).toEqual([PRICE_ROLES.portfolioPhotoPackages.BCD]);
    expect(n(filterPriceRows(PRICE_ROWS, 'All', 'no such service'))).toEqual([]);
    expect(filterPriceRows(PRICE_ROWS, 'Add-ons', 'matterport')).toEqual([]);
  });
});
