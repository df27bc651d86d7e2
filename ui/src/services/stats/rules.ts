// Work statistics from booking descriptions: which events are shoots, what
// they held, and what the company billed and the photographer earned for
// them, priced from the price list. Plain functions, no React.
import {
  PRICE_ROLES,
  findPriceRow,
  isExcludedFromIncomeBase,
  rowPricer,
  type PriceRow,
  type RowPricer,
} from '../prices';

export type StatsEvent = {
  summary?: string | null;
  date?: string | null;
  time?: string | null;
  location?: string | null;
  tags?: readonly string[] | null;
  description?: string | null;
};

// The price list as the estimate sees it; tests hand in a list of their own.
export type PriceBook = {
  roles: typeof PRICE_ROLES;
  find(name: string): PriceRow | undefined;
  excluded(name: string): boolean;
};

export const SHIPPED_PRICES: PriceBook = { roles: PRICE_ROLES, find: findPriceRow, excluded: isExcludedFromIncomeBase };

export type Counters = {
  totalShoots: number;
  groundImages: number;
  aerialImages: number;
  totalRaw: number;
  floorPlans: number;
  matterports: number;
  videosShot: number;
  aerialVideos: number;
  lowestSqFt: number;
  highestSqFt: number;
  greenGrass: number;
  blueSky: number;
  twilight: number;
  measurement: number;
};

export const EMPTY_COUNTERS: Counters = {
  totalShoots: 0,
  groundImages: 0,
  aerialImages: 0,
  totalRaw: 0,
  floorPlans: 0,
  matterports: 0,
  videosShot: 0,
  aerialVideos: 0,
  lowestSqFt: 0,
  highestSqFt: 0,
  greenGrass: 0,
  blueSky: 0,
  twilight: 0,
  measurement: 0,
};

export type SizeTier = 'Standard' | 'Premium' | 'Luxury';

export type MonthRow = {
  month: string;
  shoots: number;
  Standard: number;
  Premium: number;
  Luxury: number;
  AttachmentRate: number;
  AddonRate: number;
  revenue: number;
  incomeBase: number;
  flatIncome: number;
  travelComp: number;
};

export type ServiceEntry = { name: string; gross: number; incomeBase: number; flatIncome: number };
export type Estimate = { gross: number; incomeBase: number; flatIncome: number; tc: number; services: ServiceEntry[] };
export type ServiceSums = Record<string, { count: number; gross: number; incomeBase: number; flatIncome: number }>;
export type RevenueTotals = { totalRevenue: number; totalIncomeBase: number; totalFlatIncome: number; totalTravelComp: number };
export type WeekCounts = Record<string, number>;
export type HourCounts = Record<string, number>;

export const EMPTY_REVENUE: RevenueTotals = { totalRevenue: 0, totalIncomeBase: 0, totalFlatIncome: 0, totalTravelComp: 0 };
export const emptyWeek = (): WeekCounts => ({ 0: 0, 1: 0, 2: 0, 3: 0, 4: 0, 5: 0, 6: 0 });

export type StatsResult = {
  data: Counters;
  week: WeekCounts;
  hourly: HourCounts;
  trends: MonthRow[];
  revenue: RevenueTotals;
  services: ServiceSums;
  growth: number;
};

export const CANCELLATION_FEE = 25;
export const WEEKEND_FEE = 29;
export const HOME_MEASUREMENT_FEE = 10;
export const PORTFOLIO_DH_DISCOUNT = 50;
export const TRAVEL_SHARE = 0.9;
export const TOUR_SHARE = 0.33;

export const SERVICE = {
  cancellationFee: 'Cancellation Fee',
  tripCharge: 'Trip Charge',
  weekendFee: 'Weekend Fee',
  homeMeasurement: 'Home Measurement',
  contractDiscount: 'Contract Discount',
} as const;

// ---- text ------------------------------------------------------------------

// The description as text: line breaks kept, tags and the two entities gone.
// The billing part and the listing type are read without the "&amp;" step.
export function cleanDescription(html: string, decodeAmp = true): string {
  const text = ODD_BREAK.test(html) ? stripTagsSlow(html) : stripTags(html);
  const spaced = text.includes('&nbsp;') ? text.replaceAll('&nbsp;', ' ') : text;
  return decodeAmp && spaced.includes('&amp;') ? spaced.replaceAll('&amp;', '&') : spaced;
}

