// @vitest-environment jsdom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { testRoot } from '../shared/testRoot';
import { RESTARTED_TEXT, RestartedNotice, takeRestartedFlag } from './restartedNotice';

const t = testRoot();

describe('the restart notice', () => {
  it.each([
    ['?restarted=1', true, '/index.html#tab'],
    ['?a=b&restarted=1', true, '/index.html?a=b#tab'],
    ['', false, null],
    ['?restartedx=1', false, null],
  ])('%s: restarted %s, the address left as %s', (search, restarted, left) => {
    const replaced: string[] = [];
    const got = takeRestartedFlag({ search, pathname: '/index.html', hash: '#tab' }, { replaceState: (_s, _t, url) => void replaced.push(String(url)) });
    expect(got).toBe(restarted);
    expect(replaced).toEqual(left === null ? [] : [left]);
  });

  it('shows once the page was restarted, until dismissed; a plain start shows nothing', () => {
    act(() => t.root.render(<RestartedNotice restarted={false} />));
    expect(t.host.textContent).toBe('');
    t.remount();
    act(() => t.root.render(<RestartedNotice restarted />));
    expect(t.host.querySelector('[role=status]')?.textContent).toBe(RESTARTED_TEXT);
    act(() => t.host.querySelector<HTMLButtonElement>('button[aria-label=Dismiss]')!.click());
    expect(t.host.textContent).toBe('');
  });
});
