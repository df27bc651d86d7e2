import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { closeWindow, openWindow, playClip } from './harness.mjs';

// What cameras and drones write: H.264 and H.265 in MP4 and MOV, played by the
// real web view from the loopback video server.
const clips = [
  { name: 'camera clip.mp4', codec: ['-c:v', 'libx264', '-preset', 'ultrafast'] },
  { name: 'drone clip.MOV', codec: ['-c:v', 'libx265', '-preset', 'ultrafast', '-tag:v', 'hvc1', '-x265-params', 'log-level=error'] },
];

describe('clips in the real window', () => {
  let desktop;
  let driver;

  before(async () => ({ desktop, driver } = await openWindow({ whatsNew: false })));
  after(() => closeWindow({ desktop, driver }));

  for (const { name, codec } of clips) {
    it(`plays ${name} (${codec[1]})`, async () => {
      const clip = join(desktop.home, name);
      execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '3',
        ...codec, '-pix_fmt', 'yuv420p', '-y', clip]);
      const video = await playClip(driver, clip);
      const state = () =>
        driver.executeScript(
          'const v = arguments[0]; return {t: v.currentTime, w: v.videoWidth, h: v.videoHeight, src: v.src, error: v.error && v.error.code, message: v.error && v.error.message, ready: v.readyState}',
          video,
        );
      await driver
        .wait(async () => {
          const s = await state();
          return decodeURIComponent(s.src).endsWith(clip) && s.t > 0.3;
        }, 20_000)
        .catch(async () => {
          throw new Error(`${name} did not play: ${JSON.stringify(await state())}`);
        });
      const s = await state();
      assert.equal(s.error, null);
      assert.deepEqual([s.w, s.h], [320, 240]);
      assert.match(s.src, /^http:\/\/127\.0\.0\.1:\d+\/stream\?path=/);
    });
  }
});
