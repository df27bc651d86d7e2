// A running or failed sign-in as every place that starts one shows it: while no
// browser took the sign-in, its address to open by hand with "Copy"; while it
// runs, a way to give it up; after a failure, why it did not finish.
import { useState } from 'react';

export type SignInNoteProps = {
  authorizing: boolean;
  cancelling?: boolean;
  problem: { reason: string; address: string | null } | null;
  cancel(): void;
  // Only where the note stands apart from a sign-in card.
  dismiss?(): void;
  className?: string;
};

export function SignInNote({ authorizing, cancelling = false, problem, cancel, dismiss, className = '' }: SignInNoteProps) {
  const [copied, setCopied] = useState(false);
  if (!authorizing && !problem) return null;
  const copy = (address: string) =>
    void navigator.clipboard?.writeText(address).then(
      () => setCopied(true),
      () => setCopied(false),
    );
  const address = authorizing ? (problem?.address ?? null) : null;
  return (
    <div className={`signin-note ${className}`} id={problem ? 'sign-in-problem' : 'sign-in-waiting'} role={problem ? 'alert' : 'status'}>
      {!authorizing && problem ? (
        <p className="signin-failed">Sign-in didn't finish: {problem.reason}</p>
      ) : address !== null ? (
        <>
          <p className="signin-failed">
            Couldn't open a browser for the sign-in ({problem!.reason}). Open this address in a browser on this computer to sign
            in:
          </p>
          <div className="signin-address">
            <input readOnly aria-label="Sign-in address" value={address} onFocus={(e) => e.currentTarget.select()} />
            <button type="button" onClick={() => copy(address)}>
              {copied ? 'Copied' : 'Copy'}
            </button>
          </div>
        </>
      ) : (
        <p className="muted">Finish the sign-in in your browser.</p>
      )}
      {(authorizing || dismiss) && (
        <div className="signin-note-foot">
          {authorizing ? (
            <button type="button" id="sign-in-cancel" disabled={cancelling} onClick={cancel}>
              {cancelling ? 'Cancelling…' : 'Cancel sign-in'}
            </button>
          ) : (
            <button type="button" id="sign-in-dismiss" onClick={dismiss}>
              Dismiss
            </button>
          )}
        </div>
      )}
    </div>
  );
}
