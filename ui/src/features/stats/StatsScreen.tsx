// The statistics screen: a range of bookings as work figures, an estimate of
// revenue and income, four charts and the weekday and hour tables.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { networkOverride } from '../../services/platform/platform';
import {
  SERIES_COLOURS,
  WEEK_COLUMNS,
  breakdown,
  chartSpecs,
  currentRate,
  hourColumns,
  money,
  serviceTable,
  serviceTableTitle,
  statsStore,
  summaryList,
  useStats,
  type ChartId,
  type PinnedCard,
  type RefreshCalendar,
} from '../../services/stats';
import { StatsChart, type Palette } from './StatsChart';
import './stats.css';

export type StatsScreenProps = {
  tokenExists: boolean;
  fetchCalendar: RefreshCalendar;
  isMobile: boolean;
  // the page's palette; the charts read its CSS variables again when it changes
  theme: unknown;
};

function subscribeNetwork(onChange: () => void) {
  const off = networkOverride.subscribe(onChange);
  window.addEventListener('online', onChange);
  window.addEventListener('offline', onChange);
  return () => {
    off();
    window.removeEventListener('online', onChange);
    window.removeEventListener('offline', onChange);
  };
}

function networkState(): string {
  const forced = networkOverride.get();
  if (forced === 'offline') return 'OFFLINE (forced)';
  if (forced === 'slow') return 'SLOW (forced)';
  return navigator.onLine === false ? 'OFFLINE' : 'ONLINE';
}

const FALLBACK = 'currentColor';
const CHART_IDS: ChartId[] = ['volume', 'overlay', 'quality', 'revenue'];

function readPalette(el: HTMLElement | null): Palette {
  const css = el ? getComputedStyle(el) : null;
  const v = (name: string) => css?.getPropertyValue(name).trim() || FALLBACK;
  const palette = { text: v('--theme-text'), grid: v('--theme-border') } as Palette;
  for (const c of SERIES_COLOURS) palette[c] = v(`--series-${c}`);
  return palette;
}

