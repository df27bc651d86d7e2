// Earlier client galleries of a shoot address: the probe through the back end,
// kept per address while the calendar lives, and what the chooser shows.
import type { GalleryHit, GalleryProbe } from '../native';

export type { GalleryHit, GalleryProbe };

// The company's guest-gallery address of a shoot address.
export function gallerySlug(address: string): string {
  return address
    .toLowerCase()
    .replace(/'/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

export function guestGalleryLink(base: string, address: string): string {
  return `${base.replace(/\/+$/, '')}/${gallerySlug(address)}`;
}

// The back-office gallery search of a company; "{company}" in the template
// takes the name form-encoded (spaces as "+").
export function companyGalleryLink(template: string, company: string): string {
  const name = encodeURIComponent(company).replace(/%20/g, '+');
  return template.includes('{company}') ? template.split('{company}').join(name) : template + name;
}

// Answers are kept per address text, errored ones never; a second ask while a
// probe runs shares it.
export class GalleryLookup {
  private kept = new Map<string, GalleryProbe>();
  private running = new Map<string, Promise<GalleryProbe>>();

  constructor(private probe: (address: string) => Promise<GalleryProbe>) {}

  has(address: string): boolean {
    return this.kept.has(address);
  }

  get(address: string): Promise<GalleryProbe> {
    const kept = this.kept.get(address);
    if (kept) return Promise.resolve(kept);
    const running = this.running.get(address);
    if (running) return running;
    const p = this.probe(address)
      .then((answer) => {
        if (!answer.errored) this.kept.set(address, answer);
        return answer;
      })
      .finally(() => this.running.delete(address));
    this.running.set(address, p);
    return p;
  }
}

export type ChooserButton = { url: string; label: string; sub: string | null; recent: boolean };

export type ChooserModel =
  | { kind: 'none'; heading: string; text: string; baseUrl: string }
  | { kind: 'many'; heading: string; text: string; buttons: ChooserButton[] };

// "YYYY-MM-DD" with three numeric, non-zero parts, or null.
function deliveredDate(text: string | null): Date | null {
  const m = /^(\d+)-(\d+)-(\d+)$/.exec(text ?? '');
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (!y || !mo || !d) return null;
  return new Date(y, mo - 1, d);
}

export function hitLabel(hit: GalleryHit, index: number, count: number, locale?: string): { label: string; sub: string | null } {
  const date = deliveredDate(hit.deliveredOn);
  if (!date) return { label: `Shoot ${count - index}`, sub: null };
  return { label: date.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' }), sub: 'Delivered' };
}

// What the Gallery button does with an answer: exactly one hit opens it,
// anything else goes to the chooser.
export function galleryAction(probe: GalleryProbe, locale?: string): { open: string } | { chooser: ChooserModel } {
  if (probe.hits.length === 1) return { open: probe.hits[0].url };
  if (probe.hits.length === 0) {
    return {
      chooser: probe.errored
        ? {
            kind: 'none',
            heading: "Couldn't check galleries",
            text: "Tallowmere couldn't be reached, so there may well be a gallery here. Proceed to the link anyway?",
            baseUrl: probe.baseUrl,
          }
        : {
            kind: 'none',
            heading: 'No galleries detected',
            text: "This property either hasn't been photographed yet, or its address doesn't match the one Tallowmere has on file. Proceed to the link anyway?",
            baseUrl: probe.baseUrl,
          },
    };
  }
  const count = probe.hits.length;
  const address = probe.hits.find((h) => h.address)?.address ?? 'This property';
  return {
    chooser: {
      kind: 'many',
      heading: 'Which gallery?',
      text: `${address} has been photographed ${count} times.`,
      buttons: probe.hits.map((h, i) => ({ url: h.url, ...hitLabel(h, i, count, locale), recent: i === 0 })),
    },
  };
}