// The three replacements in their order, for any break other than a plain "<br>".
function stripTagsSlow(html: string): string {
  return html.replace(/<br\s*\/?>/gi, '\n').replace(/<[^>]*>/g, '');
}

// A "<br" that is not exactly "<br>" ("<BR>", "<br/>", "<br >", "<brx").
const ODD_BREAK = /<(?!br>)[bB][rR]/;

// The same as stripTagsSlow when every break is a plain "<br>", in one pass
// without regular expressions: a break becomes a line break; any other "<"
// drops the text up to the next ">" that is not a break's; from a "<" with no
// such ">" after it on, only the breaks change.
function stripTags(html: string): string {
  let i = html.indexOf('<');
  if (i < 0) return html;
  let out = '';
  let from = 0;
  while (i >= 0) {
    if (html.startsWith('br>', i + 1)) {
      out += html.slice(from, i) + '\n';
      from = i + 4;
    } else {
      let j = html.indexOf('>', i + 1);
      while (j >= 0 && j - 3 > i && html.startsWith('<br', j - 3)) j = html.indexOf('>', j + 1);
      if (j < 0) return out + html.slice(from).replaceAll('<br>', '\n');
      out += html.slice(from, i);
      from = j + 1;
    }
    i = html.indexOf('<', from);
  }
  return out + html.slice(from);
}

// One booking's texts, cleaned once for every rule that reads them. `lower`
// only tells whether a word occurs at all, so that most patterns never run.
type Texts = { text: string; raw: string; lower: string; ground: RegExpExecArray | null };
function textsOf(html: string): Texts {
  const raw = cleanDescription(html, false);
  const text = raw.includes('&amp;') ? raw.replaceAll('&amp;', '&') : raw;
  return { raw, text, lower: text.toLowerCase(), ground: GROUND.exec(text) };
}
const has = (t: Texts, word: string, re: RegExp) => t.lower.includes(word) && re.test(t.text);

export type EventKind = 'fee' | 'cancelled' | 'shoot' | 'other';

export function classify(e: StatsEvent): EventKind {
  const summary = e.summary ?? '';
  if (/\bcx\s+fee\b/i.test(summary)) return 'fee';
  if (/\bcx\b/i.test(summary)) return 'cancelled';
  const shoot =
    (e.description ?? '').includes('PHOTOG ONLY') &&
    (e.location ?? '').trim() !== '' &&
    !/^open\b/i.test(summary.trim()) &&
    !/unavailable/i.test(summary);
  return shoot ? 'shoot' : 'other';
}

// Start hour on a 24-hour clock of "9:00am", "12:30 PM" and the like.
export function startHour(time: string | null | undefined): number | null {
  const m = /(\d{1,2}):(\d{2})\s*(am|pm)/i.exec(time ?? '');
  if (!m) return null;
  const h = Number(m[1]) % 12;
  return m[3].toLowerCase() === 'pm' ? h + 12 : h;
}

const GROUND = /(Full Shoot|Mini Shoot|Exterior Only|Reshoot|Airbnb\/Lease|Photography|Standard)[:\s]*(\d+)/i;
const AERIAL = /(Aerial Photos|Aerial Curb Appeal Video and Photo)[:\s]*(\d+)/i;
const AERIAL_VIDEO = /(aerial|drone)[^\n]*video/i;
const DRONE_VIDEO = /drone[^\n]*video/i;

// "Sq Ft:" as the counters read it: the rest of the line as a whole number.
export function sizeLine(text: string): number | null {
  const m = /Sq Ft:([^\n]*)/.exec(text);
  if (!m) return null;
  const n = parseInt((m[1].includes(',') ? m[1].replace(/,/g, '') : m[1]).trim(), 10);
  return Number.isFinite(n) ? n : null;
}

// "Sq Ft:" as the estimate reads it: digits and commas only, else 0.
export function sizeForPrice(text: string): number {
  const m = /Sq Ft:\s*([\d,]+)/.exec(text);
  if (!m) return 0;
  const n = Number(m[1].includes(',') ? m[1].replace(/,/g, '') : m[1]);
  return Number.isFinite(n) ? n : 0;
}

export function sizeTier(size: number | null, premium: boolean): SizeTier {
  if (size === null || size <= 1) return premium ? 'Premium' : 'Standard';
  if (size < 2500) return 'Standard';
  if (size <= 4000) return 'Premium';
  return 'Luxury';
}

