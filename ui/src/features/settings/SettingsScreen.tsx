// The settings screen: a search box over collapsible section cards.
import {
  Bell,
  CalendarDays,
  Code2,
  Folder,
  Info,
  Lock,
  MessagesSquare,
  Palette,
  Settings as Cog,
  UploadCloud,
} from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { autostart, commands, dialog, updater, type Changelog } from '../../services/native';
import { ReleaseNotesViewer } from './ReleaseNotesViewer';
import { runInstallUpdate } from '../../services/updates/install';
import { osDisplayName, osTypeOnce } from '../../services/platform/platform';
import { syncReminderSettings } from '../../services/server/account';
import { ensurePermission } from '../../services/server/notifications';
import { reminderSettings, type ReminderKey, type SettingKey, type Settings } from '../../services/settings/keys';
import { useReportReplies } from '../../services/badge/badges';
import { useOffline } from '../../services/calendar/schedule';
import { useDevice } from '../../services/platform/device';
import { setSetting, useSettings } from '../../services/settings/state';
import { Badge } from '../../shared/Badge';
import { Switch } from '../../shared/Switch';
import { changeReminder, speedLimitFromText } from './reminders';
import { StorageCards } from './StorageCards';
import { initialSections, searchSections, SECTION_ORDER, type SectionKey } from './sections';
import { Backdrop } from '../../shared/Backdrop';

export type SettingsScreenProps = {
  version: string;
  folders: { output: string; media: string; trash: string };
  focusRequest: number;
  openStats(): void;
  openConsole(): void;
  // The problem-report window, with the OS name this screen shows.
  openReport(osName: string): void;
  // The calendar designer, which the shell composes in; shown while open.
  renderDesigner(request: DesignerRequest): ReactNode;
};

// Which page of the designer's share sheet to show at once, if any.
export type SharePage = 'export' | 'import';
export type DesignerRequest = { open: boolean; onClose(): void; sharePage: SharePage | null };

const TITLES: Record<SectionKey, string> = {
  general: 'General',
  appearance: 'Appearance',
  notifications: 'Notifications',
  calendar: 'Calendar',
  folders: 'Files',
  upload: 'Upload',
  sync: 'Sync',
  developer: 'Developer',
  appInfo: 'App Info',
};

const ICONS: Record<SectionKey, ReactNode> = {
  general: <Cog size={18} />,
  appearance: <Palette size={18} />,
  notifications: <Bell size={18} />,
  calendar: <CalendarDays size={18} />,
  folders: <Folder size={18} />,
  upload: <UploadCloud size={18} />,
  sync: <MessagesSquare size={18} />,
  developer: <Code2 size={18} />,
  appInfo: <Info size={18} />,
};

function Choice<T extends string | number>(props: {
  id: string;
  label: string;
  value: T;
  options: [T, string][];
  onChange(v: T): void;
}) {
  return (
    <div className="field-row">
      <label htmlFor={props.id}>{props.label}</label>
      <select
        id={props.id}
        value={String(props.value)}
        onChange={(e) => {
          const hit = props.options.find(([v]) => String(v) === e.target.value);
          if (hit) props.onChange(hit[0]);
        }}
      >
        {props.options.map(([v, text]) => (
          <option key={String(v)} value={String(v)}>
            {text}
          </option>
        ))}
      </select>
    </div>
  );
}

// The settings that are plain on/off values, and those picked from a list.
type SwitchKey = { [K in SettingKey]: Settings[K] extends boolean ? K : never }[SettingKey];
type ChoiceKey = { [K in SettingKey]: Settings[K] extends string | number ? K : never }[SettingKey];

type UpdateState = 'idle' | 'checking' | 'downloading' | 'error';

