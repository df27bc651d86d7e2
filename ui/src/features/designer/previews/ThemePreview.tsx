// Still mock-ups of the calendar screens, coloured only by the theme handed in,
// so every colour token can be seen in place. Nothing in them reacts to input.
import { memo, type CSSProperties, type ReactNode } from 'react';
import {
  Box,
  Calendar as CalendarGlyph,
  Camera,
  Check,
  ChevronLeft,
  ChevronRight,
  Clapperboard,
  Copy,
  House,
  Info,
  LayoutGrid,
  MapPin,
  Menu,
  Phone,
  Plane,
  RefreshCw,
  Ruler,
  Search,
  Sunset,
  Upload,
  X,
} from 'lucide-react';
import { normalizeColor } from '../../../shared/colours';
import {
  NOTES_LOOK,
  SAFETY_TOKENS,
  SAMPLE_DATE,
  SAMPLE_DAYS,
  SAMPLE_DETAILS,
  SAMPLE_PHONE,
  SAMPLE_PRICE_CHIPS,
  SAMPLE_PRICE_GROUP,
  SAMPLE_PRICE_ROWS,
  SAMPLE_QUERY,
  tagToken,
  type SampleDay,
  type SampleShoot,
  type SceneName,
} from './previewData';

export type PreviewTheme = Record<string, string>;

type T = PreviewTheme;

function TagGlyph({ tag }: { tag: string }) {
  const p = { size: 10, 'aria-hidden': true } as const;
  switch (tag) {
    case 'Aerials':
      return <Plane {...p} />;
    case 'Video':
      return <Clapperboard {...p} />;
    case 'Floor Plan':
      return <LayoutGrid {...p} />;
    case 'Matterport':
      return <Box {...p} />;
    case 'Zillow':
      return <House {...p} />;
    case 'Measurement':
      return <Ruler {...p} />;
    case 'Twilight':
      return <Sunset {...p} />;
    default:
      return <Camera {...p} />;
  }
}

function Tag({ t, tag }: { t: T; tag: string }) {
  return (
    <span
      data-token={tagToken(tag)}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 3,
        fontSize: 10,
        padding: '2px 6px',
        borderRadius: 999,
        background: t[tagToken(tag)],
        color: t.calTagText,
        whiteSpace: 'nowrap',
      }}
    >
      <TagGlyph tag={tag} /> {tag}
    </span>
  );
}

function Header({ t }: { t: T }) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        padding: '9px 12px',
        background: t.calHeaderBg,
        color: t.calHeaderText,
        borderBottom: `1px solid ${t.calHeaderBorder}`,
      }}
    >
      <Menu size={17} aria-hidden />
      <strong style={{ fontSize: 15, flex: 1 }}>Weekly Schedule</strong>
      <span
        style={{
          display: 'inline-flex',
          padding: 5,
          borderRadius: t.radiusSm,
          background: t.accent,
          color: t.calSearchActiveText,
          border: `1px solid ${t.calNavPillBorder}`,
        }}
      >
        <Search size={14} aria-hidden />
      </span>
    </div>
  );
}

function Toolbar({ t }: { t: T }) {
  const box: CSSProperties = { display: 'inline-flex', alignItems: 'center', gap: 5, padding: '4px 8px', borderRadius: t.radiusSm, fontSize: 12 };
  return (
    <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 8, padding: '10px 12px 0' }}>
      <span style={{ ...box, background: t.calDatePickerBg, color: t.calDatePickerText, border: `1px solid ${t.calDatePickerBorder}` }}>
        {SAMPLE_DATE} <CalendarGlyph size={12} aria-hidden />
      </span>
      <span style={{ display: 'inline-flex', alignItems: 'stretch', borderRadius: t.radiusSm, overflow: 'hidden', background: t.calNavPillBg, border: `1px solid ${t.calNavPillBorder}`, fontSize: 12, color: t.text }}>
        <span style={{ display: 'inline-flex', alignItems: 'center', padding: '4px 6px' }}>
          <ChevronLeft size={13} aria-hidden />
        </span>
        <span style={{ padding: '4px 9px', color: t.calTodayBtnText, fontWeight: 600, borderLeft: `1px solid ${t.calNavPillBorder}`, borderRight: `1px solid ${t.calNavPillBorder}` }}>
          Today
        </span>
        <span style={{ display: 'inline-flex', alignItems: 'center', padding: '4px 6px' }}>
          <ChevronRight size={13} aria-hidden />
        </span>
      </span>
      <span style={{ ...box, background: t.calRefreshBtnBg, color: t.calRefreshBtnText, border: `1px solid ${t.calRefreshBtnBorder}` }}>
        <RefreshCw size={12} aria-hidden /> Refresh
      </span>
      <span
        style={{
          ...box,
          flex: '1 1 150px',
          minWidth: 130,
          background: t.calSearchBg,
          border: `1px solid ${t.calSearchBorder}`,
          color: t.calSearchPlaceholder,
        }}
      >
        <Search size={12} aria-hidden />
        <span style={{ color: t.calSearchText, flex: 1 }}>{SAMPLE_QUERY}</span>
        <X size={12} aria-hidden />
      </span>
    </div>
  );
}

