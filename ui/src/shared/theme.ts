// The base palette every screen draws from, and the page-wide style variables.
import { readableOn } from './colours';

export type Theme = {
  bg: string;
  text: string;
  footerBg: string;
  borderColor: string;
  inputBg: string;
  inputBorder: string;
  tabInactive: string;
  cardBg: string;
  cardHover: string;
  highlight: string;
  accent: string;
  sidebarActiveBg: string;
  modalOverlay: string;
  radiusSm: string;
  radiusMd: string;
  radiusLg: string;
  shadowCard: string;
  sidebarBg: string;
  sidebarIconInactive: string;
  statusSafe: string;
  statusWarning: string;
  statusDanger: string;
};

const shared = {
  highlight: '#007bff',
  accent: '#007bff',
  sidebarActiveBg: '#007bff',
  modalOverlay: 'rgba(0, 0, 0, 0.7)',
  radiusSm: '8px',
  radiusMd: '12px',
  radiusLg: '18px',
  statusSafe: '#27ae60',
  statusWarning: '#f1c40f',
  statusDanger: '#e74c3c',
};

export const LIGHT: Theme = {
  ...shared,
  bg: '#ffffff',
  text: '#333333',
  footerBg: '#f5f5f7',
  borderColor: '#e0e0e0',
  inputBg: '#fff',
  inputBorder: '#ccc',
  tabInactive: '#999',
  cardBg: '#ffffff',
  cardHover: '#f0f0f0',
  shadowCard: '0 4px 16px rgba(0, 0, 0, 0.08)',
  sidebarBg: '#f0f0f2',
  sidebarIconInactive: '#8e8e93',
};

export const DARK: Theme = {
  ...shared,
  bg: '#1e1e1e',
  text: '#e0e0e0',
  footerBg: '#252526',
  borderColor: '#444444',
  inputBg: '#333333',
  inputBorder: '#555',
  tabInactive: '#888',
  cardBg: '#2d2d30',
  cardHover: '#3e3e42',
  shadowCard: '0 4px 16px rgba(0, 0, 0, 0.4)',
  sidebarBg: '#181818',
  sidebarIconInactive: '#6e6e73',
};

export const themeFor = (dark: boolean) => (dark ? DARK : LIGHT);

// Page-wide variables on the outermost element; components use these.
export function cssVariables(theme: Theme, dark: boolean): Record<string, string> {
  const btnBg = dark ? '#3e3e42' : '#f0f0f0';
  const btnHover = dark ? '#505055' : '#e0e0e0';
  return {
    '--btn-bg': btnBg,
    '--btn-hover': btnHover,
    '--theme-text': theme.text,
    '--theme-border': theme.borderColor,
    '--theme-input-bg': theme.inputBg,
    '--theme-input-border': theme.inputBorder,
    '--card-bg': theme.cardBg,
    '--card-hover': theme.cardHover,
    '--calendar-invert': dark ? 'invert(1)' : 'none',
    '--sidebar-hover-bg': dark ? 'rgba(255,255,255,0.08)' : 'rgba(0,0,0,0.06)',
    '--sidebar-hover-color': dark ? '#ffffff' : theme.text,
    // The rest of the palette, for the page's own style sheet.
    '--bg': theme.bg,
    '--footer-bg': theme.footerBg,
    '--tab-inactive': theme.tabInactive,
    '--accent': theme.accent,
    '--sidebar-bg': theme.sidebarBg,
    '--sidebar-icon': theme.sidebarIconInactive,
    '--sidebar-active-bg': theme.sidebarActiveBg,
    '--shadow-card': theme.shadowCard,
    '--radius-sm': theme.radiusSm,
    '--radius-md': theme.radiusMd,
    '--radius-lg': theme.radiusLg,
    '--danger': theme.statusDanger,
    '--safe': theme.statusSafe,
    '--warning': theme.statusWarning,
    '--overlay': theme.modalOverlay,
    // Readable forms of the palette for buttons in every state: fills under white
    // text, and coloured or greyed text measured on the hovered plain button, the
    // darkest (light) or lightest (dark) ground it sits on.
    '--accent-fill': readableOn(theme.accent, '#ffffff'),
    '--accent-fill-hover': readableOn(theme.accent, '#ffffff', 6),
    '--danger-fill': readableOn(theme.statusDanger, '#ffffff'),
    '--safe-fill': readableOn(theme.statusSafe, '#ffffff'),
    '--accent-text': readableOn(theme.accent, btnHover),
    '--danger-text': readableOn(theme.statusDanger, btnHover),
    '--safe-text': readableOn(theme.statusSafe, btnHover),
    '--muted-text': readableOn(theme.tabInactive, btnHover),
    '--btn-disabled-text': readableOn(theme.tabInactive, btnBg),
  };
}
