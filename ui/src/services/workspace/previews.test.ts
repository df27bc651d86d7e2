import { describe, expect, it } from 'vitest';
import { FakeNative } from '../native/fake';
import { PARALLEL, requestPreview } from './previews';

describe('preview requests', () => {
  it('small ones go a few at a time, newest first; the viewer’s large one never waits behind them', async () => {
    const asked: Array<[string, boolean]> = [];
    const answers: Array<() => void> = [];
    const native = new FakeNative({
      get_image_preview: (a) => {
        asked.push([a.path as string, a.highRes as boolean]);
        return new Promise((r) => answers.push(() => r(`data:${a.path}`)));
      },
    });
    for (let i = 0; i < 6; i++) requestPreview(`/s/${i}.jpg`, false);
    const big = requestPreview('/s/big.ARW', true);
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual([['/s/0.jpg', false], ['/s/1.jpg', false], ['/s/2.jpg', false], ['/s/big.ARW', true]].slice(0, PARALLEL + 1));
    answers[PARALLEL]();
    expect(await big.done).toBe('data:/s/big.ARW');
    answers[0]();
    await new Promise((r) => setTimeout(r, 0));
    // the newest small request waiting goes next
    expect(asked.at(-1)).toEqual(['/s/5.jpg', false]);
    expect(native.callsOf('get_image_preview')).toHaveLength(PARALLEL + 2);
  });
});
