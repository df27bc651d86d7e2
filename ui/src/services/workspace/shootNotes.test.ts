import { describe, expect, it } from 'vitest';
import fc from 'fast-check';
import type { CalendarEvent } from '../native';
import { shootFolderName } from '../folders/naming';
import { BOOKING, TYPED_NOTES, withBlock } from '../calendar/fixtures';
import { defaultNotes, MEASUREMENT_KEYS, parseNotes, writeNotes as writeBlock, type NoteField } from '../calendar/notes';
import { expectedCounts, findShootEvent, readNotes, writeNotes } from './shootNotes';

const PHOTOG = '<b>PHOTOG ONLY</b><br>Images: 30<br>*';
const ev = (id: string, time: string, over: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id,
  summary: `${id} — Photos`,
  date: '2025-03-07',
  time,
  endTime: '',
  location: `${id.length * 3} Elm St, Springfield, IL`,
  tags: [],
  description: `Services: Full Shoot: 25<br>${PHOTOG}`,
  recurrence: null,
  recurringEventId: null,
  startTimestamp: 0,
  ...over,
});

describe('findShootEvent', () => {
  const idOf = (events: CalendarEvent[], folder: string) => {
    const r = findShootEvent(events, folder);
    return 'event' in r ? r.event.id : r.error;
  };

  it.each([
    ['2_930am_x', '9:30am', 'a'],
    ['1_10am_x', '10:00am', 'a'],
    ['1_10am_x', '10:00 AM', 'a'],
    ['1_1030PM_x', '10:30pm', 'a'],
    ['1_9am_x', '9:30am', 'no-event'],
    ['1_9am_x', '9:00pm', 'no-event'],
    ['1_9_x', '9:00am', 'no-event'],
    ['1_12345am_x', '0:00am', 'a'],
    ['nofolder', '9:00am', 'no-time'],
  ])('%s against an event at %s gives %s', (folder, time, want) => {
    expect(idOf([ev('a', time)], folder)).toBe(want);
  });

  it('passes over an open slot and a booking without the photographer block at the same time', () => {
    const events = [ev('open', '9:00am', { summary: 'Open' }), ev('hold', '9:00am', { description: 'Hold for an agent' }), ev('shoot', '9:00am')];
    expect(idOf(events, '1_9am_x')).toBe('shoot');
    expect(idOf([events[0]], '1_9am_x')).toBe('no-event');
  });

  it('tells two bookings at one time apart by the folder name, else finds none', () => {
    const one = ev('first', '9:00am', { location: '12 Elm St, Springfield, IL' });
    const two = ev('second', '9:00am', { location: '7 Birch Ct, Chatham, IL' });
    expect(idOf([one, two], shootFolderName(2, two))).toBe('second');
    expect(idOf([one, two], shootFolderName(1, one))).toBe('first');
    expect(idOf([one, two], '1_9am_Somewhere_Else')).toBe('no-event');
  });
});

describe('expectedCounts', () => {
  it.each([
    ['Services: Full Shoot: 25, Aerial Photos: 5, Aerial Drone', 25, 5],
    ['mini shoot:: 12<br>Aerial Curb Appeal Video and Photo :  3', 12, 3],
    ['Airbnb/Lease 18', 18, null],
    ['Full Shoot: 0, Aerial Photos: 0', null, null],
    ['Twilight, Aerial Photos: 5', null, 5],
    ['Processing instructions: <b>*ProcReq Standard</b>', null, null],
    ['Reshoot: 4 and later Full Shoot: 30', 4, null],
  ])('%s', (text, base, aerial) => {
    expect(expectedCounts(text)).toEqual({ base, aerial });
  });
});

