// PLACEHOLDER installation data: the company's and the maker's links and the
// front-office number. Replace with the installation's own values.
export const COMPANY_LINKS = {
  tripChargeMap: 'https://tallowmere.com/trip-charge-map',
  businessCard: 'https://card.tallowmere.com/',
};

// A number of the range kept for fiction, until the real one is put here.
export const FRONT_OFFICE = { label: 'Front Office', number: '(555) 010-0142' };

export const frontOfficeTel = () => `tel:${FRONT_OFFICE.number.replace(/\D/g, '')}`;

// The photographer's card: the name, trimmed and URL-encoded, as the fragment.
export function businessCardUrl(first: string, last: string): string {
  return `${COMPANY_LINKS.businessCard}#${encodeURIComponent(`${first} ${last}`.trim())}`;
}

export const COMPANY_SHORTCUTS: { name: string; url: string }[] = [
  { name: 'Tallowmere', url: 'https://tallowmere.com/' },
  { name: 'Photographer Portal', url: 'https://tallowmere.com/dashboard/' },
  { name: 'Booking Calendar', url: 'https://tallowmere.com/book/' },
  { name: 'Style Guide', url: 'https://tallowmere.com/style-guide/' },
  { name: 'Kestrelbay', url: 'https://kestrelbay.app/' },
  { name: 'Kestrelbay Help', url: 'https://kestrelbay.app/help/' },
];
