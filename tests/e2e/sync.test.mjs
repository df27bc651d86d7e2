// Team chat in the real window against the chat stand-in: the signed-out card,
// the sidebar with its badges, a teammate's typing and message arriving live,
// what the user sends reaching the server as typed, markup from others that
// never runs, a file that goes up and comes back byte for byte, search, edit,
// delete and react, the administration buttons, names and texts with direction
// overrides that reorder nothing around them, and the badge while the tab is
// closed. Screenshots go to build/e2e-screens/sync-*.png.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { startStandIns } from '../standins/standins.mjs';
import { checkAxe, Desktop, dismissWhatsNew, screenshots, startSignIn, useStandIns, waitFor } from './harness.mjs';

const shot = screenshots('sync-', { frames: true });
const ME = 'sam.photographer@example.com';
const PRIYA = 'priya.natarajan@example.com';
const MARCUS = 'marcus.webb@example.com';
const sha = (b) => createHash('sha256').update(b).digest('hex');

describe('team chat in the real window', () => {
  let standIns;
  let desktop;
  let driver;
  let answers;
  const axeFindings = [];

  const chat = () => standIns.state.screens.chat;
  const lever = async (what, body) => {
    const r = await fetch(`${standIns.makerBase}/__control/${what}`, { method: 'POST', body: JSON.stringify(body) });
    const answer = await r.json();
    assert.equal(r.status, 200, JSON.stringify(answer));
    return answer;
  };
  const as = (who, action, fields) => lever('chat-act', { as: who, action, ...fields });
  const requests = (method, path) => chat().requests.filter((r) => r.method === method && (typeof path === 'string' ? r.path === path : path.test(r.path)));
  const dmOf = (who) => chat().conversations.find((c) => c.people.length === 2 && c.people.includes(ME) && c.people.includes(who)).id;
  const channelOf = (name) => chat().channels.find((c) => c.name === name).id;

  const css = (sel) => driver.findElement(By.css(sel));
  const find = (sel, ms = 15_000) => driver.wait(until.elementLocated(By.css(sel)), ms);
  const gone = (sel, what = `${sel} gone`) => waitFor(what, async () => (await driver.findElements(By.css(sel))).length === 0);
  const present = async (sel) => (await driver.findElements(By.css(sel))).length > 0;
  const text = (sel) => driver.executeScript('return document.querySelector(arguments[0])?.innerText ?? null', sel);
  const texts = (sel) => driver.executeScript('return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim())', sel);
  const clickText = async (sel, label) => {
    const el = await waitFor(`${sel} "${label}"`, () =>
      driver.executeScript('return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null', sel, label),
    );
    await el.click();
  };
  // Opens a sidebar row; a click that lands while the list re-sorts is tried again.
  // A tab opened again on a loaded machine may take a while to list its rows again.
  const openRow = (sel) =>
    waitFor(`${sel} open`, async () => {
      const el = await find(`#sync-sidebar ${sel}`, 40_000).catch(async (e) => {
        throw new Error(`${e.message}; the sidebar shows: ${await text('#sync-sidebar')}`);
      });
      if (await driver.executeScript("return arguments[0].closest('.sy-side-row')?.classList.contains('active')", el)) return true;
      await el.click().catch(() => {});
      return false;
    });
  const row = (id) => `#sync-messages .sy-msg[data-message-id="${id}"]`;
  // Hovering a row shows its toolbar.
  const hover = async (sel) => {
    const el = await find(sel);
    await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", el);
    await driver.actions().move({ origin: el }).perform();
    return el;
  };
  const toolbarButton = async (id, label) => {
    await hover(row(id));
    const b = await find(`${row(id)} button[aria-label="${label}"]`);
    await driver.actions().move({ origin: b }).click().perform();
  };

  async function setDark(on) {
    await css('#tab-settings').click();
    const section = await find('#section-appearance', 10_000);
    if ((await section.getAttribute('aria-expanded')) !== 'true') await section.click();
    const dark = async () => (await css('.shell').getAttribute('class')).includes('dark');
    if ((await dark()) !== on) await css('label[for="darkMode"]').click();
    await waitFor('the theme', async () => (await dark()) === on);
    await css('#tab-sync').click();
  }
  // The window works maximized; a look also shows it at the program's own 800 × 600.
  const width = () => driver.executeScript('return window.innerWidth');
  const maximized = async (on) => {
    const wm = (...args) => execFileSync('wmctrl', args, { env: { ...process.env, DISPLAY: desktop.xvfb.display } });
    wm('-r', 'Kestrelbay', '-b', `${on ? 'add' : 'remove'},maximized_vert,maximized_horz`);
    await waitFor(on ? 'the maximized window' : 'the small window', async () => (on ? (await width()) > 1000 : (await width()) <= 800), 30_000);
  };
  // Both sizes, and the legibility check at the large one; findings are reported at the end.
  async function look(name, theme = 'light') {
    await shot(driver, `${name}-${theme}-full`);
    await checkAxe(driver, { theme, include: '.sy-root', exclude: ['.primary'] }).catch((e) => axeFindings.push(`${name}: ${e.message}`));
    await maximized(false);
    await shot(driver, `${name}-${theme}-800`);
    await maximized(true);
  }

  before(async () => {
    standIns = await startStandIns();
    desktop = await Desktop.start({ wm: 'openbox' });
    answers = join(desktop.home, 'dialog-answers.json');
    writeFileSync(answers, '[]');
    desktop.env.KESTRELBAY_E2E_DIALOGS = answers;
    useStandIns(desktop, standIns);
    await desktop.restartDriver();
    driver = await desktop.launch();
    await dismissWhatsNew(driver);
    await maximized(true);
  });
  after(async () => {
    if (driver) await desktop.close(driver);
    await desktop?.stop();
    await standIns?.close();
  });

  it('signed out, the tab shows only the sign-in card, which signs in', async () => {
    await css('#tab-sync').click();
    const card = await find('#sync-signed-out');
    assert.match(await card.getText(), /Sign in with your Google Account to join channels and message other Kestrelbay users\./);
    assert.equal(await css('#sync-signin').getText(), 'Sign in with Google');
    assert.equal(await present('#sync-sidebar'), false);
    assert.equal(requests('GET', /^\/sync\//).length, 0, 'no chat request without a session');
    await look('signed-out');
    await startSignIn(driver, By.css('#sync-signin'));
    await find('#logout', 30_000);
    await find('#sync-sidebar', 30_000);
  });

  it('shows member channels and conversations with their badges, and the tab badge sums them', async () => {
    await waitFor('the channels', async () => (await texts('#sync-sidebar [data-channel-id] .sy-side-name')).length === 3);
    // drone-ops is public but not joined; management is private to others.
    assert.deepEqual(await texts('#sync-sidebar [data-channel-id] .sy-side-name'), ['editing', 'general', 'leads']);
    const general = channelOf('general');
    assert.equal(await text(`[data-channel-id="${general}"] .sy-badge`), '1', 'the mention in #general');
    assert.equal(await present(`[data-channel-id="${channelOf('editing')}"] .sy-badge`), false);
    await waitFor('the conversations', async () => (await texts('#sync-sidebar [data-conversation-id]')).length === 3);
    assert.equal(await text(`[data-conversation-id="${dmOf(MARCUS)}"] .sy-badge`), '1');
    assert.equal(await text(`[data-conversation-id="${dmOf(PRIYA)}"] .sy-badge`), '2');
    assert.match(await text(`[data-conversation-id="${chat().conversations.find((c) => c.people.length === 4).id}"]`), /Zoë Lindqvist, Diego Fernández, Ann Ortiz/);
    await waitFor('the tab badge', async () => (await text('#tab-sync .badge')) === '4');
    // Every chat call named the user and carried the session.
    for (const r of standIns.state.requests.filter((x) => x.path.startsWith('/sync/') && x.method !== 'OPTIONS')) assert.match(r.auth ?? '', /^Bearer ya29\./, r.path);
    await look('sidebar');
  });

  it("a teammate's typing, then message, arrive live in the open conversation", async () => {
    const priya = dmOf(PRIYA);
    await openRow(`[data-conversation-id="${priya}"]`);
    await find('#sync-messages .sy-new');
    assert.match(await text('#sync-messages'), /Uploading it tonight\.[\s\S]*New[\s\S]*Got it, thanks!/);
    await waitFor('the active thread reported', () => chat().activeThreads[ME] === `dm:${priya}`);
    await waitFor('read on the server', () => standInUnread(priya) === 0);
    await shot(driver, 'conversation-light-full');

    await as(PRIYA, 'type', { threadKey: `dm:${priya}` });
    await waitFor('the typing line', async () => (await text('#sync-typing'))?.includes('Priya Natarajan is typing…'));
    await shot(driver, 'typing-light-full');
    const posted = await as(PRIYA, 'post', { threadKey: `dm:${priya}`, body: 'Is the porch in the floor plan?' });
    await find(row(posted.id));
    assert.match(await text(row(posted.id)), /Is the porch in the floor plan\?/);
    await gone('#sync-typing', 'the typing line gone with the message');
    // Open, so it is read at once.
    await waitFor('read up to the new message', () => (chat().reads[`${ME}|dm:${priya}`] ?? 0) >= posted.id);
  });
  const standInUnread = (conversationId) => {
    const read = chat().reads[`${ME}|dm:${conversationId}`] ?? 0;
    return [...chat().messages.values()].filter((m) => m.kind === 'dm' && m.threadId === conversationId && m.senderEmail !== ME && m.id > read).length;
  };

  it('a sent message reaches the server as typed, and shows as text', async () => {
    const typed = 'Yes — the *porch* is on page 2 <b>not bold</b> & "quoted"';
    const area = await find('#sync-composer textarea');
    await area.sendKeys(typed);
    await css('#sync-composer .sy-send').click();
    const sent = await waitFor('the message on the server', () => requests('POST', '/sync/messages').at(-1));
    assert.deepEqual(sent.body, { conversationId: dmOf(PRIYA), senderEmail: ME, body: typed, attachmentIds: [], removedUnfurlUrls: [] });
    const stored = [...chat().messages.values()].at(-1);
    await find(row(stored.id));
    assert.match(await text(row(stored.id)), /porch is on page 2 <b>not bold<\/b> & "quoted"/);
    assert.equal(await present(`${row(stored.id)} b`), false);
    assert.equal(await css('#sync-composer textarea').getAttribute('value'), '');
  });

  it("markup from someone else shows as text and runs nothing", async () => {
    await driver.executeScript('delete window.kbChatRan');
    const body = '<img src=x onerror="window.kbChatRan=1"> look [here](javascript:window.kbChatRan=2) or javascript:window.kbChatRan=3 <script>window.kbChatRan=4</script>';
    const posted = await as(PRIYA, 'post', { threadKey: `dm:${dmOf(PRIYA)}`, body });
    const el = await find(row(posted.id));
    assert.ok((await el.getText()).includes('<img src=x onerror="window.kbChatRan=1">'), await el.getText());
    assert.equal(await present(`${row(posted.id)} img, ${row(posted.id)} script`), false);
    assert.equal(await present('a[href^="javascript"]'), false);
    // Clicking the text itself (the row's buttons are the page's own) runs nothing either.
    await driver.executeScript(
      "[...arguments[0].querySelectorAll('*')].filter((e) => !e.closest('button, [role=button]')).forEach((e) => e.dispatchEvent(new MouseEvent('click', { bubbles: true })))",
      el,
    );
    assert.equal(await driver.executeScript('return window.kbChatRan ?? null'), null);
    await shot(driver, 'hostile-light-full');
  });

  it('an attachment goes up byte for byte and comes back through the save dialog', async () => {
    const bytes = Buffer.concat([Buffer.from('%PDF-1.4\n'), randomBytes(180_000)]);
    const file = join(desktop.home, 'site plan.pdf');
    writeFileSync(file, bytes);
    const input = await find('#sync-composer input[type=file]');
    await driver.executeScript("arguments[0].hidden = false; arguments[0].style.display = 'block'", input);
    await input.sendKeys(file);
    await driver.executeScript('arguments[0].hidden = true; arguments[0].style.display = ""', input);
    const uploaded = await waitFor('the upload on the server', () => [...chat().attachments.values()].find((a) => a.fileName === 'site plan.pdf'));
    assert.equal(uploaded.sha256, sha(bytes));
    assert.equal(uploaded.mimeType, 'application/pdf');
    assert.equal(requests('POST', '/sync/attachments').at(-1).query.uploaderEmail, ME);
    await waitFor('the chip uploaded', async () => !(await text('#sync-composer .sy-chips'))?.includes('%'));
    await shot(driver, 'attachment-chip-light-full');
    const send = await css('#sync-composer .sy-send');
    await waitFor('send enabled', () => send.isEnabled());
    await send.click();
    await waitFor('sent with the file', () => uploaded.messageId !== null);
    const sent = requests('POST', '/sync/messages').at(-1);
    assert.deepEqual([sent.body.body, sent.body.attachmentIds], ['', [uploaded.id]]);
    await find(`${row(uploaded.messageId)} .sy-file`);
    assert.equal(await text(`${row(uploaded.messageId)} .sy-file-name`), 'site plan.pdf');
    assert.equal(await text(`${row(uploaded.messageId)} .sy-file-line`), 'PDF · 176 KB');

    const saved = join(desktop.home, 'saved-plan.pdf');
    writeFileSync(answers, JSON.stringify([saved]));
    await css(`${row(uploaded.messageId)} .sy-file button[aria-label="Download"]`).click();
    await waitFor('the file saved', () => existsSync(saved) && readFileSync(saved).length === bytes.length, 30_000);
    assert.equal(sha(readFileSync(saved)), sha(bytes));
    const asked = readFileSync(`${answers}.asked`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.equal(asked.at(-1).chooser, 'save');
    assert.equal(requests('GET', `/sync/attachments/${uploaded.id}`).at(-1).query.download, '1');
  });

  it('search, edit, react and delete reach the server', async () => {
    await css('#sync-search-open').click();
    const field = await find('#sync-search-field');
    await field.sendKeys('from:priya twilight');
    const hit = await find('#sync-search .sy-hit');
    assert.equal(requests('GET', '/sync/search').at(-1).query.q, 'from:priya twilight');
    assert.match(await hit.getText(), /Priya Natarajan[\s\S]*in #general/);
    await look('search');
    await hit.click();
    const general = channelOf('general');
    await gone('#sync-search');
    const twilight = [...chat().messages.values()].find((m) => m.body.includes('sky swap'));
    await find(`${row(twilight.id)}.highlight`);
    await waitFor('the active channel', () => chat().activeThreads[ME] === `channel:${general}`);

    // Our own message in the conversation: edit it, react to it, delete it.
    await openRow(`[data-conversation-id="${dmOf(PRIYA)}"]`);
    const mine = [...chat().messages.values()].filter((m) => m.senderEmail === ME && m.kind === 'dm' && m.body.startsWith('Yes — the')).at(-1);
    await toolbarButton(mine.id, 'More');
    await clickText('#sync-message-menu [role="menuitem"]', 'Edit');
    const box = await find(`${row(mine.id)} textarea[aria-label="Edit message"]`);
    await box.clear();
    await box.sendKeys('The porch is on page 3');
    await clickText(`${row(mine.id)} .sy-edit button`, 'Save');
    await waitFor('edited on the server', () => mine.editedAt !== null);
    assert.deepEqual(requests('POST', `/sync/messages/${mine.id}/edit`).at(-1).body, { requesterEmail: ME, body: 'The porch is on page 3' });
    await waitFor('the edit shown', async () => /The porch is on page 3[\s\S]*\(edited\)/.test(await text(row(mine.id))));

    await toolbarButton(mine.id, 'React');
    await find('#sync-reaction-picker');
    await shot(driver, 'reaction-picker-light-full');
    await css('#sync-reaction-picker button[aria-label="🎉"]').click();
    await waitFor('the reaction on the server', () => mine.reactions.some((r) => r.emoji === '🎉' && r.emails.includes(ME)));
    assert.deepEqual(requests('POST', `/sync/messages/${mine.id}/react`).at(-1).body, { requesterEmail: ME, emoji: '🎉' });
    await waitFor('the chip', async () => (await text(`${row(mine.id)} .sy-reactions`))?.includes('🎉'));
    // A teammate's reaction arrives live.
    await as(PRIYA, 'react', { messageId: mine.id, emoji: '🎉' });
    await waitFor('two people on the chip', async () => /🎉\s*2/.test(await text(`${row(mine.id)} .sy-reactions`)));

    await toolbarButton(mine.id, 'More');
    await clickText('#sync-message-menu [role="menuitem"]', 'Delete');
    const confirm = await find('#sync-confirm');
    assert.match(await confirm.getText(), /Delete this message\? This can't be undone\./);
    await shot(driver, 'delete-confirm-light-full');
    await clickText('#sync-confirm button', 'Delete');
    await waitFor('deleted on the server', () => mine.deletedAt !== null);
    await waitFor('shown as deleted', async () => (await text(row(mine.id)))?.includes('This message was deleted'));
    // Someone else's message in a conversation offers no Edit or Delete.
    const theirs = [...chat().messages.values()].filter((m) => m.senderEmail === PRIYA && m.kind === 'dm' && !m.deletedAt).at(-1);
    await toolbarButton(theirs.id, 'More');
    assert.deepEqual(await texts('#sync-message-menu [role="menuitem"]'), ['Copy text']);
    await driver.actions().sendKeys('\uE00C').perform();
    await gone('#sync-message-menu');
  });

  it('the thread panel, a mention, the dialogs and the viewer', async () => {
    const general = channelOf('general');
    const esc = async (sel) => {
      await driver.actions().sendKeys('\uE00C').perform();
      await gone(sel);
    };
    await openRow(`[data-channel-id="${general}"]`);
    const cover = [...chat().messages.values()].find((m) => m.kind === 'channel' && m.body.startsWith('I can take it'));
    // The list may still be scrolling to its end: click until the panel opens.
    await waitFor('the thread panel', async () => {
      if (await present('#sync-thread')) return true;
      const b = await find(`${row(cover.id)} .sy-replies`);
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", b);
      await b.click().catch(() => {});
      return false;
    });
    await waitFor('the replies', async () => (await text('#sync-thread'))?.includes('No problem'));
    const reply = await find('#sync-reply-composer textarea');
    await reply.sendKeys('I can drive, too.');
    await css('#sync-reply-composer .sy-send').click();
    const sentReply = await waitFor('the reply on the server', () => requests('POST', `/sync/channels/${general}/messages`).find((r) => r.body.body === 'I can drive, too.'));
    assert.equal(sentReply.body.replyToId, cover.id);
    assert.equal(sentReply.body.mentionedEmails, undefined);
    await waitFor('the reply shown', async () => (await text('#sync-thread'))?.includes('I can drive, too.'));
    await look('thread');
    await css('#sync-thread button[aria-label="Close thread"]').click();
    await gone('#sync-thread');

    // A name picked from the mention list is sent as a mention.
    const area = await find('#sync-composer textarea');
    await area.sendKeys('Thanks @Zo');
    await waitFor('the mention list', async () => (await text('#sync-composer .sy-mentions'))?.includes('Zoë Lindqvist'));
    await look('mention-list');
    await area.sendKeys('\uE007');
    await waitFor('the name filled in', async () => (await area.getAttribute('value')).startsWith('Thanks @Zoë Lindqvist'));
    await css('#sync-composer .sy-send').click();
    const mention = await waitFor('the mention on the server', () => requests('POST', `/sync/channels/${general}/messages`).find((r) => r.body.body?.startsWith('Thanks @Zoë Lindqvist')));
    assert.deepEqual([mention.body.mentionedEmails, mention.body.mentionsEveryone], [['zoe.lindqvist@example.com'], false]);

    await css('#sync-new-message').click();
    await waitFor('the directory', async () => (await text('#sync-new-message-dialog'))?.includes('Anna Kowalski'));
    await look('new-message');
    await esc('#sync-new-message-dialog');
    await css('#sync-create-channel').click();
    await find('#sync-create-dialog');
    await look('create-channel');
    await esc('#sync-create-dialog');
    await css('#sync-channel-settings-open').click();
    await waitFor('the members', async () => (await text('#sync-channel-settings'))?.includes('Diego Fernández'));
    await look('channel-settings');
    await esc('#sync-channel-settings');
    await css('#sync-admin-settings').click();
    await waitFor('the administrators', async () => (await text('#sync-admins-dialog'))?.includes('Priya Natarajan'));
    await look('sync-settings');
    await esc('#sync-admins-dialog');

    // Joining a public channel from the browser reaches the server and opens it.
    const drone = channelOf('drone-ops');
    await css('#sync-browse').click();
    await waitFor('the joinable channel', async () => (await text('#sync-browse-dialog'))?.includes('drone-ops'));
    await look('browse');
    await clickText('#sync-browse-dialog button', 'Join');
    await waitFor('joined on the server', () => chat().channels.find((c) => c.id === drone).members.has(ME));
    await waitFor('the channel open', async () => (await text('#sync-messages'))?.includes('Batteries are charged'));
    await find(`#sync-sidebar [data-channel-id="${drone}"]`);

    // The viewer over the picture in #editing.
    await openRow(`[data-channel-id="${channelOf('editing')}"]`);
    const tile = await find('#sync-messages .sy-tile[aria-label="kitchen-before-after.png"]');
    await waitFor('the picture loaded', () => driver.executeScript('const i = arguments[0].querySelector("img"); return !!i && i.complete && i.naturalWidth > 0', tile));
    await tile.click();
    await find('#sync-viewer');
    await look('viewer');
    await esc('#sync-viewer');
  });

  it('a non-administrator sees no administration buttons', async () => {
    const general = channelOf('general');
    await openRow(`[data-channel-id="${general}"]`);
    await find('#sync-channel-settings-open');
    assert.ok(await present('#sync-admin-settings'));
    assert.ok(await present('#sync-create-channel'));
    await lever('chat-admins', { emails: [PRIYA] });
    await gone('#sync-admin-settings', 'Sync settings gone');
    assert.equal(await present('#sync-create-channel'), false);
    assert.equal(await present('#sync-channel-settings-open'), false);
    assert.ok(await present('#sync-browse'));
    // Nor may they change someone else's channel message.
    const theirs = [...chat().messages.values()].find((m) => m.kind === 'channel' && m.threadId === general && m.senderEmail === PRIYA);
    await toolbarButton(theirs.id, 'More');
    assert.deepEqual(await texts('#sync-message-menu [role="menuitem"]'), ['Copy text']);
    await driver.actions().sendKeys('\uE00C').perform();
    await gone('#sync-message-menu');
    await look('channel-member');
  });

  it('counts new messages on the tab badge while the tab is closed', async () => {
    await css('#tab-calendar').click();
    await gone('#sync-sidebar');
    const before = Number((await text('#tab-sync .badge')) ?? 0);
    await as(MARCUS, 'post', { threadKey: `dm:${dmOf(MARCUS)}`, body: 'Saturday is at 9, by the lake.' });
    await as(MARCUS, 'post', { threadKey: `dm:${dmOf(MARCUS)}`, body: 'Bring the long lens.' });
    await waitFor('the badge up by two', async () => Number((await text('#tab-sync .badge')) ?? 0) === before + 2);
    // A private channel the user is not in changes nothing.
    await as(PRIYA, 'post', { threadKey: `channel:${channelOf('management')}`, body: 'office only @everyone', mentionsEveryone: true });
    await as(MARCUS, 'post', { threadKey: `dm:${dmOf(MARCUS)}`, body: 'And snacks.' });
    await waitFor('the badge up by three', async () => Number((await text('#tab-sync .badge')) ?? 0) === before + 3);
    await shot(driver, 'tab-badge-light-full');
  });

  it('names and texts from others reorder nothing around them, and a disguised file is offered under its real name', async () => {
    const MALLORY = 'mallory@example.com';
    // With the override running they read "Mallory", "report monthly.png" and "exe.png".
    const NAME = '\u202Eyrollam';
    const BODY = '\u202Egnp.ylhtnom troper';
    const FILE = '\u202Egnp.exe';
    await lever('chat-person', { email: MALLORY, firstName: NAME, lastName: '' });
    const bytes = Buffer.from('MZ this is no picture');
    const posted = await as(MALLORY, 'post', { to: [ME], body: BODY, files: [{ fileName: FILE, mimeType: 'application/octet-stream', base64: bytes.toString('base64') }] });
    const dm = Number(posted.threadKey.split(':')[1]);
    await css('#tab-sync').click();
    await openRow(`[data-conversation-id="${dm}"]`);
    await find(`${row(posted.id)} .sy-file`);

    // The isolate around each piece of text that holds the override, by that text.
    const isolates = () =>
      driver.executeScript(`
        const out = [];
        const walk = document.createTreeWalker(document.querySelector('.sy-root'), NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          if (!n.data.includes('\\u202E')) continue;
          const iso = n.parentElement.closest('bdi, [dir="auto"]');
          const where = iso?.closest('.sy-side-row, .sy-conv-title, .sy-msg-head, .sy-body, .sy-file');
          out.push(iso ? [where?.classList[0] ?? iso.tagName, iso.textContent, getComputedStyle(iso).unicodeBidi] : ['not isolated', n.parentElement.outerHTML]);
        }
        return out;`);
    assert.deepEqual(await isolates(), [
      ['sy-side-row', NAME, 'isolate'],
      ['sy-conv-title', NAME, 'isolate'],
      ['sy-msg-head', NAME, 'isolate'],
      ['sy-body', BODY, 'isolate'],
      ['sy-file', FILE, 'isolate'],
    ]);
    // Where each piece of text lands on screen, found inside `sel`.
    const rects = (sel, parts) =>
      driver.executeScript(
        `const root = document.querySelector(arguments[0]);
        return arguments[1].map((part) => {
          const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
          for (let n = walk.nextNode(); n; n = walk.nextNode()) {
            const i = n.data.indexOf(part);
            if (i < 0) continue;
            const r = document.createRange();
            r.setStart(n, i);
            r.setEnd(n, i + part.length);
            // Where a part starts (when it wraps), past any zero-width control.
            const b = [...r.getClientRects()].find((x) => x.width > 0) ?? r.getBoundingClientRect();
            return { left: b.left, right: b.right, top: b.top, bottom: b.bottom };
          }
          return null;
        });`,
        sel,
        parts,
      );
    // Each part to the right of the one before it, or on a later line.
    const inOrder = async (sel, parts) => {
      const got = await rects(sel, parts);
      for (let i = 1; i < got.length; i++) {
        const [a, b] = [got[i - 1], got[i]];
        assert.ok(a && b, `${JSON.stringify(parts[i - 1])} and ${JSON.stringify(parts[i])} in ${sel}`);
        assert.ok(b.top >= a.bottom - 1 || b.left >= a.right - 1, `${JSON.stringify(parts[i])} after ${JSON.stringify(parts[i - 1])} in ${sel}: ${JSON.stringify(got)}`);
      }
    };

    // "(edited)" stays after an edited body, the typing line reads in order.
    await as(MALLORY, 'edit', { messageId: posted.id, body: `${BODY} 2` });
    await waitFor('the edit shown', async () => (await text(row(posted.id)))?.includes('(edited)'));
    await inOrder(`${row(posted.id)} .sy-body`, [`${BODY} 2`, '(edited)']);
    // A pop of the sender's own before the override cannot end the body's isolate early.
    await as(MALLORY, 'edit', { messageId: posted.id, body: `ok \u2069${BODY}` });
    await waitFor('the second edit shown', async () => (await text(`${row(posted.id)} .sy-body`))?.startsWith('ok ') ?? false);
    await inOrder(`${row(posted.id)} .sy-body`, ['ok ', BODY, '(edited)']);
    await as(MALLORY, 'type', { threadKey: `dm:${dm}` });
    await waitFor('the typing line', async () => (await text('#sync-typing'))?.includes('is typing…'));
    await inOrder('#sync-typing', [NAME, ' is typing…']);
    await look('hostile-names');

    // The confirmation names the conversation inside its sentence.
    const sideRow = await driver.executeScript(`return document.querySelector('#sync-sidebar [data-conversation-id="${dm}"]').closest('.sy-side-row')`);
    await driver.actions().move({ origin: sideRow }).perform();
    const del = await sideRow.findElement(By.css('button[aria-label="Delete conversation"]'));
    await driver.actions().move({ origin: del }).click().perform();
    await find('#sync-confirm');
    await inOrder('#sync-confirm .sy-confirm-text', ['Delete your conversation with ', NAME, '?']);
    await clickText('#sync-confirm button', 'Cancel');
    await gone('#sync-confirm');

    // The download offers the name without the override.
    const saved = join(desktop.home, 'from-mallory.bin');
    writeFileSync(answers, JSON.stringify([saved]));
    await css(`${row(posted.id)} .sy-file button[aria-label="Download"]`).click();
    await waitFor('the file saved', () => existsSync(saved) && readFileSync(saved).length === bytes.length, 30_000);
    const asked = readFileSync(`${answers}.asked`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual([asked.at(-1).chooser, asked.at(-1).defaultPath], ['save', 'gnp.exe']);
    assert.equal(sha(readFileSync(saved)), sha(bytes));

    await setDark(true);
    await openRow(`[data-conversation-id="${dm}"]`);
    await find(`${row(posted.id)} .sy-file`);
    await look('hostile-names', 'dark');
    await setDark(false);
  });

  it('looks right in the dark theme', async () => {
    await setDark(true);
    await find('#sync-sidebar');
    await openRow(`[data-conversation-id="${dmOf(MARCUS)}"]`);
    await waitFor('the new messages', async () => (await text('#sync-messages'))?.includes('And snacks.'));
    await look('conversation', 'dark');
    await css('#sync-search-open').click();
    await find('#sync-search-field');
    await look('search', 'dark');
    await driver.actions().sendKeys('\uE00C').perform();
    await gone('#sync-search');
    assert.deepEqual(axeFindings, []);
  });
});
