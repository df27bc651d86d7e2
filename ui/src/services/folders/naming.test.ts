import { describe, expect, it } from 'vitest';
import {
  addressPart,
  clientPart,
  dateFolderName,
  dateOfFolderName,
  eventFolderName,
  fitName,
  isFolderEvent,
  markedShootFolderName,
  sanitizeFolderName,
  shootMediaFolderName,
  startMinute,
  STREET_SUFFIX_COUNT,
  timePiece,
  type NamedEvent,
} from './naming';

const EVENT: NamedEvent = {
  summary: 'SDR Twilight',
  date: '2025-03-07',
  time: '9:00am',
  location: '4821 Quellmoor Ave',
  tags: ['Aerials', 'Video'],
  description: 'PHOTOG ONLY\nClient Profile:\nName: Jordan Q. Abernathy Jr<br>Company: Acme',
};

describe('address piece', () => {
  it.each([
    ['4821 Quellmoor Ave, Tarnwick, TX 75001', '4821_Quellmoor'],
    ['4821 Quellmoor Ave Apt 12, Tarnwick, TX 75001', '4821_Quellmoor_12'],
    ['4821 N Quellmoor Ave', '4821_NQuellmoor'],
    ['4821 Quellmoor Street North, Tarnwick', '4821_Quellmoor_N'],
    ['2 Tarnwick Trail West, Unit 3B', '2_Tarnwick_W_3B'],
    ['915 FM 2478 N, Tarnwick, TX', '915_FM2478N'],
    ['500 E Highway 121 Suite 4', '500_EHighway121_4'],
    ['77 County Road 412', '77_County_412'],
    ['77 N Road 5', '77_NRoad_5'],
    ['4821 Avenue B', '4821_AvenueB'],
    ['Lockbox: 4411 / Address: 4821 Quellmoor Ave', '4821_Quellmoor'],
    ['4821 Quellmoor Ave, Tarnwick: gate code 12', '4821_Quellmoor'],
    ['Vellacourt Plaza, Tarnwick', 'Vellacourt_Plaza'],
    ["4821 O'Dell's Way", '4821_ODells'],
    // a unit in "#" form, a later unit replacing an earlier one, a direction after the suffix
    ['12B Elm St #4', '12B_Elm_4'],
    ['12 Elm St Apt 3 Unit 9', '12_Elm_9'],
    ['12 Elm St NE', '12_Elm_NE'],
    ['10 Main St E Suite 200', '10_Main_E_200'],
    ['', ''],
  ])('%j gives %j', (location, expected) => {
    expect(addressPart(location)).toBe(expected);
  });

  it('holds the whole street suffix table', () => {
    expect(STREET_SUFFIX_COUNT).toBe(542);
  });
});

describe('client piece', () => {
  it.each([
    ['Client Profile:\nName: Jordan Q. Abernathy Jr<br>Company:', 'x', 'JordanAbernathy'],
    ['Client Profile: <b>x</b>\nName: Marisol<br> Company:', 'x', 'Marisol'],
    ['Client Profile:\nName: Ann-Marie  Vale<br class="x">\n company:', 'x', 'AnnMarieVale'],
    ['', 'Tarnwick Family Twilight', 'TarnwickFamily'],
    // a name on the profile made only of suffixes falls back to the summary
    ['Client Profile:\nName: Jr<br>Company:', 'A Bo Co Twilight', 'BoCo'],
    ['', '', 'UnknownClient'],
  ])('%j / %j gives %j', (description, summary, expected) => {
    expect(clientPart({ description, summary })).toBe(expected);
  });
});

describe('time piece and start minute', () => {
  it.each([
    ['9:00am', '9am', 540],
    ['9:30am', '930am', 570],
    ['10:00am', '10am', 600],
    ['12:00pm', '12pm', 720],
    ['12:45pm', '1245pm', 765],
    ['12:15AM', '1215am', 15],
    ['3:05 PM', '305 pm', 905],
  ])('%s', (time, piece, minute) => {
    expect(timePiece(time)).toBe(piece);
    expect(startMinute(time)).toBe(minute);
  });

  it('a time of another form counts 0', () => {
    expect(startMinute('noon')).toBe(0);
    expect(startMinute(undefined)).toBe(0);
  });
});

describe('which events get a folder', () => {
  it.each([
    [EVENT, true],
    [{ ...EVENT, summary: 'Open - 9am slot' }, false],
    [{ ...EVENT, summary: '  open' }, false],
    [{ ...EVENT, summary: 'Open House' }, false],
    [{ ...EVENT, summary: 'Opening shoot' }, true],
    [{ ...EVENT, description: 'photog only' }, false],
    [{ ...EVENT, location: '   ' }, false],
    [{ ...EVENT, location: null }, false],
  ])('%#', (event, eligible) => {
    expect(isFolderEvent(event)).toBe(eligible);
  });
});

describe('folder names', () => {
  it('a second SDR shoot of the day with aerials and video', () => {
    expect(dateFolderName(EVENT.date)).toBe('3-7-25');
    expect(eventFolderName(EVENT)).toBe('9am_4821_Quellmoor_JordanAbernathy_ZUVazo');
    expect(markedShootFolderName(2, EVENT)).toBe('2_9am_4821_Quellmoor_JordanAbernathy_ZUVazo__AERIAL__VIDEO');
    expect(markedShootFolderName(1, { ...EVENT, summary: 'Twilight', tags: ['Video'] })).toBe(
      '1_9am_4821_Quellmoor_JordanAbernathy__VIDEO',
    );
  });

  it.each([
    ['2025-03-07', '3-7-25'],
    ['2025-12-31', '12-31-25'],
    ['2030-01-02', '1-2-30'],
  ])('date folder of %s is %s and reads back', (date, name) => {
    expect(dateFolderName(date)).toBe(name);
    expect(dateOfFolderName(name)).toBe(date);
  });

  it('only M-D-YY names read as dates', () => {
    expect(dateOfFolderName('3-7-2025')).toBeNull();
    expect(dateOfFolderName('Aerials')).toBeNull();
  });

  it.each([
    ['4821 Quellmoor Ave, Tarnwick', '4821 Quellmoor Ave, Tarnwick'],
    ['a/b\\c:d*e?f"g<h>i|j', 'a-b-c-d-e-f-g-h-i-j'],
    ['  many \t  blanks \n here... ', 'many blanks here'],
    ['line\u0007bell\u0000', 'linebell'],
  ])('sanitizes %j', (text, expected) => {
    expect(sanitizeFolderName(text)).toBe(expected);
  });

  it('cuts long names to 255 bytes at a character boundary', () => {
    const long = 'é'.repeat(200); // 400 bytes
    const cut = fitName(long);
    expect(new TextEncoder().encode(cut).length).toBe(254);
    expect(cut).toBe('é'.repeat(127));
    const shoot = markedShootFolderName(1, { ...EVENT, location: `1 ${'Quellmoor'.repeat(40)} Ave` });
    expect(new TextEncoder().encode(shoot.replace('__AERIAL__VIDEO', '')).length).toBeLessThanOrEqual(255);
    expect(shoot.endsWith('__AERIAL__VIDEO')).toBe(true);
  });

  it('the media folder falls back to the marked shoot folder name', () => {
    expect(shootMediaFolderName(EVENT, 'x')).toBe('4821 Quellmoor Ave');
    expect(shootMediaFolderName({ ...EVENT, location: '???' }, '1_9am__X__VIDEO')).toBe('---');
    expect(shootMediaFolderName({ ...EVENT, location: ' ... ' }, '1_9am__X__VIDEO')).toBe('1_9am__X__VIDEO');
  });
});
