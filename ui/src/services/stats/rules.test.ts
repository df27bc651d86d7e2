import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PRICE_ROLES, type PriceRow, type PriceTier } from '../prices';
import {
  breakdown,
  classify,
  cleanDescription,
  computeStats,
  currentPayPeriod,
  currentRate,
  daysBetween,
  estimateShoot,
  fridaysBetween,
  growthBadge,
  growthOf,
  hourColumns,
  listingClass,
  listingType,
  money,
  previousPayPeriod,
  serviceTable,
  serviceTableTitle,
  startHour,
  summaryList,
  tenureRate,
  type MonthRow,
  type PriceBook,
  type StatsEvent,
} from './rules';

// A small price list with round figures, so each expected amount can be read
// off the table below; MLS packages of 20 and 30 images show the tie rule.
const sizes = (...p: number[]): PriceTier[] => ['0-2999 sqft', '3000-5999', '6k+'].map((label, i) => ({ label, price: `$${p[i]}` }));
const classes = (labels: string[], ...p: number[]): PriceTier[] => labels.map((label, i) => ({ label, price: `$${p[i]}` }));
const R = { ...PRICE_ROLES, mlsPhotoPackages: { 20: '20 Images', 30: '30 Images' } };
const row = (name: string, r: Partial<PriceRow>): PriceRow => ({ category: 'Photography', subCategory: 'x', name, ...r });
const ROWS: PriceRow[] = [
  row('20 Images', { tiers: sizes(100, 150, 200) }),
  row('30 Images', { tiers: sizes(130, 180, 230) }),
  ...Object.values(R.portfolioPhotoPackages).map((n) => row(n, { tiers: classes(['10 img', '15-20 img'], 300, 400) })),
  row(R.airbnbLease, { price: '$225' }),
  row(R.exteriorOnly, { price: '$95' }),
  row(R.mini, { price: '$115' }),
  row(R.reshoot, { price: '$75' }),
  row(R.miniAerial, { tiers: classes(['MLS', 'PORT'], 79, 119) }),
  row(R.standardAerial, { tiers: classes(['MLS', 'PORT'], 129, 179) }),
  row(R.miniAerialWithVideo, { tiers: classes(['MLS', 'PORT'], 179, 239) }),
  row(R.standardAerialWithVideo, { tiers: classes(['MLS', 'PORT'], 229, 299) }),
  row(R.curbAppealVideo, { tiers: classes(['MLS', 'PORT'], 119, 159) }),
  row(R.fullHdVideo, { tiers: classes(['MLS', 'BCD', 'CR', 'AMF'], 299, 399, 449, 499) }),
  row(R.shortReels, { tiers: classes(['MLS', 'BCD', 'CR', 'AMF'], 199, 259, 289, 319) }),
  row(R.floorPlans.mls2d, { tiers: sizes(60, 70, 80) }),
  row(R.floorPlans.mls3d, { tiers: sizes(90, 100, 110) }),
  row(R.floorPlans.portfolio2d, { tiers: sizes(80, 90, 100) }),
  row(R.floorPlans.portfolio3d, { tiers: sizes(110, 120, 130) }),
  row(R.tours.mlsStandard, { tiers: sizes(150, 170, 190) }),
  row(R.tours.mlsPremium, { tiers: sizes(200, 220, 240) }),
  row(R.tours.portfolioStandard, { tiers: sizes(180, 200, 220) }),
  row(R.tours.portfolioPremium, { tiers: sizes(230, 250, 270) }),
  row(R.edits.greenGrass, { price: '$15' }),
  row(R.edits.blueSky, { price: '$10' }),
  row(R.edits.aerialGreenGrass, { price: '$20' }),
  row(R.edits.digitalTwilight, { price: '$29' }),
  row(R.edits.colourEnhancement, { price: '$12' }),
  row(R.edits.virtualStaging, { price: 'Free' }),
];
const byName = new Map(ROWS.map((r) => [r.name, r]));
const excluded = new Set<string>(Object.values(R.edits));
const BOOK: PriceBook = { roles: R, find: (n) => byName.get(n), excluded: (n) => excluded.has(n) };

type Shoot = { summary?: string; type?: string; sqFt?: string | null; services?: string; billing?: string | null; notes?: string | null; tags?: string[]; date?: string; time?: string; location?: string };

