// The row around one day card: collapsed while it waits to enter, opening and
// fading in when it enters, sliding out and closing when it leaves.
import type { ReactNode } from 'react';
import type { PlaceholderState } from '../../services/calendar/animator';
import type { DayItem, useScheduleAnimator } from './useScheduleAnimator';
import './animator.css';

export type ItemHandlers = Pick<ReturnType<typeof useScheduleAnimator>, 'registerNode' | 'onEnterCardAnimationEnd' | 'onExitWrapperAnimationEnd'>;

export function AnimatedItem({ item, animator, children }: { item: DayItem; animator: ItemHandlers; children: ReactNode }) {
  const id = item.kind === 'live' ? item.event.id : item.snapshot.id;
  const phase = item.phase;
  const rowClass =
    phase === 'pending-enter'
      ? 'cal-slot-row pending'
      : phase === 'entering'
        ? 'cal-slot-row expanding'
        : phase === 'exiting'
          ? 'cal-slot-row collapsing'
          : phase === 'waiting'
            ? 'cal-slot-row phantom'
            : 'cal-slot-row';
  const cardClass = phase === 'entering' ? 'cal-slot-card cal-card-entering' : phase === 'exiting' ? 'cal-slot-card cal-card-exiting' : 'cal-slot-card';
  return (
    <div
      className={rowClass}
      ref={animator.registerNode(item.key)}
      data-phase={phase}
      data-anim-key={item.key}
      onAnimationEnd={(e) => {
        if (item.kind === 'phantom' && e.target === e.currentTarget) animator.onExitWrapperAnimationEnd(id, e.animationName);
      }}
    >
      <div
        className={cardClass}
        onAnimationEnd={(e) => {
          if (item.kind === 'live' && e.target === e.currentTarget) animator.onEnterCardAnimationEnd(id, e.animationName);
        }}
      >
        {children}
      </div>
    </div>
  );
}

export function DayPlaceholder({ state }: { state: PlaceholderState }) {
  if (state === 'hidden') return null;
  return (
    <div className={`cal-placeholder-row ${state}`}>
      <div className="cal-placeholder-inner">
        <div className="cal-empty">No shoots scheduled</div>
      </div>
    </div>
  );
}
