// The window loads the page again when its web process died, with a flag in
// the address; the page says so once and takes the flag off, so that a later
// reload does not say it again.
import { X } from 'lucide-react';
import { useState } from 'react';

export const RESTARTED_FLAG = 'restarted';
export const RESTARTED_TEXT = 'The window stopped unexpectedly and was restarted. Transfers and the sign-in went on.';

// Whether this load is such a restart; the flag leaves the address.
export function takeRestartedFlag(loc: Pick<Location, 'search' | 'pathname' | 'hash'>, history: Pick<History, 'replaceState'>): boolean {
  const params = new URLSearchParams(loc.search);
  if (!params.has(RESTARTED_FLAG)) return false;
  params.delete(RESTARTED_FLAG);
  const rest = params.toString();
  history.replaceState(null, '', `${loc.pathname}${rest ? `?${rest}` : ''}${loc.hash}`);
  return true;
}

export function RestartedNotice({ restarted }: { restarted: boolean }) {
  const [shown, setShown] = useState(restarted);
  if (!shown) return null;
  return (
    <p className="offline-banner page-restarted" id="page-restarted" role="status">
      <span>{RESTARTED_TEXT}</span>
      <button className="icon" aria-label="Dismiss" onClick={() => setShown(false)}>
        <X size={16} />
      </button>
    </p>
  );
}