// A booking as the company's system writes it: listing type and size first,
// the services with the office's codes, billing, then the photographer's block.
function shoot(s: Shoot = {}): StatsEvent {
  const parts = [
    s.type === undefined ? '' : `Type: ${s.type}<br>`,
    s.sqFt === null ? '' : `Property:<br>Sq Ft: ${s.sqFt ?? '2,000'}<br>`,
    `Services: ${s.services ?? 'Full Shoot: 20'}<br>`,
    s.billing === null ? '' : `Billing: ${s.billing ?? 'Invoice the agent'}<br>`,
    s.notes === null ? '' : `<b>PHOTOG ONLY</b><br>${s.notes ?? 'Total raw files: 60'}<br>`,
  ];
  return {
    summary: s.summary ?? '12 Elm St — Photos',
    date: s.date ?? '2026-03-10',
    time: s.time ?? '9:00am',
    location: s.location ?? '12 Elm St, Springfield, IL',
    tags: s.tags ?? [],
    description: parts.join(''),
  };
}

const est = (s: Shoot) => estimateShoot(shoot(s), BOOK);
const names = (s: Shoot) => est(s).services.map((e) => `${e.name} ${e.gross}`);

describe('the cleaned text', () => {
  // the three replacements in their order, as the rules state them
  const byRegex = (html: string, amp: boolean) => {
    const t = html.replace(/<br\s*\/?>/gi, '\n').replace(/<[^>]*>/g, '').replace(/&nbsp;/g, ' ');
    return amp ? t.replace(/&amp;/g, '&') : t;
  };

  it.each([
    ['Sq Ft: 2,150<br>Type: MLS<BR/>x<br />y', 'Sq Ft: 2,150\nType: MLS\nx\ny'],
    ['<b>PHOTOG ONLY</b><br><br>&nbsp;A &amp;amp; B', 'PHOTOG ONLY\n\n A &amp; B'],
    // a break inside a tag goes with the tag; its ">" does not end the tag
    ['a<b x<br>y>c', 'ac'],
    ['a<<br>>b', 'ab'],
    // a "<" with no ">" after it stays, and so does all after it
    ['a<b>c<d<br>e', 'ac<d\ne'],
    ['&nb<i>sp;', ' '],
  ])('%j', (html, text) => {
    expect(cleanDescription(html)).toBe(text);
    expect(cleanDescription(html)).toBe(byRegex(html, true));
  });

  it('is the three replacements on any markup', () => {
    const fragment = fc.constantFrom('<br>', '<BR>', '<br/>', '<br />', '<br', 'br>', '<b>', '</b>', '<', '>', '&nbsp;', '&amp;', '&', 'nbsp;', 'x', ' ', '\n', 'Sq Ft: 1,200');
    fc.assert(
      fc.property(fc.array(fragment, { maxLength: 30 }), fc.boolean(), (parts, amp) => {
        const html = parts.join('');
        expect(cleanDescription(html, amp)).toBe(byRegex(html, amp));
      }),
      { numRuns: 3000 },
    );
  });
});

describe('which events count', () => {
  it.each<[string, StatsEvent, string]>([
    ['a CX fee', shoot({ summary: 'CX  Fee — 12 Elm St' }), 'fee'],
    ['a CX fee without the notes block', { summary: 'cx fee', date: '2026-03-10' }, 'fee'],
    ['CX alone', shoot({ summary: 'CX 12 Elm St' }), 'cancelled'],
    ['cx inside a word', shoot({ summary: 'Pcx Drive' }), 'shoot'],
    ['Open', shoot({ summary: '  open slot' }), 'other'],
    ['Open as part of a word', shoot({ summary: 'Openshaw Rd' }), 'shoot'],
    ['Unavailable', shoot({ summary: 'Photographer UNAVAILABLE' }), 'other'],
    ['no notes block', shoot({ notes: null }), 'other'],
    ['a blank location', shoot({ location: '  ' }), 'other'],
  ])('%s', (_, e, kind) => expect(classify(e)).toBe(kind));

  it('a fee adds 25 to its month and the service, nothing else', () => {
    const r = computeStats([shoot({ summary: 'CX fee', date: '2026-04-02' })], BOOK);
    expect(r.data.totalShoots).toBe(0);
    expect(r.trends).toEqual([expect.objectContaining({ month: '2026-04', shoots: 0, revenue: 25, flatIncome: 25, AttachmentRate: 0, AddonRate: 0 })]);
    expect(r.services['Cancellation Fee']).toEqual({ count: 1, gross: 25, incomeBase: 0, flatIncome: 25 });
  });

  it('a cancelled shoot and other events leave no row', () => {
    expect(computeStats([shoot({ summary: 'CX' }), shoot({ summary: 'Open' })], BOOK).trends).toEqual([]);
  });
});

