import { describe, expect, it, vi } from 'vitest';
import type { CalendarEvent } from '../native';
import { FakeNative } from '../native/fake';
import {
  availabilityClass,
  editSlotForm,
  minutesOf,
  newSlotForm,
  overlaps,
  runDayToggle,
  runSave,
  runTimeOff,
  slotsForDay,
  to24Hour,
  type Effects,
  type Problem,
  type SlotForm,
} from './availability';

const ev = (id: string, summary: string, date: string, time: string, extra: Partial<CalendarEvent> = {}): CalendarEvent => ({
  id,
  summary,
  date,
  time,
  endTime: '',
  location: '',
  tags: [],
  description: '',
  recurrence: null,
  recurringEventId: null,
  startTimestamp: 0,
  ...extra,
});

function effects(answers: boolean[] = []) {
  const said: string[] = [];
  const fx: Effects & { said: string[]; reload: ReturnType<typeof vi.fn> } = {
    said,
    message: async (p: Problem) => void said.push(`${p.kind}|${p.title}|${p.message}`),
    ask: async (m, o) => {
      said.push(`ask|${o.title}|${m}|${o.yes}/${o.no}`);
      return answers.shift() ?? false;
    },
    alert: (t) => void said.push(`alert|${t}`),
    reload: vi.fn(async () => {}),
  };
  return fx;
}

const sent = (n: FakeNative) => n.calls.map((c) => `${c.cmd} ${JSON.stringify(c.args)}`);

describe('time texts', () => {
  it.each([
    ['9:00am', 540, '09:00'],
    ['12:30pm', 750, '12:30'],
    ['12:05am', 5, '00:05'],
    ['1:15PM', 795, '13:15'],
    ['11:59pm', 1439, '23:59'],
    ['9:00 am', 0, '09:00'],
    ['garbage', 0, '00:00'],
    ['', 0, ''],
  ])('%s: minutes %i, 24-hour %s', (t, mins, h24) => {
    expect(minutesOf(t)).toBe(mins);
    expect(to24Hour(t)).toBe(h24);
  });

  it.each([
    ['Unavailable', 'Unavailable'],
    ['OPEN slot', 'Open'],
    ['Not unavailable, open', 'Unavailable'],
    ['12 Elm St — Photos', 'Work'],
  ])('%s is %s', (s, c) => expect(availabilityClass(s)).toBe(c));
});

