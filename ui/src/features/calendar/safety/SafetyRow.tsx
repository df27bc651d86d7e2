// The card's safety dot and the button that explains its colours.
import { safetyDot } from '../../../services/calendar/safety';
import { CardIcon } from '../cardIcons';
import './safety.css';

export function SafetyDot({ tier, size = 12 }: { tier: string; size?: number }) {
  const dot = safetyDot(tier);
  return (
    <span
      className="cal-safety-dot"
      data-tier={tier}
      style={{
        width: size,
        height: size,
        background: dot.colour,
        boxShadow: dot.glow ? `0 0 6px 1px ${dot.colour}` : 'none',
      }}
    />
  );
}

export function SafetyRow({ tier, onInfo }: { tier: string; onInfo(): void }) {
  return (
    <span className="cal-safety">
      <SafetyDot tier={tier} />
      <button
        className="cal-safety-info"
        title="What does this color mean?"
        aria-label="What does this color mean?"
        onClick={(c) => {
          c.stopPropagation();
          onInfo();
        }}
        onKeyDown={(k) => k.stopPropagation()}
      >
        <CardIcon name="info" size={14} />
      </button>
    </span>
  );
}