function ShootCard({ t, s }: { t: T; s: SampleShoot }) {
  const look = NOTES_LOOK[s.notes];
  const glow = s.glow ? `0 0 14px ${normalizeColor(t.calGlow)}77` : undefined;
  const dot = s.safety ? t[SAFETY_TOKENS[s.safety]] : null;
  return (
    <div
      data-sample-shoot={s.notes}
      style={{
        background: t.calEventBg,
        borderTop: `1px solid ${t.calEventBorder}`,
        borderRight: `1px solid ${t.calEventBorder}`,
        borderBottom: `1px solid ${t.calEventBorder}`,
        borderLeft: `4px solid ${t[look.stripe]}`,
        borderRadius: t.radiusSm,
        padding: '7px 9px',
        display: 'flex',
        flexDirection: 'column',
        gap: 4,
        boxShadow: glow,
        minWidth: 0,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'flex-start', gap: 6 }}>
        <span style={{ flex: 'none', fontSize: 11, padding: '1px 6px', borderRadius: 6, background: t.calEventTimeBg, color: t.calEventTimeText }}>
          {s.time}
        </span>
        <strong style={{ flex: 1, fontSize: 12.5, color: t.calEventTitle, overflowWrap: 'anywhere' }}>{s.title}</strong>
        {dot && (
          <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4, flex: 'none' }}>
            <span
              data-safety={s.safety}
              style={{
                width: 9,
                height: 9,
                borderRadius: '50%',
                background: dot,
                boxShadow: s.safety === 'unknown' ? undefined : `0 0 6px ${dot}`,
              }}
            />
            <Info size={12} color={t.calSafetyInfoIcon} aria-hidden />
          </span>
        )}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 4, fontSize: 11, color: t.calEventLocation, overflowWrap: 'anywhere' }}>
        <MapPin size={11} aria-hidden /> {s.location}
      </div>
      {(look.badge || s.tags.length > 0) && (
        <div style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 5 }}>
          {look.badge && (
            <span
              style={{
                display: 'inline-flex',
                alignItems: 'center',
                gap: 3,
                borderRadius: 6,
                padding: '2px 7px',
                fontSize: 11,
                fontWeight: 600,
                background: t[look.badge.token],
                color: t.calNotesBtnText,
              }}
            >
              {s.notes === 'upload' && <Upload size={10} aria-hidden />} {look.badge.text}
            </span>
          )}
          {s.tags.map((tag) => (
            <Tag key={tag} t={t} tag={tag} />
          ))}
        </div>
      )}
    </div>
  );
}

function DayCard({ t, d }: { t: T; d: SampleDay }) {
  return (
    <div
      data-sample-day={d.day}
      style={{
        display: 'flex',
        flexDirection: 'column',
        background: t.calDayCardBg,
        border: `1px solid ${t.calDayCardBorder}`,
        borderRadius: t.radiusMd,
        overflow: 'hidden',
        minWidth: 0,
        boxShadow: t.shadowCard,
      }}
    >
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '7px 9px',
          background: d.today ? t.calTodayHeaderBg : t.calDayHeaderBg,
          color: d.today ? t.calTodayHeaderText : t.calDayHeaderText,
        }}
      >
        <span
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            justifyContent: 'center',
            minWidth: 26,
            height: 26,
            borderRadius: t.radiusSm,
            background: d.today ? t.calTodayNumberBg : t.calDayNumberBg,
            fontWeight: 700,
          }}
        >
          {d.day}
        </span>
        <span style={{ fontWeight: 600, fontSize: 13 }}>
          {d.weekday} <span style={{ opacity: 0.75, fontWeight: 400 }}>{d.month}</span>
        </span>
        {d.today && <span style={{ marginLeft: 'auto', fontSize: 10, fontWeight: 700, letterSpacing: '.08em' }}>TODAY</span>}
      </div>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 7, padding: 7, background: t.calDayListBg, flex: 1 }}>
        {d.shoots.length === 0 && (
          <div
            style={{
              color: t.calEmptyText,
              border: `1px dashed ${t.calEmptyBorder}`,
              borderRadius: t.radiusSm,
              padding: 10,
              textAlign: 'center',
              fontSize: 12,
            }}
          >
            No shoots scheduled
          </div>
        )}
        {d.shoots.map((s) => (
          <ShootCard key={s.time + s.title} t={t} s={s} />
        ))}
      </div>
    </div>
  );
}