export function StatsScreen({ tokenExists, fetchCalendar, isMobile, theme }: StatsScreenProps) {
  const s = useStats();
  const store = statsStore();
  const network = useSyncExternalStore(subscribeNetwork, networkState);
  const root = useRef<HTMLDivElement>(null);
  const [palette, setPalette] = useState<Palette>(() => readPalette(null));
  useLayoutEffect(() => setPalette(readPalette(root.current)), [theme]);

  const now = new Date();
  const rate = currentRate(s.payRate, s.hireDate, now);
  const specs = useMemo(
    () => chartSpecs({ trends: s.trends, growth: s.growth, payRate: s.payRate, hireDate: s.hireDate, hiddenYears: s.hiddenYears, now: new Date() }),
    [s.trends, s.growth, s.payRate, s.hireDate, s.hiddenYears],
  );
  // one callback per chart for the screen's life, so a chart draws again only for its own changes
  const pins = useMemo(
    () => Object.fromEntries(CHART_IDS.map((id) => [id, (card: PinnedCard | null) => store.pin(id, card)])) as Record<ChartId, (card: PinnedCard | null) => void>,
    [store],
  );
  const toggleYear = useCallback((year: string) => store.toggleYear(year), [store]);
  const revenueBreakdown = breakdown({ trends: s.trends, revenue: s.revenue, services: s.services, start: s.start, end: s.end, payRate: s.payRate, hireDate: s.hireDate, now });
  const table = serviceTable(s.services, rate);
  const hours = hourColumns(s.hourly);
  const anyWeekday = Object.values(s.week).some((n) => n > 0);
  const syncBlocked = s.syncing || !tokenExists;

  return (
    <div className="stats-screen" ref={root} data-screen="stats">
      <header className="stats-card stats-controls">
        <h2>Stats</h2>
        <div className="stats-inputs">
          <label>
            START DATE
            <input type="date" value={s.start} onChange={(e) => store.setStart(e.target.value)} />
          </label>
          <label>
            END DATE
            <input type="date" value={s.end} onChange={(e) => store.setEnd(e.target.value)} />
          </label>
          <label className={s.hireDate ? 'dimmed' : undefined}>
            PAY RATE %
            <span className="stats-rate">
              <input type="number" min={0} max={100} value={s.payRate} onChange={(e) => store.setPayRate(e.target.value)} />%
            </span>
          </label>
          <label>
            HIRE DATE
            <span className="stats-rate">
              <input type="date" value={s.hireDate} onChange={(e) => store.setHireDate(e.target.value)} />
              {s.hireDate && (
                <button type="button" className="stats-close" title="Clear hire date" aria-label="Clear hire date" onClick={() => store.setHireDate('')}>
                  ✕
                </button>
              )}
            </span>
          </label>
        </div>
        {s.hireDate && <p className="stats-note">Rate schedule active — Pay Rate % ignored</p>}
        <div className="stats-buttons">
          <button type="button" id="stats-custom-sync" disabled={syncBlocked} onClick={() => void store.sync(fetchCalendar)}>
            {s.syncing ? 'Syncing...' : 'Custom Sync'}
          </button>
          <button type="button" id="stats-current-pay" disabled={syncBlocked} onClick={() => void store.currentPay(fetchCalendar)}>
            Current Pay
          </button>
          <button type="button" id="stats-previous-pay" disabled={syncBlocked} onClick={() => void store.previousPay(fetchCalendar)}>
            Previous Pay
          </button>
          <button type="button" id="stats-daily-pay" disabled={syncBlocked} onClick={() => void store.dailyPay(fetchCalendar)}>
            Daily Pay
          </button>
          <button type="button" id="stats-reset" disabled={s.syncing} onClick={() => store.reset()}>
            Reset
          </button>
        </div>
      </header>

      <div className="stats-columns">
        <section className="stats-card" aria-labelledby="stats-summary">
          <h3 id="stats-summary">Summary</h3>
          <dl className="stats-summary">
            {summaryList(s.data).map((l) => (
              <div key={l.label}>
                <dt>{l.label}</dt>
                <dd>{l.value}</dd>
              </div>
            ))}
          </dl>
        </section>

        <section className="stats-card" aria-labelledby="stats-breakdown">
          <h3 id="stats-breakdown">Revenue Breakdown</h3>
          {revenueBreakdown.sections.map((sec) => (
            <div key={sec.title} className="stats-section" data-section={sec.title}>
              <h4>{sec.title}</h4>
              <dl className="stats-summary">
                {sec.lines.map((l) => (
                  <div key={l.label}>
                    <dt>{l.label}</dt>
                    <dd>{l.value}</dd>
                  </div>
                ))}
              </dl>
            </div>
          ))}
          {revenueBreakdown.note && <p className="stats-note">{revenueBreakdown.note}</p>}
        </section>
      </div>

      {table.rows.length > 0 && (
        <section className="stats-card" aria-labelledby="stats-services">
          <h3 id="stats-services">
            Service Income Breakdown <small>{serviceTableTitle(rate, s.hireDate)}</small>
          </h3>
          <div className="stats-scroll">
            <table className="stats-table stats-services">
              <thead>
                <tr>
                  <th>Service</th>
                  <th>Count</th>
                  <th>Gross</th>
                  <th>Income</th>
                </tr>
              </thead>
              <tbody>
                {table.rows.map((r) => (
                  <tr key={r.name}>
                    <td>
                      {r.name}
                      {r.label && <span className="stats-label">{r.label}</span>}
                    </td>
                    <td>{r.count}</td>
                    <td>{money(r.gross)}</td>
                    <td>{money(r.income)}</td>
                  </tr>
                ))}
              </tbody>
              <tfoot>
                <tr>
                  <th scope="row">Total</th>
                  <td>{table.total.count}</td>
                  <td>{money(table.total.gross)}</td>
                  <td>{money(table.total.income)}</td>
                </tr>
              </tfoot>
            </table>
          </div>
        </section>
      )}

      {s.trends.length > 0 && (
        <div className="stats-charts">
          {specs.map((spec) => (
            <StatsChart
              key={spec.id}
              spec={spec}
              palette={palette}
              hover={!isMobile}
              pinned={s.pinned[spec.id]}
              pin={pins[spec.id]}
              toggleSeries={spec.legendToggles ? toggleYear : undefined}
            />
          ))}
        </div>
      )}

      {anyWeekday && (
        <section className="stats-card" aria-labelledby="stats-week">
          <h3 id="stats-week">
            Weekly Breakdown of Total Shoots <small>(Pay Period: Fri – Thu)</small>
          </h3>
          <div className="stats-scroll">
            <table className="stats-table stats-week">
              <thead>
                <tr>
                  {WEEK_COLUMNS.map((c) => (
                    <th key={c.day} className={c.day === 5 ? 'highlight' : undefined}>
                      {c.label}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                <tr>
                  {WEEK_COLUMNS.map((c) => (
                    <td key={c.day}>{s.week[c.day] ?? 0}</td>
                  ))}
                </tr>
              </tbody>
            </table>
          </div>
        </section>
      )}

      {hours.length > 0 && (
        <section className="stats-card" aria-labelledby="stats-hours">
          <h3 id="stats-hours">Hourly Breakdown of Total Shoots</h3>
          <div className="stats-scroll">
            <table className="stats-table stats-hours">
              <thead>
                <tr>
                  {hours.map((h) => (
                    <th key={h.hour}>{h.label}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                <tr>
                  {hours.map((h) => (
                    <td key={h.hour}>{h.count}</td>
                  ))}
                </tr>
              </tbody>
            </table>
          </div>
        </section>
      )}

      <footer className="stats-card stats-footer">
        <button type="button" id="stats-restart" onClick={() => void store.restartApp()}>
          Force Restart App
        </button>
        <h3>Developer Telemetry</h3>
        <div className="stats-telemetry">
          <div className="stats-tile">
            <span>Network State</span>
            <strong data-network>{network}</strong>
          </div>
        </div>
      </footer>
    </div>
  );
}
