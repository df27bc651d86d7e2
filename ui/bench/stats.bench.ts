// Two years of bookings (the stand-in calendar's history, about 2,800 events
// and 1,600 shoots with full descriptions) read into the statistics, against
// JSON.parse of the same answer. Not part of the tests: npx vitest bench --run bench/
import { bench, describe } from 'vitest';
import { computeStats, type StatsEvent } from '../src/services/stats/rules';
// @ts-expect-error plain JavaScript without types
import { bookingHistory } from '../../tests/standins/samples.mjs';

type GoogleEvent = { summary: string; description: string; location: string; start: { dateTime: string } };

// The page's event as the back end hands it over: local date, 12-hour time, tags.
function pageEvent(e: GoogleEvent): StatsEvent {
  const [date, clock] = e.start.dateTime.split('T');
  const h = Number(clock.slice(0, 2));
  const services = (e.description.split('Services:')[1] ?? '').split('%')[0].toUpperCase();
  const tags = [
    /AERIAL|DRONE/.test(services) && 'Aerials',
    /VIDEO|ZUVO/.test(services) && 'Video',
    /FLOOR ?PLAN/.test(services) && 'Floor Plan',
    /MATTERPORT/.test(services) && 'Matterport',
  ].filter((t): t is string => !!t);
  return { summary: e.summary, description: e.description, location: e.location, date, time: `${h % 12 || 12}:${clock.slice(3, 5)}${h < 12 ? 'am' : 'pm'}`, tags };
}

const answer = JSON.stringify((bookingHistory({ today: new Date(2026, 11, 15) }).events as GoogleEvent[]).map(pageEvent));
const events = JSON.parse(answer) as StatsEvent[];

describe(`two years of bookings (${events.length} events, ${(answer.length / 1e6).toFixed(1)} MB)`, () => {
  bench('baseline: JSON.parse of the answer', () => {
    JSON.parse(answer);
  });
  bench('classification, counters and estimate', () => {
    computeStats(events);
  });
});
