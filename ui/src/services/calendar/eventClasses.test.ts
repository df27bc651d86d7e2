import { describe, expect, it } from 'vitest';
import { byTimeOfDay, eventClass, timeOfDay } from './eventClasses';

describe('event classes', () => {
  it.each([
    ['Open', 'slot'],
    ['  UNAVAILABLE - dentist', 'slot'],
    ['Reopened listing', 'slot'],
    ['Hold: 12 Main', 'hold'],
    ['potential hold 5 Elm', 'hold'],
    ['Potential Hold', 'hold'],
    ['Shoot on hold', 'shoot'],
    ['12 Main St - Smith', 'shoot'],
    ['', 'shoot'],
  ])('%j is a %s', (summary, want) => expect(eventClass(summary)).toBe(want));
});

describe('time of day and ordering', () => {
  it.each([
    ['9:00am', 540],
    ['12:30am', 30],
    ['12:30pm', 750],
    ['1:05 PM', 785],
    ['13:15', 795],
    ['noon', null],
  ])('%s is %s minutes', (t, want) => expect(timeOfDay(t)).toBe(want));

  it('sorts ascending, unreadable last, ties in fetched order', () => {
    const events = [
      { id: 'a', time: '2:00pm' },
      { id: 'b', time: 'TBD' },
      { id: 'c', time: '9:00am' },
      { id: 'd', time: '2:00pm' },
      { id: 'e', time: '' },
      { id: 'f', time: '12:15am' },
    ];
    expect(byTimeOfDay(events).map((e) => e.id)).toEqual(['f', 'c', 'a', 'd', 'b', 'e']);
  });
});
