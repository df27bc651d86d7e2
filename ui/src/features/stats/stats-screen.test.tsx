// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { FakeNative } from '../../services/native/fake';
import { STATS_KEYS, chartSpecs, type MonthRow } from '../../services/stats';
import { StatsChart, type Palette } from './StatsChart';
import { StatsScreen } from './StatsScreen';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeAll(() => {
  // the chart library measures its box
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

const month = (m: string, shoots: number, extra: Partial<MonthRow> = {}): MonthRow => ({
  month: m,
  shoots,
  Standard: shoots,
  Premium: 0,
  Luxury: 0,
  AttachmentRate: 25,
  AddonRate: 12.5,
  revenue: shoots * 200,
  incomeBase: shoots * 150,
  flatIncome: 10,
  travelComp: 20,
  ...extra,
});
const TRENDS = [month('2025-11', 8), month('2025-12', 6), month('2026-01', 10), month('2026-02', 4)];
const PALETTE = { accent: '#00a', safe: '#0a0', orange: '#a50', danger: '#a00', violet: '#70a', teal: '#077', pink: '#a07', slate: '#456', text: '#111', grid: '#ccc' } as Palette;

let root: Root | null = null;
let host: HTMLDivElement;
function render(node: React.ReactNode) {
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host?.remove();
  localStorage.clear();
});

describe('the charts', () => {
  const specs = chartSpecs({ trends: TRENDS, growth: 0, payRate: '40', hireDate: '', hiddenYears: ['2025'], now: new Date(2026, 1, 10) });

  it('hand the library the month rows and the named series, no market-rate line', () => {
    expect(specs.map((s) => [s.title, s.series.map((x) => x.name)])).toEqual([
      ['Volume vs. Market Trends', ['Total Shoots']],
      ['Yearly Overlay', ['2025', '2026']],
      ['Listing Quality: Sq Ft Tiers vs. Services', ['Standard (<2.5k SqFt)', 'Premium (2.5k-4k SqFt)', 'Luxury (4k+ SqFt)', '% with Video/Aerial/3D', '% with Add-ons']],
      ['Monthly Revenue vs. Estimated Income', ['Gross Revenue', 'Travel Comp', 'Income (40%)']],
    ]);
    expect(JSON.stringify(specs)).not.toMatch(/marketRate|Mortgage/);
    expect(specs[0].data).toBe(TRENDS);
    expect(specs[1].data.slice(0, 2)).toEqual([{ name: 'Jan', 2026: 10 }, { name: 'Feb', 2026: 4 }]);
    expect(specs[1].data[10]).toEqual({ name: 'Nov', 2025: 8 });
    expect(specs[1].series[0].hidden).toBe(true);
    expect(specs[1].pinned).toEqual([{ key: '2026', name: '2026' }]);
    expect(specs[3].data.map((r) => r.income)).toEqual([490, 370, 610, 250]);
    const hired = chartSpecs({ trends: TRENDS, growth: 0, payRate: '40', hireDate: '2025-01-01', hiddenYears: [], now: new Date(2026, 1, 10) });
    expect(hired[3].series[2].name).toBe('Est. Income (Scheduled Rate)');
    expect(hired[3].data.map((r) => r.income)).toEqual([Math.round(8 * 150 * 0.35 + 10), Math.round(6 * 150 * 0.35 + 10), Math.round(10 * 150 * 0.37 + 10), Math.round(4 * 150 * 0.37 + 10)]);
  });

  // the first draw of the chart library is slow on a loaded machine
  it('draw one bar per month row, strike a hidden year through and pin a card until closed', { timeout: 30_000 }, () => {
    let pinned: Parameters<Parameters<typeof StatsChart>[0]['pin']>[0] = null;
    const el = render(<StatsChart spec={specs[0]} palette={PALETTE} hover pinned={undefined} pin={(c) => (pinned = c)} size={{ width: 600, height: 280 }} />);
    expect(el.querySelectorAll('.recharts-bar-rectangle')).toHaveLength(TRENDS.length);
    expect(el.querySelector('.recharts-legend-item-text')?.textContent).toBe('Total Shoots');
    act(() => root!.unmount());

    const overlay = render(<StatsChart spec={specs[1]} palette={PALETTE} hover pinned={undefined} pin={() => {}} size={{ width: 600, height: 280 }} />);
    const legend = [...overlay.querySelectorAll<HTMLElement>('.recharts-legend-item-text span')].map((s) => [s.textContent, s.style.textDecoration]);
    expect(legend).toEqual([
      ['2025', 'line-through'],
      ['2026', ''],
    ]);
    act(() => root!.unmount());

    const card = { label: '2026-01', lines: [{ name: 'Total Shoots', value: 10, colour: '#00a', text: '10' }] };
    const withPin = render(<StatsChart spec={specs[0]} palette={PALETTE} hover pinned={card} pin={(c) => (pinned = c)} size={{ width: 600, height: 280 }} />);
    expect(withPin.querySelector('.stats-pinned')?.textContent).toBe('📌 2026-01✕Total Shoots: 10');
    act(() => withPin.querySelector<HTMLButtonElement>('[title="Close Pinned Stats"]')!.click());
    expect(pinned).toBeNull();
  });
});

describe('the screen', () => {
  it('shows the saved results, no placeholder telemetry, and restarts through the process plug-in', async () => {
    const native = new FakeNative({ 'plugin:process|restart': () => null });
    localStorage.setItem(STATS_KEYS.trends, JSON.stringify(TRENDS));
    localStorage.setItem(STATS_KEYS.data, JSON.stringify({ totalShoots: 28, lowestSqFt: 1200 }));
    localStorage.setItem(STATS_KEYS.week, JSON.stringify({ 5: 3, 1: 2 }));
    localStorage.setItem(STATS_KEYS.hourly, JSON.stringify({ 9: 4, 13: 1 }));
    localStorage.setItem(STATS_KEYS.revenue, JSON.stringify({ totalRevenue: 5600, totalIncomeBase: 4200, totalFlatIncome: 40, totalTravelComp: 80 }));
    const { statsStore } = await import('../../services/stats');
    const el = render(<StatsScreen tokenExists={false} fetchCalendar={async () => {}} isMobile={false} theme={{}} />);
    expect(el.querySelector('.stats-summary')?.textContent).toContain('Total Shoots28');
    expect(el.querySelector('.stats-summary')?.textContent).toContain('Lowest Sq Ft1,200');
    expect(el.textContent).toContain('Est. All-Time Revenue$5,600.00');
    expect([...el.querySelectorAll('.stats-week td')].map((t) => t.textContent)).toEqual(['3', '0', '0', '2', '0', '0', '0']);
    expect([...el.querySelectorAll('.stats-hours th')].map((t) => t.textContent)).toEqual(['9 AM', '1 PM']);
    expect(el.querySelectorAll('[data-chart]')).toHaveLength(4);
    expect(el.textContent).not.toMatch(/Memory Footprint|Active IPC Threads/);
    expect(el.querySelector('[data-network]')?.textContent).toBe('ONLINE');
    const buttons = [...el.querySelectorAll('button')];
    expect(buttons.filter((b) => b.disabled).map((b) => b.textContent)).toEqual(['Custom Sync', 'Current Pay', 'Previous Pay', 'Daily Pay']);
    await act(async () => buttons.find((b) => b.textContent === 'Force Restart App')!.click());
    expect(native.callsOf('plugin:process|restart')).toHaveLength(1);
    expect(statsStore().state.data.totalShoots).toBe(28);
  });
});
