// Made-up content of the still calendar previews the designer draws.
export type SceneName = 'schedule' | 'details' | 'notes' | 'prices' | 'menu';

export const SCENES: { key: SceneName; label: string }[] = [
  { key: 'schedule', label: 'Schedule' },
  { key: 'details', label: 'Shoot details' },
  { key: 'notes', label: 'Edit notes' },
  { key: 'prices', label: 'Price sheet' },
  { key: 'menu', label: 'Side menu' },
];

export { TAG_TOKENS, tagToken, type TagName } from '../../../shared/calendarTheme';

export type SampleNotes = 'missing' | 'partial' | 'upload' | 'hold';
export type SampleSafety = 'safe' | 'warning' | 'unknown';

export type SampleShoot = {
  time: string;
  title: string;
  location: string;
  notes: SampleNotes;
  safety: SampleSafety | null;
  tags: string[];
  glow?: boolean;
};

export type SampleDay = { day: number; weekday: string; month: string; today: boolean; shoots: SampleShoot[] };

export const SAMPLE_DATE = '06/15/2026';
export const SAMPLE_QUERY = 'Juniper';

export const SAMPLE_DAYS: SampleDay[] = [
  {
    day: 15,
    weekday: 'Monday',
    month: 'Jun',
    today: true,
    shoots: [
      {
        time: '9:00 AM',
        title: '1420 Juniper Ridge Rd',
        location: '1420 Juniper Ridge Rd, Cedar Hollow, OR 97301',
        notes: 'missing',
        safety: 'safe',
        tags: ['Photos', 'Aerials', 'Floor Plan'],
      },
      {
        time: '1:30 PM',
        title: '87 Wren Hollow Ct',
        location: '87 Wren Hollow Ct, Maple Bend, OR 97302',
        notes: 'partial',
        safety: 'warning',
        tags: ['Photos', 'Video', 'Matterport'],
      },
      {
        time: '4:15 PM',
        title: '5 Lantern Bay Way',
        location: '5 Lantern Bay Way, Harbor Point, OR 97303',
        notes: 'upload',
        safety: 'unknown',
        tags: ['Twilight', 'Zillow', 'Measurement'],
        glow: true,
      },
    ],
  },
  {
    day: 16,
    weekday: 'Tuesday',
    month: 'Jun',
    today: false,
    shoots: [
      {
        time: '10:00 AM',
        title: 'Potential Hold — Builder Shoot',
        location: 'Orchard Glen Phase 2, Maple Bend, OR',
        notes: 'hold',
        safety: null,
        tags: [],
      },
    ],
  },
  { day: 17, weekday: 'Wednesday', month: 'Jun', today: false, shoots: [] },
];

// Stripe and badge of each notes state, as colour tokens.
export const NOTES_LOOK: Record<SampleNotes, { stripe: string; badge: { text: string; token: string } | null }> = {
  missing: { stripe: 'calStripeMissing', badge: { text: 'Do Notes', token: 'calNotesBtnBg' } },
  partial: { stripe: 'calStripePartial', badge: { text: 'Missing Notes', token: 'calNotesBtnPartialBg' } },
  upload: { stripe: 'calStripeDone', badge: { text: 'Upload', token: 'calUploadBtnBg' } },
  hold: { stripe: 'calStripeHold', badge: null },
};

export const SAFETY_TOKENS: Record<SampleSafety, string> = {
  safe: 'statusSafe',
  warning: 'statusWarning',
  unknown: 'calSafetyUnknown',
};

export const SAMPLE_DETAILS = {
  title: '1420 Juniper Ridge Rd',
  address: '1420 Juniper Ridge Rd, Cedar Hollow, OR 97301',
  date: 'Mon, Jun 15, 2026',
  start: '9:00 AM',
  end: '10:30 AM',
  tags: ['Photos', 'Aerials', 'Floor Plan'],
  notesLine: 'Images Shot: 48 · Aerials: 12 · Reviewed: Yes',
};

export type SamplePriceRow = { name: string; details: string; price?: string; tiers?: { label: string; price: string }[] };

export const SAMPLE_PRICE_GROUP = 'Photography';
export const SAMPLE_PRICE_CHIPS = ['Common', 'Photos', 'Video'];
export const SAMPLE_PRICE_ROWS: SamplePriceRow[] = [
  { name: 'Sample Listing Photos', details: 'Up to 25 edited images', price: '$149' },
  {
    name: 'Sample Photos by Size',
    details: 'Priced by finished square feet',
    tiers: [
      { label: '< 2,500 sqft', price: '$179' },
      { label: '2,500–4,999', price: '$229' },
      { label: '5,000+ sqft', price: '$0.05/sqft' },
    ],
  },
];

export const SAMPLE_PHONE = '(555) 010-4477';
