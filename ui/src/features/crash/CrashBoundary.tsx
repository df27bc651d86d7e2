// The error boundary around the page shell, its crash screen and the tripwire
// the developer console pulls (services/crash/tripwire.ts).
import { Component, useEffect, useReducer, type ErrorInfo, type ReactNode } from 'react';
import { armTripwire, TRIPWIRE_MESSAGE } from '../../services/crash/tripwire';
import { commands } from '../../services/native';
import { clearCacheKeys } from './clearCache';

export function CrashTripwire() {
  const [armed, arm] = useReducer(() => true, false);
  useEffect(() => armTripwire(arm), []);
  if (armed) throw new Error(TRIPWIRE_MESSAGE);
  return null;
}

export type CrashReportPrefill = { kind: 'bug'; severity: 'critical'; title: string; body: string };

export function crashPrefill(message: string, stack: string): CrashReportPrefill {
  const body = [
    'The app crashed and showed the error screen.',
    '',
    'What I was doing when it happened:',
    '',
    '',
    '--- Automatically included ---',
    `Error: ${message}`,
    '',
    stack,
  ]
    .join('\n')
    .trim();
  return { kind: 'bug', severity: 'critical', title: `Crash: ${message}`.slice(0, 180), body };
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

type Props = {
  children: ReactNode;
  // The problem-report window, given the crash's prefill; absent until it exists.
  renderReport?: (prefill: CrashReportPrefill, close: () => void) => ReactNode;
};
type State = { error: unknown; stack: string | null };

export class CrashBoundary extends Component<Props, State> {
  state: State = { error: null, stack: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error('Unknown error') };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Uncaught frontend error:', error, info);
    const message = messageOf(error);
    const stack = info.componentStack || (error instanceof Error ? error.stack : undefined) || 'No stack available';
    this.setState({ stack });
    commands.logFrontendError(message, stack).catch((e) => console.error('Could not save the crash report:', e));
  }

  reset = () => {
    this.setState({ error: null, stack: null });
    window.location.reload();
  };

  render() {
    if (this.state.error === null) return this.props.children;
    return <CrashScreen error={this.state.error} stack={this.state.stack} onRestart={this.reset} renderReport={this.props.renderReport} />;
  }
}

function CrashScreen({
  error,
  stack,
  onRestart,
  renderReport,
}: {
  error: unknown;
  stack: string | null;
  onRestart: () => void;
  renderReport?: Props['renderReport'];
}) {
  const [asking, toggleAsk] = useReducer((v: boolean) => !v, false);
  const [reporting, toggleReport] = useReducer((v: boolean) => !v, false);
  const message = messageOf(error);
  const clear = () => {
    clearCacheKeys(localStorage);
    window.location.reload();
  };
  return (
    <div className="crash-screen" role="alert">
      <div className="crash-card">
        <div className="crash-icon" aria-hidden>
          ⚠️
        </div>
        <h1>Something went wrong.</h1>
        <p>A crash report has been saved to your logs.</p>
        <pre className="crash-message">{message}</pre>
        <div className="crash-actions">
          <button id="crash-restart" className="crash-primary" onClick={onRestart}>
            ↻ Restart App
          </button>
          <button id="crash-clear" onClick={toggleAsk}>
            Clear Cache
          </button>
        </div>
        {renderReport && (
          <div className="crash-report">
            <button id="crash-report" onClick={toggleReport}>
              🐞 Report this Problem
            </button>
            <small>Sends this error, your logs and your device details to the developer.</small>
          </div>
        )}
      </div>
      {asking && (
        <div className="crash-dialog" role="dialog" aria-modal>
          <div className="crash-card">
            <h2>Are you sure?</h2>
            <p>This will clear your local app cache and reload the app. Your settings are safe.</p>
            <div className="crash-actions">
              <button onClick={toggleAsk}>Cancel</button>
              <button id="crash-clear-yes" className="crash-danger" onClick={clear}>
                Yes, Clear
              </button>
            </div>
          </div>
        </div>
      )}
      {reporting &&
        renderReport &&
        renderReport(crashPrefill(message, stack ?? (error instanceof Error ? error.stack : undefined) ?? "No stack available"), toggleReport)}
    </div>
  );
}

// Around the report window the crash screen opens: if that window fails too,
// the user is told where else to report from.
export class ReportWindowBoundary extends Component<{ children: ReactNode; close: () => void }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error('The report window failed:', error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="crash-dialog" role="dialog" aria-modal>
        <div className="crash-card">
          <p>The report window couldn't open. Please restart the app and report the problem from Settings → App Info.</p>
          <div className="crash-actions">
            <button onClick={this.props.close}>Close</button>
          </div>
        </div>
      </div>
    );
  }
}
