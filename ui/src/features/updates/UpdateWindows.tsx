// The What's New window.
import { Gift, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import type { Changelog } from '../../services/native';
import { parseChangelog, sectionColour } from '../../services/updates/updates';
import { Backdrop } from '../../shared/Backdrop';

type Colours = { accent: string; highlight: string; statusSafe: string };

export function WhatsNewWindow(p: {
  version: string;
  content: string;
  fresh: boolean;
  phone: boolean;
  theme: Colours;
  onClose: () => void;
}) {
  const sections = useMemo(() => parseChangelog(p.content), [p.content]);
  const colours = { accent: p.theme.accent, highlight: p.theme.highlight, safe: p.theme.statusSafe };
  return (
    <Backdrop className={`modal-overlay whats-new ${p.phone ? 'phone' : ''}`} onOutside={p.onClose}>
      <div className="modal card" role="dialog" aria-modal onClick={(e) => e.stopPropagation()}>
        <header className="wn-head">
          <Gift size={28} color={p.theme.accent} aria-hidden />
          <div>
            <h3>{p.fresh ? 'Welcome to Kestrelbay' : "What's New"}</h3>
            <small>{p.fresh ? `You're starting on version ${p.version}` : `You've been updated to version ${p.version}`}</small>
          </div>
          <button className="icon" aria-label="Close" onClick={p.onClose}>
            <X size={18} />
          </button>
        </header>
        <div className="wn-body">
          {sections.map((s, i) => {
            const colour = sectionColour(s.title, colours);
            return (
              <section key={i}>
                {s.title && (
                  <h4 style={{ color: colour }}>
                    {s.emoji} {s.title.toUpperCase()}
                  </h4>
                )}
                <ul>
                  {s.items.map((item, j) => (
                    <li key={j}>
                      <span className="wn-bullet" style={{ background: colour }} />
                      {item}
                    </li>
                  ))}
                </ul>
              </section>
            );
          })}
        </div>
        <footer className="wn-foot">
          <small>Full history: Settings → Change Logs</small>
          <button className="primary" onClick={p.onClose}>
            {p.fresh ? 'Get Started' : 'Got It'}
          </button>
        </footer>
      </div>
    </Backdrop>
  );
}
