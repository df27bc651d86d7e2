// The calendar's named colour tokens, how they resolve from the base theme and
// the user's own colours, and how stored colours are cleaned.
import { contrastText, isHexColor, normalizeColor, withAlpha } from './colours';
import type { Theme } from './theme';

export type GroupKey = 'core' | 'status' | 'nav' | 'day' | 'event' | 'tags' | 'menu' | 'modal';

export type TokenGroup = { key: GroupKey; label: string; priority: 0 | 1; hint: string };

export const TOKEN_GROUPS: TokenGroup[] = [
  { key: 'core', label: 'Basics', priority: 0, hint: "The handful of colors most of the tab is built from. Changing one of these moves everything that follows it, unless you've set that piece on its own further down." },
  { key: 'status', label: 'Location safety', priority: 0, hint: 'The safety indicator on a shoot card — the dot and the (i) button that opens the Location Safety Matrix.' },
  { key: 'nav', label: 'Top bar & search', priority: 1, hint: 'The title row, the date jumper, the prev/Today/next pill and the search box.' },
  { key: 'day', label: 'Day cards', priority: 1, hint: 'One card per day, its header strip, and the empty-day message.' },
  { key: 'event', label: 'Shoot cards', priority: 1, hint: 'Each appointment, its time pill, its colored status stripe, and the notes button.' },
  { key: 'tags', label: 'Service tags', priority: 1, hint: 'The colored pills on a shoot card.' },
  { key: 'menu', label: 'Side menu', priority: 1, hint: 'The slide-out menu behind the ☰ button.' },
  { key: 'modal', label: 'Pop-ups & sheets', priority: 1, hint: 'Shoot details, Edit Notes, Price Sheet, Service Examples and the safety legend.' },
];

// A default names a member of the theme being resolved, or is a fixed colour.
type TokenDefault = { ref: string } | { fixed: string } | { dark: string; light: string };

export type TokenSpec = { group: GroupKey; key: string; label: string; def: TokenDefault; alpha?: number };

