// What each of the four charts draws: its rows, its series and the values a
// pinned card shows. The screen hands these to the chart library as they are.
import { currentRate, growthBadge, monthIncome, type MonthRow } from './rules';

export type SeriesColour = 'accent' | 'safe' | 'orange' | 'danger' | 'violet' | 'teal' | 'pink' | 'slate';
export const SERIES_COLOURS: SeriesColour[] = ['accent', 'safe', 'orange', 'danger', 'violet', 'teal', 'pink', 'slate'];
const YEAR_COLOURS = SERIES_COLOURS;

export type Series = {
  kind: 'bar' | 'line';
  key: string;
  name: string;
  axis: 'left' | 'right';
  colour: SeriesColour;
  stack?: string;
  dashed?: boolean;
  hidden?: boolean;
};

export type ChartRow = Record<string, string | number | undefined>;

export type ChartSpec = {
  id: 'volume' | 'overlay' | 'quality' | 'revenue';
  title: string;
  note: string | null;
  xKey: string;
  data: ChartRow[];
  series: Series[];
  rightAxis: { domain?: [number, number] } | null;
  badge: string | null;
  money: boolean;
  // series keys whose values a pinned card shows, with the names it shows them under
  pinned: { key: string; name: string }[];
  legendToggles: boolean;
};

export const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export type ChartInput = {
  trends: readonly MonthRow[];
  growth: number;
  payRate: string;
  hireDate: string;
  hiddenYears: readonly string[];
  now: Date;
};

export function yearsOf(trends: readonly MonthRow[]): string[] {
  return [...new Set(trends.map((r) => r.month.slice(0, 4)))].sort();
}

export function yearlyOverlay(trends: readonly MonthRow[]): ChartRow[] {
  const points: ChartRow[] = MONTH_NAMES.map((name) => ({ name }));
  for (const r of trends) {
    const m = Number(r.month.slice(5, 7));
    if (m >= 1 && m <= 12) points[m - 1][r.month.slice(0, 4)] = r.shoots;
  }
  return points;
}

export function chartSpecs(i: ChartInput): ChartSpec[] {
  const rows = i.trends as unknown as ChartRow[];
  const rate = currentRate(i.payRate, i.hireDate, i.now);
  const incomeName = i.hireDate ? 'Est. Income (Scheduled Rate)' : `Income (${rate}%)`;
  const years = yearsOf(i.trends);
  const quality: Series[] = [
    { kind: 'bar', key: 'Standard', name: 'Standard (<2.5k SqFt)', axis: 'left', colour: 'accent', stack: 'tiers' },
    { kind: 'bar', key: 'Premium', name: 'Premium (2.5k-4k SqFt)', axis: 'left', colour: 'violet', stack: 'tiers' },
    { kind: 'bar', key: 'Luxury', name: 'Luxury (4k+ SqFt)', axis: 'left', colour: 'teal', stack: 'tiers' },
    { kind: 'line', key: 'AttachmentRate', name: '% with Video/Aerial/3D', axis: 'right', colour: 'safe' },
    { kind: 'line', key: 'AddonRate', name: '% with Add-ons', axis: 'right', colour: 'orange', dashed: true },
  ];
  return [
    {
      id: 'volume',
      title: 'Volume vs. Market Trends',
      note: null,
      xKey: 'month',
      data: rows,
      series: [{ kind: 'bar', key: 'shoots', name: 'Total Shoots', axis: 'left', colour: 'accent' }],
      rightAxis: null,
      badge: growthBadge(i.trends, i.growth),
      money: false,
      pinned: [{ key: 'shoots', name: 'Total Shoots' }],
      legendToggles: false,
    },
    {
      id: 'overlay',
      title: 'Yearly Overlay',
      note: '* The Yearly Overlay directly compares month-to-month performance across different years.',
      xKey: 'name',
      data: yearlyOverlay(i.trends),
      series: years.map((y, n) => ({
        kind: 'line',
        key: y,
        name: y,
        axis: 'left',
        colour: YEAR_COLOURS[n % YEAR_COLOURS.length],
        hidden: i.hiddenYears.includes(y),
      })),
      rightAxis: null,
      badge: null,
      money: false,
      pinned: years.filter((y) => !i.hiddenYears.includes(y)).map((y) => ({ key: y, name: y })),
      legendToggles: true,
    },
    {
      id: 'quality',
      title: 'Listing Quality: Sq Ft Tiers vs. Services',
      note: '* The green line tracks Video, Aerial, and 3D (Matterport) services. The dashed orange line tracks service add-ons (Green Grass, Blue Sky, Twilight, Measurement).',
      xKey: 'month',
      data: rows,
      series: quality,
      rightAxis: { domain: [0, 100] },
      badge: null,
      money: false,
      pinned: quality.map((s) => ({ key: s.key, name: s.name })),
      legendToggles: false,
    },
    {
      id: 'revenue',
      title: 'Monthly Revenue vs. Estimated Income',
      note: '* Revenue is estimated from detected services, sq footage tiers, and pricing data. Adjust Pay Rate % to see your income share. Click a bar to pin details.',
      xKey: 'month',
      data: i.trends.map((r) => ({ ...r, income: Math.round(monthIncome(r, i.payRate, i.hireDate)) })),
      series: [
        { kind: 'bar', key: 'revenue', name: 'Gross Revenue', axis: 'left', colour: 'accent' },
        { kind: 'bar', key: 'travelComp', name: 'Travel Comp', axis: 'left', colour: 'orange' },
        { kind: 'line', key: 'income', name: incomeName, axis: 'left', colour: 'safe' },
      ],
      rightAxis: null,
      badge: null,
      money: true,
      pinned: [
        { key: 'revenue', name: 'Gross Revenue' },
        { key: 'income', name: `Income (${rate}%)` },
        { key: 'travelComp', name: 'Travel Comp' },
      ],
      legendToggles: false,
    },
  ];
}

// Values as the tooltip cards show them.
export const pointValue = (v: number) => (Number.isInteger(v) ? String(v) : v.toFixed(1));
export const dollars = (v: number) => `$${Math.round(v).toLocaleString('en-US')}`;
export const thousandsTick = (v: number) => `$${(v / 1000).toLocaleString('en-US', { maximumFractionDigits: 1 })}k`;