export function listingType(textWithoutAmp: string): string {
  const at = textWithoutAmp.search(/services:/i);
  const head = at >= 0 ? textWithoutAmp.slice(0, at) : textWithoutAmp;
  const m = /Type:([^\n]*)/.exec(head);
  return m?.[1].trim() || 'MLS-House';
}

export type ListingClass = 'BCD' | 'CR' | 'AMF' | 'MLS';

export function listingClass(type: string): ListingClass {
  if (/builder/i.test(type)) return 'BCD';
  if (/commercial|retail/i.test(type)) return 'CR';
  if (/apartment|multi.?family/i.test(type)) return 'AMF';
  return 'MLS';
}

export const isPortfolio = (type: string) => /^port/i.test(type);

// ---- the estimate ------------------------------------------------------------

const packageCounts = new WeakMap<object, number[]>();

function nearestPackage(packages: Readonly<Record<number, string>>, n: number): string | undefined {
  let counts = packageCounts.get(packages);
  if (!counts) packageCounts.set(packages, (counts = Object.keys(packages).map(Number).sort((a, b) => a - b)));
  let best: number | null = null;
  for (const count of counts) {
    if (best === null || Math.abs(count - n) < Math.abs(best - n)) best = count;
  }
  return best === null ? undefined : packages[best];
}

// Each price row's labels read once a run, not once a booking.
type Pricers = (row: PriceRow) => RowPricer;
function pricers(): Pricers {
  const made = new Map<PriceRow, RowPricer>();
  return (row) => {
    let p = made.get(row);
    if (!p) made.set(row, (p = rowPricer(row)));
    return p;
  };
}

export function estimateShoot(e: StatsEvent, prices: PriceBook = SHIPPED_PRICES): Estimate {
  return estimateFrom(e, textsOf(e.description ?? ''), prices, pricers());
}

