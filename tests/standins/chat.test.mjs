// The chat stand-in's checks, over HTTP and the live socket as the page meets
// them: a test that passes against a stand-in that lets anything through
// proves nothing about the page.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { after, before, beforeEach, describe, it } from 'node:test';
import WebSocket from 'ws';
import { startStandIns } from './standins.mjs';

const ME = 'sam.photographer@example.com';
const PRIYA = 'priya.natarajan@example.com';
const MARCUS = 'marcus.webb@example.com';
const ZOE = 'zoe.lindqvist@example.com';

describe('chat stand-in', () => {
  let s;
  before(async () => {
    s = await startStandIns();
  });
  after(() => s.close());
  beforeEach(async () => {
    s.state.accessTokens.set('tok', Date.now() + 3_600_000);
    await lever('chat-reset', {});
  });

  const lever = async (what, body) => {
    const r = await fetch(`${s.makerBase}/__control/${what}`, { method: 'POST', body: JSON.stringify(body) });
    return { status: r.status, body: await r.json() };
  };
  const call = async (method, path, body, { token = 'tok', raw } = {}) => {
    const headers = { Authorization: `Bearer ${token}` };
    if (body !== undefined) headers['Content-Type'] = raw ? 'application/octet-stream' : 'application/json';
    const r = await fetch(s.makerBase + path, { method, headers, body: raw ?? (body === undefined ? undefined : JSON.stringify(body)) });
    const type = r.headers.get('content-type') ?? '';
    return { status: r.status, headers: r.headers, body: type.startsWith('application/json') ? await r.json() : Buffer.from(await r.arrayBuffer()) };
  };
  const chat = () => s.state.screens.chat;
  const channelId = (name) => chat().channels.find((c) => c.name === name).id;
  // The conversation of exactly these people (the user unless named otherwise).
  const dmWith = (...people) => {
    const all = people.length > 1 ? people : [ME, ...people];
    return chat().conversations.find((c) => c.people.length === all.length && all.every((p) => c.people.includes(p))).id;
  };
  const conversations = async () => (await call('GET', `/sync/conversations?user=${encodeURIComponent(ME)}`)).body;
  const channels = async () => (await call('GET', `/sync/channels?user=${encodeURIComponent(ME)}`)).body;

  it('every e-mail field must name the bearer, and hidden threads stay hidden', async () => {
    const general = channelId('general');
    const office = dmWith(PRIYA, MARCUS).toString();
    const management = channelId('management');
    const cases = [
      ['GET', `/sync/conversations?user=${PRIYA}`],
      ['GET', `/sync/users?self=${PRIYA}`],
      ['POST', `/sync/channels/${general}/messages`, { senderEmail: PRIYA, body: 'as Priya' }],
      ['POST', `/sync/channels/${general}/read`, { userEmail: PRIYA, upToMessageId: 1 }],
      ['POST', '/sync/admins', { requesterEmail: PRIYA, targetEmail: MARCUS, action: 'add' }],
      ['POST', `/sync/attachments?uploaderEmail=${PRIYA}&name=a.txt&type=text%2Fplain`],
    ];
    for (const [method, path, body] of cases) {
      const r = await call(method, path, method === 'GET' ? undefined : (body ?? {}));
      assert.equal(r.status, 403, `${method} ${path}`);
    }
    assert.equal((await call('GET', `/sync/conversations?user=${ME}`, undefined, { token: 'forged' })).status, 401);
    // The conversation of two others, and a private channel without the user.
    assert.equal((await call('GET', `/sync/messages?conversationId=${office}&limit=50`)).status, 403);
    assert.equal((await call('GET', `/sync/channels/${management}/messages?user=${ME}&limit=50`)).status, 403);
    assert.equal((await call('GET', `/sync/channels/${management}/members`)).status, 403);
    assert.equal((await call('POST', `/sync/channels/${management}/join`, { userEmail: ME })).status, 403);
    assert.ok(!(await channels()).some((c) => c.name === 'management'));
    assert.ok(!(await conversations()).some((c) => c.id === Number(office)));
    assert.ok(![...chat().messages.values()].some((m) => m.body === 'as Priya'));
  });

  it('messages change by their author, in a channel also by an administrator; administration keeps one administrator', async () => {
    const general = channelId('general');
    const priya = dmWith(PRIYA);
    const theirs = await lever('chat-act', { as: PRIYA, action: 'post', threadKey: `channel:${general}`, body: 'theirs' });
    const theirDm = await lever('chat-act', { as: PRIYA, action: 'post', threadKey: `dm:${priya}`, body: 'their dm' });
    const mine = await call('POST', '/sync/messages', { conversationId: priya, senderEmail: ME, body: 'mine', attachmentIds: [], removedUnfurlUrls: [] });
    assert.equal(mine.status, 200);
    const edit = (form, id) => call('POST', `/sync/${form}/${id}/edit`, { requesterEmail: ME, body: 'changed' });
    // The seed makes the user an administrator.
    assert.equal((await edit('channel-messages', theirs.body.id)).status, 200);
    assert.equal((await edit('messages', theirDm.body.id)).status, 403);
    assert.equal((await edit('messages', mine.body.id)).status, 200);
    // The wrong form for the thread's kind finds nothing.
    assert.equal((await edit('messages', theirs.body.id)).status, 404);

    await lever('chat-admins', { emails: [PRIYA] });
    assert.equal((await edit('channel-messages', theirs.body.id)).status, 403);
    assert.equal((await call('POST', `/sync/channel-messages/${theirs.body.id}/delete`, { requesterEmail: ME })).status, 403);
    assert.equal((await call('POST', '/sync/channels', { requesterEmail: ME, name: 'new', topic: '', isPrivate: false })).status, 403);
    assert.equal((await call('POST', `/sync/channels/${general}/clear`, { requesterEmail: ME })).status, 403);
    assert.equal((await call('POST', `/sync/channels/${general}/members`, { requesterEmail: ME, memberEmail: ZOE, action: 'remove' })).status, 403);
    assert.equal((await call('POST', '/sync/admins', { requesterEmail: ME, targetEmail: ME, action: 'add' })).status, 403);

    await lever('chat-admins', { emails: [ME] });
    const removeLast = await call('POST', '/sync/admins', { requesterEmail: ME, targetEmail: ME, action: 'remove' });
    assert.equal(removeLast.status, 409);
    assert.deepEqual((await call('GET', '/sync/admins')).body.map((p) => p.email), [ME]);
    const created = await call('POST', '/sync/channels', { requesterEmail: ME, name: '  Twilight Shoots ', topic: ' skies ', isPrivate: true });
    assert.equal(created.status, 200);
    const made = (await channels()).find((c) => c.id === created.body.channelId);
    assert.deepEqual([made.name, made.topic, made.isPrivate, made.isMember], ['twilight-shoots', 'skies', true, true]);
  });

  it('read markers, per-conversation unread counts and mentions kept for members', async () => {
    const marcus = dmWith(MARCUS);
    const before = (await conversations()).find((c) => c.id === marcus);
    const a = await lever('chat-act', { as: MARCUS, action: 'post', to: [ME], body: 'one' });
    const b = await lever('chat-act', { as: MARCUS, action: 'post', threadKey: `dm:${marcus}`, body: 'two' });
    assert.equal(a.body.threadKey, `dm:${marcus}`);
    let row = (await conversations()).find((c) => c.id === marcus);
    assert.deepEqual([row.unreadCount, row.lastMessageId, row.lastMessageBody], [before.unreadCount + 2, b.body.id, 'two']);
    assert.equal((await conversations())[0].id, marcus, 'the newest conversation first');
    await call('POST', '/sync/messages/read', { conversationId: marcus, userEmail: ME, upToMessageId: a.body.id });
    row = (await conversations()).find((c) => c.id === marcus);
    assert.deepEqual([row.unreadCount, row.lastReadMessageId], [1, a.body.id]);
    // A marker never goes back, nor past the thread's last message.
    await call('POST', '/sync/messages/read', { conversationId: marcus, userEmail: ME, upToMessageId: 1 });
    await call('POST', '/sync/messages/read', { conversationId: marcus, userEmail: ME, upToMessageId: 10 ** 9 });
    row = (await conversations()).find((c) => c.id === marcus);
    assert.deepEqual([row.unreadCount, row.lastReadMessageId], [0, b.body.id]);

    // Marcus is not in #editing: a mention of him is dropped; the user's is counted.
    const editing = channelId('editing');
    const posted = await lever('chat-act', { as: PRIYA, action: 'post', threadKey: `channel:${editing}`, body: '@Sam @Marcus', mentionedEmails: [ME, MARCUS] });
    assert.deepEqual(chat().messages.get(posted.body.id).mentionedEmails, [ME]);
    await lever('chat-act', { as: PRIYA, action: 'post', threadKey: `channel:${editing}`, body: '@everyone', mentionsEveryone: true });
    let ch = (await channels()).find((c) => c.id === editing);
    assert.equal(ch.mentionCount, 2);
    await call('POST', `/sync/channels/${editing}/read`, { userEmail: ME, upToMessageId: posted.body.id });
    ch = (await channels()).find((c) => c.id === editing);
    assert.deepEqual([ch.mentionCount, ch.lastReadMessageId], [0, posted.body.id]);

    // A deleted conversation leaves the user's list until someone writes again, without the old history.
    await call('POST', `/sync/conversations/${marcus}/delete`, { userEmail: ME });
    assert.ok(!(await conversations()).some((c) => c.id === marcus));
    const c = await lever('chat-act', { as: MARCUS, action: 'post', threadKey: `dm:${marcus}`, body: 'three' });
    const page = (await call('GET', `/sync/messages?conversationId=${marcus}&limit=50`)).body;
    assert.deepEqual(page.map((m) => m.id), [c.body.id]);
  });

  it('live events and typing reach members only', async () => {
    const ws = new WebSocket(s.makerBase.replace('http', 'ws') + '/live');
    const got = [];
    ws.on('message', (d) => got.push(JSON.parse(String(d))));
    await new Promise((r) => ws.once('open', r));
    ws.send(JSON.stringify({ type: 'auth', email: ME, machineId: 'm', os: 'linux', token: 'tok' }));
    // Until the event comes, on the clock: a loaded machine stretches each nap.
    const until = async (what, test) => {
      for (const end = Date.now() + 20_000; Date.now() < end; ) {
        const hit = got.find(test);
        if (hit) return hit;
        await new Promise((r) => setTimeout(r, 10));
      }
      throw new Error(`no ${what}`);
    };
    await until('auth_ok', (m) => m.type === 'auth_ok');
    try {
      const priya = dmWith(PRIYA);
      await lever('chat-act', { as: PRIYA, action: 'type', threadKey: `dm:${priya}` });
      await until('typing', (m) => m.type === 'typing' && m.threadKey === `dm:${priya}` && m.senderEmail === PRIYA);
      await lever('chat-act', { as: MARCUS, action: 'post', threadKey: `channel:${channelId('management')}`, body: 'office only' });
      await lever('chat-act', { as: PRIYA, action: 'post', threadKey: `dm:${dmWith(PRIYA, MARCUS)}`, body: 'between us' });
      const root = await lever('chat-act', { as: PRIYA, action: 'post', threadKey: `dm:${priya}`, body: 'for Sam' });
      await until('the message', (m) => m.type === 'chat_message' && m.id === root.body.id);
      const reply = await lever('chat-act', { as: PRIYA, action: 'post', threadKey: `dm:${priya}`, body: 'more', replyToId: root.body.id });
      const event = await until('the reply', (m) => m.type === 'chat_message' && m.id === reply.body.id);
      assert.deepEqual([event.replyToId, event.rootReplyCount, event.conversationId], [root.body.id, 1, priya]);
      await lever('chat-act', { as: PRIYA, action: 'react', messageId: root.body.id, emoji: '👍' });
      const reacted = await until('the reaction', (m) => m.type === 'chat_reaction_changed');
      assert.deepEqual(reacted.reactions, [{ emoji: '👍', emails: [PRIYA] }]);
      assert.ok(!got.some((m) => m.body === 'office only' || m.body === 'between us'), JSON.stringify(got));

      // The user's own typing goes to the others of the thread, not back.
      ws.send(JSON.stringify({ type: 'typing', threadKey: `dm:${priya}` }));
      ws.send(JSON.stringify({ type: 'typing', threadKey: `channel:${channelId('management')}` }));
      ws.send(JSON.stringify({ type: 'active_thread', threadKey: `dm:${priya}` }));
      for (const end = Date.now() + 20_000; !chat().activeThreads[ME] && Date.now() < end; ) await new Promise((r) => setTimeout(r, 10));
      assert.deepEqual(chat().typing.map((t) => [t.from, t.threadKey, t.to]), [
        [PRIYA, `dm:${priya}`, [ME]],
        [ME, `dm:${priya}`, [PRIYA]],
      ]);
      assert.equal(chat().activeThreads[ME], `dm:${priya}`);
    } finally {
      ws.close();
    }
  });

  it('a route fails by its pattern as often as asked, and the dump shows what came in', async () => {
    const general = channelId('general');
    await lever('chat-fail', { route: 'POST /sync/channel-messages/\\d+/react', status: 503, count: 1 });
    const first = [...chat().messages.values()].find((m) => m.kind === 'channel' && m.threadId === general);
    const at = (id) => call('POST', `/sync/channel-messages/${id}/react`, { requesterEmail: ME, emoji: '👍' });
    assert.equal((await at(first.id)).status, 503);
    assert.equal((await at(first.id)).status, 200);
    const dump = (await lever('chat', {})).body;
    assert.deepEqual(dump.requests.filter((r) => r.path.endsWith('/react')).map((r) => r.body), [
      { requesterEmail: ME, emoji: '👍' },
      { requesterEmail: ME, emoji: '👍' },
    ]);
    assert.equal(dump.messages.find((m) => m.id === first.id).reactions.find((r) => r.emoji === '👍').emails.includes(ME), true);
  });

  it('seeds a channel with many messages that page back in order, read by the user, and keeps each thread apart', async () => {
    const general = channelId('general');
    const before = (await call('GET', `/sync/channels/${general}/messages?user=${encodeURIComponent(ME)}&limit=50`)).body;
    const seeded = (await lever('chat-seed-channel', { channel: 'general', count: 120 })).body;
    assert.equal(seeded.last - seeded.first, 119);
    const page = async (beforeId) =>
      (await call('GET', `/sync/channels/${general}/messages?user=${encodeURIComponent(ME)}&limit=50${beforeId ? `&beforeId=${beforeId}` : ''}`)).body;
    const ids = [];
    for (let p = await page(); p.length; p = await page(p[0].id)) ids.unshift(...p.map((m) => m.id));
    const seededIds = ids.filter((id) => id >= seeded.first);
    assert.deepEqual(seededIds, Array.from({ length: 120 }, (_, i) => seeded.first + i));
    assert.deepEqual(ids.slice(0, ids.length - 120), before.filter((m) => !m.replyToId).map((m) => m.id).slice(-(ids.length - 120)));
    assert.equal((await channels()).find((c) => c.id === general).lastReadMessageId, seeded.last);
    assert.equal((await lever('chat-seed-channel', { channel: 'nope', count: 1 })).status, 404);
    // Other threads keep their own messages.
    const editing = (await call('GET', `/sync/channels/${channelId('editing')}/messages?user=${encodeURIComponent(ME)}&limit=50`)).body;
    assert.equal(editing.some((m) => m.id >= seeded.first), false);
  });

  it('stores attachments byte for byte, refuses them past the limit, and searches with in: and from:', async () => {
    const bytes = Buffer.from(Array.from({ length: 3000 }, (_, i) => (i * 7) % 256));
    const name = encodeURIComponent('../report "final".pdf');
    const up = await call('POST', `/sync/attachments?uploaderEmail=${ME}&name=${name}&type=application%2Fpdf`, {}, { raw: bytes });
    assert.equal(up.status, 200);
    assert.equal(chat().requests.at(-1).body.sha256, createHash('sha256').update(bytes).digest('hex'));
    const general = channelId('general');
    const sent = await call('POST', `/sync/channels/${general}/messages`, { senderEmail: ME, body: '', mentionedEmails: [], mentionsEveryone: false, attachmentIds: [up.body.id], removedUnfurlUrls: [] });
    assert.deepEqual(sent.body.attachments, [{ id: up.body.id, fileName: '../report "final".pdf', mimeType: 'application/pdf', sizeBytes: 3000 }]);
    const down = await call('GET', `/sync/attachments/${up.body.id}?user=${ME}&download=1`);
    assert.ok(down.body.equals(bytes));
    assert.match(down.headers.get('content-disposition'), /^attachment; filename\*=UTF-8''/);
    // Sent once, a file can't be sent again or discarded.
    assert.equal((await call('POST', '/sync/messages', { conversationId: dmWith(PRIYA), senderEmail: ME, body: 'again', attachmentIds: [up.body.id] })).status, 400);
    assert.equal((await call('POST', `/sync/attachments/${up.body.id}/delete`, { requesterEmail: ME })).status, 409);

    await lever('chat-limit', { bytes: 2999 });
    assert.equal((await call('POST', `/sync/attachments?uploaderEmail=${ME}&name=a.bin&type=`, {}, { raw: bytes })).status, 413);
    assert.equal((await call('POST', `/sync/attachments?uploaderEmail=${ME}&name=a.bin&type=`, {}, { raw: bytes.subarray(1) })).status, 200);

    const search = async (q) => (await call('GET', `/sync/search?user=${ME}&q=${encodeURIComponent(q)}&limit=25`)).body;
    const bodies = async (q) => (await search(q)).results.map((h) => h.body);
    assert.deepEqual(await bodies('from:priya in:general'), ['Yes, every listing from this week on.', (await bodies('twilight guide'))[0]]);
    assert.deepEqual(await bodies('in:@marcus'), ['Are you free for a second-shooter job on Saturday?']);
    assert.deepEqual(await bodies('budget'), [], 'nothing from conversations the user is not in');
    const reply = (await search('lockbox')).results[0];
    assert.equal(typeof reply.replyToId, 'number');
    assert.deepEqual((await search('TWILIGHT in:general')).terms, ['twilight']);
    // Pages by cursor.
    const all = (await search('from:priya')).results.length;
    const first = (await call('GET', `/sync/search?user=${ME}&q=from%3Apriya&limit=1`)).body;
    assert.equal(first.nextCursor, '1');
    const rest = (await call('GET', `/sync/search?user=${ME}&q=from%3Apriya&limit=25&cursor=1`)).body;
    assert.equal(rest.results.length, all - 1);
    assert.equal(rest.nextCursor, null);
  });
});
