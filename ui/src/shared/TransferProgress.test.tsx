// @vitest-environment jsdom
// The progress block against a small store: what it shows, and that a progress
// step touches only the texts and bars that changed.
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { testRoot } from './testRoot';
import { TransferProgress, type TransferLines } from './TransferProgress';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function store(initial: TransferLines) {
  let lines = initial;
  const listeners = new Set<() => void>();
  return {
    subscribe(l: () => void) {
      listeners.add(l);
      return () => void listeners.delete(l);
    },
    lines: () => lines,
    set(next: TransferLines) {
      lines = next;
      act(() => listeners.forEach((l) => l()));
    },
  };
}

const t = testRoot();
const text = () => t.host.textContent;
const bars = () => [...t.host.querySelectorAll('[role=progressbar]')].map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-valuenow')]);

describe('transfer progress', () => {
  it('shows the lines the source holds, and follows them coming and going', () => {
    const s = store({ batch: { index: 2, total: 5, percent: 64.6 }, file: { name: 'b.jpg', speed: '1.20 MB/s', percent: 49.6 } });
    act(() => t.root.render(<TransferProgress source={s} stopTitle="Stop Transfer" onStop={() => {}} />));
    expect(text()).toBe('Total Progress (2 of 5)65%b.jpg1.20 MB/s');
    expect(bars()).toEqual([
      ['Total progress', '65'],
      ['Progress of b.jpg', '50'],
    ]);
    expect(t.host.querySelector('button')?.getAttribute('aria-label')).toBe('Stop Transfer');

    s.set({ batch: null, file: { name: 'c.jpg', speed: '900 KB/s', percent: 3 } });
    expect(text()).toBe('c.jpg900 KB/s');
    expect(bars()).toEqual([['Progress of c.jpg', '3']]);

    s.set({ batch: { index: 1, total: 2, percent: 0 }, file: null });
    expect(text()).toBe('Total Progress (1 of 2)0%');
    expect(t.host.querySelector('button')).toBeNull();
  });

  it('texts written between renders and a later render agree on the newest values', () => {
    const s = store({ batch: { index: 1, total: 2, percent: 10 }, file: { name: 'a.jpg', speed: '1.00 MB/s', percent: 20 } });
    const draw = (title: string) => act(() => t.root.render(<TransferProgress source={s} stopTitle={title} onStop={() => {}} />));
    draw('Stop');
    s.set({ batch: { index: 1, total: 2, percent: 40 }, file: { name: 'a.jpg', speed: '2.00 MB/s', percent: 80 } });
    // the parent draws again for its own reason, then the values step back
    draw('Stop Transfer');
    expect(text()).toBe('Total Progress (1 of 2)40%a.jpg2.00 MB/s');
    s.set({ batch: { index: 1, total: 2, percent: 10 }, file: { name: 'a.jpg', speed: '1.00 MB/s', percent: 20 } });
    expect(text()).toBe('Total Progress (1 of 2)10%a.jpg1.00 MB/s');
    expect(bars()).toEqual([
      ['Total progress', '10'],
      ['Progress of a.jpg', '20'],
    ]);
    expect((t.host.querySelector('[aria-label="Progress of a.jpg"] > div') as HTMLElement).style.width).toBe('20%');
  });

  it('a progress step changes only the texts and bars that moved', () => {
    const s = store({ batch: { index: 1, total: 3, percent: 10 }, file: { name: 'a.jpg', speed: '1.00 MB/s', percent: 30 } });
    act(() => t.root.render(<TransferProgress source={s} stopTitle="Stop" onStop={() => {}} />));
    const name = t.host.querySelector('.transfer-name')!.firstChild;
    const seen: MutationRecord[] = [];
    const watch = new MutationObserver((r) => seen.push(...r));
    watch.observe(t.host, { subtree: true, childList: true, characterData: true, attributes: true });
    const touched = () => {
      seen.push(...watch.takeRecords());
      const out = seen.map((r) => {
        const el = (r.target.nodeType === Node.TEXT_NODE ? r.target.parentElement : r.target) as Element;
        return `${r.type}:${el.getAttribute('aria-label') || el.className || el.parentElement?.getAttribute('aria-label')}${r.attributeName ? `@${r.attributeName}` : ''}`;
      });
      seen.length = 0;
      return [...new Set(out)].sort();
    };

    // the speed only, and a file step below the bar's resolution
    s.set({ batch: { index: 1, total: 3, percent: 10 }, file: { name: 'a.jpg', speed: '1.10 MB/s', percent: 30.01 } });
    expect(touched()).toEqual(['characterData:transfer-speed']);

    // both percentages move, the batch's whole number does not
    s.set({ batch: { index: 1, total: 3, percent: 10.4 }, file: { name: 'a.jpg', speed: '1.10 MB/s', percent: 31.2 } });
    expect(touched()).toEqual(['attributes:Progress of a.jpg@aria-valuenow', 'attributes:Progress of a.jpg@style', 'attributes:Total progress@style']);

    s.set({ batch: { index: 1, total: 3, percent: 11 }, file: { name: 'a.jpg', speed: '1.10 MB/s', percent: 31.2 } });
    expect(touched()).toEqual(['attributes:Total progress@aria-valuenow', 'attributes:Total progress@style', 'characterData:transfer-percent']);
    expect(t.host.querySelector('.transfer-name')!.firstChild).toBe(name);
    watch.disconnect();
  });
});
