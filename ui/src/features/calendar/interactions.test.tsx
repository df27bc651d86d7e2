// @vitest-environment jsdom
// The calendar tab in a DOM: the event window's states and checks, and the
// phone's gestures, sheet and maps chooser.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OPEN_GRACE_MS } from '../../shared/Backdrop';
import { FakeNative } from '../../services/native/fake';
import type { CalendarEvent } from '../../services/native';
import { dateKey } from '../../services/calendar/dates';
import { detectMobile, resetOsType } from '../../services/platform/platform';
import { CalendarSchedule, type ScheduleProps } from './CalendarTab';
import { swipeStep, sheetRelease } from './phone';
import { testRoot } from '../../shared/testRoot';

const today = dateKey(new Date());
const shootToday: CalendarEvent = {
  id: 'e1',
  summary: '12 Elm St — Photos',
  date: today,
  time: '9:00am',
  endTime: '10:30am',
  location: '12 Elm St, Springfield, IL',
  tags: [],
  description: 'Services: Photos',
  recurrence: null,
  recurringEventId: null,
  startTimestamp: 0,
} as unknown as CalendarEvent;

let native: FakeNative;

function props(over: Partial<ScheduleProps> = {}): ScheduleProps {
  return {
    events: [shootToday],
    loading: false,
    tokenExists: true,
    sessionExpired: false,
    offline: false,
    retryState: 'idle',
    retryConnection: () => {},
    weekStart: new Date(),
    view: 'Week',
    setView: () => {},
    changeWeek: vi.fn(),
    goToToday: () => {},
    jumpToDate: () => {},
    loadCalendar: () => {},
    authorizing: false,
    signInWithGoogle: () => {},
    selectedEvent: null,
    setSelectedEvent: vi.fn(),
    uploadAnswers: {},
    theme: {} as ScheduleProps['theme'],
    darkMode: false,
    customEnabled: false,
    customColours: {} as ScheduleProps['customColours'],
    defaults: { defaultReviewed: '', defaultFONotes: '', defaultProcessing: '', defaultShowInstructions: true, defaultShowClientSpecific: true },
    onNavigateToUpload: () => {},
    ...over,
  };
}

function render(p: ScheduleProps) {
  act(() => t.root.render(<CalendarSchedule {...p} />));
}

const $ = (css: string) => t.host.querySelector(css) as HTMLElement | null;
const button = (text: string) => [...t.host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) ?? null;
const click = (el: Element | null) => act(() => void (el as HTMLElement).click());

function fire(el: Element, type: string, extra: Record<string, unknown>) {
  const e = new Event(type, { bubbles: true, cancelable: true });
  for (const [k, v] of Object.entries(extra)) Object.defineProperty(e, k, { value: v });
  act(() => void el.dispatchEvent(e));
}

