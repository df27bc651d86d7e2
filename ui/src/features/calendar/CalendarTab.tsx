// The calendar tab until its full screen lands: the shown range's shoots as a
// plain list, the sign-in card, the expired-session note and the offline retry.
import type { CalendarEvent } from '../../services/native';
import { dateKey, rangeFor, type CalendarView } from '../../services/calendar/dates';
import type { RetryState } from '../../services/calendar/cycle';

export type CalendarTabProps = {
  events: CalendarEvent[];
  loading: boolean;
  tokenExists: boolean;
  sessionExpired: boolean;
  offline: boolean;
  retryState: RetryState;
  retryConnection(): void;
  weekStart: Date;
  view: CalendarView;
  setView(v: CalendarView): void;
  changeWeek(step: number): void;
  goToToday(): void;
  authorizing: boolean;
  signInWithGoogle(): void;
};

function dayLabel(key: string) {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
}

export function CalendarTab(p: CalendarTabProps) {
  if (!p.tokenExists) {
    return (
      <section className="calendar-signin card">
        <h2>{p.sessionExpired ? 'Your Google session has ended' : 'Connect your Google Calendar'}</h2>
        <p>{p.sessionExpired ? 'Session expired. Please sign in again.' : 'Sign in to see your booked shoots.'}</p>
        <button className="primary" id="calendar-sign-in" disabled={p.authorizing} onClick={p.signInWithGoogle}>
          {p.authorizing ? 'Authorizing...' : 'Sign in with Google'}
        </button>
      </section>
    );
  }
  const { start, end } = rangeFor(p.view, p.weekStart);
  const today = dateKey(new Date());
  const byDay = new Map<string, CalendarEvent[]>();
  for (const e of p.events) {
    if (e.date < start || e.date > end) continue;
    byDay.set(e.date, [...(byDay.get(e.date) ?? []), e]);
  }
  return (
    <section className="calendar-tab">
      {p.offline && (
        <div className="offline-banner" role="status">
          <span>You're offline — showing the last calendar we loaded.</span>
          <button onClick={p.retryConnection} disabled={p.retryState === 'checking'}>
            {p.retryState === 'checking' ? 'Checking…' : p.retryState === 'failed' ? 'Still offline — try again' : 'Try again'}
          </button>
        </div>
      )}
      <div className="calendar-toolbar">
        <button onClick={() => p.changeWeek(-1)} disabled={p.loading} aria-label="Previous">
          ‹
        </button>
        <button onClick={p.goToToday} disabled={p.loading}>
          Today
        </button>
        <button onClick={() => p.changeWeek(1)} disabled={p.loading} aria-label="Next">
          ›
        </button>
        <span className="calendar-range" id="calendar-range">
          {start} – {end}
        </span>
        <span className="spacer" />
        {(['Day', 'Week', 'Month'] as const).map((v) => (
          <button key={v} className={v === p.view ? 'active' : ''} onClick={() => p.setView(v)}>
            {v}
          </button>
        ))}
      </div>
      {p.loading && <p className="muted" id="calendar-loading">Loading calendar…</p>}
      {!p.loading && byDay.size === 0 && <p className="muted">Nothing booked in this range.</p>}
      <div className="calendar-days" id="calendar-events">
        {[...byDay.entries()]
          .sort(([a], [b]) => a.localeCompare(b))
          .map(([day, evs]) => (
            <div key={day} className="day-card card" id={day === today ? 'today-card' : undefined}>
              <h3>{dayLabel(day)}</h3>
              <ul>
                {evs.map((e) => (
                  <li key={e.id} className="calendar-event" data-event-id={e.id}>
                    <span className="event-time">
                      {e.time}–{e.endTime}
                    </span>
                    <span className="event-summary">{e.summary}</span>
                    {e.location && <span className="event-location">{e.location}</span>}
                    {e.tags.length > 0 && <span className="event-tags">{e.tags.join(' · ')}</span>}
                  </li>
                ))}
              </ul>
            </div>
          ))}
      </div>
    </section>
  );
}
