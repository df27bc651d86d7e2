// What the safety colours mean, and the limits of the tool.
import { useState } from 'react';
import { Info } from 'lucide-react';
import { SafetyDot } from './SafetyRow';
import { Backdrop } from '../../../shared/Backdrop';

const LEGEND: [tier: string, head: string, text: string][] = [
  ['green', 'Green (Standard Environment)', 'Typical residential baseline. Maintain standard situational awareness and proceed with your normal workflow.'],
  [
    'yellow',
    'Yellow (Transitional Area)',
    'Increased potential for unpredictable foot traffic or unsecured environments. Stay alert, park strategically, and lock your vehicle immediately.',
  ],
  [
    'red',
    'Red (Elevated Risk)',
    'Indicates a distressed residential baseline OR a massive commercial/industrial zone. Maintain strict situational awareness, anticipate complex parking or security, and stay very alert.',
  ],
  ['unknown', 'Grey (Location Unknown)', 'The location for this appointment could not be determined. No safety data is available.'],
];

export function SafetyMatrix({ onClose }: { onClose(): void }) {
  const [disclaimer, setDisclaimer] = useState(false);
  // Closing always comes back to the legend next time.
  const close = () => {
    setDisclaimer(false);
    onClose();
  };
  return (
    <Backdrop className="calendar-modal-overlay cal-safety-overlay" press="mousedown" self onOutside={close}>
      <div className="cal-modal cal-safety-matrix" role="dialog" aria-label="Location Safety Matrix">
        <div className="cal-modal-head">
          <h2>Location Safety Matrix</h2>
          <button
            className={`cal-icon-btn cal-safety-toggle ${disclaimer ? 'active' : ''}`}
            title="View Disclaimer"
            aria-pressed={disclaimer}
            onClick={() => setDisclaimer(!disclaimer)}
          >
            <Info size={18} />
          </button>
        </div>
        <div className="cal-modal-body">
          {disclaimer ? (
            <div className="cal-safety-disclaimer">
              <p>
                <strong>Description:</strong> This matrix compares local neighborhood economics against regional baselines to help you
                anticipate environmental conditions and prioritize your personal safety on site.
              </p>
              <p>
                <strong>Disclaimer:</strong> This tool calculates risk algorithmically using historical census data. It is not perfect,
                can make mistakes, and does not reflect real-time conditions. Never rely solely on these indicators. Always trust your
                instincts and prioritize your personal safety above all else.
              </p>
            </div>
          ) : (
            <ul className="cal-safety-legend">
              {LEGEND.map(([tier, head, text]) => (
                <li key={tier}>
                  <SafetyDot tier={tier} size={14} />
                  <div>
                    <strong>{head}</strong>
                    <p>{text}</p>
                  </div>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="cal-modal-foot">
          <button className="cal-plain cal-safety-close" onClick={close}>
            Close
          </button>
        </div>
      </div>
    </Backdrop>
  );
}