describe('writeNotes', () => {
  const UNDER = '<br>_____<br><b>PROCESSING ONLY</b><br>Deliver by 9 pm.';
  it.each([
    [
      'a block ending in a star, before a line of underscores',
      `Intro<br>${PHOTOG}_____ rest`,
      `Intro<br><b>PHOTOG ONLY</b><br>Images: 30<br>Processing instructions: <b> *ProcReq twilight too</b><br>*_____ rest`,
    ],
    [
      'a block with a processing line already',
      `<b>PHOTOG ONLY</b><br>Processing instructions: <b>*ProcReq Standard</b><br>*${UNDER}`,
      `<b>PHOTOG ONLY</b><br>Processing instructions: <b> *ProcReq twilight too</b><br>*${UNDER}`,
    ],
    [
      'a block without a star or a processing line',
      `<b>photog only</b><br>Images: 30<b>PROCESSING ONLY</b>`,
      `<b>photog only</b><br>Images: 30<br>Processing instructions: <b> *ProcReq twilight too</b><br>*<b>PROCESSING ONLY</b>`,
    ],
    [
      'no block at all',
      'Lockbox 2468',
      'Lockbox 2468<br><br><b>PHOTOG ONLY</b><br><br>Processing instructions: <b> *ProcReq twilight too</b><br>*',
      // the reader wants the block's end, which such a description never had
      '',
    ],
  ])('%s', (_name, before, after, read = 'twilight too') => {
    expect(writeNotes(before, '  twilight too ')).toBe(after);
    expect(readNotes(after)).toBe(read);
  });

  it('a second save replaces the first line instead of adding one', () => {
    const once = writeNotes(`${PHOTOG}_____`, 'first');
    const twice = writeNotes(once, 'second');
    expect(twice).toBe('<b>PHOTOG ONLY</b><br>Images: 30<br>Processing instructions: <b> *ProcReq second</b><br>*_____');
    expect(twice.match(/Processing instructions:/g)).toHaveLength(1);
  });

  it('escapes what it writes, leaves the rest of the description alone, and reads back what was typed', () => {
    const base = `Office part <i>keep</i><br>${PHOTOG}<br>_____<br><b>PROCESSING ONLY</b><br>Deliver.`;
    const text = fc.stringMatching(/^[a-z <>&"'$*_\n]*$/);
    const piece = fc.constantFrom('<', '&', '$&', "$'", '_____', 'PROCESSING ONLY', '<br>', '*ProcReq', '&amp;', ' ', 'x');
    const notes = fc.array(fc.oneof(text, piece), { maxLength: 8 }).map((parts) => parts.join(''));
    fc.assert(
      fc.property(notes, notes, (a, b) => {
        const once = writeNotes(base, a);
        expect(once.startsWith('Office part <i>keep</i><br><b>PHOTOG ONLY</b><br>Images: 30<br>Processing instructions: <b> *ProcReq ')).toBe(true);
        expect(once.endsWith('</b><br>*<br>_____<br><b>PROCESSING ONLY</b><br>Deliver.')).toBe(true);
        expect(readNotes(once)).toBe(a.trim());
        const twice = writeNotes(once, b);
        expect(readNotes(twice)).toBe(b.trim());
        expect(twice).toBe(writeNotes(base, b));
      }),
      { numRuns: 300 },
    );
  });

  it('reads nothing without an end of the block or without a processing line', () => {
    expect(readNotes('<b>PHOTOG ONLY</b><br>Processing instructions: <b>*ProcReq x</b>')).toBe('');
    expect(readNotes('<b>PHOTOG ONLY</b><br>Images: 3<br>_____')).toBe('');
    expect(readNotes('<b>PHOTOG ONLY</b><br>Processing instructions:  <b>*ProcReq* tw&amp;ilight *</b><br>x_____')).toBe('tw&ilight');
  });
});

describe('one escape for both screens', () => {
  const opened = parseNotes(BOOKING).data;

  it.each(TYPED_NOTES)('%j typed in the Files tab reads as its notes in the editor, also after the editor saved another field', (text) => {
    const files = writeNotes(BOOKING, text);
    expect(readNotes(files)).toBe(text);
    const read = parseNotes(files).data;
    expect(read).toEqual({ ...opened, processingInstructions: text });
    const edited = writeBlock(files, { ...read, imagesShot: '30' });
    expect(readNotes(edited)).toBe(text);
    expect(parseNotes(edited).data).toEqual({ ...opened, imagesShot: '30', processingInstructions: text });
  });

  const allFields = { ...defaultNotes(), amenities: '', aerialImages: '', videoClips: '', ...Object.fromEntries(MEASUREMENT_KEYS.map((k) => [k, ''])) };
  const everything = TYPED_NOTES.join('\n');
  it.each(Object.keys(allFields) as NoteField[])('every such word typed in the editor’s %s stays there through a Files-tab save', (field) => {
    const edited = writeBlock(BOOKING, { ...allFields, [field]: everything });
    const files = writeNotes(edited, 'twilight');
    const want = { ...allFields, [field]: everything, processingInstructions: 'twilight' };
    expect(parseNotes(files).data).toEqual(want);
    expect(readNotes(files)).toBe('twilight');
    // and the Files tab reads the editor's processing field as it was typed
    if (field === 'processingInstructions') expect(readNotes(edited)).toBe(everything);
  });

  it('reads and replaces all lines an earlier editor wrote with "<br>" between them', () => {
    const earlier = withBlock('<b>PHOTOG ONLY</b><br><br>Images shot: 30<br><br>Processing instructions: <b>*ProcReq Sky swap<br>Remove car from drive</b><br>*');
    expect(readNotes(earlier)).toBe('Sky swap\nRemove car from drive');
    const saved = writeNotes(earlier, 'twilight');
    expect(saved).toBe(earlier.replace('<b>*ProcReq Sky swap<br>Remove car from drive</b><br>', '<b> *ProcReq twilight</b><br>'));
    expect(parseNotes(saved).data.processingInstructions).toBe('twilight');
  });
});