export function SettingsScreen(p: SettingsScreenProps) {
  const s = useSettings();
  const { isMobile } = useDevice();
  const offline = useOffline();
  const reportReplies = useReportReplies();
  const [query, setQuery] = useState('');
  const [sections, setSections] = useState(initialSections);
  const [osName, setOsName] = useState('your computer');
  const [version, setVersion] = useState('Loading...');
  const [autostartOn, setAutostartOn] = useState(false);
  const [update, setUpdate] = useState<{ state: UpdateState; percent: number }>({ state: 'idle', percent: 0 });
  const [changelogs, setChangelogs] = useState<Changelog[] | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [outline, setOutline] = useState(false);
  const [designer, setDesigner] = useState<{ page: SharePage | null } | null>(null);
  const storageRef = useRef<HTMLDivElement>(null);
  const mode = s.darkMode ? 'dark' : 'light';
  // A switch that is one setting, shown and written as it is.
  const settingSwitch = (key: SwitchKey, label: string, description?: string) => (
    <Switch id={key} label={label} description={description} checked={s[key]} onChange={(on) => setSetting(key, on)} />
  );
  // A list to pick one setting's value from, shown and written as it is.
  const settingChoice = <K extends ChoiceKey>(key: K, label: string, options: [Settings[K], string][]) => (
    <Choice<Settings[K]> id={key} label={label} value={s[key]} options={options} onChange={(v) => setSetting(key, v)} />
  );

  useEffect(() => {
    let alive = true;
    commands
      .getAppVersion()
      .then((v) => alive && setVersion(v))
      .catch((e) => console.error('Failed to fetch version:', e));
    void osTypeOnce().then((type) => alive && setOsName(osDisplayName(type, navigator.userAgent, navigator.maxTouchPoints ?? 0)));
    if (!isMobile) {
      autostart
        .isEnabled()
        .then((on) => alive && setAutostartOn(on))
        .catch((e) => console.error('Failed to fetch autostart status:', e));
    }
    return () => {
      alive = false;
    };
  }, [isMobile]);

  // "Review the setting" from the cleanup notice: open Files and show the cards.
  useEffect(() => {
    if (p.focusRequest === 0) return;
    setQuery('');
    setSections({ ...initialSections(), folders: { shown: true, open: true } });
    setOutline(true);
    const t = setTimeout(() => setOutline(false), 2800);
    let f2 = 0;
    const f1 = requestAnimationFrame(() => {
      f2 = requestAnimationFrame(() => {
        const cards = storageRef.current;
        if (!cards) return;
        let box: HTMLElement | null = cards.parentElement;
        while (box && !(box.scrollHeight > box.clientHeight && /(auto|scroll)/.test(getComputedStyle(box).overflowY)))
          box = box.parentElement;
        if (!box) return cards.scrollIntoView({ behavior: 'smooth', block: 'start' });
        const c = cards.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        if (c.top >= b.top - 2 && c.bottom <= b.bottom + 2) return;
        box.scrollTo({ top: box.scrollTop + c.top - b.top - 16, behavior: 'smooth' });
      });
    });
    return () => {
      clearTimeout(t);
      cancelAnimationFrame(f1);
      cancelAnimationFrame(f2);
    };
  }, [p.focusRequest]);

  const onQuery = (q: string) => {
    setQuery(q);
    setSections(searchSections(q));
  };

  const locked = (k: SectionKey) => offline && k !== 'developer';
  const toggle = (k: SectionKey) => {
    if (locked(k)) return;
    setSections((cur) => ({ ...cur, [k]: { ...cur[k], open: !cur[k].open } }));
  };

  const reminder = <K extends ReminderKey>(key: K, value: Settings[K]) =>
    void changeReminder(
      {
        current: () => reminderSettings(s),
        ensurePermission,
        denied: (text) => dialog.message(text, { title: 'Permission Denied', kind: 'error' }).then(() => {}, () => {}),
        set: setSetting,
        sync: syncReminderSettings,
        isMobile,
      },
      key,
      value,
    );

  const speed = (key: 'uploadSpeedLimit' | 'downloadSpeedLimit', text: string) => {
    const n = speedLimitFromText(text);
    setSetting(key, n);
    commands
      .updateLiveSpeedLimit(key === 'uploadSpeedLimit' ? 'upload' : 'download', n)
      .catch((e) => console.error('Failed to update live speed limit:', e));
  };

  const toggleAutostart = async (on: boolean) => {
    try {
      await (on ? autostart.enable() : autostart.disable());
      setAutostartOn(on);
    } catch (e) {
      console.error('Failed to toggle autostart:', e);
    }
  };

  const checkForUpdates = async () => {
    setUpdate({ state: 'checking', percent: 0 });
    try {
      const found = await updater.check();
      if (!found) {
        await dialog.message('You are already running the latest version.', { title: 'No Updates' });
      } else {
        setUpdate({ state: 'downloading', percent: 0 });
        await runInstallUpdate(found, (percent) => setUpdate({ state: 'downloading', percent }));
      }
    } catch (e) {
      console.error('Update check failed:', e);
      setUpdate({ state: 'error', percent: 0 });
      await dialog.message(`Update failed: ${String(e)}`, { title: 'Error', kind: 'error' }).catch(() => {});
    }
    setUpdate({ state: 'idle', percent: 0 });
  };

  const openChangelogs = () => {
    setChangelogs([]);
    commands
      .getChangelogs()
      .then(setChangelogs)
      .catch((e) => console.error('Failed to load changelogs:', e));
  };

  const content: Record<SectionKey, ReactNode> = {
    general: isMobile ? null : (
      <>
        <Choice
          id="defaultTab"
          label="Default Startup Tab:"
          value={s.defaultTab === 'generator' ? 'sorter' : s.defaultTab}
          options={[
            ['calendar', 'Calendar'],
            ['sorter', 'Files'],
            ['upload', 'Upload'],
            ['sync', 'Sync'],
            ['settings', 'Settings'],
          ]}
          onChange={(v) => setSetting('defaultTab', v)}
        />
        <Switch
          id="autostart"
          label="Start App on System Boot"
          description={`Automatically launch the app when ${osName} starts.`}
          checked={autostartOn}
          onChange={(on) => void toggleAutostart(on)}
        />
      </>
    ),
    appearance: (
      <>
        {settingSwitch('darkMode', 'Enable Dark Mode')}
        <Switch
          id="customCalendarEnabled"
          label="Custom Calendar"
          description={
            s.customCalendarEnabled
              ? `Your own colors for the Calendar tab, on top of ${mode} mode. Colors you don't set keep following ${mode} mode.`
              : 'Pick your own colors for the Calendar tab. Light and dark mode are saved separately, and anything you leave alone stays exactly as it is now.'
          }
          checked={s.customCalendarEnabled}
          onChange={(on) => {
            setSetting('customCalendarEnabled', on);
            if (on) setDesigner({ page: null });
          }}
        />
        {s.customCalendarEnabled && (
          <div className="button-row">
            <button id="customize-colors" onClick={() => setDesigner({ page: null })}>
              Customize colors
            </button>
            <button
              id="share-design"
              title="Send your design to another user, or load one you were sent"
              onClick={() => setDesigner({ page: Object.keys(s.customCalendarColors[mode]).length > 0 ? 'export' : 'import' })}
            >
              Share design
            </button>
            <span className="muted">
              {(() => {
                const n = Object.keys(s.customCalendarColors[mode]).length;
                return n === 0 ? `No colors changed yet for ${mode} mode` : `${n} color${n === 1 ? '' : 's'} changed for ${mode} mode`;
              })()}
            </span>
          </div>
        )}
      </>
    ),
    notifications: (
      <>
        <Switch
          id="notificationsEnabled"
          label="Enable Schedule Notifications"
          description={
            isMobile ? 'Get alerts when shoots are added, removed, or rescheduled.' : 'Get desktop alerts when shoots are added, removed, or rescheduled.'
          }
          checked={s.notificationsEnabled}
          onChange={(on) => reminder('notificationsEnabled', on)}
        />
        <Switch
          id="remindersEnabled"
          label={isMobile ? 'Upcoming Shoot Reminders' : 'Enable Upcoming Shoot Reminders'}
          checked={s.remindersEnabled}
          onChange={(on) => reminder('remindersEnabled', on)}
        />
        {s.remindersEnabled && (
          <Choice
            id="reminderMinutes"
            label="Remind me:"
            value={s.reminderMinutes}
            options={[
              [15, '15 mins before'],
              [30, '30 mins before'],
              [45, '45 mins before'],
              [60, '1 hour before'],
              [120, '2 hours before'],
            ]}
            onChange={(v) => reminder('reminderMinutes', v)}
          />
        )}
        {(
          [
            ['notesRemindersEnabled', 'notesReminderTime', 'Missing Notes', undefined],
            [
              'mediaUploadRemindersEnabled',
              'mediaUploadReminderTime',
              'Upload Media',
              "Reminds you if a shoot's photos and videos haven't all reached the FTP server. Only applies to shoots with an image count on the calendar.",
            ],
            ['floorPlanRemindersEnabled', 'floorPlanReminderTime', 'Floor Plan', 'This will only send reminders for shoots that had a Floor Plan.'],
            ['matterportRemindersEnabled', 'matterportReminderTime', 'Matterport', 'This will only send reminders for shoots that had a Matterport.'],
          ] as const
        ).map(([on, time, name, description]) => (
          <div key={on}>
            <Switch
              id={on}
              label={isMobile ? `Daily "${name}" Reminder` : `Enable Daily "${name}" Reminder`}
              description={description}
              checked={s[on]}
              onChange={(v) => reminder(on, v)}
            />
            {s[on] && (
              <div className="field-row">
                <label htmlFor={time}>Remind me at:</label>
                <input id={time} type="time" value={s[time]} onChange={(e) => e.target.value && reminder(time, e.target.value)} />
              </div>
            )}
          </div>
        ))}
      </>
    ),
    calendar: (
      <>
        {settingSwitch('autoScroll', 'Calendar Auto Scroll', "Automatically scroll to today's date when opening the calendar.")}
        {settingSwitch('defaultShowInstructions', 'Show Appointment Instructions', 'Start the Appointment Instructions section expanded when you open an event. You can still hide it per event.')}
        {settingSwitch('defaultShowClientSpecific', 'Show Client Specific Instructions', 'Start the Client Specific Instructions section expanded when you open an event. You can still hide it per event.')}
        <h4>Photog Notes Defaults</h4>
        {settingChoice('defaultReviewed', 'Auto Reviewed Status:', [
          ['Yes', 'Yes'],
          ['No', 'No'],
          ['No, refused', 'No, refused'],
        ])}
        <div className="field-row">
          <label htmlFor="defaultFONotes">Auto FO Notes:</label>
          <input id="defaultFONotes" value={s.defaultFONotes} onChange={(e) => setSetting('defaultFONotes', e.target.value)} />
        </div>
        <div className="field-row">
          <label htmlFor="defaultProcessing">Auto Processing Instructions:</label>
          <input id="defaultProcessing" value={s.defaultProcessing} onChange={(e) => setSetting('defaultProcessing', e.target.value)} />
        </div>
      </>
    ),
    folders: (
      <>
        {!isMobile && (
          <div ref={storageRef} className={`storage-cards ${outline ? 'outlined' : ''}`}>
            <StorageCards settings={s} setSetting={setSetting} />
          </div>
        )}
        {settingSwitch('includeExtras', 'Create "Extras" folder(s)')}
        {settingSwitch('autoAerials', 'Create "Aerials" folder(s)', 'This will only create a folder if the shoot had aerials.')}
        {settingSwitch('autoVideos', 'Create "Videos" folder(s)', 'This will only create a folder if the shoot had video.')}
        {settingSwitch('maintainCurrentDate', 'Maintain Current Date', 'If selected, the dates will auto-update to the current date.')}
        {!isMobile && (
          <>
            {settingSwitch('numberVideosInOrder', 'Number Videos in Sorted Order', 'Automatically renames videos with a numbered prefix (1_, 2_) based on the order they are sorted.')}
            {settingChoice('defaultExposure', 'Default Bracket Exposure:', [
              ['dark', 'Dark'],
              ['medium', 'Medium'],
              ['bright', 'Bright'],
            ])}
            <p className="note">Select which exposure to show first when viewing bracketed sets in the enlarged previewer.</p>
          </>
        )}
      </>
    ),
    upload: (
      <>
        {(
          [
            ['uploadSpeedLimit', 'Upload Speed Limit (Mbps):'],
            ['downloadSpeedLimit', 'Download Speed Limit (Mbps):'],
          ] as const
        ).map(([key, label]) => (
          <div key={key}>
            <div className="field-row">
              <label htmlFor={key}>{label}</label>
              <input id={key} type="number" min={0} step={0.5} value={s[key]} onChange={(e) => speed(key, e.target.value)} />
            </div>
            <p className="note">Set to 0 for unlimited speed.</p>
          </div>
        ))}
        {settingChoice('conflictAction', 'If File Exists on Server:', [
          ['overwrite', 'Overwrite (Default)'],
          ['resume', 'Resume (If smaller)'],
          ['skip', 'Skip'],
        ])}
        <p className="note">Controls what happens when you upload a file that already exists on the remote server.</p>
      </>
    ),
    sync: null,
    developer: (
      <div className="button-row">
        <button id="open-stats" onClick={p.openStats}>
          Stats
        </button>
        <button id="open-console" onClick={p.openConsole}>
          Console
        </button>
      </div>
    ),
    appInfo: (
      <>
        <div className="button-row">
          {!isMobile && (
            <button id="check-updates" disabled={update.state !== 'idle'} onClick={() => void checkForUpdates()}>
              {update.state === 'checking'
                ? 'Checking...'
                : update.state === 'downloading'
                  ? `Downloading ${update.percent}%`
                  : 'Check for Updates'}
            </button>
          )}
          <button id="change-logs" onClick={openChangelogs}>
            Change Logs
          </button>
          <button id="report-problem" className="with-badge" onClick={() => p.openReport(osName)}>
            Report a Problem or Idea
            <Badge count={reportReplies} label={`${reportReplies} unread ${reportReplies === 1 ? 'reply' : 'replies'}`} />
          </button>
        </div>
        {!isMobile && (
          <>
            <p className="note">
              Found a bug or have an idea? The report window collects your build, device and logs automatically — you only have to
              describe what happened.
            </p>
            {settingChoice('autoUpdateInterval', 'Auto-check for updates:', [
              ['daily', 'Every 1 Day'],
              ['weekly', 'Every 1 Week'],
              ['monthly', 'Every 1 Month'],
              ['never', 'Never'],
              ...(s.autoUpdateInterval === '30s' ? ([['30s', 'Every 30 Seconds']] as ['30s', string][]) : []),
            ])}
          </>
        )}
        <p id="build" className="build-line">
          {osName} Build: {version}
        </p>
      </>
    ),
  };

  return (
    <section className={`settings ${isMobile ? 'mobile' : ''}`}>
      {offline && (
        <p className="offline-banner" role="status">
          You're offline — settings can't be changed until you reconnect. Developer is still available.
        </p>
      )}
      <input
        id="settings-search"
        className="search"
        type="search"
        placeholder="Search settings..."
        value={query}
        onChange={(e) => onQuery(e.target.value)}
      />
      {SECTION_ORDER.filter((k) => sections[k].shown).map((k) => {
        const isLocked = locked(k);
        const open = sections[k].open && !isLocked;
        return (
          <div key={k} className={`section card ${isLocked ? 'locked' : ''}`} data-section={k} title={isLocked ? 'Unavailable while offline' : undefined}>
            <button className="section-header" aria-expanded={open} onClick={() => toggle(k)} id={`section-${k}`}>
              {ICONS[k]}
              <span>{k === 'folders' && isMobile ? 'Folders' : TITLES[k]}</span>
              {isLocked && <Lock size={14} className="lock" />}
            </button>
            {open && content[k] && <div className="section-body">{content[k]}</div>}
          </div>
        );
      })}
      {note && (
        <Backdrop className="modal-overlay" onOutside={() => setNote(null)}>
          <div className="modal card" onClick={(e) => e.stopPropagation()}>
            <p>{note}</p>
            <button onClick={() => setNote(null)}>OK</button>
          </div>
        </Backdrop>
      )}
      {changelogs && <ReleaseNotesViewer list={changelogs} onClose={() => setChangelogs(null)} />}
      {p.renderDesigner({ open: designer !== null, onClose: () => setDesigner(null), sharePage: designer?.page ?? null })}
    </section>
  );
}
