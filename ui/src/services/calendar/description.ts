// Reading the labelled parts of a booking's description.
import { decodeEntities, stripTags } from './html';

export type ParsedDescription = {
  instructions: string | null;
  clientSpecific: string | null;
  services: string | null;
  phone: string | null;
  sqFt: string | null;
  scheduler: string | null;
  qer: string | null;
  req: string | null;
  company: string | null;
};

export function searchableText(description: string): string {
  return decodeEntities(stripTags(description ?? ''));
}

function indexOfCi(text: string, label: string, from = 0): number {
  return text.toLowerCase().indexOf(label.toLowerCase(), from);
}

function blankToNull(v: string | null): string | null {
  if (v === null) return null;
  const t = v.trim();
  return t ? t : null;
}

function between(text: string, start: string, end: string): string | null {
  const s = indexOfCi(text, start);
  if (s < 0) return null;
  const from = s + start.length;
  const e = indexOfCi(text, end, from);
  if (e < 0) return null;
  return blankToNull(text.slice(from, e));
}

// The rest of the line after a label; the value may start on a later line.
function lineAfter(text: string, label: string): string | null {
  const s = indexOfCi(text, label);
  if (s < 0) return null;
  const rest = text.slice(s + label.length).replace(/^\s+/, '');
  const nl = rest.indexOf('\n');
  return blankToNull(nl < 0 ? rest : rest.slice(0, nl));
}

function noneToNull(v: string | null): string | null {
  return v !== null && v.trim().toLowerCase() === 'none' ? null : v;
}

// From just after the label to the first of the ends; "" when absent.
function part(text: string, label: string, ends: RegExp, endRequired: boolean): string {
  const s = indexOfCi(text, label);
  if (s < 0) return '';
  const rest = text.slice(s + label.length);
  const m = ends.exec(rest);
  if (!m) return endRequired ? '' : rest;
  return rest.slice(0, m.index);
}

export function parseDescription(description: string | null | undefined): ParsedDescription {
  const text = searchableText(description ?? '');
  const property = part(text, 'Property:', /Services:|Billing:|Client Profile:|#{5,}/i, true);
  const profile = part(text, 'Client Profile:', /Client Specific Instructions:|#{5,}|_{5,}|FRONT OFFICE ONLY/i, false);
  return {
    instructions: between(text, 'Appointment Instructions:', 'Property:'),
    clientSpecific: between(text, 'Client Specific Instructions:', '---'),
    services: between(text, 'Services:', '%'),
    phone: lineAfter(text, 'Phone:'),
    sqFt: lineAfter(text, 'Sq Ft:'),
    scheduler: noneToNull(lineAfterNoWrap(property, 'Scheduler:')),
    qer: noneToNull(lineAfterNoWrap(profile, 'QER:')),
    req: noneToNull(lineAfterNoWrap(profile, 'REQ:')),
    company: noneToNull(lineAfterNoWrap(profile, 'Company:')),
  };
}

function lineAfterNoWrap(text: string, label: string): string | null {
  const s = indexOfCi(text, label);
  if (s < 0) return null;
  const rest = text.slice(s + label.length);
  const nl = rest.indexOf('\n');
  return blankToNull(nl < 0 ? rest : rest.slice(0, nl));
}

// North American numbers inside free text, for turning them into telephone links.
export const PHONE_PATTERN = /(?<!\d)(?:\+?1[\s.-])?\(?[2-9]\d{2}\)?[\s.-]?\d{3}[\s.-]?\d{4}\b/g;

export type TextPiece = { text: string; tel?: string };

export function splitPhoneNumbers(text: string): TextPiece[] {
  const out: TextPiece[] = [];
  let last = 0;
  for (const m of text.matchAll(new RegExp(PHONE_PATTERN.source, 'g'))) {
    const at = m.index ?? 0;
    if (at > last) out.push({ text: text.slice(last, at) });
    out.push({ text: m[0], tel: telHref(m[0]) });
    last = at + m[0].length;
  }
  if (last < text.length) out.push({ text: text.slice(last) });
  return out;
}

export function telHref(number: string): string {
  return `tel:${number.replace(/\D/g, '')}`;
}
