// Explains the automatic cleanup once, over the Files tab.
import { useEffect, useState } from 'react';
import type { SettingsStore } from '../../services/settings/store';
import { cleanupNotice, useCleanupNotice } from '../../services/storage/notice';
import { noticeDue, noticeParagraph, type Ages } from '../../services/storage/rules';
import './notice.css';

export type NoticeProps = { ages: Ages; seen: boolean; snoozedUntil: number; store: SettingsStore | null; review(): void };

export function CleanupNotice(p: NoticeProps) {
  const choice = useCleanupNotice();
  const snoozed = choice.snoozedUntil ?? p.snoozedUntil;
  const [now, setNow] = useState(() => Date.now());
  // A snooze that ends while the page is open brings the notice back.
  useEffect(() => {
    if (!(snoozed > now)) return;
    const t = setTimeout(() => {
      cleanupNotice.clearSnooze();
      setNow(Date.now());
    }, snoozed - now);
    return () => clearTimeout(t);
  }, [snoozed, now]);

  if (choice.dismissed || !noticeDue(p.seen, snoozed, now)) return null;
  return (
    <div className="cleanup-notice-backdrop" onClick={(e) => e.stopPropagation()}>
      <div className="cleanup-notice" role="alertdialog" aria-modal="true" aria-labelledby="cleanup-notice-title">
        <h2 id="cleanup-notice-title">Automatic cleanup keeps your drive from filling up</h2>
        <p>{noticeParagraph(p.ages).map((r, i) => (r.bold ? <strong key={i}>{r.text}</strong> : <span key={i}>{r.text}</span>))}</p>
        <p>
          <strong>Files already in those folders are never touched.</strong> Only shoots created from now on are managed, and a shoot you
          are still working on is left alone — the clock starts at the last change inside its folder. You can change any of this, or
          switch it off, in Settings → Files.
        </p>
        <div className="cleanup-notice-buttons">
          <button onClick={p.review}>Review the setting</button>
          <button onClick={() => void cleanupNotice.snooze(p.store).then(() => setNow(Date.now()))}>Remind me later</button>
          <button className="primary" onClick={() => void cleanupNotice.dismiss(p.store)}>
            Got it, don't show again
          </button>
        </div>
      </div>
    </div>
  );
}
