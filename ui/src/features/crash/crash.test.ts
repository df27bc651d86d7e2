// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { clearCacheKeys } from './clearCache';
import { crashPrefill } from './CrashBoundary';

describe('clear cache', () => {
  it('removes caches and screen state and keeps what was set up', () => {
    const gone = [
      'cached_cal_events',
      'cached_upload_statuses',
      'safety_scores_cache',
      'sync_cache_threads_v1',
      'chat_drafts',
      'calendar_selected_event',
      'calendar_view_preference',
      'default_startup_tab',
      'last_seen_changelog_version',
      'uploadTab_logs',
    ];
    const kept = ['machine_id', 'user_email_cache', 'pending_upload_reports', 'custom_shortcuts', 'uploadTab_connection', 'sorter_folder_path'];
    localStorage.clear();
    for (const k of [...gone, ...kept]) localStorage.setItem(k, 'v');
    clearCacheKeys(localStorage);
    for (const k of gone) expect(localStorage.getItem(k), k).toBeNull();
    for (const k of kept) expect(localStorage.getItem(k), k).toBe('v');
  });
});

describe('crash report prefill', () => {
  it('builds the title and body and cuts a long title', () => {
    const p = crashPrefill('x'.repeat(300), '  at A\n  at B');
    expect(p.title).toHaveLength(180);
    expect(p.title.startsWith('Crash: x')).toBe(true);
    expect(p.body.split('\n')).toEqual([
      'The app crashed and showed the error screen.',
      '',
      'What I was doing when it happened:',
      '',
      '',
      '--- Automatically included ---',
      `Error: ${'x'.repeat(300)}`,
      '',
      '  at A',
      '  at B',
    ]);
    expect(p).toMatchObject({ kind: 'bug', severity: 'critical' });
  });
});
