// Problem reports: creating one with its log and attachments, the public list,
// detail and comment threads, unread replies, and the report watch socket
// (messages "watch_report" / "unwatch_report" on the live socket).
import { randomBytes } from 'node:crypto';

const CLOSED = new Set(['fixed', 'released', 'wont-fix', 'duplicate']);
export const DEVELOPER = 'developer';

export default function reports({ state, send, broadcast }) {
  const s = (state.screens.reports = { reports: [], comments: {}, logs: {}, attachments: {}, unread: {}, next: 1, nextComment: 1 });

  const byRef = (ref) => s.reports.find((r) => r.ref === ref);
  const summary = (r, user) => ({
    ref: r.ref,
    kind: r.kind,
    severity: r.severity ?? null,
    status: r.status,
    mine: !!user && r.author === user,
    componentName: r.componentName ?? null,
    componentColor: r.componentColor ?? null,
    title: r.title,
    author: r.author === DEVELOPER ? DEVELOPER : 'user',
    createdAt: r.createdAt,
  });
  const detail = (r, user) => ({ ...summary(r, user), body: r.body ?? '', steps: r.steps ?? '', expected: r.expected ?? '', actual: r.actual ?? '', appVersion: r.appVersion ?? null });
  const unreadOf = (user) => {
    const map = s.unread[user] ?? {};
    const out = Object.fromEntries(Object.entries(map).filter(([, n]) => n > 0));
    return { total: Object.values(out).reduce((a, b) => a + b, 0), byRef: out };
  };
  const tellWatchers = (ref, change) => {
    for (const c of state.sockets) if (c.watching === ref && c.ws.readyState === 1) c.ws.send(JSON.stringify({ type: 'report_changed', ref, change }));
  };
  const addComment = (ref, author, body, parentId, isDeveloper = false) => {
    const c = { id: s.nextComment++, parentId: parentId ?? null, author, authorName: isDeveloper ? 'Kestrelbay developer' : author, isDeveloper, body, createdAt: Date.now(), editedAt: null, editedByDeveloper: false, deleted: false, deletedBy: null };
    (s.comments[ref] ??= []).push(c);
    return c;
  };
  const view = (c, user) => ({ ...c, body: c.deleted ? '' : c.body, canEdit: !c.deleted && !!user && c.author === user, canDelete: !c.deleted && !!user && c.author === user });
  const addReport = (fields) => {
    const n = s.next++;
    const r = { id: `r${n}`, ref: `KB-${String(1000 + n)}`, uploadToken: randomBytes(12).toString('hex'), status: 'new', createdAt: Date.now(), ...fields };
    s.reports.push(r);
    return r;
  };

  return {
    handle(route, req, url, body, res) {
      const user = url.searchParams.get('user') ?? body?.user ?? null;
      let m;
      if (route === 'POST /reports') {
        if (typeof body?.title !== 'string' || body.title.trim().length < 5 || typeof body?.body !== 'string' || body.body.trim().length < 15)
          return send(res, 400, { error: 'A report needs a title and a description.' }), true;
        const r = addReport({ ...body, author: body.reporterEmail ?? null, appVersion: body.diagnostics?.appVersion ?? null, raw: req.rawBody.toString('utf8') });
        return send(res, 200, { id: r.id, ref: r.ref, uploadToken: r.uploadToken }), true;
      }
      if ((m = /^POST \/reports\/([^/]+)\/(log|attachment)$/.exec(route))) {
        const r = s.reports.find((x) => x.id === decodeURIComponent(m[1]));
        if (!r || url.searchParams.get('token') !== r.uploadToken) return send(res, 403, { error: 'Upload token does not match.' }), true;
        if (m[2] === 'log') {
          s.logs[r.id] = { type: req.headers['content-type'], text: req.rawBody.toString('utf8') };
        } else {
          (s.attachments[r.id] ??= []).push({
            name: url.searchParams.get('name'),
            type: url.searchParams.get('type'),
            contentType: req.headers['content-type'],
            base64: req.rawBody.toString('base64'),
          });
        }
        return send(res, 200, { ok: true }), true;
      }
      if (route === 'GET /reports/public') {
        const q = (url.searchParams.get('q') ?? '').toLowerCase();
        const p = Object.fromEntries(url.searchParams);
        let list = s.reports.filter(
          (r) =>
            (p.status === 'all' || !p.status ? true : p.status === 'open' ? !CLOSED.has(r.status) : r.status === p.status) &&
            (!p.kind || p.kind === 'all' || r.kind === p.kind) &&
            (!p.severity || p.severity === 'all' || (p.severity === 'unset' ? !r.severity : r.severity === p.severity)) &&
            (p.by === 'you' ? r.author === user : p.by === 'others' ? r.author !== user : true) &&
            (!q || `${r.title}\n${r.body}`.toLowerCase().includes(q)),
        );
        list = list.sort((a, b) => (p.sort === 'oldest' ? a.createdAt - b.createdAt : b.createdAt - a.createdAt));
        const limit = Number(p.limit) || 50;
        return send(res, 200, { reports: list.slice(0, limit).map((r) => summary(r, user)), total: list.length }), true;
      }
      if ((m = /^GET \/reports\/public\/([^/]+)$/.exec(route))) {
        const r = byRef(decodeURIComponent(m[1]));
        return r ? send(res, 200, detail(r, user)) : send(res, 404, { error: 'not found' }), true;
      }
      if ((m = /^(GET|POST) \/reports\/public\/([^/]+)\/comments$/.exec(route))) {
        const ref = decodeURIComponent(m[2]);
        if (!byRef(ref)) return send(res, 404, { error: 'That report is gone.' }), true;
        if (m[1] === 'GET') return send(res, 200, { comments: (s.comments[ref] ?? []).map((c) => view(c, user)) }), true;
        if (!user || typeof body?.body !== 'string' || !body.body.trim()) return send(res, 400, { error: 'A comment needs words.' }), true;
        addComment(ref, user, body.body, body.parentId);
        tellWatchers(ref, 'comments');
        return send(res, 200, { ok: true }), true;
      }
      if ((m = /^POST \/reports\/public\/([^/]+)\/comments\/([^/]+)\/(edit|delete)$/.exec(route))) {
        const ref = decodeURIComponent(m[1]);
        const c = (s.comments[ref] ?? []).find((x) => String(x.id) === decodeURIComponent(m[2]));
        if (!c || c.author !== user || c.deleted) return send(res, 403, { error: "That isn't yours to change." }), true;
        if (m[3] === 'edit') Object.assign(c, { body: String(body?.body ?? ''), editedAt: Date.now() });
        else Object.assign(c, { deleted: true, deletedBy: 'author' });
        tellWatchers(ref, 'comments');
        return send(res, 200, { ok: true }), true;
      }
      if (route === 'GET /reports/unread') return send(res, 200, unreadOf(user)), true;
      if ((m = /^POST \/reports\/public\/([^/]+)\/read$/.exec(route))) {
        if (s.unread[user]) delete s.unread[user][decodeURIComponent(m[1])];
        return send(res, 200, unreadOf(user)), true;
      }
      return false;
    },

    socket(client, m) {
      if (!client.authed) return;
      if (m.type === 'watch_report' && typeof m.ref === 'string') client.watching = m.ref;
      if (m.type === 'unwatch_report') client.watching = null;
    },

    control(what, body, res) {
      if (what === 'report-add') {
        const r = addReport(body ?? {});
        return send(res, 200, { ref: r.ref, id: r.id }), true;
      }
      if (what === 'report-reply') {
        // The developer answers: the author gets an unread reply, and whoever
        // reads the report sees it come in.
        const r = byRef(body.ref);
        if (!r) return send(res, 404, { error: 'no such report' }), true;
        addComment(r.ref, DEVELOPER, body.body ?? 'Thanks, looking into it.', body.parentId ?? null, true);
        if (r.author && r.author !== DEVELOPER) {
          const map = (s.unread[r.author] ??= {});
          map[r.ref] = (map[r.ref] ?? 0) + 1;
        }
        broadcast({ type: 'sync_unread_changed' });
        tellWatchers(r.ref, 'comments');
        return send(res, 200, { ok: true }), true;
      }
      if (what === 'report-change') {
        const r = byRef(body.ref);
        if (r && body.change === 'deleted') s.reports = s.reports.filter((x) => x !== r);
        else if (r && body.status) r.status = body.status;
        tellWatchers(body.ref, body.change ?? 'report');
        return send(res, 200, { ok: true }), true;
      }
      return false;
    },
  };
}
