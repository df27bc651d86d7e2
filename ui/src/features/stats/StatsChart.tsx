// One composed chart of the statistics screen, drawn from its spec.
import { memo, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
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
// The legend draws below the plot, in the chart's box: room for one line of it.
const LEGEND_ROOM = 28;
const MARGIN = { top: 8, right: 8, bottom: 0, left: 0 };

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

// The chart itself, drawn again only when what it shows changes: every change
// the chart library takes in is a pass over all its bars, lines and ticks.
const Chart = memo(function Chart({
  spec,
  palette,
  hover,
  width,
  height,
  legendHost,
  pinRef,
  toggleRef,
}: {
  spec: ChartSpec;
  palette: Palette;
  hover: boolean;
  width: number;
  height: number;
  legendHost: HTMLElement;
  pinRef: { current: Props['pin'] };
  toggleRef: { current: Props['toggleSeries'] };
}) {
  const parts = useMemo(() => {
    const axisTick = { fill: palette.text, fontSize: 12 };
    const hoverSpec = { ...spec, pinned: spec.series.filter((s) => !s.hidden).map((s) => ({ key: s.key, name: s.name })) };
    return {
      axisTick,
      cursor: { fill: palette.grid, fillOpacity: 0.3 },
      legendStyle: { color: palette.text, fontSize: 12, cursor: spec.legendToggles ? 'pointer' : undefined },
      onClick: (state: { activeTooltipIndex?: unknown; activeIndex?: unknown } | null | undefined, event?: { target?: unknown }) => {
        // a legend entry toggles its series; it pins nothing
        if ((event?.target as Element | null)?.closest?.('.recharts-legend-wrapper')) return;
        const index = Number(state?.activeTooltipIndex ?? state?.activeIndex);
        if (!Number.isInteger(index)) return;
        const card = cardFor(spec, index, palette);
        if (card) pinRef.current(card);
      },
      onLegendClick: spec.legendToggles ? (e: { dataKey?: unknown }) => toggleRef.current?.(String(e.dataKey)) : undefined,
      tooltip: ({ active, label }: { active?: boolean; label?: unknown }) => {
        if (!hover || !active) return null;
        const index = spec.data.findIndex((r) => r[spec.xKey] === label);
        const card = index >= 0 ? cardFor(hoverSpec, index, palette) : null;
        return card ? <TooltipCard card={card} /> : null;
      },
      legendText: (value: ReactNode, entry: { dataKey?: unknown }) => {
        const hidden = spec.series.find((s) => s.key === String(entry.dataKey))?.hidden;
        return <span style={{ color: palette.text, textDecoration: hidden ? 'line-through' : undefined }}>{value}</span>;
      },
      dots: Object.fromEntries(spec.series.map((s) => [s.key, { r: 3, fill: palette[s.colour] }])),
    };
  }, [spec, palette, hover, pinRef, toggleRef]);
  return (
    <ComposedChart data={spec.data} width={width} height={height} margin={MARGIN} onClick={parts.onClick}>
      <CartesianGrid strokeDasharray="3 3" stroke={palette.grid} />
      <XAxis dataKey={spec.xKey} tick={parts.axisTick} stroke={palette.grid} />
      <YAxis yAxisId="left" tick={parts.axisTick} stroke={palette.grid} tickFormatter={spec.money ? thousandsTick : undefined} />
      {spec.rightAxis && <YAxis yAxisId="right" orientation="right" domain={spec.rightAxis.domain} tick={parts.axisTick} stroke={palette.grid} />}
      <Tooltip cursor={parts.cursor} content={parts.tooltip} />
      {/* drawn outside the plot, so its size never moves the plot and its ticks once more */}
      <Legend portal={legendHost} wrapperStyle={parts.legendStyle} onClick={parts.onLegendClick} formatter={parts.legendText} />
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
            dot={parts.dots[s.key]}
            connectNulls
            hide={s.hidden}
            isAnimationActive={false}
          />
        ),
      )}
    </ComposedChart>
  );
});

export const StatsChart = memo(function StatsChart({ spec, palette, hover, pinned, pin, toggleSeries, size }: Props) {
  const { ref, width } = useWidth(size?.width);
  const [legendHost, setLegendHost] = useState<HTMLDivElement | null>(null);
  // the latest callbacks, read when a click comes, so new ones draw nothing again
  const pinRef = useRef(pin);
  const toggleRef = useRef(toggleSeries);
  useLayoutEffect(() => {
    pinRef.current = pin;
    toggleRef.current = toggleSeries;
  });
  const height = (size?.height ?? HEIGHT) - LEGEND_ROOM;
  return (
    <section className="stats-card stats-chart" data-chart={spec.id} aria-label={spec.title}>
      <div className="stats-chart-head">
        <h3>{spec.title}</h3>
        {spec.badge && <span className={`stats-badge ${spec.badge.includes('▼') ? 'down' : 'up'}`}>{spec.badge}</span>}
      </div>
      <div className="stats-chart-body" ref={ref} style={{ minHeight: height }}>
        {width > 0 && legendHost && (
          <Chart spec={spec} palette={palette} hover={hover} width={width} height={height} legendHost={legendHost} pinRef={pinRef} toggleRef={toggleRef} />
        )}
        {pinned && (
          <div className="stats-pinned">
            <TooltipCard card={pinned} pinned onClose={() => pin(null)} />
          </div>
        )}
      </div>
      <div className="stats-legend" ref={setLegendHost} style={{ minHeight: LEGEND_ROOM }} />
      {spec.note && <p className="stats-note">{spec.note}</p>}
    </section>
  );
});