describe('counting shoots', () => {
  it.each<[string, number | null]>([
    ['9:00am', 9],
    ['12:15 AM', 0],
    ['12:30pm', 12],
    ['1:05 PM', 13],
    ['11:59pm', 23],
    ['9am', null],
    ['', null],
  ])('start hour of %j', (t, h) => expect(startHour(t)).toBe(h));

  it('adds images, raw files, tags and add-ons', () => {
    const r = computeStats(
      [
        shoot({
          summary: '12 Elm GG BS',
          services: 'Full Shoot: 25, Aerial Photos: 6, Drone video clip, Twilight, Home Measurement',
          notes: 'Total raw files:  75',
          tags: ['Floor Plan', 'Matterport', 'Video'],
        }),
        shoot({ summary: 'gg bs lower case', services: 'Mini Shoot 10<br>Aerial<br>video on another line', notes: 'TOTAL RAW FILES: 5' }),
      ],
      BOOK,
    );
    expect(r.data).toMatchObject({
      totalShoots: 2,
      groundImages: 35,
      aerialImages: 6,
      totalRaw: 80,
      floorPlans: 1,
      matterports: 1,
      videosShot: 1,
      aerialVideos: 1,
      greenGrass: 1,
      blueSky: 1,
      twilight: 1,
      measurement: 1,
    });
    expect(r.trends[0]).toMatchObject({ shoots: 2, AttachmentRate: 50, AddonRate: 50 });
    expect(r.week[2]).toBe(2); // 2026-03-10 is a Tuesday
    expect(r.hourly).toEqual({ 9: 2 });
  });

  it.each<[string | null, boolean, string, number, number]>([
    // size line, premium shoot, tier, lowest, highest
    ['1', false, 'Standard', 0, 0],
    ['1', true, 'Premium', 0, 0],
    [null, true, 'Premium', 0, 0],
    ['2,499', false, 'Standard', 2499, 2499],
    ['2,500', false, 'Premium', 2500, 2500],
    ['4,000', false, 'Premium', 4000, 4000],
    ['4,001', false, 'Luxury', 4001, 4001],
    ['about', true, 'Premium', 0, 0],
  ])('Sq Ft: %j (premium %s) is %s', (sqFt, premium, tier, low, high) => {
    const r = computeStats([shoot({ sqFt, tags: premium ? ['Video'] : [] })], BOOK);
    expect(r.trends[0]).toMatchObject({ [tier]: 1 });
    expect([r.data.lowestSqFt, r.data.highestSqFt]).toEqual([low, high]);
  });

  it('keeps the lowest and highest sizes over several shoots', () => {
    const r = computeStats(['3,200', '1,850', '5,400'].map((sqFt) => shoot({ sqFt })), BOOK);
    expect([r.data.lowestSqFt, r.data.highestSqFt]).toEqual([1850, 5400]);
  });

  it('sorts month rows and counts weekdays from local dates', () => {
    const r = computeStats([shoot({ date: '2026-05-01' }), shoot({ date: '2026-03-31' }), shoot({ date: '2026-05-03', time: 'noon' })], BOOK);
    expect(r.trends.map((t) => [t.month, t.shoots])).toEqual([
      ['2026-03', 1],
      ['2026-05', 2],
    ]);
    expect(r.week).toEqual({ 0: 1, 1: 0, 2: 1, 3: 0, 4: 0, 5: 1, 6: 0 });
    expect(r.hourly).toEqual({ 9: 2 });
  });
});

