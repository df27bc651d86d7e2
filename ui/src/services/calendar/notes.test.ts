import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { BOOKING, withBlock } from './fixtures';
import {
  autoFill,
  defaultNotes,
  findNotesBlock,
  joinForms,
  NotesBlockMissing,
  notesState,
  parseNotes,
  rebaseNotes,
  resolveConflicts,
  writeNotes,
  type NoteField,
  type ShootNotes,
} from './notes';

const COMPLETE =
  '<b>PHOTOG ONLY</b><br><br>Images shot: 30<br><br>Total raw files: 90<br><br>Reviewed on site: Yes<br><br>' +
  'Completion time: 2:05 PM<br><br>FO notes: none<br><br>Processing instructions: <b>*ProcReq sky swap</b><br>*';

describe('parseNotes', () => {
  it('reads a filled block with the written syntax removed', () => {
    const p = parseNotes(withBlock(COMPLETE));
    expect(p).toMatchObject({ hasNotes: true, hasPartialNotes: true, hasPhotogSection: true });
    expect(p.data).toMatchObject({
      imagesShot: '30',
      totalRaw: '90',
      reviewed: 'Yes',
      completionTime: '14:05',
      foNotes: 'none',
      processingInstructions: 'sky swap',
      amenities: null,
    });
  });

  it.each([
    ['no description', '', false],
    ['no block', 'Property: x', false],
    ['a block without an end mark', '<b>PHOTOG ONLY</b><br>Images shot: 3', false],
    ['a block with nothing in it', 'PHOTOG ONLY_____', false],
    ['a block in lower case ended by PROCESSING ONLY', '<strong>photog only</strong> Images shot: 3 PROCESSING ONLY', true],
  ])('%s', (_n, text, section) => {
    expect(parseNotes(text).hasPhotogSection).toBe(section);
  });

  it('reads measurements, the main-bedroom label and the upload marker', () => {
    const block =
      '<b>PHOTOG ONLY</b><br><br>FO notes: gate<br><br><b>Home Measurement</b><br><br><br> Kitchen: 10x12<br><br>' +
      'Main Bedroom: 14x16<br><br>Master Bathroom: 8x9<br><br>Utility Room: 5x5::appupd::<br><br>*';
    const d = parseNotes(withBlock(block)).data;
    expect(d).toMatchObject({ foNotes: 'gate', kitchen: '10x12', masterBedroom: '14x16', masterBathroom: '8x9', utilityRoom: '5x5' });
  });

  it.each([
    ['12:30 am', '00:30'],
    ['12:00 PM', '12:00'],
    ['9:15pm', '21:15'],
    ['soon', 'soon'],
  ])('reads completion time %s as %s', (t, want) => {
    expect(parseNotes(withBlock(`<b>PHOTOG ONLY</b>Completion time: ${t}<br>*`)).data.completionTime).toBe(want);
  });
});

describe('notesState', () => {
  const block = (images: string, rest = '30') =>
    withBlock(
      `<b>PHOTOG ONLY</b><br><br>Images shot: ${images}<br><br>Total raw files: ${rest}<br><br>Reviewed on site: ${rest}<br><br>` +
        `Completion time: ${rest}<br><br>FO notes: ${rest}<br><br>Processing instructions: <b>*ProcReq ${rest}</b><br>*`,
    );
  it.each([
    ['complete notes', block('30'), [], null, 'none'],
    ['one value blank', block(''), [], null, 'partial'],
    ['every value blank', block('', ''), [], null, 'missing'],
    ['no block at all', 'Property: x', [], null, 'none'],
    ['floor plan answered no with complete notes', block('30'), ['Floor Plan'], { floorPlan: 'no', matterport: null }, 'partial'],
    ['floor plan answered no but not tagged', block('30'), [], { floorPlan: 'no', matterport: null }, 'none'],
    ['blank notes with matterport answered yes', block('', ''), ['Matterport'], { floorPlan: null, matterport: 'yes' }, 'partial'],
    ['the fixture booking', BOOKING, ['Photos'], null, 'missing'],
  ] as const)('%s', (_n, text, tags, answers, want) => {
    expect(notesState(text, [...tags], answers)).toBe(want);
  });
});

