// The side menu's shortcuts: the fixed launchers of the outside capture apps and
// the company's links, and the photographer's own list kept in local storage.
import { COMPANY_SHORTCUTS } from './company';

export type FixedShortcut = { name: string; icon: 'scan' | 'drone' | 'cube' | 'home' | 'link'; mobileUrl: string; desktopUrl: string };
export type CustomShortcut = { id: string; name: string; url: string };

export const CUSTOM_SHORTCUTS_KEY = 'custom_shortcuts';

export const FIXED_SHORTCUTS: readonly FixedShortcut[] = [
  { name: 'CubiCasa', icon: 'scan', mobileUrl: 'https://app.cubi.casa/', desktopUrl: 'https://www.cubi.casa/' },
  { name: 'Air Control', icon: 'drone', mobileUrl: 'aloft-aircontrol://', desktopUrl: 'https://app.aloft.ai/' },
  { name: 'Matterport', icon: 'cube', mobileUrl: 'com.matterport.MatterScan://', desktopUrl: 'https://matterport.com/' },
  { name: 'Zillow 3D Home', icon: 'home', mobileUrl: 'com.zillow.CaptureApp://', desktopUrl: 'https://www.zillow.com/z/3d-home/' },
  ...COMPANY_SHORTCUTS.map((s) => ({ name: s.name, icon: 'link' as const, mobileUrl: s.url, desktopUrl: s.url })),
];

// What `open_app_url` gets for a row.
export function fixedTarget(s: FixedShortcut, isMobile: boolean): { url: string; fallbackUrl: string } {
  return { url: isMobile ? s.mobileUrl : s.desktopUrl, fallbackUrl: s.desktopUrl };
}

export function loadCustomShortcuts(storage: Pick<Storage, 'getItem'>): CustomShortcut[] {
  let value: unknown;
  try {
    value = JSON.parse(storage.getItem(CUSTOM_SHORTCUTS_KEY) ?? 'null');
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  // An entry that is not a shortcut could not be drawn or opened.
  return value.filter(
    (s): s is CustomShortcut =>
      !!s && typeof s === 'object' && typeof s.id === 'string' && typeof s.name === 'string' && typeof s.url === 'string',
  );
}

export function saveCustomShortcuts(storage: Pick<Storage, 'setItem'>, list: CustomShortcut[]) {
  storage.setItem(CUSTOM_SHORTCUTS_KEY, JSON.stringify(list));
}

export function newShortcutId(now = Date.now(), random = Math.random): string {
  const chars = Array.from({ length: 6 }, () => Math.floor(random() * 36).toString(36)).join('');
  return `custom-${now}-${chars}`;
}

// A link without "scheme://" is taken as a web address.
export function withScheme(link: string): string {
  return /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(link) ? link : `https://${link}`;
}

export const canSave = (name: string, link: string) => name.trim() !== '' && link.trim() !== '';

// Saving the form: replaces the edited shortcut, or appends a new one.
export function saveShortcut(list: CustomShortcut[], editingId: string | null, name: string, link: string, id = newShortcutId()) {
  const entry = { name: name.trim(), url: withScheme(link.trim()) };
  if (editingId !== null) return list.map((s) => (s.id === editingId ? { ...s, ...entry } : s));
  return [...list, { id, ...entry }];
}

// A drop over another row takes that row's place; on itself or outside, nothing.
export function moveShortcut(list: CustomShortcut[], activeId: string, overId: string | null | undefined): CustomShortcut[] {
  if (!overId || overId === activeId) return list;
  const from = list.findIndex((s) => s.id === activeId);
  const to = list.findIndex((s) => s.id === overId);
  if (from < 0 || to < 0) return list;
  const next = list.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}