function estimateFrom(e: StatsEvent, t: Texts, prices: PriceBook, pricerOf: Pricers): Estimate {
  const { text, raw } = t;
  const summary = e.summary ?? '';
  const tags = e.tags ?? [];
  const size = sizeForPrice(text);
  const type = listingType(raw);
  const portfolio = isPortfolio(type);
  const cls = listingClass(type);
  const R = prices.roles;
  const est: Estimate = { gross: 0, incomeBase: 0, flatIncome: 0, tc: 0, services: [] };

  const entry = (name: string, gross: number, incomeBase: number, flatIncome: number) => {
    est.gross += gross;
    est.incomeBase += incomeBase;
    est.flatIncome += flatIncome;
    est.services.push({ name, gross, incomeBase, flatIncome });
  };
  // A row's price, or null when the row is missing or free.
  const price = (name: string | undefined, pick: (row: RowPricer) => number): { name: string; price: number } | null => {
    const row = name ? prices.find(name) : undefined;
    if (!row) return null;
    const p = pick(pricerOf(row));
    return p ? { name: row.name, price: p } : null;
  };
  const addRow = (name: string | undefined, label?: string, extra = 0) => {
    const hit = price(name, (row) => row.forSize(size, label));
    if (!hit) return;
    const total = hit.price + extra;
    entry(hit.name, total, prices.excluded(hit.name) ? 0 : total, 0);
  };

  const ground = t.ground;
  if (ground) {
    const words = ground[1];
    const n = Number(ground[2]);
    if (/airbnb|lease/i.test(words)) addRow(R.airbnbLease);
    else if (/exterior only/i.test(words)) addRow(R.exteriorOnly);
    else if (/\bmini\b/i.test(words)) addRow(R.mini);
    else if (/reshoot/i.test(words)) addRow(R.reshoot);
    else if (portfolio) {
      const pkg = R.portfolioPhotoPackages[cls === 'BCD' || cls === 'CR' ? cls : 'AMF'];
      const hit = price(pkg, (row) => row.forImages(n));
      if (hit) entry(hit.name, hit.price, hit.price, 0);
    } else addRow(nearestPackage(R.mlsPhotoPackages, n));
  }

  const withVideo = t.lower.includes('aerial curb') ? /Aerial Curb Appeal Video and Photo[:\s]*(\d+)/i.exec(text) : null;
  const photos = withVideo || !t.lower.includes('aerial photos') ? null : /Aerial Photos[:\s]*(\d+)/i.exec(text);
  const aerial = withVideo ?? photos;
  if (aerial) {
    const n = Number(aerial[1]);
    const standard = n >= 5;
    const name = withVideo
      ? standard
        ? R.standardAerialWithVideo
        : R.miniAerialWithVideo
      : standard
        ? R.standardAerial
        : R.miniAerial;
    const extras = Math.max(0, n - (standard ? 5 : 2));
    const each = portfolio ? 20 : standard ? 10 : 15;
    const hit = price(name, (row) => row.forSize(size, portfolio ? 'PORT' : 'MLS'));
    if (hit) entry(hit.name, hit.price + extras * each, hit.price + extras * each, 0);
  } else if (t.lower.includes('video') && has(t, 'drone', DRONE_VIDEO)) {
    addRow(R.curbAppealVideo);
  }

  if (tags.includes('Floor Plan')) {
    const threeD = t.lower.includes('3d') && (/(mls|port)\s+3d/i.test(text) || /3d[/\s]floor/i.test(text) || /\b3d\s+floor/i.test(text));
    const F = R.floorPlans;
    const name = portfolio ? (threeD ? F.portfolio3d : F.portfolio2d) : threeD ? F.mls3d : F.mls2d;
    const hit = price(name, (row) => row.forSize(size));
    if (hit) {
      if (size > 0 && size < 4000) entry(hit.name, hit.price, 0, portfolio ? 15 : 12);
      else if (size >= 4000 && size <= 6000) entry(hit.name, hit.price, 0, 14);
      else entry(hit.name, hit.price, hit.price, 0);
    }
  }

  if (tags.includes('Matterport')) {
    const premium = has(t, 'premium', /premium/i) || has(t, 'prm', /prm/i);
    const T = R.tours;
    const name = portfolio ? (premium ? T.portfolioPremium : T.portfolioStandard) : premium ? T.mlsPremium : T.mlsStandard;
    const hit = price(name, (row) => row.forSize(size));
    if (hit) entry(hit.name, hit.price, 0, TOUR_SHARE * hit.price);
  }

  if (tags.includes('Video')) {
    const fullHd = has(t, 'full hd', /full hd/i) || has(t, 'min', /2.?min/i);
    addRow(fullHd ? R.fullHdVideo : R.shortReels, portfolio ? cls : undefined);
  }

  const E = R.edits;
  if (/\bGG\b/.test(summary)) addRow(E.greenGrass);
  if (/\bBS\b/.test(summary)) addRow(E.blueSky);
  if (/\bGGA\b/.test(summary)) addRow(E.aerialGreenGrass);
  if (has(t, 'digital twilight', /digital twilight/i)) addRow(E.digitalTwilight);
  if (has(t, 'pop', /color.?pop/i)) addRow(E.colourEnhancement);
  if (has(t, 'virtual staging', /virtual staging/i)) addRow(E.virtualStaging);

  const billing = t.lower.includes('billing:') ? billingPart(raw) : null;
  if (billing !== null) {
    const tc = /\btc(\d+)[\s\S]{0,100}?%%/i.exec(billing);
    if (tc) est.tc = Number(tc[1]);
    if (/\bwk[\s\S]{0,100}?%%/i.test(billing)) entry(SERVICE.weekendFee, WEEKEND_FEE, 0, WEEKEND_FEE);
    if (/home\s+measurement/i.test(billing)) entry(SERVICE.homeMeasurement, HOME_MEASUREMENT_FEE, 0, HOME_MEASUREMENT_FEE);
    const disc = /DHdisc-(\d+(?:\.\d+)?)[\s\S]{0,100}?%%/.exec(billing);
    if (disc) entry(SERVICE.contractDiscount, -Number(disc[1]), -Number(disc[1]), 0);
  }
  if (portfolio && /\(DH-\d+\)/i.test(summary)) entry(SERVICE.contractDiscount, -PORTFOLIO_DH_DISCOUNT, -PORTFOLIO_DH_DISCOUNT, 0);
  return est;
}

// The office's billing codes: the text before "billing:", from "services:"
// when that comes first, else at most 600 characters of it.
export function billingPart(textWithoutAmp: string): string | null {
  const at = textWithoutAmp.search(/billing:/i);
  if (at < 0) return null;
  const before = textWithoutAmp.slice(0, at);
  const from = before.search(/services:/i);
  return before.slice(from >= 0 ? from : Math.max(0, at - 600));
}

// ---- counting a range -----------------------------------------------------------

const monthOf = (date: string) => date.slice(0, 7);

