// The page shell: sidebar (or the phone's bottom bar), header and the shown screen.
import { Calendar, FolderOpen, FolderTree, MessagesSquare, Settings as SettingsIcon, Upload, X } from 'lucide-react';
import { useState, type CSSProperties, type ReactNode } from 'react';
import { ReportWindow } from '../features/reports/ReportWindow';
import { UpdatesLayer } from '../features/updates/UpdatesLayer';
import { useTabBadge } from '../services/badge/badges';
import { cancelSignIn, dismissSignInProblem, signInWithGoogle, signOut, useAccount } from '../services/google/account';
import { SignInNote } from '../shared/SignInNote';
import { Badge } from '../shared/Badge';
import { TransferProgress } from '../shared/TransferProgress';
import { transferManager, transferSource, transferVisible, useTransferValue } from '../services/transfers';
import { Screen } from './screens';
import { DESKTOP_TABS, MOBILE_TABS, TAB_LABELS, type TabKey } from './tabs';
import { cssVariables } from '../shared/theme';
import { useShell, type Shell } from './useShell';

const ICONS: Partial<Record<TabKey, ReactNode>> = {
  calendar: <Calendar size={22} />,
  sorter: <FolderOpen size={22} />,
  generator: <FolderTree size={22} />,
  upload: <Upload size={22} />,
  sync: <MessagesSquare size={22} />,
  settings: <SettingsIcon size={22} />,
};

const stopTransfer = () => void transferManager.stopAndReconnect();

// The running transfer over every other tab, outside the scrolling content so
// that it never lies over a screen's own top bar. It reads only whether a
// transfer shows; its lines read their own values, so that a progress event
// redraws the changed texts and bars and not the shell or the card.
function GlobalTransferCard({ tab, hidden = false }: { tab: TabKey; hidden?: boolean }) {
  const visible = useTransferValue(transferVisible);
  if (hidden || tab === 'upload' || !visible) return null;
  return (
    <div className="global-transfer" id="global-transfer">
      <TransferProgress source={transferSource} stopTitle="Stop Transfer" onStop={stopTransfer} />
    </div>
  );
}

// The count the screens feed a tab's button (services/badge/badges.ts).
function TabBadge({ tab }: { tab: TabKey }) {
  return <Badge count={useTabBadge(tab)} />;
}

// Tabs whose signed-out screen has a sign-in card of its own, with this note.
const OWN_SIGN_IN_CARD: readonly TabKey[] = ['calendar', 'sync'];

function AccountBox({ shell }: { shell: Shell }) {
  const { names, authorizing } = useAccount();
  const { first, last } = names;
  const welcome = first || last ? `Welcome ${first} ${last}`.trim() : null;
  // a sign-in being restored offers neither until the check answers
  if (shell.calendar.restoring && !shell.calendar.tokenExists) return <div className="account" />;
  if (shell.calendar.tokenExists) {
    return (
      <div className="account">
        <button id="logout" onClick={() => void signOut()}>
          Logout
        </button>
        {welcome && <span className="welcome">{welcome}</span>}
      </div>
    );
  }
  return (
    <div className="account">
      <button id="sign-in" className="primary" disabled={authorizing} onClick={signInWithGoogle}>
        {authorizing ? (shell.isMobile ? '...' : 'Authorizing...') : shell.isMobile ? 'Sign In' : 'Sign in'}
      </button>
    </div>
  );
}

// The header's sign-in, on a tab without a sign-in card of its own: a line
// under the header, so nothing of the tab is covered.
function HeaderSignInNote({ shell }: { shell: Shell }) {
  const { authorizing, cancelling, problem } = useAccount();
  if (shell.calendar.tokenExists || shell.calendar.restoring || OWN_SIGN_IN_CARD.includes(shell.tab)) return null;
  return (
    <SignInNote
      className="header-signin-note"
      authorizing={authorizing}
      cancelling={cancelling}
      problem={problem}
      cancel={cancelSignIn}
      dismiss={dismissSignInProblem}
    />
  );
}