export const TOKENS: TokenSpec[] = [
  { group: 'core', key: 'calPageBg', label: 'Page background', def: { ref: 'cardBg' } },
  { group: 'core', key: 'text', label: 'Main text', def: { ref: 'text' } },
  { group: 'core', key: 'tabInactive', label: 'Faded text', def: { ref: 'tabInactive' } },
  { group: 'core', key: 'accent', label: 'Accent', def: { ref: 'accent' } },
  { group: 'core', key: 'borderColor', label: 'Lines & borders', def: { ref: 'borderColor' } },
  { group: 'core', key: 'cardBg', label: 'Card background', def: { ref: 'cardBg' } },
  { group: 'core', key: 'cardHover', label: 'Card hover tint', def: { ref: 'cardHover' } },
  { group: 'core', key: 'footerBg', label: 'Strip background', def: { ref: 'footerBg' } },
  { group: 'core', key: 'inputBg', label: 'Text field background', def: { ref: 'inputBg' } },
  { group: 'core', key: 'inputBorder', label: 'Text field border', def: { ref: 'inputBorder' } },
  { group: 'core', key: 'btnBg', label: 'Plain button', def: { dark: '#3e3e42', light: '#f0f0f0' } },
  { group: 'core', key: 'btnHover', label: 'Plain button hover', def: { dark: '#505055', light: '#e0e0e0' } },
  { group: 'core', key: 'modalOverlay', label: 'Dimmed backdrop', def: { ref: 'modalOverlay' }, alpha: 0.7 },
  { group: 'status', key: 'statusSafe', label: 'Green — standard', def: { ref: 'statusSafe' } },
  { group: 'status', key: 'statusWarning', label: 'Yellow — transitional', def: { ref: 'statusWarning' } },
  { group: 'status', key: 'statusDanger', label: 'Red — elevated risk', def: { ref: 'statusDanger' } },
  { group: 'status', key: 'calSafetyUnknown', label: 'Grey — location unknown', def: { ref: 'tabInactive' } },
  { group: 'status', key: 'calSafetyInfoIcon', label: '(i) info button', def: { ref: 'tabInactive' } },
  { group: 'nav', key: 'calHeaderBg', label: 'Top bar background', def: { ref: 'bg' } },
  { group: 'nav', key: 'calHeaderText', label: 'Top bar text & icons', def: { ref: 'text' } },
  { group: 'nav', key: 'calHeaderBorder', label: 'Top bar bottom line', def: { ref: 'borderColor' } },
  { group: 'nav', key: 'calDatePickerBg', label: 'Date jumper background', def: { ref: 'inputBg' } },
  { group: 'nav', key: 'calDatePickerText', label: 'Date jumper text', def: { ref: 'text' } },
  { group: 'nav', key: 'calDatePickerBorder', label: 'Date jumper border', def: { ref: 'inputBorder' } },
  { group: 'nav', key: 'calNavPillBg', label: 'Prev / Today / Next pill', def: { ref: 'cardBg' } },
  { group: 'nav', key: 'calNavPillBorder', label: 'Pill border & dividers', def: { ref: 'borderColor' } },
  { group: 'nav', key: 'calTodayBtnText', label: '"Today" label', def: { ref: 'accent' } },
  { group: 'nav', key: 'calRefreshBtnBg', label: 'Refresh button', def: { ref: 'btnBg' } },
  { group: 'nav', key: 'calRefreshBtnHover', label: 'Refresh button hover', def: { ref: 'btnHover' } },
  { group: 'nav', key: 'calRefreshBtnText', label: 'Refresh button text & icon', def: { ref: 'text' } },
  { group: 'nav', key: 'calRefreshBtnBorder', label: 'Refresh button border', def: { ref: 'borderColor' } },
  { group: 'nav', key: 'calSearchBg', label: 'Search box background', def: { ref: 'cardBg' } },
  { group: 'nav', key: 'calSearchBorder', label: 'Search box border', def: { ref: 'borderColor' } },
  { group: 'nav', key: 'calSearchText', label: 'Search text', def: { ref: 'text' } },
  { group: 'nav', key: 'calSearchPlaceholder', label: 'Search icon & placeholder', def: { ref: 'tabInactive' } },
  { group: 'nav', key: 'calSearchActiveText', label: 'Search button icon (open)', def: { fixed: '#ffffff' } },
  { group: 'nav', key: 'calOfflineBannerBg', label: 'Offline banner', def: { fixed: '#e74c3c' } },
  { group: 'nav', key: 'calOfflineBannerText', label: 'Offline banner text', def: { fixed: '#ffffff' } },
  { group: 'nav', key: 'calLoadingOverlay', label: 'Loading veil', def: { dark: 'rgba(30, 30, 30, 0.7)', light: 'rgba(255, 255, 255, 0.7)' }, alpha: 0.7 },
  { group: 'day', key: 'calDayCardBg', label: 'Day card background', def: { ref: 'cardBg' } },
  { group: 'day', key: 'calDayCardBorder', label: 'Day card border', def: { ref: 'borderColor' } },
  { group: 'day', key: 'calDayHeaderBg', label: 'Day header strip', def: { ref: 'footerBg' } },
  { group: 'day', key: 'calDayHeaderText', label: 'Day header text', def: { ref: 'text' } },
  { group: 'day', key: 'calDayNumberBg', label: 'Date badge', def: { ref: 'cardBg' } },
  { group: 'day', key: 'calTodayHeaderBg', label: 'Today\'s header strip', def: { ref: 'accent' } },
  { group: 'day', key: 'calTodayHeaderText', label: 'Today\'s header text', def: { fixed: '#ffffff' } },
  { group: 'day', key: 'calTodayNumberBg', label: 'Today\'s date badge', def: { fixed: 'rgba(255,255,255,0.2)' }, alpha: 0.2 },
  { group: 'day', key: 'calDayListBg', label: 'Behind the shoot cards', def: { ref: 'footerBg' } },
  { group: 'day', key: 'calEmptyText', label: '"No shoots scheduled" text', def: { ref: 'tabInactive' } },
  { group: 'day', key: 'calEmptyBorder', label: '"No shoots scheduled" outline', def: { ref: 'borderColor' } },
  { group: 'event', key: 'calEventBg', label: 'Shoot card background', def: { ref: 'cardBg' } },
  { group: 'event', key: 'calEventBorder', label: 'Shoot card border', def: { ref: 'borderColor' } },
  { group: 'event', key: 'calEventTitle', label: 'Address / title text', def: { ref: 'text' } },
  { group: 'event', key: 'calEventTimeBg', label: 'Time pill background', def: { ref: 'cardHover' } },
  { group: 'event', key: 'calEventTimeText', label: 'Time pill text', def: { ref: 'text' } },
  { group: 'event', key: 'calEventLocation', label: 'Location line', def: { ref: 'tabInactive' } },
  { group: 'event', key: 'calStripeDone', label: 'Stripe — notes done', def: { ref: 'borderColor' } },
  { group: 'event', key: 'calStripeMissing', label: 'Stripe — notes to do', def: { ref: 'accent' } },
  { group: 'event', key: 'calStripePartial', label: 'Stripe — notes incomplete', def: { fixed: '#d35400' } },
  { group: 'event', key: 'calStripeHold', label: 'Stripe — hold', def: { fixed: '#f1c40f' } },
  { group: 'event', key: 'calNotesBtnBg', label: '"Do Notes" button', def: { ref: 'accent' } },
  { group: 'event', key: 'calNotesBtnPartialBg', label: '"Missing Notes" button', def: { fixed: '#d35400' } },
  { group: 'event', key: 'calNotesBtnText', label: 'Button text', def: { fixed: '#ffffff' } },
  { group: 'event', key: 'calUploadBtnBg', label: '"Upload" button', def: { fixed: '#2563eb' } },
  { group: 'event', key: 'calGlow', label: 'New shoot glow', def: { ref: 'accent' } },
  { group: 'tags', key: 'calTagPhotos', label: 'Photos (and any other tag)', def: { fixed: '#27ae60' } },
  { group: 'tags', key: 'calTagAerials', label: 'Aerials', def: { fixed: '#27ae60' } },
  { group: 'tags', key: 'calTagVideo', label: 'Video', def: { fixed: '#e74c3c' } },
  { group: 'tags', key: 'calTagFloorPlan', label: 'Floor Plan', def: { fixed: '#9b59b6' } },
  { group: 'tags', key: 'calTagMatterport', label: 'Matterport', def: { fixed: '#f39c12' } },
  { group: 'tags', key: 'calTagZillow', label: 'Zillow', def: { fixed: '#006aff' } },
  { group: 'tags', key: 'calTagMeasurement', label: 'Measurement', def: { fixed: '#17a2b8' } },
  { group: 'tags', key: 'calTagTwilight', label: 'Twilight', def: { fixed: '#34495e' } },
  { group: 'tags', key: 'calTagText', label: 'Tag text', def: { fixed: '#ffffff' } },
  { group: 'menu', key: 'calMenuBg', label: 'Menu background', def: { ref: 'bg' } },
  { group: 'menu', key: 'calMenuText', label: 'Menu item text', def: { ref: 'text' } },
  { group: 'menu', key: 'calMenuLabel', label: 'Section labels', def: { ref: 'tabInactive' } },
  { group: 'menu', key: 'calMenuActiveBg', label: 'Selected view', def: { ref: 'accent' } },
  { group: 'menu', key: 'calMenuActiveText', label: 'Selected view text', def: { fixed: '#ffffff' } },
  { group: 'menu', key: 'calMenuHoverBg', label: 'Item hover', def: { ref: 'cardBg' } },
  { group: 'menu', key: 'calMenuDivider', label: 'Contact divider', def: { ref: 'cardBg' } },
  { group: 'modal', key: 'calModalBg', label: 'Sheet background', def: { ref: 'bg' } },
  { group: 'modal', key: 'calModalText', label: 'Sheet text', def: { ref: 'text' } },
  { group: 'modal', key: 'calModalHeaderBg', label: 'Sheet header & footer bar', def: { ref: 'footerBg' } },
  { group: 'modal', key: 'calEditNotesBtnBg', label: '"Edit Notes" button', def: { fixed: '#3498db' } },
  { group: 'modal', key: 'calAutoFillBtnBg', label: '"Auto Fill" button', def: { fixed: '#3498db' } },
  { group: 'modal', key: 'calSaveBtnBg', label: '"Save" button', def: { fixed: '#4caf50' } },
  { group: 'modal', key: 'calCopySuccess', label: 'Copied ✓ check', def: { fixed: '#4caf50' } },
  { group: 'modal', key: 'calPriceText', label: 'Price Sheet figures', def: { fixed: '#27ae60' } },
];

