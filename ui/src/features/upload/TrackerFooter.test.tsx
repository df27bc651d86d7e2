// @vitest-environment jsdom
// The footer's timers and the banner's dismissal, against the page's tracker.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tracker } from '../../services/tracker';
import { resetUnlinkedBanner } from './bannerState';
import { REDRAW_MS, REFRESH_MS, TrackerFooter } from './TrackerFooter';
import { testRoot } from '../../shared/testRoot';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 2, 7, 10, 0));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const t = testRoot();

const render = (transferActive = false) => act(() => t.root.render(<TrackerFooter transferActive={transferActive} />));

describe('tracker footer', () => {
  it('loads today on opening and every 5 minutes, reloads on a new day, refreshes statuses when a transfer ends', () => {
    const refresh = vi.spyOn(tracker, 'refreshTodayShoots').mockResolvedValue();
    const flush = vi.spyOn(tracker, 'flushPendingReports').mockResolvedValue();
    const statuses = vi.spyOn(tracker, 'fetchMediaStatuses').mockResolvedValue();
    vi.spyOn(tracker, 'todayShoots').mockReturnValue({ shoots: [], state: 'ok', date: '2025-03-07' });
    render(true);
    expect([refresh.mock.calls.length, flush.mock.calls.length]).toEqual([1, 1]);
    act(() => void vi.advanceTimersByTime(REDRAW_MS * 3));
    expect(refresh).toHaveBeenCalledTimes(1); // same day: only redraws
    act(() => void vi.advanceTimersByTime(REFRESH_MS - REDRAW_MS * 3));
    expect(refresh).toHaveBeenCalledTimes(2);
    vi.setSystemTime(new Date(2025, 2, 8, 0, 0, 10));
    act(() => void vi.advanceTimersByTime(REDRAW_MS));
    expect(refresh).toHaveBeenCalledTimes(3);
    expect(statuses).not.toHaveBeenCalled();
    render(false);
    expect(statuses).toHaveBeenCalledWith([]);
  });

  it('sends the banner away with its files until the next upload', () => {
    vi.spyOn(tracker, 'refreshTodayShoots').mockResolvedValue();
    vi.spyOn(tracker, 'flushPendingReports').mockResolvedValue();
    const upload = (n: number) =>
      act(async () => {
        for (let i = 0; i < n; i++) await tracker.onUploadDone({ local_path: `/loose/${i}.jpg`, relative_path: `${i}.jpg`, size: 1 });
      });
    render();
    return (async () => {
      await upload(10);
      expect(t.host.querySelector('#tracker-unlinked')?.textContent).toContain('10 files uploaded — not linked to a shoot');
      act(() => (t.host.querySelector('[title="These aren\'t a shoot"]') as HTMLElement).click());
      expect(t.host.querySelector('#tracker-unlinked')).toBeNull();
      expect(tracker.unlinkedFiles()).toHaveLength(0);
      await upload(12);
      expect(t.host.querySelector('#tracker-unlinked')).toBeNull(); // still dismissed
      act(() => resetUnlinkedBanner());
      expect(tracker.unlinkedFiles()).toHaveLength(0);
      await upload(10);
      expect(t.host.querySelector('#tracker-unlinked')).not.toBeNull();
    })();
  });
});
