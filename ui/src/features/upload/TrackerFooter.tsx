// The media-upload tracker in the Upload tab's footer: today's shoots with
// their progress, the banner for files that matched no shoot, and the picker
// that ties those files to a shoot by hand.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { Check, ChevronDown, ChevronRight, Link2, X } from 'lucide-react';
import { tracker } from '../../services/tracker';
import { shootFolderOf } from '../../services/tracker/rules';
import { dateKey } from '../../services/calendar/dates';
import { useCalendar } from '../../services/calendar/schedule';
import { bannerDismissed, dismissBanner, subscribeBanner } from './bannerState';
import { bannerText, pickerChoices, pickerDay, shootFromPick, todayPanel, unlinkedImageCount, type PickerChoice } from './todayPanel';
import './tracker.css';
import { Backdrop } from '../../shared/Backdrop';

export const REFRESH_MS = 5 * 60_000;
export const REDRAW_MS = 30_000;

const minuteOfDay = (d: Date) => d.getHours() * 60 + d.getMinutes();

function useTracker() {
  return useSyncExternalStore(
    (l) => tracker.subscribeTracker(l),
    () => tracker.version(),
  );
}

// Reloads today's list on opening, on a change of sign-in and every 5 minutes,
// redraws every 30 s (a new day reloads), and asks for fresh statuses when a
// transfer ends.
function useTodayTimers(transferActive: boolean) {
  const [, redraw] = useState(0);
  useEffect(() => {
    void tracker.refreshTodayShoots();
    void tracker.flushPendingReports();
    const reload = setInterval(() => void tracker.refreshTodayShoots(), REFRESH_MS);
    const tick = setInterval(() => {
      if (tracker.todayShoots().date !== dateKey(new Date())) void tracker.refreshTodayShoots();
      else redraw((n) => n + 1);
    }, REDRAW_MS);
    return () => {
      clearInterval(reload);
      clearInterval(tick);
    };
  }, []);
  // A sign-in or sign-out while the tab is open reads today again.
  const { tokenExists } = useCalendar();
  const lastToken = useRef(tokenExists);
  useEffect(() => {
    if (lastToken.current === tokenExists) return;
    lastToken.current = tokenExists;
    tracker.clearTrackerCaches();
    void tracker.refreshTodayShoots();
  }, [tokenExists]);
  const wasActive = useRef(transferActive);
  useEffect(() => {
    if (wasActive.current && !transferActive) void tracker.fetchMediaStatuses(tracker.todayShoots().shoots.map((s) => s.eventId));
    wasActive.current = transferActive;
  }, [transferActive]);
}

export function TodayPanel({ transferActive }: { transferActive: boolean }) {
  useTracker();
  const [open, setOpen] = useState(false);
  const now = new Date();
  const { shoots, state } = tracker.todayShoots();
  const model = todayPanel({
    shoots,
    state,
    status: (id) => tracker.getMediaStatus(id),
    waitingFiles: tracker.pendingReports().reduce((n, r) => n + r.files.length, 0),
    transferActive,
    today: dateKey(now),
    minuteOfDay: minuteOfDay(now),
  });
  if (model.kind === 'empty') {
    return model.text ? (
      <div className="tracker-today empty" id="tracker-today">
        {model.text}
      </div>
    ) : null;
  }
  return (
    <div className="tracker-today" id="tracker-today">
      <button className="tracker-today-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={14} aria-hidden /> : <ChevronRight size={14} aria-hidden />}
        <span>{model.header}</span>
      </button>
      {open && (
        <ul className="tracker-rows">
          {model.rows.map((r) => (
            <li key={r.eventId} className="tracker-row" title={r.tooltip} data-event-id={r.eventId}>
              <span className={`tracker-dot ${r.dot}`} aria-label={r.dot}>
                {r.dot === 'done' && <Check size={10} strokeWidth={3} />}
              </span>
              <span className="tracker-time">{r.time}</span>
              <span className="tracker-place">
                {' · '}
                {r.place}
              </span>
              {r.count && <span className="tracker-count">{r.count}</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function UnlinkedBanner({ transferActive, onPick }: { transferActive: boolean; onPick(): void }) {
  useTracker();
  const dismissed = useSyncExternalStore(subscribeBanner, bannerDismissed);
  const text = bannerText({ files: tracker.unlinkedFiles(), dismissed, transferActive });
  if (!text) return null;
  return (
    <div className="tracker-banner" id="tracker-unlinked" role="status">
      <Link2 size={15} aria-hidden />
      <span className="tracker-banner-text">{text}</span>
      <button className="tracker-pick" onClick={onPick}>
        Pick shoot
      </button>
      <button
        className="tracker-dismiss"
        title="These aren't a shoot"
        aria-label="These aren't a shoot"
        onClick={() => {
          dismissBanner();
          tracker.clearUnlinked();
        }}
      >
        <X size={15} />
      </button>
    </div>
  );
}

export function ShootPicker({ localFolder, close }: { localFolder: string; close(): void }) {
  useTracker();
  const n = unlinkedImageCount(tracker.unlinkedFiles());
  const [choices, setChoices] = useState<PickerChoice[] | null>(null);
  useEffect(() => {
    let alive = true;
    const day = pickerDay(localFolder, dateKey(new Date()), (p) => shootFolderOf(p)?.date ?? null);
    void tracker.fetchDayEvents(day).then((events) => alive && setChoices(pickerChoices(events)));
    return () => {
      alive = false;
    };
  }, [localFolder]);
  const pick = (c: PickerChoice) => {
    tracker.assignUnlinked(shootFromPick(c, localFolder));
    close();
  };
  return (
    <Backdrop className="tracker-picker-overlay" press="mousedown" self onOutside={close}>
      <div className="tracker-picker" role="dialog" aria-label="Pick shoot">
        <h2>Which shoot were those {n} files for?</h2>
        <p className="tracker-note">Used to track whether the shoot's media made it to the server.</p>
        {choices === null ? (
          <p className="tracker-note">Checking the calendar…</p>
        ) : choices.length === 0 ? (
          <p className="tracker-note">No shoots with an image count were found for this day.</p>
        ) : (
          <div className="tracker-choices">
            {choices.map((c) => (
              <button key={c.event.id} className="tracker-choice" onClick={() => pick(c)}>
                <strong>{c.title}</strong>
                <span>{c.detail}</span>
              </button>
            ))}
          </div>
        )}
        <div className="tracker-picker-foot">
          <button className="tracker-cancel" onClick={close}>
            Cancel
          </button>
        </div>
      </div>
    </Backdrop>
  );
}

// The footer's tracker part, as the Upload tab holds it.
export function TrackerFooter({ transferActive = false, localFolder = '' }: { transferActive?: boolean; localFolder?: string }) {
  useTodayTimers(transferActive);
  const [picking, setPicking] = useState(false);
  return (
    <div className="tracker-footer">
      <TodayPanel transferActive={transferActive} />
      <UnlinkedBanner transferActive={transferActive} onPick={() => setPicking(true)} />
      {picking && <ShootPicker localFolder={localFolder} close={() => setPicking(false)} />}
    </div>
  );
}
