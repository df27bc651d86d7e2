// "Clear Cache" on the crash screen: caches and screen state go, what the
// photographer set up (identity, address, pending reports, shortcuts, the
// upload connection, folder paths) stays.

const EXACT = new Set([
  'cached_cal_events',
  'cached_upload_statuses',
  'safety_scores_cache',
  'saved_week_start',
  'default_startup_tab',
  'last_active_tab',
  'last_seen_changelog_version',
  'uploadTab_logs',
  'cal_anim_debug',
]);
const PREFIXES = ['calendar_', 'sync_cache_', 'chat_'];

export function isCacheKey(key: string): boolean {
  return EXACT.has(key) || PREFIXES.some((p) => key.startsWith(p));
}

export function clearCacheKeys(storage: Storage): string[] {
  const keys: string[] = [];
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k !== null && isCacheKey(k)) keys.push(k);
  }
  for (const k of keys) storage.removeItem(k);
  return keys;
}