describe('listing type and class', () => {
  it.each<[string, string, string]>([
    ['Type: Portfolio - Builder<br>', 'Portfolio - Builder', 'BCD'],
    ['Type: port commercial<br>', 'port commercial', 'CR'],
    ['Type: Retail Space<br>', 'Retail Space', 'CR'],
    ['Type: PORT Apartment<br>', 'PORT Apartment', 'AMF'],
    ['Type: Multi-Family<br>', 'Multi-Family', 'AMF'],
    ['Type: multifamily<br>', 'multifamily', 'AMF'],
    ['Type: MLS-Condo<br>', 'MLS-Condo', 'MLS'],
    ['Sq Ft: 2000<br>', 'MLS-House', 'MLS'],
    ['Services: Full Shoot 20<br>Type: Builder<br>', 'MLS-House', 'MLS'],
  ])('%j', (html, type, cls) => {
    const t = listingType(html.replace(/<br>/g, '\n'));
    expect(t).toBe(type);
    expect(listingClass(t)).toBe(cls);
  });
});

describe('the estimate of a shoot', () => {
  it.each<[string, Shoot, Partial<ReturnType<typeof est>>, string[]?]>([
    ['24 images: the 20 package', { services: 'Full Shoot: 24' }, { gross: 100, incomeBase: 100 }, ['20 Images 100']],
    ['25 images, a tie: the smaller package', { services: 'Full Shoot: 25' }, { gross: 100 }],
    ['26 images: the 30 package', { services: 'Full Shoot: 26' }, { gross: 130 }],
    ['the package priced by size', { services: 'Photography 30', sqFt: '6,500' }, { gross: 230 }],
    ['portfolio, 12 images: the tier of 10 and 2 × 20', { type: 'Portfolio Builder', services: 'Full Shoot: 12' }, { gross: 340, incomeBase: 340 }, ['Portfolio Photos (BCD) 340']],
    ['portfolio without a class: AMF', { type: 'Portfolio', services: 'Full Shoot 16' }, { gross: 400 }, ['Portfolio Photos (AMF) 400']],
    ['Airbnb/Lease', { services: 'Airbnb/Lease: 30' }, { gross: 225 }],
    ['Exterior Only', { services: 'Exterior Only 8' }, { gross: 95 }],
    ['Mini Shoot', { services: 'Mini Shoot: 10' }, { gross: 115 }],
    ['Reshoot', { services: 'Reshoot: 10' }, { gross: 75 }],
    ['Aerial Photos 7 on MLS: standard + 2 × 10', { services: 'Aerial Photos: 7' }, { gross: 149, incomeBase: 149 }],
    ['Aerial Photos 3 on MLS: mini + 1 × 15', { services: 'Aerial Photos: 3' }, { gross: 94 }],
    ['Aerial Photos 7 on a portfolio: PORT + 2 × 20', { type: 'Portfolio', services: 'Aerial Photos: 7' }, { gross: 219 }],
    ['curb-appeal video and photo 5', { services: 'Aerial Curb Appeal Video and Photo: 5' }, { gross: 229 }],
    ['drone video alone', { services: 'Drone video' }, { gross: 119 }],
    ['floor plan, 2,000 sq ft: flat 12', { services: 'Floor Plan', sqFt: '2,000', tags: ['Floor Plan'] }, { gross: 60, incomeBase: 0, flatIncome: 12 }],
    ['floor plan, 5,000 sq ft: flat 14', { services: 'Floor Plan', sqFt: '5,000', tags: ['Floor Plan'] }, { gross: 70, incomeBase: 0, flatIncome: 14 }],
    ['floor plan, 7,000 sq ft: whole price to the base', { services: 'Floor Plan', sqFt: '7,000', tags: ['Floor Plan'] }, { gross: 80, incomeBase: 80, flatIncome: 0 }],
    ['floor plan without a size: whole price to the base', { services: 'Floor Plan', sqFt: null, tags: ['Floor Plan'] }, { gross: 60, incomeBase: 60 }],
    ['3D floor plan on a portfolio: flat 15', { type: 'Port', services: 'Port 3D Floor Plan', tags: ['Floor Plan'] }, { gross: 110, flatIncome: 15 }],
    ['3D tour: 0.33 of the price', { services: 'Matterport', tags: ['Matterport'] }, { gross: 150, incomeBase: 0, flatIncome: 49.5 }],
    ['premium 3D tour', { services: 'Matterport PRM', tags: ['Matterport'] }, { gross: 200, flatIncome: 66 }],
    ['full HD video on a CR portfolio', { type: 'Portfolio Commercial', services: 'Full HD video', tags: ['Video'] }, { gross: 449 }],
    ['reels on MLS: first tier', { services: 'ZuvoReels', tags: ['Video'] }, { gross: 199 }],
    ['edits are excluded from the base', { summary: 'GG BS GGA Elm', services: 'Digital Twilight, Color-Pop, Virtual Staging' }, { gross: 15 + 10 + 20 + 29 + 12, incomeBase: 0 }],
    ['(DH-nnn) on a portfolio: −50', { type: 'Portfolio', summary: 'Elm (DH-204)', services: 'Full Shoot 10' }, { gross: 250, incomeBase: 250 }],
    ['(DH-nnn) on MLS: nothing', { summary: 'Elm (DH-204)', services: 'Full Shoot 20' }, { gross: 100 }],
  ])('%s', (_, s, expected, services) => {
    expect(est(s)).toMatchObject(expected);
    if (services) expect(names(s)).toEqual(services);
  });

  it('reads the office codes only before "billing:"', () => {
    const codes = 'Full Shoot 20 tc45 %% wk %% Home Measurement DHdisc-30 %%';
    expect(est({ services: codes })).toMatchObject({ tc: 45, gross: 100 + 29 + 10 - 30, incomeBase: 70, flatIncome: 39 });
    expect(names({ services: codes })).toEqual(['20 Images 100', 'Weekend Fee 29', 'Home Measurement 10', 'Contract Discount -30']);
    expect(est({ services: 'Full Shoot 20', billing: codes })).toMatchObject({ tc: 0, gross: 100 });
    expect(est({ services: codes, billing: null })).toMatchObject({ tc: 0, gross: 100 });
    // codes need their "%%" within 100 characters
    expect(est({ services: `Full Shoot 20 tc45 ${'x'.repeat(101)}%%` })).toMatchObject({ tc: 0 });
  });

  it('adds the trip charge to the month and the service at 90 %', () => {
    const r = computeStats([shoot({ services: 'Full Shoot 20 tc40 %%' }), shoot({ services: 'Full Shoot 20 tc20 %%' })], BOOK);
    expect(r.trends[0]).toMatchObject({ revenue: 200, travelComp: 60 });
    expect(r.services['Trip Charge']).toEqual({ count: 2, gross: 60, incomeBase: 0, flatIncome: 54 });
    expect(r.revenue).toEqual({ totalRevenue: 200, totalIncomeBase: 200, totalFlatIncome: 0, totalTravelComp: 60 });
  });

  it('reads "&amp;" as "&" in the services', () => {
    expect(est({ services: 'Full Shoot 20, Color&amp;Pop' })).toMatchObject({ gross: 112 });
  });
});