function Schedule({ t }: { t: T }) {
  return (
    <>
      <Header t={t} />
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 8,
          padding: 5,
          fontSize: 12,
          fontWeight: 600,
          background: t.calOfflineBannerBg,
          color: t.calOfflineBannerText,
        }}
      >
        ⚠️ Offline Mode: Bad Connection <RefreshCw size={12} aria-hidden />
      </div>
      <Toolbar t={t} />
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 10, padding: 12, alignItems: 'start' }}>
        {SAMPLE_DAYS.map((d) => (
          <DayCard key={d.day} t={t} d={d} />
        ))}
      </div>
    </>
  );
}

// A window over the dimmed schedule.
function Overlay({ t, children, align = 'center' }: { t: T; children: ReactNode; align?: 'center' | 'left' }) {
  return (
    <>
      <Schedule t={t} />
      <div
        data-part="overlay"
        style={{
          position: 'absolute',
          inset: 0,
          background: t.modalOverlay,
          display: 'flex',
          alignItems: align === 'left' ? 'stretch' : 'flex-start',
          justifyContent: align === 'left' ? 'flex-start' : 'center',
          padding: align === 'left' ? 0 : '28px 14px',
        }}
      >
        {children}
      </div>
    </>
  );
}

function Sheet({ t, width, children }: { t: T; width: number; children: ReactNode }) {
  return (
    <div
      style={{
        width: '100%',
        maxWidth: width,
        background: t.calModalBg,
        color: t.calModalText,
        borderRadius: t.radiusLg,
        overflow: 'hidden',
        boxShadow: '0 12px 40px rgba(0,0,0,.35)',
        display: 'flex',
        flexDirection: 'column',
      }}
    >
      {children}
    </div>
  );
}

const bar = (t: T): CSSProperties => ({ display: 'flex', alignItems: 'center', gap: 8, padding: '10px 14px', background: t.calModalHeaderBg });

function PlainButton({ t, children }: { t: T; children: ReactNode }) {
  return (
    <span style={{ padding: '5px 12px', borderRadius: 6, background: t.btnBg, color: t.text, border: `1px solid ${t.borderColor}`, fontSize: 12 }}>{children}</span>
  );
}

function FilledButton({ colour, children }: { colour: string; children: ReactNode }) {
  return <span style={{ padding: '5px 12px', borderRadius: 8, background: colour, color: '#fff', fontWeight: 600, fontSize: 12 }}>{children}</span>;
}

function Details({ t }: { t: T }) {
  const d = SAMPLE_DETAILS;
  return (
    <Overlay t={t}>
      <Sheet t={t} width={520}>
        <div style={{ ...bar(t), justifyContent: 'space-between', alignItems: 'flex-start' }}>
          <div>
            <div style={{ fontWeight: 700, fontSize: 15 }}>{d.title}</div>
            <div style={{ fontSize: 12, color: t.tabInactive }}>
              {d.date} @ {d.start} - {d.end}
            </div>
          </div>
          <span
            style={{
              display: 'inline-flex',
              alignItems: 'center',
              justifyContent: 'center',
              width: 26,
              height: 26,
              borderRadius: '50%',
              background: t.btnBg,
              color: t.text,
              flex: 'none',
            }}
          >
            <X size={14} aria-hidden />
          </span>
        </div>
        <div style={{ padding: '10px 14px', display: 'flex', flexDirection: 'column', gap: 10, fontSize: 13 }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 6, flexWrap: 'wrap' }}>
            <MapPin size={13} aria-hidden /> <span style={{ flex: 1 }}>{d.address}</span>
            <span style={{ display: 'inline-flex', alignItems: 'center', gap: 3, fontSize: 11, padding: '2px 7px', borderRadius: 6, background: t.btnBg, border: `1px solid ${t.borderColor}` }}>
              <Check size={12} color={t.calCopySuccess} aria-hidden /> Copied
            </span>
          </div>
          <div style={{ display: 'flex', gap: 5, flexWrap: 'wrap' }}>
            {d.tags.map((tag) => (
              <Tag key={tag} t={t} tag={tag} />
            ))}
          </div>
          <div style={{ border: `1px solid ${t.borderColor}`, borderRadius: t.radiusSm, padding: '8px 10px', background: t.cardBg }}>
            <div style={{ fontWeight: 700, marginBottom: 4 }}>Photog Notes</div>
            <div>{d.notesLine}</div>
          </div>
        </div>
        <div style={{ ...bar(t), flexWrap: 'wrap' }}>
          <FilledButton colour={t.calEditNotesBtnBg}>Edit Notes</FilledButton>
          <PlainButton t={t}>Maps</PlainButton>
          <PlainButton t={t}>Gallery</PlainButton>
          <span style={{ flex: 1 }} />
          <PlainButton t={t}>Close</PlainButton>
        </div>
      </Sheet>
    </Overlay>
  );
}