export type TokenKey = (typeof TOKENS)[number]['key'];

export const TOKEN_KEYS: ReadonlySet<string> = new Set(TOKENS.map((t) => t.key));

export const TOKEN_HINTS: Record<string, string> = {
  calPageBg: 'Behind the day cards. The top bar has its own color below.',
  tabInactive: 'Locations, hints, section labels.',
  accent: 'Today, buttons, highlights.',
  footerBg: 'Day headers and modal bars.',
  btnBg: 'Close, Cancel and similar buttons. Refresh has its own colors under Top bar & search.',
  modalOverlay: 'Behind pop-ups and the side menu.',
  calSafetyUnknown: 'Also shown while a location is still being checked.',
  calSafetyInfoIcon: 'Opens the Location Safety Matrix.',
  calDatePickerBg: 'The date field that jumps the schedule to a day.',
  calDatePickerText: 'The little calendar glyph follows this automatically.',
  calRefreshBtnBg: 'The filled pill on desktop. On a phone the refresh icon sits unfilled on the top bar, so only the two colors below apply there.',
  calRefreshBtnHover: 'Only while the pointer is on it, so the preview stays showing the resting color.',
  calSearchActiveText: 'The magnifier once the search box is showing — it sits on the accent fill.',
  calLoadingOverlay: 'Covers the grid while the schedule refreshes. Not shown in the preview — it would hide everything behind it.',
  calStripeDone: 'The bar down the left edge of a card.',
  calNotesBtnText: 'Shared by the Do Notes, Missing Notes and Upload buttons.',
  calUploadBtnBg: 'Shows when the notes are done but the shoot\'s media hasn\'t reached the server.',
  calGlow: 'Pulses once around a card that just appeared.',
  calPriceText: 'The dollar amounts in the Price Sheet.',
};