const rows = (shoots: number[], months: string[]): MonthRow[] =>
  shoots.map((n, i) => ({ month: months[i], shoots: n, Standard: n, Premium: 0, Luxury: 0, AttachmentRate: 0, AddonRate: 0, revenue: 0, incomeBase: 0, flatIncome: 0, travelComp: 0 }));
const monthsFrom = (y: number, m: number, n: number) => Array.from({ length: n }, (_, i) => `${y + Math.floor((m - 1 + i) / 12)}-${String(((m - 1 + i) % 12) + 1).padStart(2, '0')}`);

describe('growth', () => {
  it('13 contiguous rows from 10 to 12 shoots: 20.0 % up', () => {
    const t = rows([10, ...Array(11).fill(5), 12], monthsFrom(2025, 1, 13));
    expect(growthOf(t)).toBeCloseTo(20);
    expect(growthBadge(t, growthOf(t))).toBe('YoY Growth: ▲ 20.0%');
  });

  it('compares with the same month a year before when a month has no row', () => {
    const months = ['2024-12', ...monthsFrom(2025, 1, 13).filter((m) => m !== '2025-06')];
    const t = rows([8, 10, ...Array(11).fill(5), 12].slice(0, months.length), months);
    t[t.length - 1].shoots = 12;
    expect(t).toHaveLength(13);
    expect(growthOf(t)).toBeCloseTo(20);
  });

  it('is 0 without the year-earlier month or with 0 shoots in it, and drops show ▼', () => {
    expect(growthOf(rows([10, 12], ['2025-05', '2026-01']))).toBe(0);
    expect(growthOf(rows([0, 12], ['2025-01', '2026-01']))).toBe(0);
    const down = rows([10, ...Array(11).fill(5), 5], monthsFrom(2025, 1, 13));
    expect(growthBadge(down, growthOf(down))).toBe('YoY Growth: ▼ 50.0%');
    expect(growthBadge(down.slice(1), 0)).toBeNull();
  });
});

