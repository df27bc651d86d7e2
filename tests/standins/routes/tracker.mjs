// The media-upload tracker's calls: reports of uploaded files per shoot, the
// photographer's own answer, and the statuses. Each change reaches the signed-in
// sockets as "media_upload_changed", as the real server tells every device.
// Levers: /__control/tracker (what was received and the statuses),
// /__control/tracker-status (set a shoot's status and push it),
// /__control/tracker-push (push any live message, e.g. "calendar_refresh").
const IMAGE = /\.(jpe?g|png|gif|webp|bmp|tiff?|arw|cr[23]|nef|dng|orf|raf|rw2|pef|srw|x3f|erf)$/i;
const VIDEO = /\.(mp4|mov|avi|mkv|webm|m4v)$/i;

export default function tracker({ state, send, broadcast }) {
  const mine = (state.screens.tracker = {
    shoots: {}, // calendarId → eventId → { files: Map name→size, expectedImages, needsVideo, override, overrideSource }
    reports: [], // every POST /media-upload body, in order
    overrides: [], // every POST /media-upload/override body
    pushed: [], // every message the levers pushed
  });

  const shootOf = (calendarId, eventId) =>
    ((mine.shoots[calendarId] ??= {})[eventId] ??= {
      files: new Map(),
      expectedImages: 0,
      needsVideo: false,
      override: null,
      overrideSource: null,
    });

  function statusOf(eventId, s) {
    const names = [...(s?.files.keys() ?? [])];
    return {
      eventId,
      imageCount: names.filter((n) => IMAGE.test(n)).length,
      videoCount: names.filter((n) => VIDEO.test(n)).length,
      override: s?.override ?? null,
      overrideSource: s?.overrideSource ?? null,
      expectedImages: s?.expectedImages ?? 0,
    };
  }

  // A shoot whose files are all there counts as answered "yes" on its own.
  function settle(s) {
    if (s.overrideSource === 'manual') return;
    const st = statusOf('', s);
    const complete = s.expectedImages > 0 && st.imageCount >= s.expectedImages && (!s.needsVideo || st.videoCount > 0);
    s.override = complete ? 'yes' : null;
    s.overrideSource = complete ? 'auto' : null;
  }

  const changed = (eventId, s) => {
    const status = statusOf(eventId, s);
    broadcast({ type: 'media_upload_changed', ...status });
    return status;
  };

  return {
    handle(route, req, url, body, res) {
      if (route === 'POST /media-upload') {
        const { calendarId, eventId, expectedImages, needsVideo, files } = body ?? {};
        if (typeof calendarId !== 'string' || !calendarId || typeof eventId !== 'string' || !eventId || !Array.isArray(files))
          return send(res, 400, { error: 'calendarId, eventId and files are required' }), true;
        if (!files.every((f) => f && typeof f.name === 'string' && Number.isFinite(f.size)))
          return send(res, 400, { error: 'each file needs a name and a size' }), true;
        mine.reports.push(body);
        const s = shootOf(calendarId, eventId);
        if (Number.isFinite(expectedImages)) s.expectedImages = expectedImages;
        s.needsVideo = !!needsVideo;
        for (const f of files) s.files.set(f.name, f.size);
        settle(s);
        send(res, 200, changed(eventId, s));
        return true;
      }
      if (route === 'GET /media-upload') {
        const user = url.searchParams.get('user') ?? '';
        const ids = (url.searchParams.get('eventIds') ?? '').split(',').filter(Boolean);
        if (!user) return send(res, 400, { error: 'user is required' }), true;
        // A shoot nobody reported yet has nothing uploaded.
        send(res, 200, Object.fromEntries(ids.map((id) => [id, statusOf(id, mine.shoots[user]?.[id])])));
        return true;
      }
      if (route === 'POST /media-upload/override') {
        const { calendarId, eventId, override } = body ?? {};
        if (typeof calendarId !== 'string' || !calendarId || typeof eventId !== 'string' || !eventId || !['yes', 'no'].includes(override))
          return send(res, 400, { error: 'calendarId, eventId and an override of yes or no are required' }), true;
        mine.overrides.push(body);
        const s = shootOf(calendarId, eventId);
        // "No" means the tracked files were not the shoot's.
        if (override === 'no') s.files.clear();
        s.override = override;
        s.overrideSource = 'manual';
        send(res, 200, changed(eventId, s));
        return true;
      }
      return false;
    },
    control(what, body, res) {
      if (what === 'tracker') {
        const shoots = {};
        for (const [cal, byId] of Object.entries(mine.shoots))
          shoots[cal] = Object.fromEntries(Object.entries(byId).map(([id, s]) => [id, { ...statusOf(id, s), files: [...s.files.keys()] }]));
        send(res, 200, { reports: mine.reports, overrides: mine.overrides, pushed: mine.pushed, shoots });
        return true;
      }
      if (what === 'tracker-status') {
        // { calendarId, eventId, imageCount?, videoCount?, override?, overrideSource?, push? }
        const { calendarId, eventId } = body ?? {};
        if (!calendarId || !eventId) return send(res, 400, { error: 'calendarId and eventId are required' }), true;
        const s = shootOf(calendarId, eventId);
        const fill = (n, ext, re) => {
          for (const k of [...s.files.keys()]) if (re.test(k)) s.files.delete(k);
          for (let i = 0; i < n; i++) s.files.set(`lever/${i}.${ext}`, 1);
        };
        if (Number.isInteger(body.imageCount)) fill(body.imageCount, 'jpg', IMAGE);
        if (Number.isInteger(body.videoCount)) fill(body.videoCount, 'mp4', VIDEO);
        if (Number.isFinite(body.expectedImages)) s.expectedImages = body.expectedImages;
        if ('override' in body) s.override = body.override ?? null;
        if ('overrideSource' in body) s.overrideSource = body.overrideSource ?? null;
        const status = statusOf(eventId, s);
        let delivered = 0;
        if (body.push !== false) {
          const message = { type: 'media_upload_changed', ...status };
          mine.pushed.push(message);
          delivered = broadcast(message);
        }
        send(res, 200, { status, delivered });
        return true;
      }
      if (what === 'tracker-push') {
        // { message: { type: "calendar_refresh", action, title } } or any other live message
        const message = body?.message;
        if (!message || typeof message.type !== 'string') return send(res, 400, { error: 'message.type is required' }), true;
        mine.pushed.push(message);
        send(res, 200, { delivered: broadcast(message) });
        return true;
      }
      return false;
    },
  };
}
