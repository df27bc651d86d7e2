// The installed package's program (KESTRELBAY_BIN=/usr/bin/kestrelbay), driven
// through the page's channel as the window's tests do: what the build tree has
// beside its binary, the package must have too. Run by scripts/package-test.sh.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { binary, call, closeWindow, openWindow } from './harness.mjs';

describe(`the installed program (${binary})`, () => {
  let desktop;
  let driver;
  let clip;

  before(async () => {
    ({ desktop, driver } = await openWindow({ whatsNew: false }));
    clip = join(desktop.home, 'walkthrough.mp4');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '3',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-y', clip]);
  });
  after(() => closeWindow({ desktop, driver }));

  it("previews a clip with the package's ffmpeg", async () => {
    const r = await call(driver, 'get_image_preview', { path: clip, highRes: false });
    assert.equal(r.err, undefined, `get_image_preview: ${r.err}`);
    assert.match(r.ok, /^data:image\/jpeg;base64,\/9j\//);
  });

  it('trims a clip into a new file beside it', async () => {
    const r = await call(driver, 'trim_video', { inputPath: clip, startTime: 0.5, endTime: 2 });
    assert.equal(r.err, undefined, `trim_video: ${r.err}`);
    assert.equal(r.ok, join(desktop.home, 'walkthrough_trimmed.mp4'));
    assert.ok(existsSync(r.ok) && statSync(r.ok).size > 0);
  });
});