describe('pay', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it.each<[string, string, number]>([
    ['2026-10-01', '2026-12', 33],
    ['2026-06-01', '2026-12', 35],
    ['2026-06-15', '2026-12', 33],
    ['2025-12-01', '2026-12', 37],
    ['2024-12-01', '2026-12', 39],
    ['2021-12-01', '2026-12', 45],
    ['2027-03-01', '2026-12', 33],
  ])('hired %s, at %s: %i %%', (hire, month, rate) => expect(tenureRate(hire, month)).toBe(rate));

  it('takes the current rate from the local month, not the UTC one', () => {
    vi.stubEnv('TZ', 'America/Chicago');
    const lastEvening = new Date(2026, 10, 30, 23, 30);
    expect(lastEvening.toISOString().slice(0, 7)).toBe('2026-12');
    expect(currentRate('40', '2026-06-01', lastEvening)).toBe(33);
    expect(currentRate('40', '', lastEvening)).toBe(40);
  });

  it.each<[string, number]>([
    ['33', 33],
    ['150', 100],
    ['-5', 0],
    ['abc', 0],
    ['', 0],
    ['37.5', 37.5],
  ])('a typed rate of %j is %d', (typed, rate) => expect(currentRate(typed, '', new Date())).toBe(rate));
});

describe('days, weeks and pay periods', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  it.each<[string, string, number, number]>([
    ['2026-03-10', '2026-03-10', 1, 1],
    ['2026-03-09', '2026-03-11', 2, 1], // Monday to Wednesday: no Friday
    ['2026-03-06', '2026-03-12', 6, 1],
    ['2026-03-06', '2026-03-13', 7, 2],
    ['2026-01-01', '2026-12-31', 364, 52],
  ])('%s to %s: D %i, W %i', (a, b, d, w) => {
    expect(daysBetween(a, b)).toBe(d);
    expect(fridaysBetween(a, b)).toBe(w);
  });

  it('counts no extra day over the autumn clock change', () => {
    vi.stubEnv('TZ', 'America/Chicago');
    expect(daysBetween('2026-10-31', '2026-11-02')).toBe(2);
  });

  it.each<[string, string, string, string, string]>([
    // today, current start, end, previous start, end
    ['2026-03-13', '2026-03-13', '2026-03-19', '2026-03-06', '2026-03-12'], // a Friday
    ['2026-03-12', '2026-03-06', '2026-03-12', '2026-02-27', '2026-03-05'], // a Thursday
    ['2026-03-15', '2026-03-13', '2026-03-19', '2026-03-06', '2026-03-12'],
  ])('pay periods around %s', (today, cs, ce, ps, pe) => {
    const [y, m, d] = today.split('-').map(Number);
    expect(currentPayPeriod(new Date(y, m - 1, d, 15))).toEqual({ start: cs, end: ce });
    expect(previousPayPeriod(new Date(y, m - 1, d, 15))).toEqual({ start: ps, end: pe });
  });
});

describe('texts and tables', () => {
  it.each<[number, string]>([
    [0, '$0.00'],
    [1234567.891, '$1,234,567.89'],
    [-50, '-$50.00'],
    [-0.001, '$0.00'],
  ])('money %d', (n, text) => expect(money(n)).toBe(text));

  it('shows sizes with separators and "--" for none', () => {
    const list = summaryList({ ...computeStats([], BOOK).data, totalShoots: 1200, highestSqFt: 12500 });
    expect(list.map((l) => `${l.label}=${l.value}`)).toEqual(
      expect.arrayContaining(['Total Shoots=1,200', 'Lowest Sq Ft=--', 'Highest Sq Ft=12,500']),
    );
    expect(list).toHaveLength(14);
  });

  it('heads hours on the 12-hour clock in order', () => {
    expect(hourColumns({ 13: 2, 0: 1, 12: 4, 9: 3 }).map((c) => `${c.label}:${c.count}`)).toEqual(['12 AM:1', '9 AM:3', '12 PM:4', '1 PM:2']);
  });

  it('labels the service rows and sorts them by income', () => {
    const r = computeStats(
      [
        shoot({ summary: 'Elm GG', services: 'Full Shoot 20 tc30 %% wk %% DHdisc-20 %%, Matterport, Floor Plan', tags: ['Matterport', 'Floor Plan'] }),
        shoot({ summary: 'cx fee' }),
      ],
      BOOK,
    );
    const t = serviceTable(r.services, 50, BOOK);
    expect(t.rows.map((x) => [x.name, x.label, x.income])).toEqual([
      ['20 Images', null, 50],
      ['MLS Standard 3D Tour', '33% fixed', 49.5],
      ['Weekend Fee', '$29 flat', 29],
      ['Trip Charge', '90%', 27],
      ['Cancellation Fee', '$25 flat', 25],
      ['MLS 2D Floor Plan', 'flat', 12],
      ['Green Grass', 'excluded', 0],
      ['Contract Discount', 'reduction', -10],
    ]);
    expect(t.total).toEqual({ count: 8, gross: 100 + 150 + 29 + 30 + 25 + 60 + 15 - 20, income: 182.5 });
    expect(serviceTableTitle(37, '2025-01-01')).toBe('Income at 37% (current scheduled rate)');
    expect(serviceTableTitle(33, '')).toBe('Income at 33%');
  });
});

