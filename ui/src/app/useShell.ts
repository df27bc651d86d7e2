// The page shell's state and start-up order. Everything here is wired from the
// services; screens get what they need through props.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { app, commands, events as nativeEvents, window_ } from '../services/native';
import { CalendarCycle } from '../services/calendar/cycle';
import { initialWeekStart, stepDate, parseDateKey, type CalendarView } from '../services/calendar/dates';
import {
  endRevokedSession,
  refreshGoogleAccess,
  signInWithGoogle as runSignIn,
  signOut as runSignOut,
  upgradeTokenFile,
} from '../services/google/session';
import { currentAccessToken } from '../services/google/tokens';
import { detectMobile, networkOverride, osTypeOnce } from '../services/platform/platform';
import { syncReminderSettings } from '../services/server/account';
import { cachedEmail, getMachineId, storedNames } from '../services/server/identity';
import { ensurePermission, permissionGranted, showDesktopNotification } from '../services/server/notifications';
import { LiveSocket } from '../services/server/socket';
import { UploadAnswers, type UploadAnswer } from '../services/server/uploadAnswers';
import { defaultSettings, reminderSettings, type SettingKey, type Settings } from '../services/settings/keys';
import { loadSettings, openSettingsStore, writeSetting, type SettingsStore } from '../services/settings/store';
import { firstTab, forPlatform, offlineMode, STORAGE, tabAfterStoredDefault, tabWhileOffline, type TabKey } from './tabs';
import { themeFor } from '../shared/theme';
import { tracker, type MediaStatus } from '../services/tracker';
import { reportUnread } from '../services/reports/unread';
import { remainingCount, startTransfers, transferManager } from '../services/transfers';
import { cleanupSchedule } from '../services/storage';
import { folderPaths, useFolders, type FolderKind } from '../services/folders/paths';

export const POLL_MS = 60_000;
export const FOCUS_REFRESH_MS = 1_500;

function readView(): CalendarView {
  const v = localStorage.getItem('calendar_view_preference');
  return v === 'Day' || v === 'Month' || v === 'Week' ? v : 'Week';
}