function form(over: Partial<ShootNotes>): ShootNotes {
  return { ...defaultNotes(), ...over };
}

describe('writeNotes', () => {
  it('writes the block in its fixed form and keeps the rest of the description', () => {
    const out = writeNotes(
      BOOKING,
      form({ imagesShot: '30', totalRaw: '90', reviewed: 'Yes', completionTime: '14:05', foNotes: 'No Notes', kitchen: '10x12', processingInstructions: ' sky ' }),
    );
    expect(out).toContain(
      '<b>PHOTOG ONLY</b><br><br>Images shot: 30<br><br>Total raw files: 90<br><br>Reviewed on site: Yes<br><br>' +
        'Completion time: 2:05 PM<br><br>FO notes: No Notes<br><br><b>Home Measurement</b><br><br><br> Kitchen: 10x12<br><br>' +
        'Processing instructions: <b>*ProcReq sky</b><br>*<br>_____',
    );
    expect(out.startsWith(BOOKING.slice(0, BOOKING.indexOf('<b>PHOTOG ONLY')))).toBe(true);
    expect(out.endsWith('<br>_____<br><b>PROCESSING ONLY</b><br>internal')).toBe(true);
  });

  it.each([
    ['00:00', '12:00 AM'],
    ['12:30', '12:30 PM'],
    ['09:05', '9:05 AM'],
    ['', ''],
    ['later', 'later'],
  ])('writes completion time %j as %j', (t, want) => {
    expect(writeNotes(BOOKING, form({ completionTime: t }))).toContain(`Completion time: ${want}<br><br>`);
  });

  it('escapes markup so none enters the record', () => {
    const out = writeNotes(BOOKING, form({ foNotes: '<script>alert("x")</script> & <b>bold</b>' }));
    expect(out).toContain('FO notes: &lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &lt;b&gt;bold&lt;/b&gt;<br>');
    expect(parseNotes(out).data.foNotes).toBe('<script>alert("x")</script> & <b>bold</b>');
  });

  it.each([
    ['a strong tag', '<strong>PHOTOG ONLY</strong>'],
    ['lower case', '<b>photog only</b>'],
    ['nested tags and a colon', '<p><b><u>Photog Only:</u></b></p>'],
    ['no tag', 'PHOTOG ONLY'],
  ])('finds the block under %s and replaces all of its heading', (_n, heading) => {
    const desc = `Intro<br>${heading}<br>Images shot: 3<br>*<br>_____<br>rest`;
    const out = writeNotes(desc, form({ imagesShot: '4' }));
    expect(out.startsWith('Intro<br><b>PHOTOG ONLY</b><br><br>Images shot: 4<br><br>')).toBe(true);
    expect(out.endsWith('*<br>_____<br>rest')).toBe(true);
    expect(parseNotes(out).data.imagesShot).toBe('4');
  });

  it('keeps an outer tag that does not close right after the heading', () => {
    const desc = '<div><b>PHOTOG ONLY</b> Images shot: 1 _____</div>';
    expect(writeNotes(desc, form({})).startsWith('<div><b>PHOTOG ONLY</b>')).toBe(true);
  });

  it.each([
    ['no heading', 'Property: x<br>_____'],
    ['no end mark', '<b>PHOTOG ONLY</b> Images shot: 3'],
    ['empty', ''],
  ])('fails without a block: %s', (_n, desc) => {
    expect(findNotesBlock(desc)).toBeNull();
    expect(() => writeNotes(desc, form({}))).toThrow(NotesBlockMissing);
  });
});