// The weekday of a YYYY-MM-DD as a local date.
export function weekdayOf(date: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return null;
  return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getDay();
}

const round1 = (n: number) => Math.round(n * 10) / 10;

type MonthAcc = MonthRow & { premiumShoots: number; addonShoots: number };

function newMonth(month: string): MonthAcc {
  return {
    month,
    shoots: 0,
    Standard: 0,
    Premium: 0,
    Luxury: 0,
    AttachmentRate: 0,
    AddonRate: 0,
    revenue: 0,
    incomeBase: 0,
    flatIncome: 0,
    travelComp: 0,
    premiumShoots: 0,
    addonShoots: 0,
  };
}

export function computeStats(events: readonly StatsEvent[], prices: PriceBook = SHIPPED_PRICES): StatsResult {
  const data: Counters = { ...EMPTY_COUNTERS };
  const week = emptyWeek();
  const hourly: HourCounts = {};
  const months = new Map<string, MonthAcc>();
  const services: ServiceSums = {};
  const pricerOf = pricers();
  const monthFor = (date: string) => {
    const key = monthOf(date);
    let row = months.get(key);
    if (!row) months.set(key, (row = newMonth(key)));
    return row;
  };
  // many shoots share a day
  const weekdays = new Map<string, number | null>();
  const weekday = (date: string) => {
    let day = weekdays.get(date);
    if (day === undefined) weekdays.set(date, (day = weekdayOf(date)));
    return day;
  };
  const addService = (name: string, gross: number, incomeBase: number, flatIncome: number) => {
    const s = (services[name] ??= { count: 0, gross: 0, incomeBase: 0, flatIncome: 0 });
    s.count += 1;
    s.gross += gross;
    s.incomeBase += incomeBase;
    s.flatIncome += flatIncome;
  };

  for (const e of events) {
    const kind = classify(e);
    if (kind === 'fee') {
      const row = monthFor(e.date ?? '');
      row.revenue += CANCELLATION_FEE;
      row.flatIncome += CANCELLATION_FEE;
      addService(SERVICE.cancellationFee, CANCELLATION_FEE, 0, CANCELLATION_FEE);
      continue;
    }
    if (kind !== 'shoot') continue;

    const date = e.date ?? '';
    const row = monthFor(date);
    data.totalShoots += 1;
    row.shoots += 1;
    const day = weekday(date);
    if (day !== null) week[day] += 1;
    const hour = startHour(e.time);
    if (hour !== null) hourly[hour] = (hourly[hour] ?? 0) + 1;

    const tags = e.tags ?? [];
    const summary = e.summary ?? '';
    const texts = textsOf(e.description ?? '');
    const text = texts.text;
    let premium = false;
    let addon = false;
    if (tags.includes('Floor Plan')) data.floorPlans += 1;
    if (tags.includes('Matterport')) {
      data.matterports += 1;
      premium = true;
    }
    if (tags.includes('Video')) {
      data.videosShot += 1;
      premium = true;
    }
    if (/\bGG\b/.test(summary)) {
      data.greenGrass += 1;
      addon = true;
    }
    if (/\bBS\b/.test(summary)) {
      data.blueSky += 1;
      addon = true;
    }
    if (texts.lower.includes('video') && (has(texts, 'aerial', AERIAL_VIDEO) || has(texts, 'drone', AERIAL_VIDEO))) {
      data.aerialVideos += 1;
      premium = true;
    }
    if (has(texts, 'twilight', /twilight/i)) {
      data.twilight += 1;
      addon = true;
    }
    if (has(texts, 'home measurement', /home measurement/i)) {
      data.measurement += 1;
      addon = true;
    }
    if (premium) row.premiumShoots += 1;
    if (addon) row.addonShoots += 1;

    const ground = texts.ground;
    if (ground) data.groundImages += Number(ground[2]);
    const aerial = texts.lower.includes('aerial') ? AERIAL.exec(text) : null;
    if (aerial) data.aerialImages += Number(aerial[2]);
    const rawFiles = texts.lower.includes('total raw files:') ? /Total raw files:\s*(\d+)/i.exec(text) : null;
    if (rawFiles) data.totalRaw += Number(rawFiles[1]);

    const size = sizeLine(text);
    if (size !== null && size > 1) {
      data.lowestSqFt = data.lowestSqFt === 0 ? size : Math.min(data.lowestSqFt, size);
      data.highestSqFt = Math.max(data.highestSqFt, size);
    }
    row[sizeTier(size, premium)] += 1;

    const est = estimateFrom(e, texts, prices, pricerOf);
    row.revenue += est.gross;
    row.incomeBase += est.incomeBase;
    row.flatIncome += est.flatIncome;
    row.travelComp += est.tc;
    for (const s of est.services) addService(s.name, s.gross, s.incomeBase, s.flatIncome);
    if (est.tc > 0) addService(SERVICE.tripCharge, est.tc, 0, TRAVEL_SHARE * est.tc);
  }

  const trends: MonthRow[] = [...months.values()]
    .sort((a, b) => (a.month < b.month ? -1 : a.month > b.month ? 1 : 0))
    .map(({ premiumShoots, addonShoots, ...row }) => ({
      ...row,
      AttachmentRate: row.shoots ? round1((premiumShoots / row.shoots) * 100) : 0,
      AddonRate: row.shoots ? round1((addonShoots / row.shoots) * 100) : 0,
    }));
  const revenue: RevenueTotals = { ...EMPTY_REVENUE };
  for (const r of trends) {
    revenue.totalRevenue += r.revenue;
    revenue.totalIncomeBase += r.incomeBase;
    revenue.totalFlatIncome += r.flatIncome;
    revenue.totalTravelComp += r.travelComp;
  }
  return { data, week, hourly, trends, revenue, services, growth: growthOf(trends) };
}

