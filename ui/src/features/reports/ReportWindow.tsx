// The problem-report window: write, review what gets sent, sent; and the
// Existing reports tab.
import { X } from 'lucide-react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { isNetworkFailure } from '../../services/server/client';
import { cachedEmail } from '../../services/server/identity';
import { admitFiles, formatBytes, notAttachedLine } from '../../services/reports/attachments';
import { buildDiagnosticBundle } from '../../services/reports/bundle';
import { fallbackDiagnostics, gatherDiagnostics, type Gathered } from '../../services/reports/diagnostics';
import { submitReport, type ReportKind, type Severity, type SubmitResult } from '../../services/reports/submit';
import { ReportBrowser } from './ReportBrowser';
import { describeMissing, isValid, LIMITS, SEVERITIES, titleHint, bodyHint, setupRows } from './rules';
import './reports.css';
import { Backdrop } from '../../shared/Backdrop';

export type ReportPrefill = { kind?: ReportKind; title?: string; body?: string; severity?: Severity };

export type ReportWindowProps = {
  dark: boolean;
  phone: boolean;
  onClose(): void;
  version: string;
  osName: string;
  folders: { output?: string | null; media?: string | null };
  prefill?: ReportPrefill;
  // The crash screen's fixed colours, outside the page shell.
  crash?: boolean;
};

const NETWORK_MESSAGE = "Couldn't reach the server. Check your connection and try again — nothing has been sent yet.";
const COPIED_MS = 1800;

