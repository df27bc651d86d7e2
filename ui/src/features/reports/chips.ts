// Chip colours of the report browser, each with a variant for dark panels.
type Pair = { bg: string; fg: string };
const PALETTE: Record<string, { light: Pair; dark: Pair }> = {
  blue: { light: { bg: '#dbeafe', fg: '#1e40af' }, dark: { bg: '#1e3a5f', fg: '#93c5fd' } },
  green: { light: { bg: '#dcfce7', fg: '#166534' }, dark: { bg: '#14532d', fg: '#86efac' } },
  amber: { light: { bg: '#fef3c7', fg: '#92400e' }, dark: { bg: '#78350f', fg: '#fcd34d' } },
  orange: { light: { bg: '#ffedd5', fg: '#9a3412' }, dark: { bg: '#7c2d12', fg: '#fdba74' } },
  red: { light: { bg: '#fee2e2', fg: '#991b1b' }, dark: { bg: '#7f1d1d', fg: '#fca5a5' } },
  purple: { light: { bg: '#ede9fe', fg: '#5b21b6' }, dark: { bg: '#4c1d95', fg: '#c4b5fd' } },
  teal: { light: { bg: '#ccfbf1', fg: '#115e59' }, dark: { bg: '#134e4a', fg: '#5eead4' } },
  pink: { light: { bg: '#fce7f3', fg: '#9d174d' }, dark: { bg: '#831843', fg: '#f9a8d4' } },
  slate: { light: { bg: '#e2e8f0', fg: '#334155' }, dark: { bg: '#334155', fg: '#cbd5e1' } },
};

const BY_VALUE: Record<'kind' | 'severity' | 'status', Record<string, string>> = {
  kind: { major: 'purple', feature: 'blue', improvement: 'teal', bug: 'red' },
  severity: { low: 'slate', medium: 'amber', high: 'orange', critical: 'red' },
  status: { new: 'blue', triaged: 'purple', 'in-progress': 'amber', fixed: 'green', released: 'teal', 'wont-fix': 'slate', duplicate: 'slate' },
};

export function chipColours(group: 'kind' | 'severity' | 'status' | 'component', value: string, dark: boolean): { background: string; color: string } {
  const name = group === 'component' ? value : BY_VALUE[group][value] ?? 'slate';
  const pair = (PALETTE[name] ?? PALETTE.slate)[dark ? 'dark' : 'light'];
  return { background: pair.bg, color: pair.fg };
}
