// @vitest-environment jsdom
// The event window's notes editor in a DOM against a fake shell whose calendar
// changes under it: the editor starts from the booking as the calendar holds
// it, asks when a field was changed on both sides, and a save's end touches
// only its own editor.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '../../services/native/fake';
import type { CalendarEvent } from '../../services/native';
import { dateKey } from '../../services/calendar/dates';
import { BOOKING, TYPED_NOTES, withBlock } from '../../services/calendar/fixtures';
import { dateFolderName } from '../../services/folders/naming';
import { TargetStore } from '../../services/workspace/target';
import { readNotes } from '../../services/workspace/shootNotes';
import { WorkspaceStore } from '../../services/workspace/workspace';
import { ShootFilesStore } from '../../services/workspace/shootFiles';
import { parseNotes } from '../../services/calendar/notes';
import { setServices } from '../../services/config';
import { CalendarSchedule, type ScheduleProps } from './CalendarTab';
import { testRoot, typeValue } from '../../shared/testRoot';

const today = dateKey(new Date());
const booking = (id: string, description = BOOKING): CalendarEvent => ({
  id,
  summary: `${id} St — Photos`,
  date: today,
  time: id === 'A' ? '9:00am' : '1:00pm',
  endTime: id === 'A' ? '10:30am' : '2:30pm',
  location: '',
  tags: [],
  description,
  recurrence: null,
  recurringEventId: null,
  startTimestamp: 0,
});
// The booking's block with these values, the rest as the fixture has it.
const block = (v: { fo?: string; proc?: string }) =>
  withBlock(
    '<b>PHOTOG ONLY</b><br><br>Images shot: <br><br>Total raw files: <br><br>Reviewed on site: <br><br>' +
      `Completion time: <br><br>FO notes: ${v.fo ?? ''}<br><br>Processing instructions: <b>*ProcReq ${v.proc ?? ''}</b><br>*`,
  );

let native: FakeNative;
// What the calendar holds now, by event id.
let calendar: Record<string, CalendarEvent>;
let alerts: string[];
// The calendar's own write: the booking holds the new description.
const store = ({ eventId, newDescription }: Record<string, unknown>) => {
  calendar[String(eventId)] = { ...calendar[String(eventId)], description: String(newDescription) };
  return null;
};