// Why a chosen tab shows the calendar instead: offline mode keeps it closed. On
// the desktop only the Dev Console's network override turns offline mode on.
function ClosedOffline({ shell }: { shell: Shell }) {
  if (!shell.closedOffline) return null;
  const how = shell.isMobile ? 'It comes back with the connection.' : 'Run "offline off" in the Dev Console to go back online.';
  return (
    <p className="offline-banner closed-offline" id="closed-offline" role="status">
      <span>
        {TAB_LABELS[shell.closedOffline]} isn't available in offline mode. {how}
      </span>
      <button className="icon" aria-label="Dismiss" onClick={shell.stayOnShown}>
        <X size={16} />
      </button>
    </p>
  );
}

function Title({ version }: { version: string }) {
  return (
    <h1 className="title">
      Kestrelbay <small>v{version}</small>
    </h1>
  );
}

// The problem-report window, opened from Settings > App Info.
function Reports({ shell, osName, close }: { shell: Shell; osName: string | null; close(): void }) {
  if (osName === null) return null;
  return (
    <ReportWindow
      dark={shell.settings.darkMode}
      phone={shell.isMobile}
      onClose={close}
      version={shell.version}
      osName={osName}
      folders={{ output: shell.folders.output, media: shell.folders.media }}
    />
  );
}

export function App() {
  // The OS name the report window was opened with; null while it is closed.
  const [reporting, setReporting] = useState<string | null>(null);
  const shell = useShell();
  const openReport = (osName: string) => setReporting(osName);
  // A phone hides its tab bar while a chat composer has the focus.
  const [composerFocused, setComposerFocused] = useState(false);
  const dark = shell.settings.darkMode;
  const style = cssVariables(shell.theme, dark) as CSSProperties;
  const tabs = shell.isMobile ? MOBILE_TABS : DESKTOP_TABS;
  const updates = (
    <UpdatesLayer
      store={shell.store}
      autoUpdateInterval={shell.settings.autoUpdateInterval}
      isMobile={shell.isMobile}
      version={shell.version}
      theme={shell.theme}
    />
  );

  if (shell.isMobile) {
    return (
      <div className={`shell mobile ${dark ? 'dark' : 'light'}`} style={style}>
        {updates}
        <Reports shell={shell} osName={reporting} close={() => setReporting(null)} />
        <header className="header">
          <div>
            <Title version={shell.version} />
          </div>
          <AccountBox shell={shell} />
        </header>
        <HeaderSignInNote shell={shell} />
        <main className="content">
          <ClosedOffline shell={shell} />
          <Screen shell={shell} openReport={openReport} onComposerFocusChange={setComposerFocused} />
        </main>
        {/* a phone's keyboard leaves no room for it beside the composer */}
        <GlobalTransferCard tab={shell.tab} hidden={composerFocused && shell.tab === 'sync'} />
        <nav className="bottom-bar" hidden={composerFocused && shell.tab === 'sync'}>
          {tabs.map((t) => {
            const disabled = shell.offline && (t === 'generator' || t === 'upload');
            return (
              <button
                key={t}
                className={`bar-button ${shell.tab === t ? 'active' : ''}`}
                disabled={disabled}
                style={disabled ? { opacity: 0.3 } : undefined}
                onClick={() => shell.setTab(t)}
              >
                {ICONS[t]}
                <span>{TAB_LABELS[t]}</span>
                <TabBadge tab={t} />
              </button>
            );
          })}
        </nav>
      </div>
    );
  }

  return (
    <div className={`shell desktop ${dark ? 'dark' : 'light'}`} style={style}>
      {updates}
      <Reports shell={shell} osName={reporting} close={() => setReporting(null)} />
      <nav className="sidebar" aria-label="Screens">
        {tabs.map((t) => (
          <button
            key={t}
            id={`tab-${t}`}
            className={`side-button ${shell.tab === t ? 'active' : ''}`}
            title={TAB_LABELS[t]}
            aria-label={TAB_LABELS[t]}
            aria-current={shell.tab === t ? 'page' : undefined}
            onClick={() => shell.setTab(t)}
          >
            {ICONS[t]}
            <TabBadge tab={t} />
          </button>
        ))}
      </nav>
      <div className="column">
        <header className="header">
          <Title version={shell.version} />
          <AccountBox shell={shell} />
        </header>
        <HeaderSignInNote shell={shell} />
        <GlobalTransferCard tab={shell.tab} />
        <main className="content card" id="content" data-tab={shell.tab}>
          <ClosedOffline shell={shell} />
          <Screen shell={shell} openReport={openReport} onComposerFocusChange={setComposerFocused} />
        </main>
      </div>
    </div>
  );
}