function readSelected(): Record<string, unknown> | null {
  try {
    const v = JSON.parse(localStorage.getItem('calendar_selected_event') ?? 'null') as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function useShell() {
  // The window's user agent names an iPhone on every system, so the first
  // guess waits for the OS type.
  const [isMobile, setIsMobile] = useState(false);
  const isMobileRef = useRef(false);
  const [tab, setTabState] = useState<TabKey>(() => firstTab(false, localStorage));
  const userChangedTab = useRef(false);
  const [startTab, setStartTab] = useState<TabKey>(() => forPlatform(localStorage.getItem(STORAGE.startTab), false));
  const [settings, setSettings] = useState<Settings>(defaultSettings);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const storeRef = useRef<SettingsStore | null>(null);
  const [store, setStore] = useState<SettingsStore | null>(null);
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [override, setOverride] = useState(networkOverride.get() !== null);
  const [view, setViewState] = useState<CalendarView>(readView);
  const [weekStart, setWeekStartState] = useState<Date>(() =>
    initialWeekStart(localStorage.getItem('saved_week_start'), new Date()),
  );
  const weekStartRef = useRef(weekStart);
  const viewRef = useRef(view);
  viewRef.current = view;
  const [selectedEvent, setSelectedEventState] = useState(readSelected);
  const [names, setNames] = useState(storedNames);
  const [authorizing, setAuthorizing] = useState(false);
  const [version, setVersion] = useState('');
  const [focusRequest, setFocusRequest] = useState(0);
  const folders = useFolders();
  const [scrollRequest, setScrollRequest] = useState(false);
  const [liveRefresh, setLiveRefresh] = useState(0);

  const uploadAnswers = useMemo(() => new UploadAnswers(), []);
  const answers = useSyncExternalStore(
    (l) => uploadAnswers.subscribe(l),
    () => uploadAnswers.current,
  );

  const cycle = useMemo(
    () =>
      new CalendarCycle({
        isMobile: () => isMobileRef.current,
        overrideSet: () => networkOverride.get() !== null,
        online: () => networkOverride.get() !== 'offline' && navigator.onLine,
        view: () => viewRef.current,
        weekStart: () => weekStartRef.current,
        refresh: refreshGoogleAccess,
        endRevokedSession,
        fetched: (evs) => void uploadAnswers.fetchFor(evs),
      }),
    [uploadAnswers],
  );
  const calendar = useSyncExternalStore(cycle.subscribe, () => cycle.state);

  const offline = offlineMode({ override, isMobile, online: calendar.online, slowNetwork: calendar.slowNetwork });
  const shownTab = tabWhileOffline(tab, offline);

  const setTab = useCallback((next: TabKey) => {
    userChangedTab.current = true;
    setTabState(next);
  }, []);

  // Every tab change is remembered; leaving Settings drops the focus request.
  useEffect(() => {
    localStorage.setItem(STORAGE.lastTab, shownTab);
    if (shownTab !== 'settings') setFocusRequest(0);
    if (shownTab === 'calendar') setScrollRequest(true);
  }, [shownTab]);

  useEffect(() => localStorage.setItem(STORAGE.startTab, startTab), [startTab]);
  useEffect(() => {
    if (!offline) cycle.markOfflineModeEnded();
  }, [offline, cycle]);

  const setSetting = useCallback(<K extends SettingKey>(key: K, value: Settings[K]) => {
    setSettings((s) => ({ ...s, [key]: value }));
    if (key === 'defaultTab') setStartTab(forPlatform(value as string, isMobileRef.current));
    void writeSetting(storeRef.current, key, value);
  }, []);

  const setFolder = useCallback((kind: FolderKind, path: string) => folderPaths.set(kind, path), []);
  useEffect(() => void folderPaths.provisionAtStart(), []);

  const setView = useCallback((v: CalendarView) => {
    localStorage.setItem('calendar_view_preference', v);
    setViewState(v);
  }, []);

  const setWeekStart = useCallback((d: Date) => {
    weekStartRef.current = d;
    localStorage.setItem('saved_week_start', d.toISOString());
    setWeekStartState(d);
  }, []);

  const setSelectedEvent = useCallback((e: Record<string, unknown> | null) => {
    if (e) localStorage.setItem('calendar_selected_event', JSON.stringify(e));
    else localStorage.removeItem('calendar_selected_event');
    setSelectedEventState(e);
  }, []);

  const loadCalendar = useCallback((silent = false) => cycle.load(silent), [cycle]);

  const changeWeek = useCallback(
    (step: number) => {
      if (cycle.state.loading) return;
      setWeekStart(stepDate(viewRef.current, weekStartRef.current, step));
    },
    [cycle, setWeekStart],
  );
  const goToToday = useCallback(() => {
    if (!cycle.state.loading) setWeekStart(new Date());
  }, [cycle, setWeekStart]);
  const jumpToDate = useCallback(
    (key: string) => {
      const d = key ? parseDateKey(key) : null;
      if (d && !cycle.state.loading) setWeekStart(d);
    },
    [cycle, setWeekStart],
  );

  const signInWithGoogle = useCallback(() => {
    if (authorizing) return;
    void runSignIn({
      setAuthorizing,
      signedIn: (n) => {
        if (n) setNames(n);
        cycle.setTokenExists(true);
      },
      reminderSettings: () => reminderSettings(settingsRef.current),
    });
  }, [authorizing, cycle]);

  const signOut = useCallback(async () => {
    try {
      await runSignOut(() => {
        cycle.clearEvents();
        uploadAnswers.clear();
      });
    } catch (error) {
      window.alert(`❌ Logout failed:\n${String(error)}`);
    }
  }, [cycle, uploadAnswers]);

  // Start-up, beside the first render.
  useEffect(() => {
    let alive = true;
    const onNet = () => cycle.readOnline();
    window.addEventListener('online', onNet);
    window.addEventListener('offline', onNet);
    const platform = detectMobile().then((m) => {
      if (!alive) return;
      isMobileRef.current = m;
      setIsMobile(m);
      if (m) setTabState(firstTab(true, localStorage));
    });
    if (networkOverride.get()) {
      console.warn(
        `🚧 Network override active: ${networkOverride.describe()} — run "offline off" in the Dev Console to clear it.`,
      );
    }
    const unOverride = networkOverride.subscribe((v) => {
      setOverride(v !== null);
      cycle.readOnline();
    });
    const unResume = nativeEvents.onResumePing(() => {
      void nativeEvents.heartbeat().catch(() => {});
      socketRef.current?.checkLiveness();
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
      let opened: SettingsStore;
      try {
        opened = await openSettingsStore();
      } catch (error) {
        console.error('Error loading settings:', error);
        return;
      }
      if (!alive) return;
      storeRef.current = opened;
      setStore(opened);
      const result = await loadSettings(opened, {
        onValue: (key, value) => {
          if (!alive) return;
          setSettings((s) => ({ ...s, [key]: value }));
          if (key === 'defaultTab') {
            const mobile = isMobileRef.current;
            const changed = userChangedTab.current;
            setStartTab(forPlatform(value as string, mobile));
            setTabState((shown) => tabAfterStoredDefault(value as string, shown, changed, mobile).shown);
          }
        },
        onCleanupReady: () => alive && setSettingsLoaded(true),
      });
      if (!alive || result.failed) return;
      try {
        const exists = await commands.checkTokenExists();
        cycle.setTokenExists(exists);
        if (exists) await upgradeTokenFile();
        if (cachedEmail()) void syncReminderSettings(reminderSettings({ ...defaultSettings(), ...result.values }));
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
  }, [cycle]);

  // Visible loads: the tab becomes Calendar, or what it shows changes.
  useEffect(() => {
    if (shownTab === 'calendar') void cycle.load(false);
  }, [shownTab, weekStart, view, calendar.tokenExists, cycle]);

  // The poll while Calendar is shown and signed in.
  useEffect(() => {
    if (shownTab !== 'calendar' || !calendar.tokenExists) return;
    const t = setInterval(() => void cycle.load(true), POLL_MS);
    return () => clearInterval(t);
  }, [shownTab, weekStart, view, calendar.tokenExists, cycle]);

  // A live "calendar_refresh".
  useEffect(() => {
    if (liveRefresh > 0 && shownTab === 'calendar') {
      console.log('🔄 Silent Live Refresh Triggered!');
      void cycle.load(true);
    }
    // only the counter triggers
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [liveRefresh]);

  // Back in front: repaint, then a silent load.
  const focusState = useRef({ tab: shownTab, signedIn: calendar.tokenExists });
  focusState.current = { tab: shownTab, signedIn: calendar.tokenExists };
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const back = () => {
      if (document.visibilityState === 'hidden') return;
      const root = document.getElementById('root');
      if (root) {
        root.style.transform = 'translateZ(0)';
        requestAnimationFrame(() => {
          root.style.transform = '';
          document.body.style.display = 'none';
          void document.body.offsetHeight;
          document.body.style.display = '';
        });
      }
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        if (focusState.current.signedIn && focusState.current.tab === 'calendar') void cycle.load(true);
      }, FOCUS_REFRESH_MS);
    };
    window.addEventListener('focus', back);
    document.addEventListener('visibilitychange', back);
    window.addEventListener('pageshow', back);
    return () => {
      if (timer) clearTimeout(timer);
      window.removeEventListener('focus', back);
      document.removeEventListener('visibilitychange', back);
      window.removeEventListener('pageshow', back);
    };
  }, [cycle]);

  // Transfers and the tracker that ties finished uploads to their shoots run
  // from the start.
  useEffect(() => startTransfers(), []);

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
  const socketRef = useRef<LiveSocket | null>(null);
  const email = calendar.tokenExists ? cachedEmail() : null;
  useEffect(() => {
    if (!calendar.tokenExists || !email) {
      reportUnread.setUser(null);
      void reportUnread.refresh();
      return;
    }
    let socket: LiveSocket | null = null;
    let cancelled = false;
    reportUnread.setUser(email);
    void reportUnread.refresh();
    void osTypeOnce().then((type) => {
      if (cancelled) return;
      socket = new LiveSocket(
        { email, machineId: getMachineId(), os: type ?? 'linux', token: currentAccessToken },
        {
          calendarRefresh: () => {
            tracker.clearTrackerCaches();
            void tracker.refreshTodayShoots();
            setLiveRefresh((n) => n + 1);
          },
          uploadStatusChanged: (m) => uploadAnswers.applyLive(m),
          mediaUploadChanged: (m) => tracker.applyMediaStatus(m as unknown as MediaStatus),
          reportUnread: () => void reportUnread.refresh(),
          desktopNotification: (m) => void showDesktopNotification(m, () => document.hasFocus()).catch(() => {}),
        },
      );
      socketRef.current = socket;
      socket.start();
    });
    return () => {
      cancelled = true;
      socket?.stop();
      if (socketRef.current === socket) socketRef.current = null;
    };
  }, [calendar.tokenExists, email, uploadAnswers]);

  // Scroll to today once the calendar has something to show.
  useEffect(() => {
    if (!scrollRequest || calendar.loading || !settings.autoScroll || selectedEvent || calendar.events.length === 0) return;
    const t = setTimeout(() => {
      document.getElementById('today-card')?.scrollIntoView({ behavior: 'smooth', block: 'start' });
      setScrollRequest(false);
    }, 300);
    return () => clearTimeout(t);
  }, [scrollRequest, calendar.loading, settings.autoScroll, selectedEvent, calendar.events.length]);

  // The window badge: unread report replies, plus what later screens add.
  const reportReplies = useSyncExternalStore(
    (l) => reportUnread.subscribe(l),
    () => reportUnread.unreadCount,
  );
  const transfersLeft = useSyncExternalStore(transferManager.subscribe, () => remainingCount(transferManager.state));
  const badgeTotal = reportReplies + transfersLeft;
  const badgeChain = useRef(Promise.resolve());
  useEffect(() => {
    badgeChain.current = badgeChain.current
      .then(() => window_.setBadgeCount(badgeTotal > 0 ? badgeTotal : null))
      .then(
        () => console.log(`[Badge] set to ${badgeTotal}`),
        (e) => console.log('[Badge] update failed:', e),
      );
  }, [badgeTotal]);

  const saveUploadAnswer = useCallback((id: string, a: UploadAnswer) => uploadAnswers.save(id, a), [uploadAnswers]);

  return {
    isMobile,
    tab: shownTab,
    setTab,
    startTab,
    offline,
    override,
    settings,
    setSetting,
    store,
    settingsLoaded,
    theme: themeFor(settings.darkMode),
    calendar,
    view,
    setView,
    weekStart,
    changeWeek,
    goToToday,
    jumpToDate,
    loadCalendar,
    retryConnection: () => void cycle.retryConnection(),
    selectedEvent,
    setSelectedEvent,
    uploadAnswers: answers,
    saveUploadAnswer,
    names,
    authorizing,
    signInWithGoogle,
    signOut,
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