function props(events: CalendarEvent[]): ScheduleProps {
  return {
    events,
    loading: false,
    tokenExists: true,
    sessionExpired: false,
    offline: false,
    retryState: 'idle',
    retryConnection: () => {},
    weekStart: new Date(),
    view: 'Week',
    setView: () => {},
    changeWeek: () => {},
    goToToday: () => {},
    jumpToDate: () => {},
    loadCalendar: () => {},
    authorizing: false,
    signInWithGoogle: () => {},
    selectedEvent: null,
    setSelectedEvent: () => {},
    uploadAnswers: {},
    theme: {} as ScheduleProps['theme'],
    darkMode: false,
    customEnabled: false,
    customColours: {} as ScheduleProps['customColours'],
    defaults: { defaultReviewed: 'Yes', defaultFONotes: 'No Notes', defaultProcessing: '', defaultShowInstructions: true, defaultShowClientSpecific: true },
    onNavigateToUpload: () => {},
  };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('user_email_cache', 'me@x.com');
  setServices({ makerServer: 'http://127.0.0.1:7001' });
  calendar = { A: booking('A'), B: booking('B') };
  alerts = [];
  native = new FakeNative({
    check_token_exists: () => true,
    read_token_file: () => '[]',
    fetch_calendar_json: () => JSON.stringify(Object.values(calendar)),
    update_event_description: store,
  });
  vi.stubGlobal('fetch', vi.fn(async () => new Response('{}')));
  vi.spyOn(window, 'alert').mockImplementation((text) => void alerts.push(String(text)));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const t = testRoot();
const $ = (css: string) => t.host.querySelector(css) as HTMLElement | null;
const button = (text: string) => [...t.host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) ?? null;
const click = (el: Element | null) => act(() => void (el as HTMLElement).click());
const area = (label: string) => $(`textarea[aria-label="${label}"]`) as HTMLTextAreaElement;
const type = (label: string, text: string) => act(() => typeValue(area(label), text));
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
async function until(what: () => boolean) {
  await vi.waitFor(async () => {
    await flush();
    expect(what()).toBe(true);
  });
}
const written = () => native.callsOf('update_event_description').map((c) => ({ id: c.eventId, notes: parseNotes(String(c.newDescription)).data }));
const reading = () => $('.cal-editor-status')?.textContent === 'Checking calendar for existing notes...';

function render(copies: CalendarEvent[] = [booking('A'), booking('B')]) {
  act(() => t.root.render(<CalendarSchedule {...props(copies)} />));
}
// A card, then its Edit Notes, once the editor has read the booking.
async function editNotes(id: string) {
  click($(`.cal-event[data-event-id="${id}"]`));
  click($('#calendar-edit-notes'));
  await until(() => !!$('.cal-editor') && !reading());
}
// "Close", and the overlay's fade-out ending.
function closeWindow() {
  click(button('Close'));
  const out = new Event('animationend', { bubbles: true });
  Object.defineProperty(out, 'animationName', { value: 'cal-overlay-out' });
  act(() => void $('.calendar-modal-overlay')!.dispatchEvent(out));
  expect($('.calendar-modal-overlay')).toBeNull();
}
// The next description write waits until the test answers it.
function holdWrite() {
  let answer!: (ok: boolean) => void;
  native.on(
    'update_event_description',
    (args) =>
      new Promise((ok, no) => {
        answer = (good) => (good ? ok(store(args)) : no('Google API Error: 503'));
      }),
  );
  return { answer: (ok: boolean) => answer(ok) };
}

// Save, with the write held until the test answers it, once it is the n-th.
async function saveHeld(n: number) {
  const write = holdWrite();
  click($('#calendar-notes-save'));
  await until(() => native.callsOf('update_event_description').length === n);
  return write;
}
// A click on the overlay beside the dialog.
function clickBeside() {
  act(() => void $('.calendar-modal-overlay')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
}

describe('the notes editor starts from the booking as the calendar holds it', () => {
  it('shows notes saved elsewhere since the window opened, and its save keeps them beside its own', async () => {
    render();
    click($('.cal-event[data-event-id="A"]'));
    // the Files tab saves into the booking while the window shows its old copy
    calendar.A = booking('A', block({ proc: 'Files word' }));
    click($('#calendar-edit-notes'));
    expect(reading()).toBe(true);
    await until(() => !reading());
    expect(area('Processing Instructions').value).toBe('Files word');
    type('FO Notes', 'Calendar word');
    click($('#calendar-notes-save'));
    await until(() => written().length === 1);
    expect(written()[0].notes).toMatchObject({ processingInstructions: 'Files word', foNotes: 'Calendar word' });
  });

  it('Auto Fill fills only what the booking as it is now leaves empty', async () => {
    render();
    await editNotes('A');
    // written elsewhere after the editor opened
    calendar.A = booking('A', block({ fo: 'Office: dog in yard', proc: 'Files word' }));
    click(button('Auto Fill'));
    await until(() => area('FO Notes').value === 'Office: dog in yard');
    expect(area('Processing Instructions').value).toBe('Files word');
    expect(($('.cal-field input') as HTMLInputElement).value).toBe('30');
    click($('#calendar-notes-save'));
    await until(() => written().length === 1);
    expect(written()[0].notes).toMatchObject({ foNotes: 'Office: dog in yard', processingInstructions: 'Files word', imagesShot: '30', reviewed: 'Yes' });
  });

  it.each([
    ["Keep the calendar's", 'Office: dog in yard'],
    ['Keep mine', 'Gate code 4'],
    ['Keep both', 'Office: dog in yard\nGate code 4'],
  ])('a field changed on both sides asks first; "%s" writes %j', async (choice, value) => {
    render();
    await editNotes('A');
    type('FO Notes', 'Gate code 4');
    calendar.A = booking('A', block({ fo: 'Office: dog in yard' }));
    click($('#calendar-notes-save'));
    await until(() => !!$('.cal-conflict'));
    expect(written()).toEqual([]);
    const step = $('.cal-conflict')!;
    expect(step.getAttribute('role')).toBe('group');
    expect(step.textContent).toContain('Changed on the calendar too');
    expect([...step.querySelectorAll('.cal-conflict-texts p')].map((p) => p.textContent)).toEqual(['Office: dog in yard', 'Gate code 4']);
    // nothing is lost unless the user says so
    const radios = [...step.querySelectorAll('label')];
    expect(radios.find((l) => (l.querySelector('input') as HTMLInputElement).checked)?.textContent).toBe('Keep both');
    click(radios.find((l) => l.textContent === choice)!.querySelector('input'));
    click($('#calendar-notes-save'));
    await until(() => written().length === 1);
    expect(written()[0].notes.foNotes).toBe(value);
    // the window is back with what was written
    await until(() => !$('.cal-editor') && !!$('#calendar-edit-notes'));
  });
});

describe('a reload with the editor open', () => {
  it('brings back the unsaved form over the block it started from', async () => {
    render();
    await editNotes('A');
    type('FO Notes', 'Gate code 4');
    t.remount();
    render();
    await until(() => !!$('.cal-editor') && !reading());
    expect(area('FO Notes').value).toBe('Gate code 4');
    // changed on the calendar after the editor first opened: still a question
    calendar.A = booking('A', block({ fo: 'Office: dog in yard' }));
    click($('#calendar-notes-save'));
    await until(() => !!$('.cal-conflict'));
    expect(written()).toEqual([]);
  });
});

describe('a save ends only its own editor', () => {
  it('A’s save ending while B’s editor is open leaves B’s editor, its typing and the window alone', async () => {
    render();
    await editNotes('A');
    type('FO Notes', 'A words');
    const write = await saveHeld(1);
    // a click beside the dialog, then the window closed and B opened
    clickBeside();
    expect($('.cal-editor')).toBeNull();
    closeWindow();
    native.on('update_event_description', store);
    await editNotes('B');
    type('FO Notes', 'B words');
    await act(async () => write.answer(true));
    await until(() => calendar.A.description.includes('A words'));
    await flush();
    expect($('.cal-editor')).not.toBeNull();
    expect(area('FO Notes').value).toBe('B words');
    expect(JSON.parse(localStorage.getItem('calendar_edit_form')!).foNotes).toBe('B words');
    expect(JSON.parse(localStorage.getItem('calendar_selected_event')!).id).toBe('B');
    expect(localStorage.getItem('calendar_is_editing')).toBe('true');
    expect(alerts).toEqual([]);
  });

  it('A’s save failing after its editor was left keeps A’s form for A’s next Edit Notes', async () => {
    render();
    await editNotes('A');
    type('FO Notes', 'A words');
    const write = await saveHeld(1);
    clickBeside();
    // B's editor opened and left meanwhile takes nothing of A's
    closeWindow();
    await editNotes('B');
    type('FO Notes', 'B words');
    await act(async () => write.answer(false));
    await until(() => alerts.length === 1);
    expect(alerts).toEqual(['Failed to save notes. Please check console.']);
    expect(area('FO Notes').value).toBe('B words');
    click(button('Cancel'));
    closeWindow();

    native.on('update_event_description', store);
    await editNotes('A');
    expect(area('FO Notes').value).toBe('A words');
    click($('#calendar-notes-save'));
    await until(() => native.callsOf('update_event_description').length === 2);
    expect(parseNotes(String(native.callsOf('update_event_description')[1].newDescription)).data.foNotes).toBe('A words');
    await until(() => !$('.cal-editor'));
    expect(localStorage.getItem('calendar_kept_notes')).toBeNull();
    // spent: the next Edit Notes on A starts from the booking
    click($('#calendar-edit-notes'));
    await until(() => !!$('.cal-editor') && !reading());
    expect(area('FO Notes').value).toBe('A words');
    expect(JSON.parse(localStorage.getItem('calendar_edit_form')!).foNotes).toBe('A words');
  });
});

describe('what is typed stays typed', () => {
  it('the form is read-only while Saving... shows, and writable again after a failed save', async () => {
    render();
    await editNotes('A');
    type('FO Notes', 'mine');
    const write = await saveHeld(1);
    expect(button('Saving...')).not.toBeNull();
    const controls = [...$('.cal-editor')!.querySelectorAll('input, textarea, select')];
    expect(controls.length).toBeGreaterThan(3);
    expect(controls.filter((c) => !c.matches(':disabled'))).toEqual([]);
    await act(async () => write.answer(false));
    await until(() => alerts.length === 1);
    expect(area('FO Notes').matches(':disabled')).toBe(false);
    expect(area('FO Notes').value).toBe('mine');
    type('FO Notes', 'mine, gate code 4417');
    native.on('update_event_description', store);
    click($('#calendar-notes-save'));
    await until(() => !$('.cal-editor'));
    expect(written().map((w) => w.notes.foNotes)).toEqual(['mine', 'mine, gate code 4417']);
  });

  it.each(['Cancel', 'Save'])(
    'a form kept from a save that failed after its editor was left outlives a second editor of the booking, opened before, ended by %s',
    async (end) => {
      render();
      await editNotes('A');
      type('FO Notes', 'A words');
      const write = await saveHeld(1);
      clickBeside();
      // the same booking's second editor, while the first save still runs
      click($('#calendar-edit-notes'));
      await until(() => !!$('.cal-editor') && !reading());
      expect(area('FO Notes').value).toBe('');
      await act(async () => write.answer(false));
      await until(() => alerts.length === 1);
      native.on('update_event_description', store);
      if (end === 'Save') {
        type('Processing Instructions', 'second editor');
        click($('#calendar-notes-save'));
      } else click(button('Cancel'));
      await until(() => !$('.cal-editor'));

      click($('#calendar-edit-notes'));
      await until(() => !!$('.cal-editor') && !reading());
      expect(area('FO Notes').value).toBe('A words');
      expect(area('Processing Instructions').value).toBe(end === 'Save' ? 'second editor' : '');
      // the editor that showed it ends it
      click(button('Cancel'));
      expect(localStorage.getItem('calendar_kept_notes')).toBeNull();
    },
  );
});

describe('two saves of one booking failing after their editors were left', () => {
  it('keep both forms for its next Edit Notes', async () => {
    render();
    await editNotes('A');
    type('FO Notes', 'A words');
    const first = await saveHeld(1);
    clickBeside();
    // a second editor of the booking, opened while the first save runs
    click($('#calendar-edit-notes'));
    await until(() => !!$('.cal-editor') && !reading());
    type('FO Notes', 'more words');
    type('Processing Instructions', 'twilight');
    const second = await saveHeld(2);
    clickBeside();
    await act(async () => first.answer(false));
    await act(async () => second.answer(false));
    await until(() => alerts.length === 2);

    native.on('update_event_description', store);
    click($('#calendar-edit-notes'));
    await until(() => !!$('.cal-editor') && !reading());
    expect([area('FO Notes').value, area('Processing Instructions').value]).toEqual(['A words\nmore words', 'twilight']);
    click($('#calendar-notes-save'));
    await until(() => !$('.cal-editor'));
    expect(written().at(-1)!.notes).toMatchObject({ foNotes: 'A words\nmore words', processingInstructions: 'twilight' });
    expect(localStorage.getItem('calendar_kept_notes')).toBeNull();
  });
});

describe('notes written in one screen read back in their field from both', () => {
  // The Files tab's toolbar on booking A's shoot folder, against the same calendar.
  async function filesTab() {
    const day = dateFolderName(today);
    const dirs: Record<string, string[]> = { '/out': [day], [`/out/${day}`]: ['1_9am_a'] };
    native.on('plugin:fs|read_dir', (a) => (dirs[String(a.path)] ?? []).map((name) => ({ name, isDirectory: true, isFile: false, isSymlink: false })));
    const mem = () => {
      const m = new Map<string, string>();
      return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
    };
    const ws = new WorkspaceStore({ storage: mem(), mediaSource: () => '/m' });
    const files = new TargetStore({
      storage: mem(),
      output: () => '/out',
      media: () => '/m',
      workspace: ws,
      shootFiles: new ShootFilesStore({ storage: mem(), output: () => '/out', workspace: ws }),
      alert: (x) => alerts.push(x),
    });
    await files.checkSignedIn();
    await files.loadDateFolders(false, day);
    await until(() => files.state.targetShoot === '1_9am_a' && !files.state.notesLoading);
    return files;
  }
  const input = (label: string) =>
    [...t.host.querySelectorAll('.cal-field')].find((l) => l.querySelector('span')?.textContent === label)!.querySelector('input') as HTMLInputElement;
  const legends = () => [...t.host.querySelectorAll('.cal-editor legend')].map((l) => l.textContent);

  beforeEach(() => {
    calendar.A = { ...calendar.A, location: '12 Main St' };
  });

  it.each(TYPED_NOTES)('%j saved in the Files tab, then Edit Notes saving only Images Shot', async (text) => {
    const files = await filesTab();
    files.editNotes(text);
    await files.saveNotesToCalendar();
    expect(alerts).toEqual([]);

    render();
    await editNotes('A');
    expect(area('Processing Instructions').value).toBe(text);
    expect(legends()).not.toContain('Home Measurement');
    act(() => typeValue(input('Images Shot:'), '30'));
    click($('#calendar-notes-save'));
    await until(() => !$('.cal-editor'));

    expect(readNotes(calendar.A.description)).toBe(text);
    await files.loadShootNotes();
    expect([files.state.notes, files.state.draft]).toEqual([text, false]);
    click($('#calendar-edit-notes'));
    await until(() => !!$('.cal-editor') && !reading());
    expect([input('Images Shot:').value, area('Processing Instructions').value, area('FO Notes').value]).toEqual(['30', text, '']);
  });

  it('the editor’s fields, label words and lines in them, stay theirs through a Files-tab save', async () => {
    const fo = 'Kitchen: remove dish rack\nProcessing instructions: none\nFO notes: call first';
    const proc = 'Sky swap\nRemove car from drive';
    render();
    await editNotes('A');
    type('FO Notes', fo);
    type('Processing Instructions', proc);
    click($('#calendar-notes-save'));
    await until(() => !$('.cal-editor'));

    const files = await filesTab();
    expect(files.state.notes).toBe(proc);
    files.editNotes(`${proc}\nand twilight`);
    await files.saveNotesToCalendar();
    click($('#calendar-edit-notes'));
    await until(() => !!$('.cal-editor') && !reading());
    expect([area('FO Notes').value, area('Processing Instructions').value]).toEqual([fo, `${proc}\nand twilight`]);
    expect(legends()).not.toContain('Home Measurement');
  });
});
