// The settings screen's sections and its search: a section shows (and opens)
// when its keyword text contains the query.
export type SectionKey =
  | 'general'
  | 'appearance'
  | 'notifications'
  | 'calendar'
  | 'folders'
  | 'upload'
  | 'sync'
  | 'developer'
  | 'appInfo';

export const SECTION_KEYWORDS: Record<SectionKey, string> = {
  general: 'general startup tab boot autostart auto start appearance dark mode theme background color custom calendar colors',
  appearance: 'appearance dark mode theme background color custom calendar colors customize palette accent tags',
  notifications:
    'notifications schedule alerts reminders upcoming shoot missing notes floor plan matterport upload media ftp daily time push',
  calendar:
    'calendar default reviewed notes processing instructions auto scroll photog notes defaults appointment instructions client specific instructions show hide expanded collapsed event details',
  folders:
    'folders files extras aerials videos maintain current date order sorted bracket exposure prefix numbering rename output destination media source location path directory sorter default automatic cleanup auto delete clear space free disk retention keep empty old shoots purge sweep untouched',
  upload: 'upload ftp network speed limit mbps download conflict overwrite resume skip server remote action',
  sync: 'sync channels messages direct messaging',
  developer: 'developer dev stats statistics analytics debug console logs log errors inspector devtools terminal',
  appInfo:
    'app info update version changelog change logs build interval auto-check report bug problem issue crash broken feedback feature request idea suggestion support help contact developer submit diagnostics',
};

export const SECTION_ORDER = Object.keys(SECTION_KEYWORDS) as SectionKey[];

export type SectionView = { shown: boolean; open: boolean };

export function initialSections(): Record<SectionKey, SectionView> {
  return Object.fromEntries(SECTION_ORDER.map((k) => [k, { shown: true, open: k === 'appInfo' }])) as Record<
    SectionKey,
    SectionView
  >;
}

export function searchSections(query: string): Record<SectionKey, SectionView> {
  const q = query.trim();
  if (!q) return initialSections();
  const lower = query.toLowerCase();
  return Object.fromEntries(
    SECTION_ORDER.map((k) => {
      const hit = SECTION_KEYWORDS[k].includes(lower);
      return [k, { shown: hit, open: hit }];
    }),
  ) as Record<SectionKey, SectionView>;
}
