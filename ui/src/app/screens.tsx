// What the shell hands each screen.
import { loadCalendar } from '../services/calendar/schedule';
import { CalendarTab } from '../features/calendar/CalendarTab';
import { DevConsole } from '../features/console/DevConsole';
import { CalendarDesigner } from '../features/designer/CalendarDesigner';
import { FilesTab } from '../features/files/FilesTab';
import { FoldersTab } from '../features/folders/FoldersTab';
import { CleanupNotice } from '../features/storage/CleanupNotice';
import { SettingsScreen } from '../features/settings/SettingsScreen';
import { StatsScreen } from '../features/stats/StatsScreen';
import { SyncTab } from '../features/sync/SyncTab';
import { cancelSignIn, signInWithGoogle, useAccount } from '../services/google/account';
import { SignInNote } from '../shared/SignInNote';
import { UploadTab } from '../features/upload/UploadTab';
import type { Shell } from './useShell';

// What both screens that make a shoot's folders go by.
const folderRules = (s: Shell['settings']) => ({
  includeExtras: s.includeExtras,
  autoAerials: s.autoAerials,
  autoVideos: s.autoVideos,
  maintainCurrentDate: s.maintainCurrentDate,
});

export function Screen({
  shell,
  openReport,
  onComposerFocusChange,
}: {
  shell: Shell;
  openReport(osName: string): void;
  onComposerFocusChange(focused: boolean): void;
}) {
  const { authorizing, cancelling, problem } = useAccount();
  switch (shell.tab) {
    case 'calendar':
      return (
        <CalendarTab onNavigateToUpload={() => shell.setTab('upload')} />
      );
    case 'settings':
      return (
        <SettingsScreen
          version={shell.version}
          folders={shell.folders}
          focusRequest={shell.focusRequest}
          openStats={() => shell.setTab('stats')}
          openConsole={() => shell.setTab('console')}
          openReport={openReport}
          renderDesigner={(d) => (
            <CalendarDesigner
              open={d.open}
              onClose={d.onClose}
              baseTheme={shell.theme}
              dark={shell.settings.darkMode}
              isMobile={shell.isMobile}
              colours={shell.settings.customCalendarColors}
              onChange={(c) => shell.setSetting('customCalendarColors', c)}
              onSwitchMode={() => shell.setSetting('darkMode', !shell.settings.darkMode)}
              sharePage={d.sharePage}
            />
          )}
        />
      );
    case 'sorter':
      return (
        <>
          {!shell.isMobile && shell.settingsLoaded && (
            <CleanupNotice
              ages={{ output: shell.settings.outputCleanupAge, media: shell.settings.mediaCleanupAge, trash: shell.settings.trashCleanupAge }}
              seen={shell.settings.cleanupNoticeSeen}
              snoozedUntil={shell.settings.cleanupNoticeSnoozedUntil}
              store={shell.store}
              review={shell.requestStorageFocus}
            />
          )}
          <FilesTab
            output={shell.folders.output}
            media={shell.folders.media}
            signedIn={shell.calendar.tokenExists}
            isMobile={shell.isMobile}
            numberVideosInOrder={shell.settings.numberVideosInOrder}
            {...folderRules(shell.settings)}
          />
        </>
      );
    case 'generator':
      return (
        <FoldersTab
          isMobile={shell.isMobile}
          signedIn={shell.calendar.tokenExists}
          lastFolder={shell.settings.lastFolder}
          {...folderRules(shell.settings)}
          setLastFolder={(path) => shell.setSetting('lastFolder', path)}
        />
      );
    case 'upload':
      return (
        <UploadTab
          isMobile={shell.isMobile}
          conflictAction={shell.settings.conflictAction}
          uploadSpeedLimit={shell.settings.uploadSpeedLimit}
          downloadSpeedLimit={shell.settings.downloadSpeedLimit}
          managedFolders={[shell.folders.output, shell.folders.media]}
        />
      );
    case 'sync':
      return (
        <SyncTab
          isMobile={shell.isMobile}
          isOfflineMode={shell.offline}
          tokenExists={shell.calendar.tokenExists}
          authenticating={authorizing}
          loginToGoogle={signInWithGoogle}
          signInNote={<SignInNote authorizing={authorizing} cancelling={cancelling} problem={problem} cancel={cancelSignIn} />}
          onComposerFocusChange={onComposerFocusChange}
        />
      );
    case 'stats':
      return (
        <StatsScreen
          tokenExists={shell.calendar.tokenExists}
          fetchCalendar={loadCalendar}
          isMobile={shell.isMobile}
          theme={shell.theme}
        />
      );
    case 'console':
      return <DevConsole />;
  }
}