describe('saving the form', () => {
  const day = '2026-03-10';
  const form = (over: Partial<SlotForm>): SlotForm => ({ ...newSlotForm(day), ...over });

  it.each([
    [{ start: '10:00', end: '10:00' }, 'error|Invalid Time|End time must be after start time.'],
    [{ start: '11:00', end: '10:00' }, 'error|Invalid Time|End time must be after start time.'],
    [{ repeatWeekly: true, days: [] }, 'warning|Missing Days|Please select at least one day for recurrence.'],
  ])('refuses %j before sending anything', async (over, said) => {
    const native = new FakeNative();
    const fx = effects();
    expect(await runSave(fx, form(over), [], new Date(2026, 2, 8))).toBe('invalid');
    expect(fx.said).toEqual([said]);
    expect(native.calls).toEqual([]);
  });

  it('asks about an event starting within 15 minutes on a chosen day; 15 minutes apart is no overlap', async () => {
    const loaded = [ev('o1', 'Open', day, '9:00am')];
    const current = new Date(2026, 2, 8); // Sunday
    expect(overlaps(form({ start: '09:10', end: '10:00' }), loaded, current)).toBe(true);
    expect(overlaps(form({ start: '08:46', end: '10:00' }), loaded, current)).toBe(true);
    expect(overlaps(form({ start: '09:15', end: '10:00' }), loaded, current)).toBe(false);
    expect(overlaps(form({ date: '2026-03-11', start: '09:00' }), loaded, current)).toBe(false);
    // weekly: the chosen weekdays of the seven days from the current date (Tuesday is the 10th)
    expect(overlaps(form({ repeatWeekly: true, days: [2], date: '2026-01-01', start: '09:05' }), loaded, current)).toBe(true);
    expect(overlaps(form({ repeatWeekly: true, days: [3], start: '09:05' }), loaded, current)).toBe(false);
    // the event being edited does not count against itself
    expect(overlaps({ ...editSlotForm(loaded[0], false), start: '09:05' }, loaded, current)).toBe(false);

    const native = new FakeNative({ create_availability_event: () => null });
    const fx = effects([false]);
    expect(await runSave(fx, form({ start: '09:10', end: '10:00' }), loaded, current)).toBe('cancelled');
    expect(fx.said).toEqual([
      'ask|Potential Overlap|There is already an event starting around this time on one of the selected days.\nContinue anyway?|Yes, Create/Cancel',
    ]);
    expect(native.calls).toEqual([]);
  });

  it('creates a weekly slot with its days and reloads', async () => {
    const native = new FakeNative({ create_availability_event: () => null });
    const fx = effects();
    const out = await runSave(fx, form({ type: 'Unavailable', repeatWeekly: true, days: [5, 1], start: '13:00', end: '15:30' }), [], new Date(2026, 2, 8));
    expect(out).toBe('saved');
    expect(sent(native)).toEqual([
      `create_availability_event {"summary":"Unavailable","startTime":"13:00","endTime":"15:30","date":"${day}","isRecurring":true,"recurrenceDays":[1,5]}`,
    ]);
    expect(fx.reload).toHaveBeenCalledOnce();
  });

  it('editing a series opens ticked with no day, is refused without a day, then replaces the series', async () => {
    const slot = ev('s1_x', 'Open', day, '9:00am', { endTime: '10:30am', recurrence: ['DetectedInstance'], recurringEventId: 's1' });
    const f = editSlotForm(slot, true);
    expect(f).toMatchObject({ editing: true, wholeSeries: true, repeatWeekly: true, days: [], start: '09:00', end: '10:30', type: 'Open' });
    const native = new FakeNative({ create_availability_event: () => null, delete_event: () => null });
    const fx = effects();
    expect(await runSave(fx, f, [slot], new Date(2026, 2, 8))).toBe('invalid');
    expect(native.calls).toEqual([]);
    expect(await runSave(fx, { ...f, days: [2] }, [slot], new Date(2026, 2, 8))).toBe('saved');
    expect(native.calls.map((c) => c.cmd)).toEqual(['create_availability_event', 'delete_event']);
    expect(native.calls[1].args).toEqual({ eventId: 's1_x', deleteSeries: true });
  });

  it('a created slot whose old one could not be deleted is reported as saved in part, and the calendar reloads', async () => {
    const native = new FakeNative({ create_availability_event: () => null }).fail('delete_event', 'Failed to delete event: 500 boom');
    const fx = effects();
    const f = editSlotForm(ev('o1', 'Open', day, '9:00am', { endTime: '10:00am' }), false);
    expect(await runSave(fx, { ...f, start: '11:00', end: '12:00' }, [], new Date(2026, 2, 8))).toBe('partial');
    expect(fx.said).toEqual([
      'warning|Partly Saved|The new slot was saved, but the old one could not be removed and is still in your calendar:\nFailed to delete event: 500 boom',
    ]);
    expect(fx.reload).toHaveBeenCalledOnce();
    expect(native.calls.map((c) => c.cmd)).toEqual(['create_availability_event', 'delete_event']);
  });

  it('a failed create says so and sends no delete', async () => {
    const native = new FakeNative().fail('create_availability_event', 'Failed to create event: 403');
    const fx = effects();
    expect(await runSave(fx, editSlotForm(ev('o1', 'Open', day, '9:00am', { endTime: '10:00am' }), false), [], new Date())).toBe('failed');
    expect(fx.said).toEqual(['error|Error|Failed to save event:\nFailed to create event: 403']);
    expect(native.calls.map((c) => c.cmd)).toEqual(['create_availability_event']);
    expect(fx.reload).not.toHaveBeenCalled();
  });
});

describe('day toggle', () => {
  const day = [ev('w', 'Shoot — 1 Main', 'd', '8:00am'), ev('a', 'Open', 'd', '9:00am'), ev('b', 'Unavailable', 'd', '1:00pm'), ev('c', 'Open', 'd', '3:00pm')];

  it.each([
    ['no slots', [day[0]], 'Unavailable', 'info|Nothing to Change|There are no Open or Unavailable slots on this day to change.'],
    ['all already unavailable', [day[0], day[2]], 'Unavailable', 'info|Nothing to Change|Every slot on this day is already marked Unavailable.'],
    ['all already open', [day[1], day[3]], 'Open', 'info|Nothing to Change|Every slot on this day is already marked Open.'],
  ] as const)('%s: a message and nothing sent', async (_, list, status, said) => {
    const native = new FakeNative();
    const fx = effects();
    expect(await runDayToggle(fx, [...list], status)).toBe(0);
    expect(fx.said).toEqual([said]);
    expect(native.calls).toEqual([]);
    expect(fx.reload).not.toHaveBeenCalled();
  });

  it('changes only the slots of the other status, then reloads', async () => {
    const native = new FakeNative({ toggle_availability: () => null });
    const fx = effects();
    expect(await runDayToggle(fx, day, 'Unavailable')).toBe(2);
    expect(sent(native)).toEqual([
      'toggle_availability {"eventId":"a","newStatus":"Unavailable"}',
      'toggle_availability {"eventId":"c","newStatus":"Unavailable"}',
    ]);
    expect(fx.reload).toHaveBeenCalledOnce();
  });

  it('stops at the first failure and says how far it got', async () => {
    let n = 0;
    new FakeNative({
      toggle_availability: () => {
        if (++n === 2) throw 'Failed to update event: 409';
        return null;
      },
    });
    const fx = effects();
    expect(await runDayToggle(fx, day, 'Unavailable')).toBe(1);
    expect(fx.said).toEqual(['error|Error|Updated 1 of 2 slots before failing:\nFailed to update event: 409']);
    expect(fx.reload).toHaveBeenCalledOnce();
  });
});