function useCopied(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = (text: string) => {
    void navigator.clipboard?.writeText(text).catch(() => {});
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return [copied, copy];
}

type Prepared = { gathered: Gathered; bundle: string | null };

export function ReportWindow(p: ReportWindowProps) {
  const [view, setView] = useState<'write' | 'browse'>('write');
  const [step, setStep] = useState<'write' | 'review' | 'sent'>('write');
  const [kind, setKind] = useState<ReportKind>(p.prefill?.kind ?? 'bug');
  const [title, setTitle] = useState((p.prefill?.title ?? '').slice(0, LIMITS.title));
  const [body, setBody] = useState((p.prefill?.body ?? '').slice(0, LIMITS.body));
  const [steps, setSteps] = useState('');
  const [expected, setExpected] = useState('');
  const [actual, setActual] = useState('');
  const [severity, setSeverity] = useState<Severity>(p.prefill?.severity ?? 'medium');
  const [contactEmail, setContactEmail] = useState(() => cachedEmail() ?? '');
  const [files, setFiles] = useState<File[]>([]);
  const [notAttached, setNotAttached] = useState('');
  const [touched, setTouched] = useState({ title: false, body: false });
  const [prepared, setPrepared] = useState<Prepared | null>(null);
  const [gathering, setGathering] = useState(false);
  const [gatherNote, setGatherNote] = useState('');
  const [sending, setSending] = useState(false);
  const sendingRef = useRef(false);
  const [error, setError] = useState('');
  const [result, setResult] = useState<SubmitResult | null>(null);
  const [showLog, setShowLog] = useState(false);
  const [logCopied, copyLog] = useCopied();
  const [refCopied, copyRef] = useCopied();
  const picker = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const bug = kind === 'bug';
  const valid = isValid(title, body);

  const close = () => {
    if (!sendingRef.current) p.onClose();
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const prepare = async (): Promise<Prepared | null> => {
    const failed = (e: unknown) => {
      console.error('Failed to gather diagnostics:', e);
      const message = e instanceof Error ? e.message : String(e);
      if (alive.current) setGatherNote(`Some diagnostics could not be gathered (${message}). You can still send the report.`);
    };
    let gathered: Gathered;
    try {
      gathered = await gatherDiagnostics(p.version, p.osName, p.folders);
    } catch (e) {
      failed(e);
      return null;
    }
    try {
      return { gathered, bundle: await buildDiagnosticBundle(gathered) };
    } catch (e) {
      // The record still goes; only the log stays behind.
      failed(e);
      return { gathered, bundle: null };
    }
  };

  const toReview = async () => {
    if (!valid) return;
    setError('');
    setStep('review');
    if (prepared || gathering) return;
    setGathering(true);
    const got = await prepare();
    if (!alive.current) return;
    setGathering(false);
    if (got) setPrepared(got);
  };

  const send = async () => {
    if (sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    setError('');
    try {
      let ready = prepared;
      if (!ready) {
        ready = await prepare();
        if (ready && alive.current) setPrepared(ready);
      }
      // Diagnostics that cannot be gathered never hold the report back.
      const gathered = ready?.gathered ?? (await gatherDiagnostics(p.version, p.osName, p.folders).catch(() => null));
      const clean = (s: string) => (s.trim() ? s : undefined);
      const sent = await submitReport(
        {
          kind,
          title: title.trim(),
          body: body.trim(),
          steps: clean(steps),
          expected: bug ? clean(expected) : undefined,
          actual: bug ? clean(actual) : undefined,
          severity: bug ? severity : undefined,
          contactEmail: clean(contactEmail),
        },
        gathered?.record ?? fallbackDiagnostics(),
        ready?.bundle ?? null,
        files.map((f) => ({ name: f.name, type: f.type, size: f.size, bytes: async () => f })),
      );
      if (!alive.current) return;
      setResult(sent);
      setStep('sent');
    } catch (e) {
      if (!alive.current) return;
      const text = e instanceof Error ? e.message : typeof e === 'string' ? e : '';
      setError(isNetworkFailure(e) ? NETWORK_MESSAGE : text || 'The report could not be sent.');
    } finally {
      sendingRef.current = false;
      if (alive.current) setSending(false);
    }
  };

  const pick = (list: FileList | null) => {
    const picked = list ? [...list] : [];
    const { accepted, reasons } = admitFiles(files, picked);
    setFiles((f) => [...f, ...accepted]);
    setNotAttached(notAttachedLine(reasons));
    if (picker.current) picker.current.value = '';
  };

  // "Report sent" only while the sent step shows; the report list after it is the plain window.
  const headerTitle = step === 'sent' && view !== 'browse' ? 'Report sent' : bug ? 'Report a Problem' : 'Request a Feature';
  const subtitle =
    view === 'browse'
      ? "What's already been reported, and what's being worked on"
      : step === 'write'
        ? 'Step 1 of 2 — tell us what happened'
        : step === 'review'
          ? 'Step 2 of 2 — review what gets sent'
          : "Thanks — this is now in the developer's inbox";

  let content: ReactNode;
  let footer: ReactNode;
  if (view === 'browse') {
    content = <ReportBrowser user={cachedEmail()} dark={p.dark || !!p.crash} />;
    footer = (
      <>
        <button id="report-close" onClick={close}>
          Close
        </button>
        <button id="report-switch-write" className="primary" onClick={() => setView('write')}>
          {bug ? 'Report a problem' : 'Request a feature'}
        </button>
      </>
    );
  } else if (step === 'write') {
    const missing = describeMissing(kind, title, body);
    content = (
      <div className="rw-form">
        <fieldset className="rw-field">
          <legend>What is this?</legend>
          <div className="rw-choice-row">
            <button id="kind-bug" className={`rw-choice ${bug ? 'on' : ''}`} aria-pressed={bug} onClick={() => setKind('bug')}>
              Something's broken
            </button>
            <button id="kind-feature" className={`rw-choice ${!bug ? 'on' : ''}`} aria-pressed={!bug} onClick={() => setKind('feature')}>
              I have an idea
            </button>
          </div>
        </fieldset>
        <label className="rw-field">
          <span className="rw-label">{bug ? 'Summary' : 'What would you like to see?'}</span>
          <input
            id="report-title"
            type="text"
            maxLength={LIMITS.title}
            value={title}
            placeholder={bug ? 'e.g. Upload tab stops responding after connecting' : 'e.g. Let me reorder folders in the Generator'}
            onChange={(e) => setTitle(e.target.value)}
            onBlur={() => setTouched((t) => ({ ...t, title: true }))}
          />
          <small className={`rw-hint ${touched.title && !isValid(title, 'x'.repeat(15)) ? 'error' : ''}`}>{titleHint(title)}</small>
        </label>
        <label className="rw-field">
          <span className="rw-label">{bug ? 'What happened?' : 'Why would it help?'}</span>
          <textarea
            id="report-body"
            rows={5}
            maxLength={LIMITS.body}
            value={body}
            placeholder={
              bug
                ? 'Describe what you were doing and what went wrong. Anything you noticed just before it happened is useful.'
                : 'Describe the idea and the part of your workflow it would speed up.'
            }
            onChange={(e) => setBody(e.target.value)}
            onBlur={() => setTouched((t) => ({ ...t, body: true }))}
          />
          {bodyHint(body) && <small className={`rw-hint ${touched.body ? 'error' : ''}`}>{bodyHint(body)}</small>}
        </label>
        <label className="rw-field">
          <span className="rw-label">{bug ? 'Steps to reproduce (optional)' : "How you'd use it (optional)"}</span>
          <textarea
            id="report-steps"
            rows={3}
            maxLength={LIMITS.steps}
            value={steps}
            placeholder={bug ? '1. Open the Upload tab\n2. Connect to the server\n3. Drop a shoot folder onto the remote side' : "Walk through how you'd expect to use it."}
            onChange={(e) => setSteps(e.target.value)}
          />
          <small className="rw-hint">
            {bug
              ? 'The single most useful thing you can give us: a bug we can reproduce is a bug we can fix.'
              : 'Optional, but it helps us build the right thing.'}
          </small>
        </label>
        {bug && (
          <>
            <div className="rw-two">
              <label className="rw-field">
                <span className="rw-label">What you expected (optional)</span>
                <textarea id="report-expected" rows={2} maxLength={LIMITS.expected} value={expected} onChange={(e) => setExpected(e.target.value)} />
              </label>
              <label className="rw-field">
                <span className="rw-label">What happened instead (optional)</span>
                <textarea id="report-actual" rows={2} maxLength={LIMITS.actual} value={actual} onChange={(e) => setActual(e.target.value)} />
              </label>
            </div>
            <fieldset className="rw-field">
              <legend>How much is this holding you up?</legend>
              <div className="rw-choice-row">
                {SEVERITIES.map((s) => (
                  <button
                    key={s.value}
                    id={`severity-${s.value}`}
                    className={`rw-choice ${severity === s.value ? 'on' : ''}`}
                    aria-pressed={severity === s.value}
                    onClick={() => setSeverity(s.value)}
                  >
                    {s.label}
                  </button>
                ))}
              </div>
              <small className="rw-hint">{SEVERITIES.find((s) => s.value === severity)?.hint}</small>
            </fieldset>
          </>
        )}
        <div className="rw-field">
          <span className="rw-label">Screenshots or a screen recording (optional)</span>
          <div>
            <button id="report-attach" onClick={() => picker.current?.click()}>
              Attach files
            </button>
            <input
              id="report-files"
              ref={picker}
              type="file"
              accept="image/*,video/*"
              multiple
              hidden
              onChange={(e) => pick(e.target.files)}
            />
          </div>
          {files.length > 0 && (
            <ul className="rw-files">
              {files.map((f, i) => (
                <li key={`${f.name}-${i}`}>
                  <span className="rw-file-name">{f.name}</span>
                  <span className="muted">{formatBytes(f.size)}</span>
                  <button className="icon" aria-label={`Remove ${f.name}`} onClick={() => setFiles((l) => l.filter((_, j) => j !== i))}>
                    <X size={14} />
                  </button>
                </li>
              ))}
            </ul>
          )}
          {notAttached && (
            <small id="report-not-attached" className="rw-hint error">
              {notAttached}
            </small>
          )}
          <small className="rw-hint">Screen recordings welcome — up to 10 files, 250MB each (600MB in total). Large uploads may take a while.</small>
        </div>
        <label className="rw-field">
          <span className="rw-label">Where should we reply?</span>
          <input id="report-email" type="email" value={contactEmail} placeholder="you@example.com" onChange={(e) => setContactEmail(e.target.value)} />
          <small className="rw-hint">Optional. Leave it blank to report anonymously — we just won't be able to follow up.</small>
        </label>
        {!valid && p.phone && <p className="rw-warning">Before you can continue, add {missing}.</p>}
      </div>
    );
    footer = (
      <>
        <button id="report-cancel" onClick={close}>
          Cancel
        </button>
        <span className="spacer" />
        {!valid && !p.phone && (
          <small id="report-still-needed" className="rw-still">
            Still needed: {missing}
          </small>
        )}
        <button id="report-review" className="primary" disabled={!valid} onClick={() => void toReview()}>
          Review what gets sent
        </button>
      </>
    );
  } else if (step === 'review') {
    const rows = prepared ? setupRows(prepared.gathered.record) : null;
    const bundle = prepared?.bundle ?? null;
    const sev = SEVERITIES.find((s) => s.value === severity)?.label;
    content = (
      <div className="rw-review">
        <p className="rw-intro">
          This is everything that gets sent: your report, the details below and the diagnostic log. Nothing else leaves your computer, and
          Google tokens and passwords are stripped from the log before upload.
        </p>
        <section className="rw-box">
          <h4>Your report</h4>
          <p className="rw-strong">
            {bug ? '🐞' : '💡'} {title.trim() || '(no summary)'}
          </p>
          <p className="rw-text">{body.trim() || '(no description)'}</p>
          {steps.trim() && (
            <>
              <h5>{bug ? 'Steps to reproduce' : "How you'd use it"}</h5>
              <p className="rw-text">{steps}</p>
            </>
          )}
          {bug && expected.trim() && (
            <p className="rw-text">
              <b>Expected:</b> {expected}
            </p>
          )}
          {bug && actual.trim() && (
            <p className="rw-text">
              <b>Instead:</b> {actual}
            </p>
          )}
          {bug && <p>Severity: {sev}</p>}
          {files.length > 0 && (
            <p>
              {files.length} {files.length === 1 ? 'attachment' : 'attachments'}: {files.map((f) => f.name).join(', ')}
            </p>
          )}
        </section>
        <section className="rw-box">
          <h4>About your setup (gathered automatically)</h4>
          {gathering && <p className="muted">Gathering diagnostics…</p>}
          {gatherNote && <p className="rw-hint error">{gatherNote}</p>}
          {rows && (
            <dl className="rw-rows">
              {rows.map(([k, v]) => (
                <div key={k}>
                  <dt>{k}</dt>
                  <dd>{v}</dd>
                </div>
              ))}
            </dl>
          )}
        </section>
        {bundle !== null && (
          <section className="rw-box">
            <h4>
              The diagnostic log is included <span className="muted">({formatBytes(new TextEncoder().encode(bundle).length)})</span>
            </h4>
            <p className="rw-hint">
              The app's console history (including previous runs), the Upload tab's transfer log, and any recorded crash — all of it goes with
              every report, and it is usually what makes a bug fixable. Read or copy it below.
            </p>
            <div className="button-row">
              <button id="report-read-log" onClick={() => setShowLog((v) => !v)}>
                {showLog ? 'Hide the log' : 'Read the log'}
              </button>
              <button id="report-copy-log" onClick={() => copyLog(bundle)}>
                {logCopied ? 'Copied' : 'Copy'}
              </button>
            </div>
            {showLog && <pre className="rw-log">{bundle}</pre>}
          </section>
        )}
        {error && (
          <p id="report-error" className="rw-error" role="alert">
            {error}
          </p>
        )}
      </div>
    );
    footer = (
      <>
        <button id="report-back" disabled={sending} onClick={() => setStep('write')}>
          Back
        </button>
        <button id="report-send" className="primary" disabled={sending} onClick={() => void send()}>
          {sending ? 'Sending…' : bug ? 'Send report' : 'Send request'}
        </button>
      </>
    );
  } else {
    content = (
      <div className="rw-sent">
        <h3>{bug ? "Thanks — we're on it" : 'Idea received'}</h3>
        <p>
          {bug ? 'Your report' : 'Your request'} is in the developer's inbox with everything needed to look into it. Quote this reference if you get in
          touch about it:
        </p>
        <p id="report-ref" className="rw-ref">
          {result?.ref}
        </p>
        <button id="report-copy-ref" onClick={() => copyRef(result?.ref ?? '')}>
          {refCopied ? 'Copied' : 'Copy reference'}
        </button>
        {result && result.warnings.length > 0 && (
          <div className="rw-warnings">
            <p>The report went through, but:</p>
            <ul>
              {result.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </div>
        )}
      </div>
    );
    footer = (
      <>
        <button id="report-see-all" onClick={() => setView('browse')}>
          See all reports
        </button>
        <button id="report-done" className="primary" onClick={close}>
          Done
        </button>
      </>
    );
  }

  const theme = p.crash ? 'crash' : p.dark ? 'dark' : 'light';
  const window_ = (
    <Backdrop className={`rw-overlay ${theme} ${p.phone ? 'phone' : ''}`} press="mousedown" self onOutside={close}>
      <div className="rw-panel" role="dialog" aria-modal aria-labelledby="report-heading">
        <header className="rw-head">
          <div>
            <h2 id="report-heading">{headerTitle}</h2>
            <small>{subtitle}</small>
          </div>
          <button className="icon rw-x" aria-label="Close" disabled={sending} onClick={close}>
            <X size={18} />
          </button>
        </header>
        {step !== 'sent' && (
          <nav className="rw-tabs" role="tablist">
            <button role="tab" id="report-tab-write" aria-selected={view === 'write'} className={view === 'write' ? 'on' : ''} onClick={() => setView('write')}>
              {bug ? 'Write a report' : 'Request a feature'}
            </button>
            <button role="tab" id="report-tab-browse" aria-selected={view === 'browse'} className={view === 'browse' ? 'on' : ''} onClick={() => setView('browse')}>
              Existing reports
            </button>
          </nav>
        )}
        <div className="rw-body">{content}</div>
        <footer className="rw-foot">{footer}</footer>
      </div>
    </Backdrop>
  );
  // Over the crash screen it stands on its own, clear of that screen's styles.
  return p.crash ? createPortal(window_, document.body) : window_;
}