describe('the revenue breakdown', () => {
  const now = new Date(2026, 2, 20, 12);
  const trends = rows([10, 10], ['2026-01', '2026-02']).map((r, i) => ({ ...r, revenue: 1000, incomeBase: 800 + i * 200, flatIncome: 50, travelComp: 40 }));
  const revenue = { totalRevenue: 2000, totalIncomeBase: 1800, totalFlatIncome: 100, totalTravelComp: 80 };
  const base = { trends, revenue, services: {}, start: '2026-01-02', end: '2026-02-26', payRate: '50', hireDate: '', now };
  const lines = (b: ReturnType<typeof breakdown>) => Object.fromEntries(b.sections.flatMap((s) => s.lines.map((l) => [l.label, l.value])));

  it('averages over months, Fridays and days at the typed rate', () => {
    const b = breakdown(base);
    expect(b.sections.map((s) => s.title)).toEqual(['Gross Revenue', 'Income @ 50% cut', 'Travel Compensation', 'Combined (Income + TC)']);
    expect(lines(b)).toMatchObject({
      'Est. All-Time Revenue': '$2,000.00',
      'Avg Yearly Revenue': '$12,000.00',
      'Avg Monthly Revenue': '$1,000.00',
      'Avg Weekly Revenue': '$250.00', // 8 Fridays from 2 January to 26 February
      'Avg Daily Revenue': '$36.36', // 55 days
      'Estimated Income': '$1,000.00',
      'Your TC (90%)': '$72.00',
      'Total Combined': '$1,072.00',
      'Avg Weekly Combined': '$134.00',
    });
    expect(b.note).toBeNull();
  });

  it('prices each month at its scheduled rate with a hire date', () => {
    const b = breakdown({ ...base, hireDate: '2025-07-01' }); // January: 6 months, 35 %; February: 7, 35 %
    expect(b.sections[1].title).toBe('Income (Hire Date Schedule)');
    expect(lines(b)['Estimated Income']).toBe(money(800 * 0.35 + 50 + 1000 * 0.35 + 50));
    const b2 = breakdown({ ...base, hireDate: '2025-07-15' }); // January: 5 months, 33 %
    expect(lines(b2)['Estimated Income']).toBe(money(800 * 0.33 + 50 + 1000 * 0.35 + 50));
  });

  it('shows reductions only with a contract discount, at the current rate', () => {
    const services = { 'Contract Discount': { count: 2, gross: -80, incomeBase: -80, flatIncome: 0 } };
    expect(lines(breakdown({ ...base, services }))).toMatchObject({
      'Total Contracted Discount': '-$80.00',
      'Your Reduction': '-$40.00',
      'Avg Monthly Reduction': '-$20.00',
    });
    expect(breakdown(base).sections.some((s) => s.title === 'Reductions')).toBe(false);
  });

  it('asks for a sync while nothing was earned, with one month at least', () => {
    const b = breakdown({ ...base, trends: [], revenue: { totalRevenue: 0, totalIncomeBase: 0, totalFlatIncome: 0, totalTravelComp: 0 } });
    expect(b.note).toBe('Sync your calendar to generate revenue estimates.');
    expect(lines(b)['Avg Monthly Revenue']).toBe('$0.00');
  });
});