function Field({ t, label, value }: { t: T; label: string; value: string }) {
  return (
    <div style={{ display: 'grid', gridTemplateColumns: 'minmax(110px, 45%) 1fr', alignItems: 'center', gap: 8, fontSize: 13 }}>
      <span>{label}</span>
      <span style={{ background: t.inputBg, border: `1px solid ${t.inputBorder}`, borderRadius: 6, padding: '4px 7px', color: t.text }}>{value}</span>
    </div>
  );
}

function Notes({ t }: { t: T }) {
  const fieldset: CSSProperties = { border: `1px solid ${t.borderColor}`, borderRadius: 10, padding: '8px 12px 10px', display: 'flex', flexDirection: 'column', gap: 8 };
  return (
    <Overlay t={t}>
      <Sheet t={t} width={500}>
        <div style={{ ...bar(t), justifyContent: 'space-between' }}>
          <strong style={{ fontSize: 15 }}>Edit Notes</strong>
          <FilledButton colour={t.calAutoFillBtnBg}>Auto Fill</FilledButton>
        </div>
        <div style={{ padding: '10px 14px', display: 'flex', flexDirection: 'column', gap: 10 }}>
          <div style={fieldset}>
            <strong style={{ fontSize: 13 }}>Shoot Details</strong>
            <Field t={t} label="Images Shot:" value="48" />
          </div>
          <div style={fieldset}>
            <strong style={{ fontSize: 13 }}>Review</strong>
            <Field t={t} label="Reviewed on site:" value="Yes" />
          </div>
        </div>
        <div style={{ ...bar(t), justifyContent: 'flex-end' }}>
          <PlainButton t={t}>Cancel</PlainButton>
          <FilledButton colour={t.calSaveBtnBg}>Save</FilledButton>
        </div>
      </Sheet>
    </Overlay>
  );
}

function Prices({ t }: { t: T }) {
  return (
    <Overlay t={t}>
      <Sheet t={t} width={560}>
        <div style={{ ...bar(t), justifyContent: 'space-between' }}>
          <strong style={{ fontSize: 15 }}>Price Sheet</strong>
          <X size={15} aria-hidden />
        </div>
        <div style={{ padding: '10px 14px', display: 'flex', flexDirection: 'column', gap: 10 }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 6, background: t.inputBg, border: `1px solid ${t.inputBorder}`, borderRadius: t.radiusSm, padding: '5px 8px', fontSize: 12, color: t.tabInactive }}>
            <Search size={12} aria-hidden /> Search services, prices, sqft...
          </div>
          <div style={{ display: 'flex', gap: 6 }}>
            {SAMPLE_PRICE_CHIPS.map((c, i) => (
              <span
                key={c}
                style={{
                  padding: '3px 10px',
                  borderRadius: 999,
                  fontSize: 12,
                  background: i === 0 ? t.accent : t.btnBg,
                  color: i === 0 ? '#fff' : t.text,
                  border: `1px solid ${i === 0 ? t.accent : t.borderColor}`,
                }}
              >
                {c}
              </span>
            ))}
          </div>
          <div style={{ color: t.accent, fontWeight: 700, fontSize: 12, letterSpacing: '.06em', textTransform: 'uppercase' }}>{SAMPLE_PRICE_GROUP}</div>
          {SAMPLE_PRICE_ROWS.map((r) => (
            <div key={r.name} style={{ border: `1px solid ${t.borderColor}`, borderRadius: t.radiusSm, padding: '8px 10px', background: t.cardBg, display: 'flex', flexDirection: 'column', gap: 5 }}>
              <div style={{ display: 'flex', justifyContent: 'space-between', gap: 8, fontSize: 13 }}>
                <strong>{r.name}</strong>
                {r.price && <strong style={{ color: t.calPriceText }}>{r.price}</strong>}
              </div>
              <em style={{ fontSize: 12, color: t.tabInactive }}>{r.details}</em>
              {r.tiers && (
                <div style={{ display: 'flex', gap: 6, flexWrap: 'wrap' }}>
                  {r.tiers.map((tier) => (
                    <div key={tier.label} style={{ border: `1px solid ${t.borderColor}`, borderRadius: 6, padding: '3px 8px', fontSize: 11, textAlign: 'center', background: t.footerBg }}>
                      <div style={{ color: t.tabInactive }}>{tier.label}</div>
                      <strong style={{ color: t.calPriceText }}>{tier.price}</strong>
                    </div>
                  ))}
                </div>
              )}
            </div>
          ))}
        </div>
      </Sheet>
    </Overlay>
  );
}

