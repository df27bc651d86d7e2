// Stand-ins for the services outside the program, on 127.0.0.1:
// - the maker's server: HTTP and the live web socket on one port, in-memory state,
//   CORS for the program's origin, and a control interface under /__control/;
// - Google: the OAuth token endpoint (the back end's and the page's own refresh)
//   and the Calendar API v3 events of the primary calendar;
// - the census and gallery-site look-ups of the back end (lookups.mjs).
// Every call to the maker's server must carry a Google access token this
// stand-in issued, as a bearer (on the socket: the "auth" message's `token`).
import { randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { WebSocketServer } from 'ws';
import { samplePlaces, startLookups } from './lookups.mjs';
import { localRunBookings, sampleWeek, weekOf } from './samples.mjs';
import { deletedEvent, deleteEvent, findEvent, patchEvent, singleEvents } from './google-recurring.mjs';

export const PAGE_ORIGIN = 'kestrelbay://localhost';
export const LOOPBACK_CALLBACK = 'http://localhost:3456/callback';

const rand = (prefix) => `${prefix}${randomBytes(12).toString('hex')}`;

function cors(res) {
  res.setHeader('Access-Control-Allow-Origin', PAGE_ORIGIN);
  res.setHeader('Access-Control-Allow-Methods', 'GET, POST, PATCH, DELETE, OPTIONS');
  res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type');
  res.setHeader('Vary', 'Origin');
}

function send(res, status, body, type = 'application/json; charset=UTF-8', headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

// Google's JSON error body.
export function googleError(code, message, reason, status, domain = 'global') {
  return { error: { code, message, errors: [{ message, domain, reason }], status } };
}

// What Google answers for a status when a test asks for a failure: message,
// reason, status and domain, as its documented errors carry them.
const GOOGLE_FAILURES = {
  400: ['Bad Request', 'badRequest', 'INVALID_ARGUMENT'],
  401: ['Request had invalid authentication credentials.', 'authError', 'UNAUTHENTICATED'],
  403: ['Rate Limit Exceeded', 'rateLimitExceeded', 'PERMISSION_DENIED', 'usageLimits'],
  404: ['Not Found', 'notFound', 'NOT_FOUND'],
  410: ['Resource has been deleted', 'deleted', 'GONE'],
  429: ['Rate Limit Exceeded', 'rateLimitExceeded', 'RESOURCE_EXHAUSTED', 'usageLimits'],
  500: ['Backend Error', 'backendError', 'INTERNAL'],
  502: ['Bad Gateway', 'backendError', 'UNAVAILABLE'],
  503: ['The service is currently unavailable.', 'backendError', 'UNAVAILABLE'],
  504: ['Deadline Exceeded', 'backendError', 'DEADLINE_EXCEEDED'],
};

function googleFailureBody(f) {
  const [message, reason, status, domain] = GOOGLE_FAILURES[f.status] ?? ['Backend Error', 'backendError', 'INTERNAL'];
  return googleError(f.status, f.message ?? message, f.reason ?? reason, status, domain);
}
const NOT_FOUND = googleError(404, 'Not Found', 'notFound', 'NOT_FOUND');
const GONE = googleError(410, 'Resource has been deleted', 'deleted', 'GONE');
const MAX_PAGE = 2500;

async function readBytes(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks);
}
const readBody = async (req) => (await readBytes(req)).toString('utf8');

// Each screen's calls live in their own module under routes/: a default export
// `(ctx) => ({ handle(route, req, url, body, res), control(what, body, res) })`,
// both answering true when they took the request.
const routesDir = decodeURIComponent(new URL('routes', import.meta.url).pathname);
const routeModules = await Promise.all(
  readdirSync(routesDir)
    .filter((f) => f.endsWith('.mjs'))
    .sort()
    .map(async (f) => (await import(pathToFileURL(join(routesDir, f)).href)).default),
);

// Free-text search as the Calendar API's `q` does it: every word somewhere in the
// summary, description or location, ignoring case.
const matches = (q) => {
  const words = (q ?? '').toLowerCase().split(/\s+/).filter(Boolean);
  return (e) => {
    const text = [e.summary, e.description, e.location].join(' ').toLowerCase();
    return words.every((w) => text.includes(w));
  };
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const listen = (server, port) =>
  new Promise((res, rej) => {
    server.once('error', rej);
    server.listen(port, '127.0.0.1', () => res(server.address().port));
  });

// A Set or Map that calls `save` after every change.
function saved(Base, save, entries) {
  const c = new Base(entries);
  for (const m of ['add', 'set', 'delete', 'clear']) {
    if (!c[m]) continue;
    const own = c[m].bind(c);
    c[m] = (...a) => {
      const r = own(...a);
      save();
      return r === c ? c : r;
    };
  }
  return c;
}

const isBooking = (e) =>
  typeof e?.id === 'string' && typeof e.start?.dateTime === 'string' && typeof e.end?.dateTime === 'string';

// The bookings kept in `file` for `week`, or null: none kept, kept for another
// week, or unreadable (then moved aside, so a fresh week does not write over it).
function keptBookings(file, week) {
  if (!existsSync(file)) return null;
  try {
    const kept = JSON.parse(readFileSync(file, 'utf8'));
    if (!Array.isArray(kept?.events) || !kept.events.every(isBooking)) throw new Error('not a list of bookings');
    if (kept.week !== week) return null;
    return { events: kept.events, cancelled: Array.isArray(kept.cancelled) ? kept.cancelled : [] };
  } catch (error) {
    renameSync(file, `${file}.unreadable`);
    console.warn(`stand-ins: the kept bookings could not be read (${error.message}); moved to ${file}.unreadable, and the week starts fresh`);
    return null;
  }
}

function writeAtomically(file, text) {
  writeFileSync(`${file}.tmp`, text, { mode: 0o600 });
  renameSync(`${file}.tmp`, file);
}

// The local run's stand-ins, keeping their sign-in and this week's bookings in
// the state folder `dir`.
export function localRunOptions(dir, today = new Date()) {
  return {
    events: localRunBookings(today),
    sessionFile: join(dir, 'standins-session.json'),
    bookingsFile: join(dir, 'standins-bookings.json'),
    bookingsWeek: weekOf(today),
  };
}

// `options.sessionFile`: the sign-in (client secret and issued tokens) is read from
// and kept in this file, so that a program started again stays signed in.
// `options.bookingsFile` with `options.bookingsWeek`: the calendar's bookings, as
// the program changed them, are kept in this file and read back when it holds
// that week's; otherwise the calendar starts from `options.events`.
export async function startStandIns(options = {}) {
  const kept = options.sessionFile && existsSync(options.sessionFile) ? JSON.parse(readFileSync(options.sessionFile, 'utf8')) : {};
  const keptWeek = options.bookingsFile ? keptBookings(options.bookingsFile, options.bookingsWeek) : null;
  const saveBookings = () => {
    if (!options.bookingsFile) return;
    const cancelled = [...(state.cancelledInstances ?? [])];
    writeAtomically(options.bookingsFile, JSON.stringify({ week: options.bookingsWeek, events: state.events, cancelled }));
  };
  const save = () => {
    if (!options.sessionFile) return;
    const text = JSON.stringify({ clientSecret: state.clientSecret, refreshTokens: [...state.refreshTokens], accessTokens: [...state.accessTokens] });
    writeAtomically(options.sessionFile, text);
  };
  const state = {
    clientId: options.clientId ?? 'stand-in-client.apps.example',
    clientSecret: options.clientSecret ?? kept.clientSecret ?? rand('stand-in-secret-'),
    user: options.user ?? { email: 'sam.photographer@example.com', firstName: 'Sam', lastName: 'Rivers' },
    refreshTokens: saved(Set, () => save(), kept.refreshTokens),
    accessTokens: saved(Map, () => save(), kept.accessTokens), // token → expiry (ms)
    rotateRefresh: false,
    refuseSignIn: false,
    events: keptWeek?.events ?? options.events ?? sampleWeek(),
    ...(keptWeek?.cancelled.length ? { cancelledInstances: new Set(keptWeek.cancelled) } : {}),
    uploadAnswers: {}, // calendarId → eventId → answers
    settings: {},
    devices: [],
    requests: [],
    failures: new Map(), // "METHOD path" → { status, count, body }
    delays: new Map(), // "METHOD path" → ms
    silent: false,
    sockets: new Set(),
    screens: {}, // each routes/ module keeps its own state here, under its name
  };

  const issueAccess = () => {
    const t = rand('ya29.stand-in-');
    state.accessTokens.set(t, Date.now() + 3600_000);
    return t;
  };
  const validAccess = (t) => (state.accessTokens.get(t) ?? 0) > Date.now();
  const bearer = (req) => /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1] ?? null;

  // ---- Google ---------------------------------------------------------------
  const google = createServer(async (req, res) => {
    cors(res);
    const url = new URL(req.url, 'http://127.0.0.1');
    const body = await readBody(req);
    const query = Object.fromEntries(url.searchParams);
    state.requests.push({ service: 'google', method: req.method, path: url.pathname, query, body, auth: req.headers.authorization ?? null, at: Date.now() });
    if (req.method === 'OPTIONS') return send(res, 204, '');
    const fail = takeFailure(`${req.method} ${url.pathname}`, query);
    if (fail) {
      const headers = fail.retryAfter === undefined ? {} : { 'Retry-After': String(fail.retryAfter) };
      return send(res, fail.status, fail.body ?? googleFailureBody(fail), undefined, headers);
    }
    await delayFor(`${req.method} ${url.pathname}`);

    if (url.pathname === '/token' && req.method === 'POST') {
      const form = Object.fromEntries(new URLSearchParams(body));
      if (form.client_id !== state.clientId || form.client_secret !== state.clientSecret)
        return send(res, 401, { error: 'invalid_client', error_description: 'The OAuth client was not found.' });
      if (form.grant_type !== 'refresh_token' || !state.refreshTokens.has(form.refresh_token))
        return send(res, 400, { error: 'invalid_grant', error_description: 'Token has been expired or revoked.' });
      const answer = { access_token: issueAccess(), expires_in: 3599, scope: 'https://www.googleapis.com/auth/calendar.events', token_type: 'Bearer' };
      if (state.rotateRefresh) {
        state.refreshTokens.delete(form.refresh_token);
        answer.refresh_token = rand('1//stand-in-refresh-');
        state.refreshTokens.add(answer.refresh_token);
      }
      return send(res, 200, answer);
    }

    const m = /^\/calendar\/v3\/calendars\/primary\/events(?:\/([^/]+))?$/.exec(url.pathname);
    if (m) {
      if (!validAccess(bearer(req)))
        return send(res, 401, {
          error: { code: 401, message: 'Request had invalid authentication credentials.', errors: [{ reason: 'authError' }], status: 'UNAUTHENTICATED' },
        });
      const id = m[1] ? decodeURIComponent(m[1]) : null;
      if (!id && req.method === 'GET') {
        const p = url.searchParams;
        const single = p.get('singleEvents') === 'true';
        if (p.get('orderBy') === 'startTime' && !single)
          return send(res, 400, googleError(400, 'The requested ordering is not available for the particular query.', 'badRequest', 'INVALID_ARGUMENT'));
        const min = Date.parse(p.get('timeMin') ?? '1970-01-01T00:00:00Z');
        const max = Date.parse(p.get('timeMax') ?? '2999-01-01T00:00:00Z');
        if (Number.isNaN(min) || Number.isNaN(max))
          return send(res, 400, googleError(400, 'Bad Request', 'badRequest', 'INVALID_ARGUMENT'));
        if (max < min) return send(res, 400, googleError(400, 'The specified time range is empty.', 'timeRangeEmpty', 'INVALID_ARGUMENT', 'calendar'));
        const asked = p.get('maxResults');
        if (asked !== null && !/^[1-9]\d*$/.test(asked))
          return send(res, 400, googleError(400, `Invalid value '${asked}'. Values must be within the range: [1, 2500]`, 'invalid', 'INVALID_ARGUMENT'));
        const token = p.get('pageToken');
        if (token !== null && !/^\d+$/.test(token)) return send(res, 400, googleError(400, 'Invalid page token value.', 'invalid', 'INVALID_ARGUMENT'));
        const items = (single
          ? singleEvents(state, min, max)
          : state.events.filter((e) => Date.parse(e.start.dateTime) < max && Date.parse(e.end.dateTime) > min)
        )
          .filter(matches(p.get('q')))
          .sort((a, b) => Date.parse(a.start.dateTime) - Date.parse(b.start.dateTime));
        const page = Number(token ?? 0);
        // At most 2500 a page, 250 when the call names none.
        const size = Math.min(MAX_PAGE, Number(asked ?? 250));
        const out = { kind: 'calendar#events', timeZone: 'America/Chicago', items: items.slice(page, page + size) };
        if (page + size < items.length) out.nextPageToken = String(page + size);
        return send(res, 200, out);
      }
      if (!id && req.method === 'POST') {
        const ev = { ...JSON.parse(body || '{}'), id: rand('ev'), status: 'confirmed' };
        state.events.push(ev);
        saveBookings();
        return send(res, 200, ev);
      }
      const ev = findEvent(state, id);
      if (!ev) {
        // Deleted earlier: get still finds it, cancelled; a change or a second delete is refused as gone.
        const gone = deletedEvent(state, id);
        if (!gone) return send(res, 404, NOT_FOUND);
        if (req.method === 'GET') return send(res, 200, gone);
        if (req.method === 'PATCH' || req.method === 'DELETE') return send(res, 410, GONE);
      }
      if (req.method === 'GET') return send(res, 200, ev);
      if (req.method === 'PATCH') {
        const changed = patchEvent(state, ev, JSON.parse(body || '{}'));
        saveBookings();
        return send(res, 200, changed);
      }
      if (req.method === 'DELETE') {
        deleteEvent(state, ev);
        saveBookings();
        return send(res, 204, '');
      }
    }
    send(res, 404, { error: 'not found' });
  });

  // ---- the maker's server ------------------------------------------------------
  // A failure with a `query` hits only requests whose query holds those values.
  const takeFailure = (k, query = {}) => {
    const f = state.failures.get(k);
    if (!f) return null;
    if (f.query && Object.entries(f.query).some(([name, v]) => query[name] !== v)) return null;
    if (--f.count <= 0) state.failures.delete(k);
    return f;
  };
  const delayFor = async (k) => {
    const ms = state.delays.get(k);
    if (ms) await sleep(ms);
  };

  const maker = createServer(async (req, res) => {
    cors(res);
    const url = new URL(req.url, 'http://127.0.0.1');
    // Modules that take files read the bytes as sent.
    req.rawBody = await readBytes(req);
    const raw = req.rawBody.toString('utf8');
    let body = null;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      body = raw;
    }
    if (url.pathname.startsWith('/__control/')) return control(url.pathname.slice(11), body, res);
    state.requests.push({ service: 'maker', method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), body, auth: req.headers.authorization ?? null });
    if (req.method === 'OPTIONS') return send(res, 204, '');
    const route = `${req.method} ${url.pathname}`;
    await delayFor(route);
    const fail = takeFailure(route);
    if (fail) return send(res, fail.status, fail.body ?? { error: 'stand-in failure' });

    if (route === 'GET /auth/google') {
      // The real page signs in with Google and comes back with the session.
      const params = new URLSearchParams({ state: url.searchParams.get('state') ?? '' });
      if (state.refuseSignIn) {
        params.set('error', 'access_denied');
      } else {
        const refresh = rand('1//stand-in-refresh-');
        state.refreshTokens.add(refresh);
        params.set('token', refresh);
        params.set('access', issueAccess());
        params.set('email', state.user.email);
        params.set('firstName', state.user.firstName);
        params.set('lastName', state.user.lastName);
      }
      res.writeHead(302, { Location: `${LOOPBACK_CALLBACK}?${params}` });
      return res.end();
    }

    if (!validAccess(bearer(req))) return send(res, 401, { error: 'Sign in again: the session could not be checked.' });

    if (route === 'GET /upload-status') {
      const ids = (url.searchParams.get('eventIds') ?? '').split(',').filter(Boolean).map(decodeURIComponent);
      const mine = state.uploadAnswers[url.searchParams.get('user') ?? ''] ?? {};
      return send(res, 200, Object.fromEntries(ids.filter((id) => mine[id]).map((id) => [id, mine[id]])));
    }
    if (route === 'POST /upload-status') {
      const { calendarId, eventId, floorPlan, matterport } = body ?? {};
      if (!calendarId || !eventId) return send(res, 400, { error: 'calendarId and eventId are required' });
      (state.uploadAnswers[calendarId] ??= {})[eventId] = { floorPlan: floorPlan ?? null, matterport: matterport ?? null };
      broadcast({ type: 'upload_status_changed', eventId, floorPlan: floorPlan ?? null, matterport: matterport ?? null });
      return send(res, 200, { ok: true });
    }
    if (route === 'POST /update-settings') {
      if (!body?.calendarId || !body?.machineId) return send(res, 400, { error: 'calendarId and machineId are required' });
      state.settings[body.calendarId] = body;
      return send(res, 200, { ok: true });
    }
    if (route === 'POST /register-device') {
      state.devices.push(body);
      return send(res, 200, { ok: true });
    }
    if (route === 'POST /logout') return send(res, 200, { ok: true });
    for (const r of routes) if (await r.handle?.(route, req, url, body, res)) return;
    send(res, 404, { error: `no route ${route}` });
  });

  const wss = new WebSocketServer({ noServer: true });
  maker.on('upgrade', (req, socket, head) => {
    if (new URL(req.url, 'http://127.0.0.1').pathname !== '/live') return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      const client = { ws, authed: false, email: null, messages: [] };
      state.sockets.add(client);
      ws.on('message', (data) => {
        let m;
        try {
          m = JSON.parse(String(data));
        } catch {
          return;
        }
        client.messages.push(m);
        if (state.silent) return;
        if (m.type === 'auth') {
          if (!validAccess(m.token)) return ws.close(4401, 'not signed in');
          client.authed = true;
          client.email = m.email;
          ws.send(JSON.stringify({ type: 'auth_ok' }));
        } else if (m.type === 'ping' && client.authed) {
          ws.send(JSON.stringify({ type: 'pong' }));
        }
        for (const r of routes) r.socket?.(client, m);
      });
      ws.on('close', () => state.sockets.delete(client));
    });
  });

  function broadcast(message) {
    let n = 0;
    for (const c of state.sockets) {
      if (c.authed && c.ws.readyState === 1) {
        c.ws.send(typeof message === 'string' ? message : JSON.stringify(message));
        n++;
      }
    }
    return n;
  }

  // The tests' levers.
  function control(what, body, res) {
    switch (what) {
      case 'send':
        return send(res, 200, { delivered: broadcast(body.message) });
      case 'silence':
        state.silent = !!body?.on;
        return send(res, 200, { silent: state.silent });
      case 'drop-sockets':
        for (const c of state.sockets) c.ws.terminate();
        return send(res, 200, { ok: true });
      case 'fail':
        // On Google's routes a failure without a body answers Google's error body for its
        // status; `reason` and `message` change that body, `retryAfter` (seconds) adds the header.
        state.failures.set(`${body.method ?? 'GET'} ${body.path}`, {
          status: body.status ?? 500,
          count: body.count ?? 1,
          body: body.body,
          query: body.query,
          reason: body.reason,
          message: body.message,
          retryAfter: body.retryAfter,
        });
        return send(res, 200, { ok: true });
      case 'delay':
        state.delays.set(`${body.method ?? 'GET'} ${body.path}`, body.ms ?? 0);
        return send(res, 200, { ok: true });
      case 'refuse-sign-in':
        state.refuseSignIn = !!body?.on;
        return send(res, 200, { ok: true });
      case 'expire-access':
        state.accessTokens.clear();
        return send(res, 200, { ok: true });
      case 'revoke':
        state.accessTokens.clear();
        state.refreshTokens.clear();
        return send(res, 200, { ok: true });
      case 'events':
        if (Array.isArray(body?.events)) {
          state.events = body.events;
          saveBookings();
        }
        return send(res, 200, { count: state.events.length });
      case 'state':
        return send(res, 200, {
          requests: state.requests,
          sockets: [...state.sockets].map((c) => ({ authed: c.authed, email: c.email, messages: c.messages })),
          settings: state.settings,
          uploadAnswers: state.uploadAnswers,
          screens: state.screens,
        });
      default:
        for (const r of routes) if (r.control?.(what, body, res)) return;
        return send(res, 404, { error: `no control ${what}` });
    }
  }

  const routes = routeModules.map((make) => make({ state, send, broadcast, bearer, validAccess }));

  // The back end's address look-ups (census, gallery site) stay local too.
  const lookups = await startLookups({ places: options.places ?? samplePlaces() });
  const makerPort = await listen(maker, options.makerPort ?? 0);
  const googlePort = await listen(google, options.googlePort ?? 0);
  const makerBase = `http://127.0.0.1:${makerPort}`;
  const googleBase = `http://127.0.0.1:${googlePort}`;
  return {
    state,
    lookups,
    makerBase,
    googleBase,
    tokenUri: `${googleBase}/token`,
    calendarApiBase: `${googleBase}/calendar/v3`,
    broadcast,
    // The installation settings that point the program here.
    installSettings() {
      return {
        google_oauth_client: {
          web: {
            client_id: state.clientId,
            project_id: 'kestrelbay-stand-in',
            client_secret: state.clientSecret,
            auth_uri: `${googleBase}/auth`,
            token_uri: `${googleBase}/token`,
            auth_provider_x509_cert_url: `${googleBase}/certs`,
          },
        },
        google_calendar_api_base: `${googleBase}/calendar/v3`,
        maker_server_base: makerBase,
        maker_relay_base: makerBase,
        ...lookups.installSettings(),
      };
    },
    async close() {
      for (const c of state.sockets) c.ws.terminate();
      await Promise.all([new Promise((r) => maker.close(r)), new Promise((r) => google.close(r)), lookups.close()]);
      maker.closeAllConnections?.();
      google.closeAllConnections?.();
    },
  };
}