describe('notes round trip', () => {
  const text = fc
    .array(
      fc.oneof(
        fc.string(),
        fc.constantFrom('<', '>', '&', '"', "'", '&amp;', '&lt;', '_____', '__', 'PROCESSING ONLY', 'processing only', 'PHOTOG ONLY',
          '*', '*ProcReq', 'Home Measurement:', 'Images shot:', 'Master Bedroom:', 'Kitchen :', '::appupd::', '<br>', '\n', '\r\n', '&#95;', ' '),
      ),
      { maxLength: 8 },
    )
    .map((parts) => parts.join(''));
  const optional = fc.option(text, { nil: null });
  const time = fc.tuple(fc.integer({ min: 0, max: 23 }), fc.integer({ min: 0, max: 59 })).map(
    ([h, m]) => `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}`,
  );
  const forms = fc.record<ShootNotes>({
    imagesShot: text,
    amenities: optional,
    aerialImages: optional,
    videoClips: optional,
    totalRaw: text,
    reviewed: text,
    completionTime: fc.oneof(time, fc.constant('')),
    foNotes: text,
    kitchen: optional,
    livingRoom: optional,
    diningRoom: optional,
    masterBedroom: optional,
    masterBathroom: optional,
    otherBedrooms: optional,
    utilityRoom: optional,
    processingInstructions: text,
  });
  const expected = (v: string | null) => (v === null ? null : v.replace(/\r\n?/g, '\n').trim());

  it('reads back what it wrote, twice over', () => {
    fc.assert(
      fc.property(forms, (f) => {
        const once = writeNotes(BOOKING, f);
        const read = parseNotes(once);
        expect(read.hasPhotogSection).toBe(true);
        for (const k of Object.keys(f) as NoteField[]) expect(read.data[k], k).toBe(expected(f[k]));
        // Writing what was read changes nothing more.
        expect(writeNotes(once, read.data)).toBe(writeNotes(BOOKING, read.data));
        // No markup of a value survives as a tag.
        expect(once.replace(/<\/?(b|br)>/g, '').slice(BOOKING.indexOf('<b>PHOTOG'))).not.toMatch(/<(?!\/?b>)(?!br>)[a-z/]/i);
      }),
      { numRuns: 300 },
    );
  });
});

describe('autoFill', () => {
  const defaults = { defaultReviewed: 'Yes', defaultFONotes: 'No Notes', defaultProcessing: 'Standard edit' };
  it('fills empty fields from the booking and the settings', () => {
    expect(autoFill(defaultNotes(), BOOKING, '11:15am', defaults)).toMatchObject({
      imagesShot: '30',
      totalRaw: '90',
      aerialImages: '5',
      reviewed: 'Yes',
      completionTime: '10:45',
      foNotes: 'No Notes',
      processingInstructions: 'Standard edit',
    });
  });

  it('keeps what the photographer typed and handles midnight', () => {
    const f = autoFill(form({ imagesShot: '12', reviewed: 'No' }), 'Mini Shoot 10', '12:15am', defaults);
    expect(f).toMatchObject({ imagesShot: '12', totalRaw: '30', reviewed: 'No', completionTime: '23:45', aerialImages: null });
  });

  it('leaves counts and completion empty without numbers or an end time', () => {
    const f = autoFill(defaultNotes(), 'Full Shoot', '', defaults);
    expect(f).toMatchObject({ imagesShot: '', totalRaw: '', completionTime: '' });
  });
});

describe('autoFill over the booking as it is now', () => {
  const defaults = { defaultReviewed: 'Yes', defaultFONotes: 'No Notes', defaultProcessing: 'Standard edit' };
  it('leaves a field the booking now holds, however empty the form is', () => {
    const now = form({ foNotes: 'Gate code 4', processingInstructions: 'twilight', reviewed: 'No' });
    const f = autoFill(defaultNotes(), BOOKING, '11:15am', defaults, now);
    expect(f).toMatchObject({ foNotes: '', processingInstructions: '', reviewed: '', imagesShot: '30', completionTime: '10:45' });
  });
});

