// The page shell: which tab shows, and the start-up order that wires the
// services together. The state itself lives in the services' stores.
import { useCallback, useEffect, useRef, useState } from 'react';
import { app, commands, events as nativeEvents } from '../services/native';
import { followWindowBadge, useReportReplies } from '../services/badge/badges';
import { calendarCycle, useCalendarField, useCalendarLoading, useOffline } from '../services/calendar/schedule';
import { upgradeTokenFile } from '../services/google/session';
import { detectDevice, followOverride, isMobileNow, useDevice } from '../services/platform/device';
import { networkOverride } from '../services/platform/platform';
import { syncReminderSettings } from '../services/server/account';
import { cachedEmail } from '../services/server/identity';
import { checkLiveLiveness, connectLive } from '../services/server/live';
import { ensurePermission, permissionGranted } from '../services/server/notifications';
import { currentReminders, followSettingChanges, readSettingsAtStart, setSetting, useSettingsState } from '../services/settings/state';
import { firstTab, forPlatform, pageSession, reloadedTab, rememberShownTab, STORAGE, tabAfterStoredDefault, tabWhileOffline, type TabKey } from './tabs';
import { themeFor } from '../shared/theme';
import { startTransfers } from '../services/transfers';
import { takeUpRunningJobs } from '../services/jobs';
import { cleanupSchedule } from '../services/storage';
import { folderPaths, useFolders, type FolderKind } from '../services/folders/paths';

export function useShell() {
  const { isMobile } = useDevice();
  // a reload of the page in this program run comes back on the tab it showed
  const [reloaded] = useState(() => reloadedTab(pageSession()));
  const [tab, setTabState] = useState<TabKey>(() => reloaded ?? firstTab(false, localStorage));
  const userChangedTab = useRef(reloaded !== null);
  const [startTab, setStartTab] = useState<TabKey>(() => forPlatform(localStorage.getItem(STORAGE.startTab), false));
  const { settings, store, loaded: settingsLoaded } = useSettingsState();
  const [version, setVersion] = useState('');
  const [focusRequest, setFocusRequest] = useState(0);
  const folders = useFolders();
  const cycle = calendarCycle();
  // Only the sign-in state: the shell does not draw again for each refresh of the events.
  const calendar = { tokenExists: useCalendarField('tokenExists'), restoring: useCalendarField('restoring') };
  const offline = useOffline();
  const shownTab = tabWhileOffline(tab, offline);

  const setTab = useCallback((next: TabKey) => {
    userChangedTab.current = true;
    setTabState(next);
  }, []);

  // Every tab change is remembered; leaving Settings drops the focus request.
  useEffect(() => {
    localStorage.setItem(STORAGE.lastTab, shownTab);
    rememberShownTab(pageSession(), shownTab);
    if (shownTab !== 'settings') setFocusRequest(0);
  }, [shownTab]);

  useEffect(() => localStorage.setItem(STORAGE.startTab, startTab), [startTab]);
  useEffect(() => {
    if (!offline) cycle.markOfflineModeEnded();
  }, [offline, cycle]);

  // The start tab follows a changed default at once.
  useEffect(
    () =>
      followSettingChanges((key, value) => {
        if (key === 'defaultTab') setStartTab(forPlatform(value as string, isMobileNow()));
      }),
    [],
  );

  const setFolder = useCallback((kind: FolderKind, path: string) => folderPaths.set(kind, path), []);
  useEffect(() => void folderPaths.provisionAtStart(), []);

  // Start-up, beside the first render.
  useEffect(() => {
    let alive = true;
    const onNet = () => cycle.readOnline();
    window.addEventListener('online', onNet);
    window.addEventListener('offline', onNet);
    const platform = detectDevice().then((m) => {
      if (alive && m) setTabState(reloaded ? forPlatform(reloaded, true) : firstTab(true, localStorage));
    });
    if (networkOverride.get()) {
      console.warn(
        `🚧 Network override active: ${networkOverride.describe()} — run "offline off" in the Dev Console to clear it.`,
      );
    }
    const unOverride = followOverride(() => cycle.readOnline());
    const unResume = nativeEvents.onResumePing(() => {
      void nativeEvents.heartbeat().catch(() => {});
      checkLiveLiveness();
    });

    app
      .version()
      .then((v) => alive && setVersion(v))
      .catch(() => {
        console.error('Failed to get version');
        if (alive) setVersion('?.?.?');
      });

    void (async () => {
      await platform;
      const result = await readSettingsAtStart({
        alive: () => alive,
        onValue: (key, value) => {
          if (key !== 'defaultTab') return;
          const mobile = isMobileNow();
          const changed = userChangedTab.current;
          setStartTab(forPlatform(value as string, mobile));
          setTabState((shown) => tabAfterStoredDefault(value as string, shown, changed, mobile).shown);
        },
      });
      if (!alive || !result || result.failed) return;
      try {
        const exists = await commands.checkTokenExists();
        cycle.setTokenExists(exists);
        if (exists) await upgradeTokenFile();
        // what was read, with any change the user made meanwhile
        if (cachedEmail()) void syncReminderSettings(currentReminders());
      } catch (error) {
        console.error('Error loading settings:', error);
      }
    })();

    void (async () => {
      try {
        const granted = await permissionGranted();
        console.log('[Badge] notification permission granted:', granted);
        if (!granted) console.log('[Badge] notification permission request:', await ensurePermission());
      } catch (error) {
        console.log('[Badge] notification permission check failed:', error);
      }
    })();

    return () => {
      alive = false;
      window.removeEventListener('online', onNet);
      window.removeEventListener('offline', onNet);
      unOverride();
      void unResume.then((u) => u()).catch(() => {});
    };
  }, [cycle, reloaded]);

  useCalendarLoading(shownTab === 'calendar');

  // Transfers and the tracker that ties finished uploads to their shoots run
  // from the start.
  useEffect(() => {
    const stop = startTransfers();
    takeUpRunningJobs();
    return stop;
  }, []);

  // The automatic cleanup, restarted whenever one of its inputs changes.
  useEffect(() => {
    cleanupSchedule.update({
      isMobile,
      loaded: settingsLoaded,
      armedAt: settings.cleanupArmedAt,
      folders,
      ages: { output: settings.outputCleanupAge, media: settings.mediaCleanupAge, trash: settings.trashCleanupAge },
    });
  }, [isMobile, settingsLoaded, settings.cleanupArmedAt, folders, settings.outputCleanupAge, settings.mediaCleanupAge, settings.trashCleanupAge]);
  useEffect(() => () => cleanupSchedule.stop(), []);

  // The live socket while signed in with a cached address.
  const email = calendar.tokenExists ? cachedEmail() : null;
  // a sign-in without a cached address asks for the report replies again too
  useEffect(() => connectLive(email), [calendar.tokenExists, email]);

  useEffect(() => followWindowBadge(), []);
  const reportReplies = useReportReplies();

  return {
    isMobile,
    tab: shownTab,
    // The tab chosen that offline mode keeps closed, while the shell says so.
    closedOffline: shownTab !== tab ? tab : null,
    stayOnShown: () => setTab(shownTab),
    setTab,
    startTab,
    offline,
    settings,
    setSetting,
    store,
    settingsLoaded,
    theme: themeFor(settings.darkMode),
    calendar,
    version,
    folders,
    setFolder,
    focusRequest,
    requestStorageFocus: () => {
      setTab('settings');
      setFocusRequest((n) => n + 1);
    },
    email: cachedEmail() ?? '',
    reportReplies,
  };
}

export type Shell = ReturnType<typeof useShell>;