// The month a year before YYYY-MM.
export function yearBefore(month: string): string {
  const y = Number(month.slice(0, 4)) - 1;
  return `${String(y).padStart(4, '0')}${month.slice(4)}`;
}

// The last month against the same month a year before it: a month without
// shoots has no row, so "twelve rows back" would be another month.
export function growthOf(trends: readonly MonthRow[]): number {
  const last = trends[trends.length - 1];
  if (!last) return 0;
  const before = trends.find((r) => r.month === yearBefore(last.month));
  if (!before || before.shoots <= 0) return 0;
  return ((last.shoots - before.shoots) / before.shoots) * 100;
}

export const GROWTH_BADGE_ROWS = 13;

export function growthBadge(trends: readonly MonthRow[], growth: number): string | null {
  if (trends.length < GROWTH_BADGE_ROWS) return null;
  return `YoY Growth: ${growth >= 0 ? '▲' : '▼'} ${Math.abs(growth).toFixed(1)}%`;
}

// ---- pay ----------------------------------------------------------------------

// Whole months in the job at YYYY-MM; a hire after the 1st counts from the next month.
export function tenureMonths(hireDate: string, month: string): number {
  const h = /^(\d{4})-(\d{2})-(\d{2})/.exec(hireDate);
  const m = /^(\d{4})-(\d{2})/.exec(month);
  if (!h || !m) return 0;
  const months = (Number(m[1]) - Number(h[1])) * 12 + (Number(m[2]) - Number(h[2])) - (Number(h[3]) > 1 ? 1 : 0);
  return Math.max(0, months);
}

const SCHEDULE: [below: number, rate: number][] = [
  [6, 33],
  [12, 35],
  [24, 37],
  [36, 39],
  [48, 41],
  [60, 43],
];

export function tenureRate(hireDate: string, month: string): number {
  const t = tenureMonths(hireDate, month);
  for (const [below, rate] of SCHEDULE) if (t < below) return rate;
  return 45;
}

