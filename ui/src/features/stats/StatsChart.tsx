// One composed chart of the statistics screen, drawn from its spec.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Bar, CartesianGrid, ComposedChart, Legend, Line, Tooltip, XAxis, YAxis } from 'recharts';
import {
  dollars,
  pointValue,
  thousandsTick,
  type ChartSpec,
  type PinnedCard,
  type SeriesColour,
} from '../../services/stats';

export type Palette = Record<SeriesColour, string> & { text: string; grid: string };

export function TooltipCard({ card, pinned, onClose }: { card: PinnedCard; pinned?: boolean; onClose?: () => void }) {
  return (
    <div className={`stats-tooltip${pinned ? ' pinned' : ''}`} role={pinned ? 'status' : undefined}>
      <div className="stats-tooltip-head">
        <strong>
          {pinned ? '📌 ' : ''}
          {card.label}
        </strong>
        {pinned && (
          <button type="button" className="stats-close" title="Close Pinned Stats" aria-label="Close Pinned Stats" onClick={onClose}>
            ✕
          </button>
        )}
      </div>
      {card.lines.map((l) => (
        <div key={l.name} className="stats-tooltip-line">
          <span style={{ color: l.colour }}>{l.name}:</span> <span>{l.text}</span>
        </div>
      ))}
    </div>
  );
}

// The card of one row: the pinned series' values under their names.
export function cardFor(spec: ChartSpec, index: number, palette: Palette): PinnedCard | null {
  const row = spec.data[index];
  if (!row) return null;
  const colourOf = (key: string) => palette[spec.series.find((s) => s.key === key)?.colour ?? 'accent'];
  return {
    label: String(row[spec.xKey] ?? ''),
    lines: spec.pinned
      .filter((p) => typeof row[p.key] === 'number')
      .map((p) => {
        const v = row[p.key] as number;
        return { name: p.name, value: v, colour: colourOf(p.key), text: spec.money ? dollars(v) : pointValue(v) };
      }),
  };
}

type Props = {
  spec: ChartSpec;
  palette: Palette;
  hover: boolean;
  pinned: PinnedCard | undefined;
  pin(card: PinnedCard | null): void;
  toggleSeries?(key: string): void;
  // tests draw at a fixed size; the screen fills its column
  size?: { width: number; height: number };
};

const HEIGHT = 280;

// The body's width, measured before the first paint so the chart draws in the
// same frame as the screen (a resize observer only follows later changes).
function useWidth(fixed: number | undefined) {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(fixed ?? 0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (fixed !== undefined || !el) return;
    const measure = () => setWidth(Math.floor(el.clientWidth));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [fixed]);
  return { ref, width };
}

export function StatsChart({ spec, palette, hover, pinned, pin, toggleSeries, size }: Props) {
  const { ref, width } = useWidth(size?.width);
  const axisTick = { fill: palette.text, fontSize: 12 };
  const chart = (
    <ComposedChart
      data={spec.data}
      width={width}
      height={size?.height ?? HEIGHT}
      margin={{ top: 8, right: 8, bottom: 0, left: 0 }}
      onClick={(state, event) => {
        // a legend entry toggles its series; it pins nothing
        if ((event?.target as Element | null)?.closest?.('.recharts-legend-wrapper')) return;
        const index = Number(state?.activeTooltipIndex ?? state?.activeIndex);
        if (!Number.isInteger(index)) return;
        const card = cardFor(spec, index, palette);
        if (card) pin(card);
      }}
    >
      <CartesianGrid strokeDasharray="3 3" stroke={palette.grid} />
      <XAxis dataKey={spec.xKey} tick={axisTick} stroke={palette.grid} />
      <YAxis yAxisId="left" tick={axisTick} stroke={palette.grid} tickFormatter={spec.money ? thousandsTick : undefined} />
      {spec.rightAxis && <YAxis yAxisId="right" orientation="right" domain={spec.rightAxis.domain} tick={axisTick} stroke={palette.grid} />}
      <Tooltip
        cursor={{ fill: palette.grid, fillOpacity: 0.3 }}
        content={({ active, label }) => {
          if (!hover || !active) return null;
          const index = spec.data.findIndex((r) => r[spec.xKey] === label);
          const card = index >= 0 ? cardFor({ ...spec, pinned: spec.series.filter((s) => !s.hidden).map((s) => ({ key: s.key, name: s.name })) }, index, palette) : null;
          return card ? <TooltipCard card={card} /> : null;
        }}
      />
      <Legend
        wrapperStyle={{ color: palette.text, fontSize: 12, cursor: spec.legendToggles ? 'pointer' : undefined }}
        onClick={spec.legendToggles && toggleSeries ? (e) => toggleSeries(String(e.dataKey)) : undefined}
        formatter={(value: ReactNode, entry) => {
          const hidden = spec.series.find((s) => s.key === String(entry.dataKey))?.hidden;
          return <span style={{ color: palette.text, textDecoration: hidden ? 'line-through' : undefined }}>{value}</span>;
        }}
      />
      {spec.series.map((s) =>
        s.kind === 'bar' ? (
          <Bar key={s.key} dataKey={s.key} name={s.name} yAxisId={s.axis} stackId={s.stack} fill={palette[s.colour]} hide={s.hidden} isAnimationActive={false} />
        ) : (
          <Line
            key={s.key}
            dataKey={s.key}
            name={s.name}
            yAxisId={s.axis}
            type="monotone"
            stroke={palette[s.colour]}
            strokeWidth={2}
            strokeDasharray={s.dashed ? '6 4' : undefined}
            dot={{ r: 3, fill: palette[s.colour] }}
            connectNulls
            hide={s.hidden}
            isAnimationActive={false}
          />
        ),
      )}
    </ComposedChart>
  );
  return (
    <section className="stats-card stats-chart" data-chart={spec.id} aria-label={spec.title}>
      <div className="stats-chart-head">
        <h3>{spec.title}</h3>
        {spec.badge && <span className={`stats-badge ${spec.badge.includes('▼') ? 'down' : 'up'}`}>{spec.badge}</span>}
      </div>
      <div className="stats-chart-body" ref={ref} style={{ minHeight: size?.height ?? HEIGHT }}>
        {width > 0 && chart}
        {pinned && (
          <div className="stats-pinned">
            <TooltipCard card={pinned} pinned onClose={() => pin(null)} />
          </div>
        )}
      </div>
      {spec.note && <p className="stats-note">{spec.note}</p>}
    </section>
  );
}
