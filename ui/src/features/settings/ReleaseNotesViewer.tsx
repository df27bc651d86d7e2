// The release notes viewer: every change log, searchable, newest first.
import { ChevronDown, ChevronRight, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import type { Changelog } from '../../services/native';
import { filterChangelogs, highlightPieces, sortChangelogs } from '../../services/updates/updates';
import { Backdrop } from '../../shared/Backdrop';

// One inline run, so a flex parent does not set its pieces apart.
function Marked({ text, search }: { text: string; search: string }) {
  return (
    <span>
      {highlightPieces(text, search).map((piece, i) =>
        piece.mark ? (
          <mark key={i} style={{ background: 'yellow', color: 'black' }}>
            {piece.text}
          </mark>
        ) : (
          piece.text
        ),
      )}
    </span>
  );
}

export function ReleaseNotesViewer({ list, onClose }: { list: Changelog[] | null; onClose: () => void }) {
  const [search, setSearch] = useState('');
  const shown = useMemo(() => filterChangelogs(sortChangelogs(list ?? []), search), [list, search]);
  const [open, setOpen] = useState<Set<string>>(new Set());
  useEffect(() => {
    setOpen(new Set(search ? shown.map((c) => c.version) : shown.slice(0, 1).map((c) => c.version)));
  }, [shown, search]);
  const toggle = (v: string) =>
    setOpen((o) => {
      const next = new Set(o);
      if (!next.delete(v)) next.add(v);
      return next;
    });
  return (
    <Backdrop className="modal-overlay" onOutside={onClose}>
      <div className="modal card release-notes" role="dialog" aria-modal onClick={(e) => e.stopPropagation()}>
        <header className="wn-head">
          <h3>Release Notes</h3>
          <button className="icon" aria-label="Close" onClick={onClose}>
            <X size={18} />
          </button>
        </header>
        <input
          type="search"
          placeholder="Search versions or changes..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="rn-list">
          {shown.length === 0 && <p className="muted">{search ? 'No matching change logs found.' : 'No change logs available.'}</p>}
          {shown.map((c) => (
            <article key={c.version} className="rn-card">
              <button className="rn-toggle" onClick={() => toggle(c.version)}>
                {open.has(c.version) ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
                <span>
                  Version <Marked text={c.version} search={search} />
                </span>
              </button>
              {open.has(c.version) && (
                <pre className="rn-content">
                  <Marked text={c.content} search={search} />
                </pre>
              )}
            </article>
          ))}
        </div>
      </div>
    </Backdrop>
  );
}