function SideMenu({ t }: { t: T }) {
  const label: CSSProperties = { color: t.calMenuLabel, fontSize: 11, fontWeight: 700, letterSpacing: '.06em', textTransform: 'uppercase', margin: '12px 0 4px' };
  const item = (text: string, bg?: string, colour?: string, icon?: ReactNode) => (
    <div key={text} style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 10px', borderRadius: t.radiusSm, background: bg, color: colour ?? t.calMenuText, fontSize: 13 }}>
      {icon}
      {text}
    </div>
  );
  return (
    <Overlay t={t} align="left">
      <div style={{ width: 270, maxWidth: '85%', background: t.calMenuBg, color: t.calMenuText, padding: '12px 12px', boxShadow: '4px 0 20px rgba(0,0,0,.25)', overflow: 'hidden' }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
          <strong style={{ fontSize: 16 }}>Kestrelbay</strong>
          <span style={{ fontSize: 18 }}>×</span>
        </div>
        <div style={label}>Calendar View</div>
        {item('Day')}
        {item('Week', t.calMenuActiveBg, t.calMenuActiveText)}
        {item('Month')}
        <div style={label}>Tools</div>
        {item('Price Sheet', t.calMenuHoverBg)}
        {item('Trip Charge Map')}
        {item('E-Business Card')}
        <div style={label}>Shortcuts</div>
        {item('CubiCasa')}
        {item('Showing Time')}
        <div style={{ borderTop: `1px solid ${t.calMenuDivider}`, margin: '12px 0 0' }} />
        <div style={label}>Contact</div>
        {item('Front Office', undefined, undefined, <Phone size={13} aria-hidden />)}
        <div style={{ padding: '0 10px', fontSize: 12, display: 'flex', alignItems: 'center', gap: 6 }}>
          {SAMPLE_PHONE} <Copy size={12} aria-hidden />
        </div>
      </div>
    </Overlay>
  );
}

// The style variables that buttons and cards inside the preview read.
export function previewVariables(t: T): Record<string, string> {
  return {
    '--btn-bg': t.btnBg,
    '--btn-hover': t.btnHover,
    '--theme-text': t.text,
    '--theme-border': t.borderColor,
    '--theme-input-bg': t.inputBg,
    '--theme-input-border': t.inputBorder,
    '--card-bg': t.calEventBg,
    '--card-hover': t.cardHover,
  };
}

// Drawn again only when the theme or the scene changes.
export const ThemePreview = memo(function ThemePreview({ theme, scene }: { theme: PreviewTheme; scene: SceneName }) {
  const style = {
    ...previewVariables(theme),
    position: 'relative',
    minHeight: '100%',
    pointerEvents: 'none',
    userSelect: 'none',
    WebkitUserSelect: 'none',
    fontFamily: 'system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif',
    fontSize: 13,
    lineHeight: 1.35,
    color: theme.text,
    background: theme.calPageBg,
    overflow: 'hidden',
    boxSizing: 'border-box',
  } as CSSProperties;
  return (
    <div className="theme-preview" data-scene={scene} aria-hidden="true" style={style}>
      {scene === 'schedule' && <Schedule t={theme} />}
      {scene === 'details' && <Details t={theme} />}
      {scene === 'notes' && <Notes t={theme} />}
      {scene === 'prices' && <Prices t={theme} />}
      {scene === 'menu' && <SideMenu t={theme} />}
    </div>
  );
});