describe('time off', () => {
  const range = [
    ev('s', 'Shoot — 5 Oak', '2026-04-02', '9:00am'),
    ev('o1', 'Open', '2026-04-01', '1:00pm'),
    ev('o2', 'Open', '2026-04-02', '1:00pm'),
    ev('u', 'Unavailable', '2026-04-03', '5:00pm'),
    ev('o3', 'open', '2026-04-04', '8:00am'),
  ];

  it('fetches the whole range, warns about shoots, asks, marks each open slot and counts them', async () => {
    const native = new FakeNative({ fetch_calendar_json: () => JSON.stringify(range), toggle_availability: () => null });
    const fx = effects([true]);
    expect(await runTimeOff(fx, '2026-04-01', '2026-04-04')).toEqual({ outcome: 'done', changed: 3 });
    expect(sent(native)).toEqual([
      'fetch_calendar_json {"start":"2026-04-01","end":"2026-04-04"}',
      'toggle_availability {"eventId":"o1","newStatus":"Unavailable"}',
      'toggle_availability {"eventId":"o2","newStatus":"Unavailable"}',
      'toggle_availability {"eventId":"o3","newStatus":"Unavailable"}',
    ]);
    expect(fx.said).toEqual([
      'warning|Scheduled Shoots Detected|You have scheduled shoots in the time selected. Please inform the front office they need to be moved.',
      'ask|Confirm Time Off|Proceed with marking remaining OPEN slots as Unavailable?|Yes, Proceed/Cancel',
      'info|Success|Successfully marked 3 open slots as Unavailable.',
    ]);
    expect(fx.reload).toHaveBeenCalledOnce();
  });

  it.each([
    ['start after end', '2026-04-05', '2026-04-04', [], 'error|Invalid Range|End date must be after start date.', []],
    ['no open slots', '2026-04-03', '2026-04-03', [range[3]], "info|Info|No 'Open' slots found in the selected range to update.", ['fetch_calendar_json']],
  ] as const)('%s', async (_, start, end, events, said, cmds) => {
    const native = new FakeNative({ fetch_calendar_json: () => JSON.stringify(events) });
    const fx = effects();
    await runTimeOff(fx, start, end);
    expect(fx.said).toEqual([said]);
    expect(native.calls.map((c) => c.cmd)).toEqual(cmds);
  });

  it('one day is a range; declining the question sends nothing', async () => {
    const native = new FakeNative({ fetch_calendar_json: () => JSON.stringify([range[0], range[2]]) });
    const fx = effects([false]);
    expect((await runTimeOff(fx, '2026-04-02', '2026-04-02')).outcome).toBe('cancelled');
    expect(native.calls.map((c) => c.cmd)).toEqual(['fetch_calendar_json']);
  });

  it('a failure stops the loop with its error', async () => {
    let n = 0;
    new FakeNative({
      fetch_calendar_json: () => JSON.stringify(range.slice(1)),
      toggle_availability: () => {
        if (++n === 2) throw 'Failed to update event: 500';
        return null;
      },
    });
    const fx = effects();
    expect(await runTimeOff(fx, '2026-04-01', '2026-04-04')).toEqual({ outcome: 'failed', changed: 1 });
    expect(fx.said).toEqual(['error|Error|Error updating slots: Failed to update event: 500']);
  });
});

it('reschedule targets: only slots, earliest first, unavailable ones included', async () => {
  new FakeNative({
    fetch_calendar_json: () =>
      JSON.stringify([ev('b', 'Open', 'd', '2:00pm'), ev('w', 'Shoot', 'd', '8:00am'), ev('a', 'Unavailable', 'd', '9:30am')]),
  });
  expect((await slotsForDay('2026-04-02')).map((e) => e.id)).toEqual(['a', 'b']);
});
