// The naming rules of date, shoot and media folders, shared by every screen
// that reads or builds these names.

export type NamedEvent = {
  summary?: string | null;
  date: string;
  time: string;
  location?: string | null;
  tags?: readonly string[] | null;
  description?: string | null;
};

// 2025-03-07 → "3-7-25".
export function dateFolderName(date: string): string {
  const [y, m, d] = date.split('-');
  return `${Number(m)}-${Number(d)}-${y.slice(-2)}`;
}

const DATE_FOLDER = /^(\d{1,2})-(\d{1,2})-(\d{2})$/;
export const isDateFolderName = (name: string) => DATE_FOLDER.test(name);

// "3-7-25" → "2025-03-07"; null for any other name.
export function dateOfFolderName(name: string): string | null {
  const m = DATE_FOLDER.exec(name);
  if (!m) return null;
  return `20${m[3]}-${m[1].padStart(2, '0')}-${m[2].padStart(2, '0')}`;
}

// Longer names cannot be created on the file systems we write to.
export const NAME_MAX_BYTES = 255;
const encoder = new TextEncoder();

// Control characters never belong in a name, and a name is cut to 255 bytes
// without splitting a character.
export function fitName(text: string): string {
  let out = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, '');
  if (encoder.encode(out).length <= NAME_MAX_BYTES) return out;
  let bytes = 0;
  let end = 0;
  for (const ch of out) {
    const n = encoder.encode(ch).length;
    if (bytes + n > NAME_MAX_BYTES) break;
    bytes += n;
    end += ch.length;
  }
  out = out.slice(0, end);
  return out;
}

