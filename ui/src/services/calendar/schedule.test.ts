// @vitest-environment jsdom
// The calendar's write use-cases and store rules as a screen calls them,
// against a fake shell and a stubbed maker's server.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setServices } from '../config';
import { FakeNative } from '../native/fake';
import type { CalendarEvent } from '../native';
import { dateKey } from './dates';
import { BOOKING } from './fixtures';
import { parseNotes } from './notes';
import { changeWeek, liveCalendarRefresh, loadCalendar, period, saveShootNotes, selectEvent, selection, setCalendarShown } from './schedule';

const shoot = (tags: string[]): CalendarEvent => ({
  id: 'e1',
  summary: '12 Main St — Photos',
  date: '2026-01-13',
  time: '9:00am',
  endTime: '10:00am',
  location: '12 Main St',
  tags,
  description: BOOKING,
  recurrence: null,
  recurringEventId: null,
  startTimestamp: 0,
});

let native: FakeNative;
let fetchMock: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('user_email_cache', 'me@x.com');
  setServices({ makerServer: 'http://127.0.0.1:7001' });
  native = new FakeNative({
    update_event_description: () => null,
    check_token_exists: () => true,
    fetch_calendar_json: () => '[]',
    read_token_file: () => '[]',
  });
  fetchMock = vi.fn(async () => new Response('{}'));
  vi.stubGlobal('fetch', fetchMock);
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const notes = () => ({ ...parseNotes(BOOKING).data, imagesShot: '30' });
const unchanged = { floorPlan: null, matterport: null } as const;

// The calendar as Google holds it now, answered for any range.
function onCalendar(...events: CalendarEvent[]) {
  native.on('fetch_calendar_json', ({ start, end }) => JSON.stringify(events.filter((e) => e.date >= String(start) && e.date <= String(end))));
}
// The shown period's loads read a week; the save's own read of the event, one day.
const weekReads = () => native.callsOf('fetch_calendar_json').filter((a) => a.start !== a.end).length;