describe('rebaseNotes', () => {
  const f = (over: Partial<ShootNotes>) => form(over);
  type Case = { name: string; opened: Partial<ShootNotes>; edited: Partial<ShootNotes>; now: Partial<ShootNotes>; form: Partial<ShootNotes>; conflicts: NoteField[] };
  it.each<Case>([
    { name: 'untouched field takes the calendar’s', opened: {}, edited: {}, now: { foNotes: 'office' }, form: { foNotes: 'office' }, conflicts: [] },
    { name: 'edited field, calendar unchanged: the edit', opened: {}, edited: { foNotes: 'mine' }, now: {}, form: { foNotes: 'mine' }, conflicts: [] },
    { name: 'both changed alike: no conflict', opened: {}, edited: { foNotes: 'same ' }, now: { foNotes: 'same' }, form: { foNotes: 'same ' }, conflicts: [] },
    {
      name: 'both changed differently: a conflict, its base kept',
      opened: { foNotes: 'old' },
      edited: { foNotes: 'mine', imagesShot: '30' },
      now: { foNotes: 'office', totalRaw: '90' },
      form: { foNotes: 'mine', imagesShot: '30', totalRaw: '90' },
      conflicts: ['foNotes'],
    },
    { name: 'whitespace alone is no edit', opened: { foNotes: 'old' }, edited: { foNotes: 'old  ' }, now: { foNotes: 'office' }, form: { foNotes: 'office' }, conflicts: [] },
  ])('$name', ({ opened, edited, now, form: want, conflicts }) => {
    const o = f(opened);
    const r = rebaseNotes(o, f({ ...opened, ...edited }), f(now));
    expect(r.form).toEqual(f({ ...now, ...want }));
    expect(r.conflicts).toEqual(conflicts);
    for (const k of Object.keys(r.opened) as NoteField[]) expect(r.opened[k]).toBe(conflicts.includes(k) ? o[k] : f(now)[k]);
  });

  it.each([
    ['calendar', 'office'],
    ['mine', 'mine'],
    ['both', 'office\nmine'],
  ] as const)('a conflict decided "%s" saves %j, on the calendar’s base', (choice, value) => {
    const now = f({ foNotes: 'office' });
    const r = rebaseNotes(f({ foNotes: 'old' }), f({ foNotes: 'mine' }), now);
    const out = resolveConflicts(r, now, { foNotes: choice });
    expect(out.form.foNotes).toBe(value);
    expect(rebaseNotes(out.opened, out.form, now).conflicts).toEqual([]);
  });
});

describe('joinForms', () => {
  const f = (over: Partial<ShootNotes>) => form(over);
  it.each<[string, Partial<ShootNotes>, Partial<ShootNotes>, Partial<ShootNotes>]>([
    ['each side’s own field', { foNotes: 'early' }, { imagesShot: '30' }, { foNotes: 'early', imagesShot: '30' }],
    ['one field, both texts, the earlier first', { foNotes: 'early' }, { foNotes: 'late' }, { foNotes: 'early\nlate' }],
    ['the same text once', { foNotes: 'same' }, { foNotes: 'same ' }, { foNotes: 'same ' }],
    ['a choice: the later one', { reviewed: 'No' }, { reviewed: 'Yes' }, { reviewed: 'Yes' }],
    ['a time: the later one', { completionTime: '09:00' }, { completionTime: '10:15' }, { completionTime: '10:15' }],
  ])('%s', (_n, earlier, later, want) => {
    const opened = f({});
    const out = joinForms({ form: f(earlier), opened }, { form: f(later), opened });
    expect(out.form).toEqual(f(want));
    expect(out.opened).toEqual(opened);
  });

  it('each field keeps the base of the side whose value it took', () => {
    // the later editor opened on a block where the office had written "x"
    const out = joinForms({ form: f({ foNotes: 'early' }), opened: f({}) }, { form: f({ foNotes: 'x', imagesShot: '30' }), opened: f({ foNotes: 'x' }) });
    expect(out.form).toEqual(f({ foNotes: 'early', imagesShot: '30' }));
    expect(out.opened).toEqual(f({}));
  });
});