export const localMonth = (now: Date) => `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;

export function typedRate(payRate: string): number {
  const n = Number(payRate.trim());
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

// The rate in use now: the schedule's for this local month with a hire date.
export function currentRate(payRate: string, hireDate: string, now: Date): number {
  return hireDate ? tenureRate(hireDate, localMonth(now)) : typedRate(payRate);
}

export function monthRate(row: Pick<MonthRow, 'month'>, payRate: string, hireDate: string): number {
  return hireDate ? tenureRate(hireDate, row.month) : typedRate(payRate);
}

export function monthIncome(row: MonthRow, payRate: string, hireDate: string): number {
  return (row.incomeBase * monthRate(row, payRate, hireDate)) / 100 + row.flatIncome;
}

// ---- dates ----------------------------------------------------------------------

const dayNumber = (date: string): number | null => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return m ? Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 86_400_000 : null;
};

// Days from start to end by calendar dates, so a clock change adds none.
export function daysBetween(start: string, end: string): number {
  const a = dayNumber(start);
  const b = dayNumber(end);
  if (a === null || b === null) return 1;
  return Math.max(1, b - a);
}

export function fridaysBetween(start: string, end: string): number {
  const a = dayNumber(start);
  const b = dayNumber(end);
  if (a === null || b === null || b < a) return 1;
  // day 0 of the epoch count was a Thursday
  const firstFriday = a + ((1 - ((a % 7) + 7) % 7 + 7) % 7);
  return Math.max(1, firstFriday > b ? 0 : Math.floor((b - firstFriday) / 7) + 1);
}

export const dateKey = (d: Date) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

const addDays = (d: Date, n: number) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

// Pay periods run Friday to Thursday.
export function currentPayPeriod(today: Date): { start: string; end: string } {
  const friday = addDays(today, -((today.getDay() - 5 + 7) % 7));
  return { start: dateKey(friday), end: dateKey(addDays(friday, 6)) };
}

export function previousPayPeriod(today: Date): { start: string; end: string } {
  const friday = addDays(today, -((today.getDay() - 5 + 7) % 7) - 7);
  return { start: dateKey(friday), end: dateKey(addDays(friday, 6)) };
}

export const firstOfMonth = (today: Date) => dateKey(new Date(today.getFullYear(), today.getMonth(), 1));

// ---- texts -----------------------------------------------------------------------

export function money(n: number): string {
  const text = Math.abs(n).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return n < 0 && Math.abs(n) >= 0.005 ? `-$${text}` : `$${text}`;
}

export const whole = (n: number) => Math.round(n).toLocaleString('en-US');
export const sqFtText = (n: number) => (n === 0 ? '--' : n.toLocaleString('en-US'));

export const SUMMARY_LABELS: [keyof Counters, string][] = [
  ['totalShoots', 'Total Shoots'],
  ['groundImages', 'Delivered Ground Images'],
  ['aerialImages', 'Delivered Aerial Images'],
  ['totalRaw', 'Estimated Raw Files'],
  ['floorPlans', 'Floor Plans Scanned'],
  ['matterports', 'Matterports Completed'],
  ['videosShot', 'Videos Shot'],
  ['aerialVideos', 'Aerial Videos Shot'],
  ['lowestSqFt', 'Lowest Sq Ft'],
  ['highestSqFt', 'Highest Sq Ft'],
  ['greenGrass', 'Green Grass Add-ons'],
  ['blueSky', 'Blue Sky Add-ons'],
  ['twilight', 'Twilight Add-ons'],
  ['measurement', 'Measurement Add-ons'],
];

export function summaryList(data: Counters): { label: string; value: string }[] {
  return SUMMARY_LABELS.map(([key, label]) => ({
    label,
    value: key === 'lowestSqFt' || key === 'highestSqFt' ? sqFtText(data[key]) : data[key].toLocaleString('en-US'),
  }));
}

export const hourLabel = (h: number) => `${h % 12 === 0 ? 12 : h % 12} ${h < 12 ? 'AM' : 'PM'}`;

// Friday first, as the pay period runs.
export const WEEK_COLUMNS: { label: string; day: number }[] = [
  { label: 'F', day: 5 },
  { label: 'S', day: 6 },
  { label: 'S', day: 0 },
  { label: 'M', day: 1 },
  { label: 'T', day: 2 },
  { label: 'W', day: 3 },
  { label: 'TH', day: 4 },
];

export function hourColumns(hourly: HourCounts): { hour: number; label: string; count: number }[] {
  return Object.keys(hourly)
    .map(Number)
    .filter((h) => Number.isInteger(h) && hourly[h] > 0)
    .sort((a, b) => a - b)
    .map((hour) => ({ hour, label: hourLabel(hour), count: hourly[hour] }));
}

// ---- the breakdown -------------------------------------------------------------

export type BreakdownInput = {
  trends: readonly MonthRow[];
  revenue: RevenueTotals;
  services: ServiceSums;
  start: string;
  end: string;
  payRate: string;
  hireDate: string;
  now: Date;
};

export type Line = { label: string; value: string };
export type Section = { title: string; lines: Line[] };

export function incomeTitle(payRate: string, hireDate: string, now: Date): string {
  return hireDate ? 'Income (Hire Date Schedule)' : `Income @ ${currentRate(payRate, hireDate, now)}% cut`;
}

export function estimatedIncome(i: Pick<BreakdownInput, 'trends' | 'revenue' | 'payRate' | 'hireDate'>): number {
  if (i.hireDate) return i.trends.reduce((sum, row) => sum + monthIncome(row, i.payRate, i.hireDate), 0);
  return (i.revenue.totalIncomeBase * typedRate(i.payRate)) / 100 + i.revenue.totalFlatIncome;
}

export function breakdown(i: BreakdownInput): { sections: Section[]; note: string | null } {
  const M = Math.max(1, i.trends.length);
  const D = daysBetween(i.start, i.end);
  const W = fridaysBetween(i.start, i.end);
  const R = i.revenue.totalRevenue;
  const T = i.revenue.totalTravelComp;
  const I = estimatedIncome(i);
  const rate = currentRate(i.payRate, i.hireDate, i.now);
  const sections: Section[] = [
    {
      title: 'Gross Revenue',
      lines: [
        { label: 'Est. All-Time Revenue', value: money(R) },
        { label: 'Avg Yearly Revenue', value: money(R / (M / 12)) },
        { label: 'Avg Monthly Revenue', value: money(R / M) },
        { label: 'Avg Weekly Revenue', value: money(R / W) },
        { label: 'Avg Daily Revenue', value: money(R / D) },
      ],
    },
    {
      title: incomeTitle(i.payRate, i.hireDate, i.now),
      lines: [
        { label: 'Estimated Income', value: money(I) },
        { label: 'Avg Monthly Income', value: money(I / M) },
        { label: 'Avg Weekly Income', value: money(I / W) },
      ],
    },
  ];
  const discount = i.services[SERVICE.contractDiscount]?.gross ?? 0;
  if (discount !== 0) {
    const X = Math.abs(discount);
    const yours = (-X * rate) / 100;
    sections.push({
      title: 'Reductions',
      lines: [
        { label: 'Total Contracted Discount', value: money(-X) },
        { label: 'Your Reduction', value: money(yours) },
        { label: 'Avg Monthly Reduction', value: money(yours / M) },
      ],
    });
  }
  sections.push({
    title: 'Travel Compensation',
    lines: [
      { label: 'Total TC Billed', value: money(T) },
      { label: 'Your TC (90%)', value: money(TRAVEL_SHARE * T) },
      { label: 'Avg Monthly TC', value: money((TRAVEL_SHARE * T) / M) },
    ],
  });
  const combined = I + TRAVEL_SHARE * T;
  sections.push({
    title: 'Combined (Income + TC)',
    lines: [
      { label: 'Total Combined', value: money(combined) },
      { label: 'Avg Monthly Combined', value: money(combined / M) },
      { label: 'Avg Weekly Combined', value: money(combined / W) },
    ],
  });
  return { sections, note: R === 0 ? 'Sync your calendar to generate revenue estimates.' : null };
}

export type ServiceLine = { name: string; label: string | null; count: number; gross: number; income: number };

export function serviceLabel(name: string, s: { incomeBase: number; flatIncome: number }, prices: PriceBook = SHIPPED_PRICES): string | null {
  if (prices.excluded(name)) return 'excluded';
  if ((Object.values(prices.roles.tours) as string[]).includes(name)) return '33% fixed';
  switch (name) {
    case SERVICE.tripCharge:
      return '90%';
    case SERVICE.cancellationFee:
      return '$25 flat';
    case SERVICE.weekendFee:
      return '$29 flat';
    case SERVICE.homeMeasurement:
      return '$10 flat';
    case SERVICE.contractDiscount:
      return 'reduction';
  }
  return s.flatIncome !== 0 && s.incomeBase === 0 ? 'flat' : null;
}

export function serviceTable(services: ServiceSums, rate: number, prices: PriceBook = SHIPPED_PRICES) {
  const rows: ServiceLine[] = Object.entries(services)
    .map(([name, s]) => ({
      name,
      label: serviceLabel(name, s, prices),
      count: s.count,
      gross: s.gross,
      income: (s.incomeBase * rate) / 100 + s.flatIncome,
    }))
    .sort((a, b) => b.income - a.income);
  const total = rows.reduce((t, r) => ({ count: t.count + r.count, gross: t.gross + r.gross, income: t.income + r.income }), {
    count: 0,
    gross: 0,
    income: 0,
  });
  return { rows, total };
}

export function serviceTableTitle(rate: number, hireDate: string): string {
  return `Income at ${rate}% ${hireDate ? '(current scheduled rate)' : ''}`.trimEnd();
}