export function sanitizeFolderName(text: string): string {
  const replaced = fitName(
    text
      .replace(/[\\/:*?"<>|]/g, '-')
      .replace(/\s+/g, ' ')
      .trim(),
  );
  return replaced.replace(/[. ]+$/, '');
}

const stripFileChars = (s: string) => s.replace(/[\\/:*?"<>|#]/g, '');

export function isFolderEvent(event: NamedEvent): boolean {
  return (
    (event.description ?? '').includes('PHOTOG ONLY') &&
    (event.location ?? '').trim() !== '' &&
    !/^open\b/i.test((event.summary ?? '').trim())
  );
}

// "9:00am" → "9am", "12:45pm" → "1245pm".
export function timePiece(time: string): string {
  return time.replace(':', '').toLowerCase().replace('00am', 'am').replace('00pm', 'pm');
}

// prettier-ignore
const SUFFIXES = new Set(('ALLEY ALLEE ALLY ALY ANEX ANNEX ANNX ANX ARCADE ARC AV AVE AVEN AVENU AVENUE AVN AVNUE BAYOO BAYOU BCH BEACH BEND BND BLF BLFS BLUF BLUFF BLUFFS BOT BOTTOM BOTTM BTM BOUL BOULEVARD BOULV BLVD BR BRANCH BRNCH BRDGE BRG BRIDGE BRK BROOK BROOKS BRKS BURG BURGS BG BGS BYP BYPA BYPAS BYPASS BYPS CAMP CANYN CANYON CNYN CYN CAPE CPE CAUSEWAY CAUSWA CSWY CEN CENT CENTER CENTR CENTRE CNTER CNTR CTR CENTERS CTRS CIR CIRC CIRCL CIRCLE CRCL CRCLE CIRS CIRCLES CLB CLUB CLF CLIFF CLFS CLIFFS CMN COMMON CMNS COMMONS COR CORNER CORNERS CORS COURSE CRSE COURT CT COURTS CTS COVE CV COVES CVS CRK CREEK CRES CRESCENT CRSENT CRSNT CREST CRST CRSSNG CROSSING XING CROSSROAD XRD CROSSROADS XRDS CURVE CURV DALE DL DAM DM DIV DIVIDE DV DVD DR DRIV DRIVE DRV DRIVES DRS EST ESTATE ESTATES ESTS EXP EXPR EXPRESS EXPRESSWAY EXPW EXPY EXT EXTN EXTNSN EXTENSION EXTENSIONS EXTS FALL FALLS FLS FERRY FRRY FRY FIELD FLD FIELDS FLDS FLAT FLT FLATS FLTS FORD FRD FORDS FRDS FOREST FRST FORESTS FORG FORGE FRG FORGES FRGS FORK FRK FORKS FRKS FORT FT FRT FREEWAY FWY FREEWY FRWAY FRWY GARDEN GARDN GRDN GRDEN GDN GARDENS GDNS GRDNS GATEWAY GATEWY GATWAY GTWAY GTWY GLEN GLN GLENS GLNS GREEN GRN GREENS GRNS GROVE GROV GRV GROVES GRVS HARB HARBOR HARBR HRBOR HBR HARBORS HBRS HAVEN HVN HEIGHTS HT HTS HIGHWAY HIGHWY HIWAY HIWY HWAY HWY HILL HL HILLS HLS HOLLOW HLLW HOLW HOLLOWS HOLWS INLET INLT IS ISLND ISLAND ISLANDS ISLNDS ISS ISLE ISLES JCT JCTION JCTN JUNCTION JUNCTN JUNCTON JCTS JCTNS JUNCTIONS KEY KY KEYS KYS KNL KNOL KNOLL KNLS KNOLLS LAKE LK LAKES LKS LAND LANDING LNDG LNDNG LANE LN LIGHT LGT LIGHTS LGTS LOAF LF LOCK LCK LOCKS LCKS LODGE LDG LDGE LODG LOOP LOOPS MALL MANOR MNR MANORS MNRS MEADOW MDW MEADOWS MDWS MEDOWS MEWS MILL ML MILLS MLS MISSION MISSN MSN MSSN MOTORWAY MTWY MOUNT MT MNT MOUNTAIN MNTAIN MNTN MOUNTIN MTIN MOUNTAINS MNTNS MTNS NECK NCK ORCH ORCHARD ORCHRD OVAL OVL OVERPASS OPAS PARK PRK PARKS PARKWAY PKY PKWY PARKWY PKWAY PKWYS PASS PASSAGE PSGE PATH PATHS PIKE PIKES PINE PNE PINES PNES PLACE PL PLAIN PLN PLAINS PLNS PLAZA PLZ PLZA POINT PT POINTS PTS PORT PRT PORTS PRTS PRAIRIE PR PRR RAD RADIAL RADL RADIEL RAMP RANCH RNCH RANCHES RNCHS RAPID RPD RAPIDS RPDS REST RST RIDGE RDG RDGE RIDGES RDGS RIVER RIV RVR RIVR ROAD RD ROADS RDS ROUTE RTE ROW RUE RUN SHL SHOAL SHOALS SHLS SHOAR SHORE SHR SHOARS SHORES SHRS SKYWAY SKWY SPG SPNG SPRING SPRNG SPGS SPNGS SPRINGS SPUR SPURS SQ SQR SQRE SQU SQUARE SQUARES SQS STA STATN STN STATION STRAV STRA STRAVEN STRAVENUE STRAVN STRVN STRVNUE STREAM STRM STREME STREET ST STRT STR STREETS STS SMT SUMIT SUMITT SUMMIT TER TERR TERRACE THROUGHWAY TRWY TRACE TRCE TRACES TRACK TRAK TRACKS TRK TRKS TRAFFICWAY TRFY TRAIL TRL TRAILS TRLS TRAILER TRLR TRLRS TUNEL TUNL TUNLS TUNNEL TUNNELS TUNNL TRNPK TPKE TURNPIKE TURNPK UNDERPASS UPAS UN UNION UNIONS UNS VALLEY VLY VALLY VLLY VALLEYS VLYS VIADCT VDCT VIADUCT VIA VIEW VW VIEWS VWS VILL VILLAG VILLAGE VILLG VILLIAGE VLG VILLAGES VLGS VILLE VL VIS VIST VISTA VST VSTA WALK WALKS WALL WAY WY WAYS WELL WL WELLS WLS').split(' '));
const UNIT_WORDS = new Set('APT APARTMENT UNIT SUITE STE BLDG BUILDING RM ROOM SPC SPACE TRLR FLOOR'.split(' '));
const DIRECTIONS: Record<string, string> = {
  N: 'N', S: 'S', E: 'E', W: 'W', NE: 'NE', NW: 'NW', SE: 'SE', SW: 'SW',
  NORTH: 'N', SOUTH: 'S', EAST: 'E', WEST: 'W', NORTHEAST: 'NE', NORTHWEST: 'NW', SOUTHEAST: 'SE', SOUTHWEST: 'SW',
};
const ROUTE_WORDS = new Set('HIGHWAY HIGHWY HIWAY HIWY HWAY HWY US SH IH INTERSTATE ROUTE RTE RT FM RM RR LOOP SPUR'.split(' '));
const NAME_SUFFIXES = new Set(['JR', 'SR', 'II', 'III', 'IV', 'V']);

export const STREET_SUFFIX_COUNT = SUFFIXES.size;

const tokensOf = (text: string) => text.split(/\s+/).filter(Boolean);
const isHouseNumber = (t: string) => /^\d+[A-Za-z]?$/.test(t);
const isUnitValue = (t: string) => /\d/.test(t) || t.startsWith('#') || /^[A-Za-z]$/.test(t);
const hasDigit = (t: string) => /\d/.test(t);
const directionOf = (t: string): string | undefined => DIRECTIONS[t.toUpperCase()];
const isSuffix = (t: string) => SUFFIXES.has(t.toUpperCase());
const isRouteWord = (t: string) => ROUTE_WORDS.has(t.toUpperCase());

// Index of the first house number that is not the part's last token, or -1.
function innerHouseNumber(tokens: string[]): number {
  for (let i = 0; i < tokens.length - 1; i++) if (isHouseNumber(tokens[i])) return i;
  return -1;
}

// Takes the unit out of a token list; the last unit found wins.
function takeUnit(tokens: string[]): { rest: string[]; unit: string } {
  const rest: string[] = [];
  let unit = '';
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i];
    const next = tokens[i + 1];
    if (UNIT_WORDS.has(t.toUpperCase()) && next !== undefined && isUnitValue(next)) {
      unit = next.replace(/^#/, '');
      i++;
    } else if (t.startsWith('#') && t.length > 1) {
      unit = t.slice(1);
    } else {
      rest.push(t);
    }
  }
  return { rest, unit };
}

const joinPieces = (pieces: string[]) => pieces.map(stripFileChars).filter(Boolean).join('_');

export function addressPart(location: string | null | undefined): string {
  let text = (location ?? '').replace(/[.']/g, '');
  if (text.includes(':')) {
    const segments = text.split(':');
    for (let k = segments.length - 1; k >= 1; k--) {
      const tail = segments.slice(k).join(':');
      if (tail.split(',').some((part) => innerHouseNumber(tokensOf(part)) >= 0)) {
        text = tail;
        break;
      }
    }
    text = text.replace(/:/g, ' ');
  }
  const parts = text.split(',');
  let partIndex = parts.findIndex((part) => innerHouseNumber(tokensOf(part)) >= 0);
  let house: string;
  let street: string[];
  if (partIndex >= 0) {
    const tokens = tokensOf(parts[partIndex]);
    const h = innerHouseNumber(tokens);
    house = tokens[h];
    street = tokens.slice(h + 1);
  } else {
    partIndex = 0;
    const tokens = tokensOf(parts[0] ?? '');
    house = tokens[0] ?? '';
    street = tokens.slice(1);
  }

  let { rest, unit } = takeUnit(street);
  street = rest;
  for (let p = partIndex + 1; !unit && p < parts.length; p++) unit = takeUnit(tokensOf(parts[p])).unit;

  for (let i = 0; i < street.length - 1; i++) {
    if (isRouteWord(street[i]) && hasDigit(street[i + 1])) {
      let end = i;
      while (end < street.length && (isRouteWord(street[end]) || hasDigit(street[end]) || directionOf(street[end])))
        end++;
      return joinPieces([house, street.slice(0, end).map(stripFileChars).join(''), unit]);
    }
  }

  let direction = '';
  if (street.length >= 2) {
    const d = directionOf(street[street.length - 1]);
    if (d) {
      direction = d;
      street = street.slice(0, -1);
    }
  }

  let number = '';
  let words = street;
  let s = -1;
  for (let i = street.length - 1; i >= 0; i--)
    if (isSuffix(street[i])) {
      s = i;
      break;
    }
  if (s > 0) {
    const next = street[s + 1];
    if (next !== undefined && hasDigit(next)) number = next;
    else if (next !== undefined && !direction && directionOf(next)) direction = directionOf(next)!;
    const before = street.slice(0, s);
    words = number && before.every((t) => directionOf(t)) ? street.slice(0, s + 1) : before;
  }
  return joinPieces([house, words.map(stripFileChars).join(''), number, direction, unit]);
}

function wordList(text: string, minLength: number): string[] {
  return tokensOf(text)
    .map((w) => w.replace(/[^A-Za-z]/g, ''))
    .filter((w) => w.length >= minLength && !NAME_SUFFIXES.has(w.toUpperCase()));
}

const PROFILE_NAME = /Client Profile:[\s\S]*?Name:[ \t]*([^\n]*?)[ \t]*<br[^>]*>\s*Company:/i;

export function clientPart(event: Pick<NamedEvent, 'summary' | 'description'>): string {
  const m = PROFILE_NAME.exec(event.description ?? '');
  if (m) {
    const words = wordList(m[1].trim(), 1);
    if (words.length === 1) return words[0];
    if (words.length >= 2) return words[0] + words[words.length - 1];
  }
  const fromSummary = wordList((event.summary ?? '').trim(), 2).slice(0, 2).join('');
  return fromSummary || 'UnknownClient';
}

export function eventFolderName(event: NamedEvent): string {
  const sdr = /sdr/i.test((event.summary ?? '').trim());
  return `${timePiece(event.time)}_${addressPart(event.location)}_${clientPart(event)}${sdr ? '_ZUVazo' : ''}`;
}

// "{index}_{event folder name}" as it lands on disk.
export function shootFolderName(index: number, event: NamedEvent): string {
  return fitName(`${index}_${eventFolderName(event)}`);
}

// What `generate_folders` is sent: the name with the markers of the sub-folders to make.
export function markedShootFolderName(index: number, event: NamedEvent): string {
  const tags = event.tags ?? [];
  return shootFolderName(index, event) + (tags.includes('Aerials') ? '__AERIAL' : '') + (tags.includes('Video') ? '__VIDEO' : '');
}

export const stripMarkers = (name: string) => name.replace(/__AERIAL|__VIDEO/g, '');

// The Files tab's folder in the Media Source for one shoot.
export function shootMediaFolderName(event: NamedEvent, markedShootFolder: string): string {
  return sanitizeFolderName(event.location ?? '') || markedShootFolder;
}

// Minute of the day of "9:30am" or "14:05"; a time of another form counts 0.
export function startMinute(time: string | null | undefined): number {
  const m = /^\s*(\d{1,2}):(\d{2})\s*(am|pm)?/i.exec(time ?? '');
  if (!m) return 0;
  let hour = Number(m[1]);
  const pm = m[3]?.toLowerCase() === 'pm';
  if (m[3]) {
    if (hour === 12) hour = pm ? 12 : 0;
    else if (pm) hour += 12;
  }
  return hour * 60 + Number(m[2]);
}
