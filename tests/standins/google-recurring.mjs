// Weekly series of the stand-in calendar, as Calendar API v3 answers them with
// singleEvents=true: each occurrence is an instance "{masterId}_{YYYYMMDDTHHMMSSZ}"
// with `recurringEventId` and `originalStartTime` and without `recurrence`.
// A patched instance is kept in the event list as its own event (an exception);
// a deleted instance is remembered as cancelled; deleting the master ends the series.

const WEEKDAYS = ['SU', 'MO', 'TU', 'WE', 'TH', 'FR', 'SA'];
const DEFAULT_ZONE = 'America/Chicago';
const DAY_MS = 86_400_000;

function wallClock(ms, timeZone) {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone,
    hourCycle: 'h23',
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  }).formatToParts(new Date(ms));
  const v = Object.fromEntries(parts.map((p) => [p.type, Number(p.value)]));
  return { y: v.year, m: v.month, d: v.day, h: v.hour, mi: v.minute, s: v.second };
}

// The instant of a wall-clock time in a zone.
function zonedInstant(y, m, d, h, mi, s, timeZone) {
  const want = Date.UTC(y, m - 1, d, h, mi, s);
  let guess = want;
  for (let i = 0; i < 3; i++) {
    const w = wallClock(guess, timeZone);
    guess += want - Date.UTC(w.y, w.m - 1, w.d, w.h, w.mi, w.s);
  }
  return guess;
}

const stamp = (ms) => new Date(ms).toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');

function weeklyDays(master) {
  for (const line of master.recurrence ?? []) {
    const m = /^RRULE:(.*)$/.exec(line);
    if (!m) continue;
    const rule = Object.fromEntries(m[1].split(';').map((kv) => kv.split('=')));
    if (rule.FREQ !== 'WEEKLY') continue;
    return new Set((rule.BYDAY ?? '').split(',').map((c) => WEEKDAYS.indexOf(c)).filter((i) => i >= 0));
  }
  return null;
}

export const isMaster = (ev) => Array.isArray(ev.recurrence) && weeklyDays(ev) !== null;

// Every occurrence of a weekly master that overlaps [min, max), in the master's zone.
export function occurrences(master, min, max) {
  const days = weeklyDays(master);
  if (!days || days.size === 0) return [];
  const zone = master.start.timeZone ?? DEFAULT_ZONE;
  const start = Date.parse(master.start.dateTime);
  const length = Date.parse(master.end.dateTime) - start;
  const first = wallClock(start, zone);
  const out = [];
  for (let i = 0; ; i++) {
    const day = new Date(Date.UTC(first.y, first.m - 1, first.d) + i * DAY_MS);
    const at = zonedInstant(day.getUTCFullYear(), day.getUTCMonth() + 1, day.getUTCDate(), first.h, first.mi, first.s, zone);
    if (at >= max || i > 800) break;
    if (!days.has(day.getUTCDay()) || at + length <= min) continue;
    const { recurrence: _rule, id: masterId, ...rest } = master;
    out.push({
      ...rest,
      id: `${masterId}_${stamp(at)}`,
      recurringEventId: masterId,
      originalStartTime: { dateTime: new Date(at).toISOString().replace(/\.\d{3}Z$/, 'Z'), timeZone: zone },
      start: { dateTime: new Date(at).toISOString().replace(/\.\d{3}Z$/, 'Z'), timeZone: zone },
      end: { dateTime: new Date(at + length).toISOString().replace(/\.\d{3}Z$/, 'Z'), timeZone: zone },
    });
  }
  return out;
}

// What a listing with singleEvents=true holds: single events, exceptions and
// the occurrences of each series that were neither patched nor deleted.
export function singleEvents(state, min, max) {
  const cancelled = state.cancelledInstances ?? new Set();
  const own = new Set(state.events.map((e) => e.id));
  const out = [];
  for (const e of state.events) {
    if (isMaster(e)) {
      for (const inst of occurrences(e, min, max)) if (!own.has(inst.id) && !cancelled.has(inst.id)) out.push(inst);
    } else if (Date.parse(e.start.dateTime) < max && Date.parse(e.end.dateTime) > min) out.push(e);
  }
  return out;
}

// An event by id: a stored one, or an occurrence of a series named by its id.
export function findEvent(state, id) {
  const stored = state.events.find((e) => e.id === id);
  if (stored) return stored;
  if ((state.cancelledInstances ?? new Set()).has(id)) return null;
  const m = /^(.+)_(\d{8}T\d{6}Z)$/.exec(id);
  const master = m && state.events.find((e) => e.id === m[1] && isMaster(e));
  if (!master) return null;
  const iso = m[2].replace(/^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/, '$1-$2-$3T$4:$5:$6Z');
  const at = Date.parse(iso);
  return occurrences(master, at, at + 1).find((o) => o.id === id) ?? null;
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Patch semantics: a member of an object (start, end, extendedProperties, …)
// merges into the one stored, a null clears, anything else (arrays too) replaces.
function mergeInto(target, changes) {
  for (const [key, value] of Object.entries(changes)) {
    if (value === null) delete target[key];
    else if (isPlainObject(value) && isPlainObject(target[key])) mergeInto(target[key], value);
    else target[key] = isPlainObject(value) ? mergeInto({}, value) : value;
  }
  return target;
}

// PATCH: an occurrence becomes an exception kept beside its series. A start or
// end is one day (date) or one instant (dateTime): naming one drops the other.
export function patchEvent(state, ev, changes) {
  if (!state.events.includes(ev)) state.events.push(ev);
  const { id: _id, ...rest } = changes;
  for (const key of ['start', 'end']) {
    const to = rest[key];
    if (!isPlainObject(to) || !isPlainObject(ev[key])) continue;
    if ('date' in to && to.date !== null) delete ev[key].dateTime;
    if ('dateTime' in to && to.dateTime !== null) delete ev[key].date;
  }
  return mergeInto(ev, rest);
}

// DELETE: a master takes its exceptions with it; an occurrence is cancelled.
// What was deleted is kept as cancelled, as Google keeps it.
export function deleteEvent(state, ev) {
  state.cancelledInstances ??= new Set();
  state.deleted ??= new Map();
  const gone = (e) => state.deleted.set(e.id, { ...e, status: 'cancelled' });
  if (isMaster(ev)) {
    for (const e of state.events) if (e === ev || e.recurringEventId === ev.id) gone(e);
    state.events = state.events.filter((e) => e !== ev && e.recurringEventId !== ev.id);
    return;
  }
  gone(ev);
  state.events = state.events.filter((e) => e !== ev);
  if (ev.recurringEventId) state.cancelledInstances.add(ev.id);
}

// An event deleted earlier, as Google still answers it (status "cancelled"), or null.
export function deletedEvent(state, id) {
  const kept = state.deleted?.get(id);
  if (kept) return kept;
  const m = /^(.+)_(\d{8}T\d{6}Z)$/.exec(id);
  if (!m) return null;
  if ((state.cancelledInstances ?? new Set()).has(id) || state.deleted?.has(m[1]))
    return { id, recurringEventId: m[1], status: 'cancelled' };
  return null;
}
