// The local run's bookings survive a restart of the stand-ins within their week.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { localRunOptions, startStandIns } from './standins.mjs';

describe('kept bookings', () => {
  let dir;
  let running = [];
  beforeEach(() => {
    dir = mkdtempSync(join(tmpdir(), 'standins-bookings-'));
  });
  afterEach(async () => {
    await Promise.all(running.map((s) => s.close()));
    running = [];
    rmSync(dir, { recursive: true, force: true });
  });

  const start = async (today) => {
    const s = await startStandIns(localRunOptions(dir, today));
    s.state.accessTokens.set('tok', Date.now() + 3_600_000);
    running.push(s);
    return s;
  };
  const calendar = (s, method, id, body) =>
    fetch(`${s.calendarApiBase}/calendars/primary/events${id ? `/${encodeURIComponent(id)}` : ''}`, {
      method,
      headers: { Authorization: 'Bearer tok', 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  const description = (s, id) => s.state.events.find((e) => e.id === id)?.description;
  const wednesday = new Date(2026, 11, 16, 10);

  it('a rerun in the same week finds what the program wrote; a later week starts fresh', async () => {
    const first = await start(wednesday);
    const fresh = description(first, 'shoot1');
    assert.equal((await calendar(first, 'PATCH', 'shoot1', { description: `${fresh} Brighten the kitchen` })).status, 200);
    assert.equal((await calendar(first, 'DELETE', 'hold2')).status, 204);
    const added = await (await calendar(first, 'POST', null, { summary: 'Added', start: { dateTime: '2026-12-18T09:00:00-06:00' }, end: { dateTime: '2026-12-18T10:00:00-06:00' } })).json();
    await first.close();
    running = [];

    // Saturday of the same week
    const again = await start(new Date(2026, 11, 19, 8));
    assert.equal(description(again, 'shoot1'), `${fresh} Brighten the kitchen`);
    assert.equal(again.state.events.some((e) => e.id === 'hold2'), false);
    assert.equal(again.state.events.find((e) => e.id === added.id)?.summary, 'Added');
    await again.close();
    running = [];

    // the Sunday after
    const next = await start(new Date(2026, 11, 20, 8));
    assert.ok(!description(next, 'shoot1').includes('Brighten the kitchen'));
    assert.ok(next.state.events.some((e) => e.id === 'hold2'));
  });

  it('an unreadable file is moved aside, not written over, and the week starts fresh', async () => {
    const file = join(dir, 'standins-bookings.json');
    for (const text of ['{"week": "2026-12-13", "events": [', '{"week": "2026-12-13", "events": [{"id": 3}]}']) {
      writeFileSync(file, text);
      const warned = [];
      const warn = console.warn;
      console.warn = (...a) => warned.push(a.join(' '));
      try {
        const s = await start(wednesday);
        assert.ok(s.state.events.some((e) => e.id === 'shoot1'));
      } finally {
        console.warn = warn;
      }
      assert.equal(readFileSync(`${file}.unreadable`, 'utf8'), text);
      assert.equal(existsSync(file), false);
      assert.match(warned.join('\n'), /kept bookings could not be read/);
    }
  });
});
