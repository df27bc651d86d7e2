// The system dialogs themselves (no answers file): each message box and file
// chooser opens over the program's window and carries the program's icon, so a
// window manager that draws icons shows no blank one.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeWindow, openWindow, waitFor } from './harness.mjs';

const shots = process.env.KB_E2E_SHOTS ?? join(import.meta.dirname, '../../build/e2e-screens');

describe('system dialogs', () => {
  let desktop;
  let driver;
  const x = (program, ...args) => execFileSync(program, args, { env: { ...process.env, DISPLAY: desktop.xvfb.display } }).toString();
  const windows = () =>
    x('wmctrl', '-l')
      .trim()
      .split('\n')
      .filter(Boolean)
      .map((line) => ({ id: line.split(/\s+/)[0], title: line.split(/\s+/).slice(3).join(' ') }));
  const prop = (id, name) => x('xprop', '-id', id, name);
  // Starts a channel call without waiting for its answer, which the dialog holds.
  const open = (cmd, args) =>
    driver.executeScript(
      `window.__dialogAnswer = undefined;
       window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
         .then((a) => (window.__dialogAnswer = a), (e) => (window.__dialogAnswer = 'rejected: ' + e));`,
      cmd,
      args,
    );
  const answer = () => waitFor('the answer', () => driver.executeScript('return window.__dialogAnswer'), 20_000);

  before(async () => {
    ({ desktop, driver } = await openWindow({ wm: 'openbox' }));
    mkdirSync(shots, { recursive: true });
  });
  after(() => closeWindow({ desktop, driver }));

  const cases = [
    ['an info message', 'plugin:dialog|message', { message: 'The shoot folder was created.', title: 'Kestrelbay', kind: 'info' }, { ok: null }],
    ['a warning question', 'plugin:dialog|ask', { message: 'Delete this shoot for good?', title: 'Delete', kind: 'warning' }, { ok: false }],
    ['a folder chooser', 'plugin:dialog|open', { options: { title: 'Choose a folder', directory: true } }, { ok: null }],
    ['a save chooser', 'plugin:dialog|save', { options: { title: 'Save the report', defaultPath: 'report.txt' } }, { ok: null }],
  ];
  it('each opens over the window with the program icon, and closing it answers as a refusal', async () => {
    const [main] = windows();
    assert.ok(main, 'the program window');
    for (const [what, cmd, args, want] of cases) {
      const before = new Set(windows().map((w) => w.id));
      await open(cmd, args);
      const dialog = await waitFor(`${what} on screen`, () => windows().find((w) => !before.has(w.id)), 30_000);
      // Give it a moment to be drawn for the picture.
      await waitFor(`${what} mapped`, () => /IsViewable/.test(x('xwininfo', '-id', dialog.id)));
      execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'x11grab', '-video_size', '1280x800', '-i', desktop.xvfb.display, '-frames:v', '1', join(shots, `dialogs-${cmd.split('|')[1]}.png`)]);
      assert.match(prop(dialog.id, '_NET_WM_ICON'), /Icon \(16 x 16\)/, `${what}: no icon`);
      assert.match(prop(dialog.id, 'WM_TRANSIENT_FOR'), new RegExp(`window id # 0x0*${main.id.replace(/^0x0*/, '')}\\b`), `${what}: not over the window`);
      x('wmctrl', '-i', '-c', dialog.id);
      const got = JSON.parse(await answer());
      assert.deepEqual(got, want, what);
      await waitFor(`${what} gone`, () => !windows().some((w) => w.id === dialog.id));
    }
  });

  it('a chooser opened while a message box is up carries the icon and takes input', async () => {
    const before = new Set(windows().map((w) => w.id));
    driver.executeScript(
      "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'plugin:dialog|message', args: {message: 'Still here', kind: 'info'}}))",
    );
    const box = await waitFor('the message box', () => windows().find((w) => !before.has(w.id)), 30_000);
    await open('plugin:dialog|open', { options: { title: 'Choose a folder' } });
    const chooser = await waitFor('the chooser', () => windows().find((w) => !before.has(w.id) && w.id !== box.id), 30_000);
    assert.match(prop(chooser.id, '_NET_WM_ICON'), /Icon \(16 x 16\)/, 'the chooser has no icon');
    // It takes input: closing it answers.
    x('wmctrl', '-i', '-c', chooser.id);
    assert.deepEqual(JSON.parse(await answer()), { ok: null });
    x('wmctrl', '-i', '-c', box.id);
    await waitFor('both gone', () => windows().every((w) => w.id !== box.id && w.id !== chooser.id));
  });
});