function touch(el: Element, from: [number, number], to: [number, number]) {
  fire(el, 'touchstart', { touches: [{ clientX: from[0], clientY: from[1] }] });
  fire(el, 'touchend', { touches: [], changedTouches: [{ clientX: to[0], clientY: to[1] }] });
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  native = new FakeNative({ 'plugin:opener|open_url': () => null });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const t = testRoot();

describe('the phone rule', () => {
  const ua = (text: string, touches = 0) => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(text);
    Object.defineProperty(navigator, 'maxTouchPoints', { value: touches, configurable: true });
  };
  it.each([
    { os: 'android', agent: 'X11; Linux', touches: 0, phone: true },
    { os: 'ios', agent: 'X11; Linux', touches: 0, phone: true },
    // the window's own agent names an iPhone; the system type wins
    { os: 'linux', agent: 'iPhone', touches: 0, phone: false },
    { os: null, agent: 'Mozilla/5.0 (Linux; Android 14)', touches: 0, phone: true },
    { os: null, agent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', touches: 5, phone: true },
    { os: null, agent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', touches: 0, phone: false },
  ])('os $os, agent $agent, $touches touch points: phone $phone', async ({ os, agent, touches, phone }) => {
    resetOsType();
    if (os) native.on('plugin:os|os_type', () => os);
    else native.fail('plugin:os|os_type', 'not supported');
    ua(agent, touches);
    expect(await detectMobile()).toBe(phone);
  });
});

describe('swipe across the schedule', () => {
  it.each([
    { dx: -61, dy: 0, step: 1 },
    { dx: 61, dy: 0, step: -1 },
    { dx: -60, dy: 0, step: 0 }, // must exceed 60 px
    { dx: -90, dy: 60, step: 0 }, // must exceed 1.5 × vertical
    { dx: -91, dy: 60, step: 1 },
    { dx: 200, dy: -100, step: -1 },
    { dx: 10, dy: 300, step: 0 },
  ])('dx $dx, dy $dy → $step', ({ dx, dy, step }) => {
    expect(swipeStep(dx, dy)).toBe(step);
  });

  it('moves one period on a phone, not while loading, never on a desktop', () => {
    const p = props({ isMobile: true });
    render(p);
    touch($('.cal-body')!, [300, 200], [150, 220]);
    expect(p.changeWeek).toHaveBeenCalledWith(1);
    touch($('.cal-body')!, [100, 200], [250, 200]);
    expect(p.changeWeek).toHaveBeenLastCalledWith(-1);
    const loading = props({ isMobile: true, loading: true });
    render(loading);
    touch($('.cal-body')!, [300, 200], [100, 200]);
    expect(loading.changeWeek).not.toHaveBeenCalled();
    const desk = props();
    render(desk);
    touch($('.cal-body')!, [300, 200], [100, 200]);
    expect(desk.changeWeek).not.toHaveBeenCalled();
  });

  it('sheet drags: past 80 px closes, shorter springs back', () => {
    expect([sheetRelease(80), sheetRelease(81), sheetRelease(0)]).toEqual(['spring', 'close', 'spring']);
  });
});

describe('the event window', () => {
  const overlay = () => $('.calendar-modal-overlay');
  const animationEnd = (name: string, target: Element = overlay()!) => fire(target, 'animationend', { animationName: name });

  it('enters, opens on its own animation end, closes through the fallback', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    const p = props();
    render(p);
    click($('.cal-event'));
    expect(overlay()!.dataset.modalState).toBe('entering');
    expect(JSON.parse(localStorage.getItem('calendar_selected_event')!).id).toBe('e1');
    expect(p.setSelectedEvent).toHaveBeenLastCalledWith(shootToday);
    // a child's animation end is not the overlay's
    animationEnd('cal-overlay-in', $('.cal-modal')!);
    expect(overlay()!.dataset.modalState).toBe('entering');
    animationEnd('cal-overlay-in');
    expect(overlay()!.dataset.modalState).toBe('open');

    click(t.host.querySelector('button[title="Close"]'));
    expect(overlay()!.dataset.modalState).toBe('closing');
    expect(localStorage.getItem('calendar_selected_event')).toBeNull();
    expect(p.setSelectedEvent).toHaveBeenLastCalledWith(null);
    click(t.host.querySelector('button[title="Close"]')); // ignored while closing
    act(() => void vi.advanceTimersByTime(399));
    expect(overlay()).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(overlay()).toBeNull();
    expect(log).toHaveBeenCalledWith('[cal-modal] close finished via', 'fallback');
    expect(log.mock.calls.filter((c) => c[0] === '[cal-modal] close intent persisted')).toHaveLength(1);
  });

  it.each([
    { how: 'animationend', finish: () => animationEnd('cal-overlay-out') },
    { how: 'wake', finish: () => act(() => void window.dispatchEvent(new Event('focus'))) },
  ])('finishes a close on $how', ({ how, finish }) => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    render(props());
    click($('.cal-event'));
    click(button('Close'));
    finish();
    expect(overlay()).toBeNull();
    expect(log).toHaveBeenCalledWith('[cal-modal] close finished via', how);
  });

  it('reports an open window that cannot be used', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const cover = document.createElement('section');
    document.body.appendChild(cover);
    document.elementFromPoint = () => cover;
    localStorage.setItem('calendar_is_editing', 'false');
    render(props());
    click($('.cal-event'));
    overlay()!.style.opacity = '0.5';
    animationEnd('cal-overlay-in');
    act(() => void vi.advanceTimersByTime(400));
    const line = warn.mock.calls.find((c) => String(c[0]).startsWith('[cal-modal] ANOMALY — window is open but unusable: '));
    expect(line?.[0]).toBe('[cal-modal] ANOMALY — window is open but unusable: opacity=0.5, covered by section');
    expect(line?.slice(1)).toEqual(['state=open', 'seq=1 latest=1', 'event=e1', 'stored=true', 'editing=false']);

    // a usable window says nothing
    warn.mockClear();
    overlay()!.style.opacity = '';
    document.elementFromPoint = () => $('.cal-modal');
    click($('.cal-event'));
    act(() => void vi.advanceTimersByTime(400));
    expect(warn).not.toHaveBeenCalled();
    cover.remove();
  });

  it('comes back after a reload from the stored selection, with tags', () => {
    const { tags: _, ...untagged } = shootToday;
    localStorage.setItem('calendar_selected_event', JSON.stringify(untagged));
    render(props());
    expect(overlay()!.dataset.modalState).toBe('open');
    expect($('.cal-modal h2')!.textContent).toBe('12 Elm St — Photos');
    t.remount();
    localStorage.setItem('calendar_selected_event', '{broken');
    render(props());
    expect(overlay()).toBeNull();
    expect(localStorage.getItem('calendar_selected_event')).toBeNull();
  });

  it('on a phone: a sheet with a handle, no Close button, and the maps chooser', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    render(props({ isMobile: true }));
    click($('.cal-event'));
    expect(overlay()!.classList.contains('sheet')).toBe(true);
    expect($('.cal-sheet-handle')).not.toBeNull();
    expect(button('Close')).toBeNull();
    click(button('Maps'));
    expect(localStorage.getItem('calendar_map_prompt')).toBe(shootToday.location);
    expect($('.cal-maps h2')!.textContent).toBe('Open with');
    click(button('Apple Maps'));
    await act(async () => {});
    expect(native.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://maps.apple.com/?q=12%20Elm%20St%2C%20Springfield%2C%20IL' }]);
    expect($('.cal-maps')).toBeNull();
    expect(localStorage.getItem('calendar_map_prompt')).toBeNull();
    // beside it closes it too, and the window stays
    click(button('Maps'));
    act(() => void vi.advanceTimersByTime(OPEN_GRACE_MS));
    act(() => void $('.cal-maps-overlay')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect($('.cal-maps')).toBeNull();
    expect(overlay()).not.toBeNull();
  });

  it('on a phone: dragging the sheet down past 80 px closes it from there', () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    render(props({ isMobile: true }));
    click($('.cal-event'));
    const head = $('.cal-modal-head')!;
    fire(head, 'touchstart', { touches: [{ clientX: 10, clientY: 100 }] });
    fire(head, 'touchmove', { touches: [{ clientX: 10, clientY: 150 }] });
    expect($('.cal-modal')!.style.transform).toBe('translateY(50px)');
    fire(head, 'touchend', { touches: [], changedTouches: [] });
    expect(overlay()!.dataset.modalState).not.toBe('closing');
    expect($('.cal-modal')!.style.transform).toBe('');
    fire(head, 'touchstart', { touches: [{ clientX: 10, clientY: 100 }] });
    fire(head, 'touchmove', { touches: [{ clientX: 10, clientY: 190 }] });
    fire(head, 'touchend', { touches: [], changedTouches: [] });
    expect(overlay()!.dataset.modalState).toBe('closing');
    expect($('.cal-modal')!.style.getPropertyValue('--sheet-from')).toBe('90px');
  });

  it('on a desktop, Maps opens Google Maps at once', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    render(props());
    click($('.cal-event'));
    click(button('Maps'));
    await act(async () => {});
    expect(native.callsOf('plugin:opener|open_url')).toEqual([
      { url: 'https://www.google.com/maps/search/?api=1&query=12%20Elm%20St%2C%20Springfield%2C%20IL' },
    ]);
    expect($('.cal-maps')).toBeNull();
  });
});