describe('saveShootNotes', () => {
  it('writes the notes into the description, leaves unchanged answers alone and reloads after the hook', async () => {
    onCalendar(shoot([]));
    const order: string[] = [];
    const outcome = await saveShootNotes(
      { event: shoot([]), notes: notes(), storedAnswers: null, upload: unchanged, media: 'untouched', trackerOverride: null },
      () => order.push(`hook after ${native.calls.length} calls`),
    );
    const [written] = native.callsOf('update_event_description');
    expect(written.eventId).toBe('e1');
    expect(written.newDescription).toContain('Images shot: 30');
    expect(outcome).toEqual({ saved: written.newDescription, event: { ...shoot([]), description: written.newDescription } });
    expect(fetchMock).not.toHaveBeenCalled();
    // The event is read before it is written; the silent reload comes after the hook, and asks the shell for the range.
    expect(native.calls.map((c) => c.cmd).slice(0, 2)).toEqual(['fetch_calendar_json', 'update_event_description']);
    expect(order).toEqual(['hook after 2 calls']);
    expect(weekReads()).toBe(1);
  });

  it('sends a changed Floor Plan answer; a refused one is named and nothing reloads', async () => {
    onCalendar(shoot(['Floor Plan']));
    fetchMock.mockResolvedValue(new Response('no', { status: 500 }));
    const outcome = await saveShootNotes({
      event: shoot(['Floor Plan']),
      notes: notes(),
      storedAnswers: null,
      upload: { floorPlan: 'yes', matterport: 'yes' },
      media: 'untouched',
      trackerOverride: null,
    });
    // the notes went in: what was written is handed back as the booking now
    const [written] = native.callsOf('update_event_description');
    expect(outcome).toMatchObject({ failed: 'answers', written: { id: 'e1', description: written.newDescription } });
    const body = JSON.parse(String((fetchMock.mock.calls[0][1] as RequestInit).body));
    // Only the tag the shoot has is taken from the editor.
    expect(body).toMatchObject({ calendarId: 'me@x.com', eventId: 'e1', floorPlan: 'yes', matterport: null });
    expect(native.callsOf('update_event_description').length).toBe(1);
    expect(weekReads()).toBe(0);
  });

  it('a refused description write fails the save before anything else is sent', async () => {
    onCalendar(shoot(['Floor Plan']));
    native.fail('update_event_description', 'Google API Error: 403');
    await expect(
      saveShootNotes({ event: shoot(['Floor Plan']), notes: notes(), storedAnswers: null, upload: { floorPlan: 'no', matterport: null }, media: 'yes', trackerOverride: null }),
    ).rejects.toBe('Google API Error: 403');
    expect(fetchMock).not.toHaveBeenCalled();
    expect(weekReads()).toBe(0);
  });

  it('writes into the description as it is now: what the office and the Files tab changed meanwhile stays', async () => {
    // The window's copy is the booking as it was; since then the office changed the
    // lockbox code and the Files tab saved processing notes into the block.
    const opened = shoot([]);
    const now = {
      ...opened,
      description: BOOKING.replace('code 1234', 'code 9876').replace(
        'Processing instructions: <b>*ProcReq </b>',
        'Processing instructions: <b> *ProcReq Twilight sky please</b>',
      ),
    };
    onCalendar(now);
    const outcome = await saveShootNotes({ event: opened, notes: notes(), storedAnswers: null, upload: unchanged, media: 'untouched', trackerOverride: null });
    const [written] = native.callsOf('update_event_description');
    const text = String(written.newDescription);
    expect(text).toContain('code 9876');
    expect(parseNotes(text).data).toMatchObject({ imagesShot: '30', processingInstructions: 'Twilight sky please' });
    expect(outcome).toMatchObject({ saved: text, event: { id: 'e1', description: text } });
  });

  it('a field changed on both sides is handed back unwritten; decided, it is written', async () => {
    const opened = shoot([]);
    const now = { ...opened, description: BOOKING.replace('FO notes: <br>', 'FO notes: Office: dog in yard<br>') };
    onCalendar(now);
    const mine = { ...parseNotes(BOOKING).data, foNotes: 'Gate code 4', imagesShot: '30' };
    const save = (over: Partial<Parameters<typeof saveShootNotes>[0]> = {}) =>
      saveShootNotes({ event: opened, notes: mine, storedAnswers: null, upload: unchanged, media: 'untouched', trackerOverride: null, ...over });
    expect(await save()).toEqual({ conflicts: ['foNotes'], event: now });
    expect(native.callsOf('update_event_description')).toEqual([]);
    // kept both, on the calendar's text as the base
    const outcome = await save({ opened: { ...parseNotes(BOOKING).data, foNotes: 'Office: dog in yard' }, notes: { ...mine, foNotes: 'Office: dog in yard\nGate code 4' } });
    const [written] = native.callsOf('update_event_description');
    expect(parseNotes(String(written.newDescription)).data).toMatchObject({ foNotes: 'Office: dog in yard\nGate code 4', imagesShot: '30' });
    expect(outcome).toMatchObject({ saved: written.newDescription });
  });

  it('finds an event the office moved on the day the calendar last showed it', async () => {
    const moved = { ...shoot([]), date: dateKey(period.get().weekStart) };
    onCalendar(moved);
    await loadCalendar(true);
    const outcome = await saveShootNotes({ event: shoot([]), notes: notes(), storedAnswers: null, upload: unchanged, media: 'untouched', trackerOverride: null });
    expect(outcome).toMatchObject({ event: { date: moved.date } });
    expect(native.callsOf('update_event_description')).toHaveLength(1);
  });

  it.each([
    ['deleted', [] as CalendarEvent[]],
    ['another event on its day', [{ ...shoot([]), id: 'e2' }]],
  ])('an event that is gone (%s) writes nothing and says so', async (_what, calendar) => {
    onCalendar(...calendar);
    const outcome = await saveShootNotes({
      event: shoot(['Floor Plan']),
      notes: notes(),
      storedAnswers: null,
      upload: { floorPlan: 'yes', matterport: null },
      media: 'yes',
      trackerOverride: null,
    });
    expect(outcome).toEqual({ failed: 'gone' });
    expect(native.callsOf('update_event_description')).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(weekReads()).toBe(0);
  });
});

describe('the calendar stores', () => {
  it('keep the period and the selection across a reload, and the period holds still while loading', async () => {
    const start = period.get().weekStart;
    changeWeek(1);
    expect(dateKey(period.get().weekStart)).toBe(dateKey(new Date(start.getFullYear(), start.getMonth(), start.getDate() + 7)));
    expect(Date.parse(localStorage.getItem('saved_week_start')!)).toBe(period.get().weekStart.getTime());
    let answer!: (v: string) => void;
    native.on('fetch_calendar_json', () => new Promise((r) => (answer = r)));
    const loading = loadCalendar(false);
    await vi.waitFor(() => expect(native.callsOf('fetch_calendar_json').length).toBe(1));
    const moved = period.get().weekStart;
    changeWeek(1);
    expect(period.get().weekStart).toBe(moved);
    answer('[]');
    await loading;

    selectEvent(shoot([]));
    expect(JSON.parse(localStorage.getItem('calendar_selected_event')!).id).toBe('e1');
    selectEvent(null);
    expect(selection.get()).toBeNull();
    expect(localStorage.getItem('calendar_selected_event')).toBeNull();
  });

  it('a live refresh reloads the schedule only while the Calendar tab is shown', async () => {
    // The tracker reads today alone; a load of the tab reads its whole week.
    const fetches = (week: boolean) => native.callsOf('fetch_calendar_json').filter((a) => (a.start !== a.end) === week).length;
    const loads = () => fetches(true);
    setCalendarShown(false);
    liveCalendarRefresh();
    await vi.waitFor(() => expect(fetches(false)).toBeGreaterThan(0));
    expect(loads()).toBe(0);
    setCalendarShown(true);
    liveCalendarRefresh();
    await vi.waitFor(() => expect(loads()).toBe(1));
  });
});
