// The Calendar stand-in answers as Google documents its events API: paging by
// maxResults, its error bodies and status codes, deleted events, patch
// semantics, and the rate limits and outages a test can ask for.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { startStandIns } from './standins.mjs';

const EVENTS = '/calendar/v3/calendars/primary/events';

describe('the Google Calendar stand-in', () => {
  let s;
  before(async () => {
    s = await startStandIns({ events: [] });
  });
  after(() => s.close());
  beforeEach(() => {
    s.state.accessTokens.set('tok', Date.now() + 3_600_000);
    s.state.events = Array.from({ length: 60 }, (_, i) => {
      const start = Date.UTC(2026, 0, 5, 8) + i * 3_600_000;
      return {
        id: `e${i}`,
        summary: `Shoot ${i}`,
        start: { dateTime: new Date(start).toISOString(), timeZone: 'America/Chicago' },
        end: { dateTime: new Date(start + 1_800_000).toISOString(), timeZone: 'America/Chicago' },
      };
    });
    s.state.deleted = new Map();
    s.state.cancelledInstances = new Set();
    s.state.failures.clear();
  });

  const call = async (method, path, { query = {}, body } = {}) => {
    const url = `${s.googleBase}${path}?${new URLSearchParams(query)}`;
    const res = await fetch(url, {
      method,
      headers: { Authorization: 'Bearer tok', 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    return { status: res.status, headers: res.headers, body: text ? JSON.parse(text) : null };
  };
  const control = (what, body) =>
    fetch(`${s.makerBase}/__control/${what}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const isGoogleError = (body, code, reason) => {
    assert.equal(body.error.code, code);
    assert.equal(typeof body.error.message, 'string');
    assert.equal(typeof body.error.status, 'string');
    assert.equal(body.error.errors[0].reason, reason);
    assert.equal(typeof body.error.errors[0].domain, 'string');
  };

  it('pages by maxResults with nextPageToken, 250 when none is named', async () => {
    const ids = [];
    let pageToken;
    let pages = 0;
    do {
      const r = await call('GET', EVENTS, { query: { singleEvents: 'true', orderBy: 'startTime', maxResults: '25', ...(pageToken ? { pageToken } : {}) } });
      assert.equal(r.status, 200);
      assert.ok(r.body.items.length <= 25);
      ids.push(...r.body.items.map((e) => e.id));
      pageToken = r.body.nextPageToken;
      pages++;
    } while (pageToken);
    assert.equal(pages, 3);
    assert.deepEqual(ids, s.state.events.map((e) => e.id));
    const all = await call('GET', EVENTS, { query: { singleEvents: 'true' } });
    assert.equal(all.body.items.length, 60);
    assert.equal(all.body.nextPageToken, undefined);
    for (const bad of ['0', '-1', 'x']) {
      const r = await call('GET', EVENTS, { query: { maxResults: bad } });
      assert.equal(r.status, 400, bad);
      isGoogleError(r.body, 400, 'invalid');
    }
    assert.equal((await call('GET', EVENTS, { query: { pageToken: 'nope' } })).status, 400);
  });

  it('refuses orderBy=startTime without singleEvents and a timeMax before timeMin', async () => {
    const ordered = await call('GET', EVENTS, { query: { orderBy: 'startTime' } });
    assert.equal(ordered.status, 400);
    isGoogleError(ordered.body, 400, 'badRequest');
    const empty = await call('GET', EVENTS, {
      query: { singleEvents: 'true', timeMin: '2026-01-06T00:00:00Z', timeMax: '2026-01-05T00:00:00Z' },
    });
    assert.equal(empty.status, 400);
    isGoogleError(empty.body, 400, 'timeRangeEmpty');
    assert.equal(empty.body.error.message, 'The specified time range is empty.');
    const same = await call('GET', EVENTS, { query: { singleEvents: 'true', timeMin: '2026-01-05T08:00:00Z', timeMax: '2026-01-05T09:00:01Z' } });
    assert.deepEqual(same.body.items.map((e) => e.id), ['e0', 'e1']);
  });

  it('keeps a deleted event as cancelled: get finds it, a second delete or a change is 410', async () => {
    assert.equal((await call('DELETE', `${EVENTS}/e3`)).status, 204);
    const again = await call('DELETE', `${EVENTS}/e3`);
    assert.equal(again.status, 410);
    isGoogleError(again.body, 410, 'deleted');
    assert.equal((await call('PATCH', `${EVENTS}/e3`, { body: { summary: 'x' } })).status, 410);
    const got = await call('GET', `${EVENTS}/e3`);
    assert.equal(got.status, 200);
    assert.equal(got.body.status, 'cancelled');
    const listed = await call('GET', EVENTS, { query: { singleEvents: 'true' } });
    assert.ok(!listed.body.items.some((e) => e.id === 'e3'));
    const none = await call('DELETE', `${EVENTS}/never`);
    assert.equal(none.status, 404);
    isGoogleError(none.body, 404, 'notFound');
  });

  it('a deleted series answers 410 for its occurrences too', async () => {
    s.state.events.push({
      id: 'slot',
      summary: 'Open',
      recurrence: ['RRULE:FREQ=WEEKLY;BYDAY=MO'],
      start: { dateTime: '2026-01-05T15:00:00Z', timeZone: 'America/Chicago' },
      end: { dateTime: '2026-01-05T17:00:00Z', timeZone: 'America/Chicago' },
    });
    const occurrence = 'slot_20260112T150000Z';
    assert.equal((await call('GET', `${EVENTS}/${occurrence}`)).status, 200);
    assert.equal((await call('DELETE', `${EVENTS}/${occurrence}`)).status, 204);
    assert.equal((await call('DELETE', `${EVENTS}/${occurrence}`)).status, 410);
    assert.equal((await call('DELETE', `${EVENTS}/slot`)).status, 204);
    assert.equal((await call('DELETE', `${EVENTS}/slot_20260119T150000Z`)).status, 410);
  });

  it('a patch merges the members of start and end, a null clears, arrays replace', async () => {
    s.state.events[0].attendees = [{ email: 'a@example.com' }];
    s.state.events[0].location = '12 Elm St';
    const r = await call('PATCH', `${EVENTS}/e0`, {
      body: { start: { dateTime: '2026-01-09T15:00:00Z' }, location: null, attendees: [{ email: 'b@example.com' }] },
    });
    assert.equal(r.status, 200);
    assert.deepEqual(r.body.start, { dateTime: '2026-01-09T15:00:00Z', timeZone: 'America/Chicago' });
    assert.equal(r.body.end.timeZone, 'America/Chicago');
    assert.equal('location' in r.body, false);
    assert.deepEqual(r.body.attendees, [{ email: 'b@example.com' }]);
    const allDay = await call('PATCH', `${EVENTS}/e0`, { body: { start: { date: '2026-01-09' } } });
    assert.deepEqual(allDay.body.start, { date: '2026-01-09', timeZone: 'America/Chicago' }, 'a day drops the instant');
  });

  it('answers an injected 429, 403 rate limit or 503 with Google’s body and Retry-After', async () => {
    const cases = [
      { status: 429, retryAfter: 2, reason: 'rateLimitExceeded' },
      { status: 403, reason: 'rateLimitExceeded' },
      { status: 403, reason: 'userRateLimitExceeded', given: 'userRateLimitExceeded' },
      { status: 503, retryAfter: 1, reason: 'backendError' },
    ];
    for (const c of cases) {
      await control('fail', { method: 'GET', path: EVENTS, status: c.status, count: 2, retryAfter: c.retryAfter, reason: c.given });
      for (let i = 0; i < 2; i++) {
        const r = await call('GET', EVENTS, { query: { singleEvents: 'true' } });
        assert.equal(r.status, c.status);
        isGoogleError(r.body, c.status, c.reason);
        assert.equal(r.headers.get('retry-after'), c.retryAfter === undefined ? null : String(c.retryAfter));
      }
      assert.equal((await call('GET', EVENTS, { query: { singleEvents: 'true' } })).status, 200, 'then it answers again');
    }
    const rate = await (async () => {
      await control('fail', { method: 'GET', path: EVENTS, status: 403 });
      return call('GET', EVENTS);
    })();
    assert.equal(rate.body.error.errors[0].domain, 'usageLimits');
  });
});