export type TagName = 'Photos' | 'Aerials' | 'Video' | 'Floor Plan' | 'Matterport' | 'Zillow' | 'Measurement' | 'Twilight';

// The colour token of each service tag; any other tag draws as Photos.
export const TAG_TOKENS: Record<TagName, string> = {
  Photos: 'calTagPhotos',
  Aerials: 'calTagAerials',
  Video: 'calTagVideo',
  'Floor Plan': 'calTagFloorPlan',
  Matterport: 'calTagMatterport',
  Zillow: 'calTagZillow',
  Measurement: 'calTagMeasurement',
  Twilight: 'calTagTwilight',
};

export function tagToken(tag: string): string {
  return (TAG_TOKENS as Record<string, string>)[tag] ?? TAG_TOKENS.Photos;
}

export type ColourMap = Record<string, string>;
export type CustomColours = { light: ColourMap; dark: ColourMap };

// The page's light or dark palette the calendar's tokens build on.
export type BaseTheme = Theme;
export type CalendarTheme = BaseTheme & Record<string, string>;

const ORDERED: TokenSpec[] = [
  ...TOKENS.filter((t) => TOKEN_GROUPS.find((g) => g.key === t.group)!.priority === 0),
  ...TOKENS.filter((t) => TOKEN_GROUPS.find((g) => g.key === t.group)!.priority === 1),
];

function defaultOf(t: TokenSpec, theme: Record<string, string>, base: BaseTheme, dark: boolean): string {
  if (t.key === 'calPageBg') return base.cardBg;
  const d = t.def;
  if ('ref' in d) return theme[d.ref] ?? '';
  if ('fixed' in d) return d.fixed;
  return dark ? d.dark : d.light;
}

export function resolveCalendarTheme(
  base: BaseTheme,
  dark: boolean,
  customEnabled: boolean,
  colours: CustomColours | null | undefined,
): CalendarTheme {
  const mode = colours ? (dark ? colours.dark : colours.light) : undefined;
  const overrides = customEnabled && mode && Object.keys(mode).length > 0 ? mode : {};
  const theme: Record<string, string> = { ...base };
  for (const t of ORDERED) {
    const own = overrides[t.key];
    if (isHexColor(own)) theme[t.key] = t.alpha !== undefined ? withAlpha(own, t.alpha) : own;
    else theme[t.key] = defaultOf(t, theme, base, dark);
  }
  return theme as CalendarTheme;
}

function cleanMap(raw: unknown): ColourMap {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {};
  const src = raw as Record<string, unknown>;
  const out: ColourMap = {};
  for (const [k, v] of Object.entries(src)) {
    if (TOKEN_KEYS.has(k) && typeof v === 'string' && isHexColor(v)) out[k] = v.trim().toLowerCase();
  }
  if (!('calPageBg' in out) && typeof src.bg === 'string' && isHexColor(src.bg)) out.calPageBg = src.bg.trim().toLowerCase();
  return out;
}

export function cleanCustomColours(raw: unknown): CustomColours {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return { light: cleanMap(r.light), dark: cleanMap(r.dark) };
}

export function countCustom(map: ColourMap): number {
  return Object.keys(map).length;
}

// The colour a picker starts from when the token has none of its own.
export function seedColour(key: string, theme: Record<string, string>, dark: boolean): string {
  if (key === 'modalOverlay') return '#000000';
  if (key === 'calLoadingOverlay') return dark ? '#1e1e1e' : '#ffffff';
  if (key === 'calTodayNumberBg') return '#ffffff';
  if (!TOKEN_KEYS.has(key)) return '#808080';
  return normalizeColor(theme[key]);
}

export function calendarCssVariables(theme: Record<string, string>): Record<string, string> {
  return {
    '--btn-bg': theme.btnBg,
    '--btn-hover': theme.btnHover,
    '--theme-text': theme.text,
    '--theme-border': theme.borderColor,
    '--theme-input-bg': theme.inputBg,
    '--theme-input-border': theme.inputBorder,
    '--card-bg': theme.calEventBg,
    '--card-hover': theme.cardHover,
    '--calendar-invert': contrastText(normalizeColor(theme.calDatePickerBg)) === '#ffffff' ? 'invert(1)' : 'none',
  };
}
