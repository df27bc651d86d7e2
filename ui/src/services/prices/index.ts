// The company's price list and the lookups the price sheet and the statistics
// use on it. The rows themselves are company data (rows.ts).
import { PRICE_ROWS } from './rows';

import type { PriceFilter, PriceRow } from './types';

export type { PriceCategory, PriceFilter, PriceRow, PriceTier } from './types';

export const PRICE_FILTERS: readonly PriceFilter[] = ['All', 'Common', 'Photography', 'Aerial & Video', 'Virtual/3D', 'Add-ons'];

export { PRICE_ROWS, PRICE_LIST_IS_PLACEHOLDER } from './rows';
export { PRICE_ROLES, EXCLUDED_FROM_INCOME_BASE, mlsPhotoPackageName } from './roles';
import { EXCLUDED_FROM_INCOME_BASE } from './roles';

const byName = new Map(PRICE_ROWS.map((r) => [r.name, r]));

export function findPriceRow(name: string): PriceRow | undefined {
  return byName.get(name);
}

const excluded: ReadonlySet<string> = new Set(EXCLUDED_FROM_INCOME_BASE);
export function isExcludedFromIncomeBase(name: string): boolean {
  return excluded.has(name);
}

// The number after the first "$"; anything after it (a "/sqft" rate) is ignored.
export function dollarAmount(text: string | null | undefined): number {
  if (!text) return 0;
  const at = text.indexOf('$');
  if (at < 0) return 0;
  const m = /^\d+(?:\.\d+)?/.exec(text.slice(at + 1));
  return m ? Number(m[0]) : 0;
}

const cleanSizeLabel = (label: string) => label.replace(/,/g, '').replace(/sqft/gi, '').trim();

function thousands(text: string): number {
  const k = /[kK]$/.test(text);
  const n = Number(k ? text.slice(0, -1) : text);
  return k ? n * 1000 : n;
}

// A size tier's bounds, both included; a label of no size form matches nothing.
function sizeBounds(label: string): { from: number; to: number } {
  const open = /^(\d+(?:\.\d+)?)[kK]\+?$/.exec(label);
  if (open) return { from: Number(open[1]) * 1000, to: Infinity };
  const range = /^(\d+(?:\.\d+)?[kK]?)\s*[-–]\s*(\d+(?:\.\d+)?[kK]?)$/.exec(label);
  if (range) return { from: thousands(range[1]), to: thousands(range[2]) };
  return { from: NaN, to: NaN };
}

export const EXTRA_IMAGE_PRICE = 20;

// A row's prices read out of its labels once, for lookups by size, listing
// class or image count.
export type RowPricer = {
  // `label` picks a tier of a row tiered by listing class ("MLS", "PORT", "BCD", ...)
  forSize(size: number, label?: string | null): number;
  forImages(count: number): number;
};

export function rowPricer(row: PriceRow): RowPricer {
  const tiers = row.tiers ?? [];
  if (tiers.length === 0) {
    const flat = dollarAmount(row.price);
    return { forSize: () => flat, forImages: () => flat };
  }
  const first = dollarAmount(tiers[0].price);
  let forSize: RowPricer['forSize'];
  if (!/\d{3}/.test(cleanSizeLabel(tiers[0].label))) {
    const byLabel = new Map<string, number>();
    for (const t of tiers) if (!byLabel.has(t.label)) byLabel.set(t.label, dollarAmount(t.price));
    forSize = (_size, label) => (label != null ? byLabel.get(label) : undefined) ?? first;
  } else {
    const sized = tiers.map((t) => ({ ...sizeBounds(cleanSizeLabel(t.label)), price: dollarAmount(t.price) }));
    forSize = (size) => sized.find((t) => size >= t.from && size <= t.to)?.price ?? first;
  }
  // a portfolio package's tiers by image count: "10 img", "15-20 img"
  const counted: { a: number; b: number; price: number }[] = [];
  for (const t of tiers) {
    const l = t.label.toLowerCase().replace(/\s*img/g, '').trim();
    const range = /^(\d+)\s*[-–]\s*(\d+)$/.exec(l);
    const single = /^(\d+)$/.exec(l);
    if (!range && !single) continue;
    const a = Number((range ?? single)![1]);
    counted.push({ a, b: range ? Number(range[2]) : a, price: dollarAmount(t.price) });
  }
  const forImages = (count: number) => {
    let best: (typeof counted)[number] | null = null;
    for (const t of counted) if (t.a <= count && (!best || t.a > best.a)) best = t;
    return best ? best.price + EXTRA_IMAGE_PRICE * Math.max(0, count - best.b) : first;
  };
  return { forSize, forImages };
}

// A row's price for a house of `size` square feet; `label` picks a tier of a
// row tiered by listing class ("MLS", "PORT", "BCD", ...).
export function priceForSize(row: PriceRow, size: number, label?: string | null): number {
  return rowPricer(row).forSize(size, label);
}

// A portfolio package's price for `count` images: the tier with the largest
// start not above the count, plus each image beyond its end.
export function priceForImages(row: PriceRow, count: number): number {
  return rowPricer(row).forImages(count);
}

// The price sheet's filter chip and search text.
export function filterPriceRows(rows: readonly PriceRow[], filter: PriceFilter, query: string): PriceRow[] {
  const q = query.toLowerCase();
  const has = (s: string | undefined) => (s ?? '').toLowerCase().includes(q);
  return rows.filter((r) => {
    if (filter === 'Common' ? !r.isCommon : filter !== 'All' && r.category !== filter) return false;
    if (!q) return true;
    return has(r.name) || has(r.subCategory) || has(r.details) || (r.tiers ?? []).some((t) => has(t.label) || has(t.price));
  });
}

// Groups in the order in which they first occur.
export function groupBySubCategory(rows: readonly PriceRow[]): { subCategory: string; rows: PriceRow[] }[] {
  const groups = new Map<string, PriceRow[]>();
  for (const r of rows) {
    const g = groups.get(r.subCategory);
    if (g) g.push(r);
    else groups.set(r.subCategory, [r]);
  }
  return [...groups].map(([subCategory, list]) => ({ subCategory, rows: list }));
}
