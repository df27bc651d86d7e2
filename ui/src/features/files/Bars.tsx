// The selection bar and the lane picker of the workspace.
import { useEffect } from 'react';
import { workspace, useWorkspace } from '../../services/workspace/workspace';
import { laneDisplayName, laneHint, LANES, roomsFor, UNSORTED } from '../../services/workspace/rules';
import { Backdrop } from '../../shared/Backdrop';

export function SelectionBar() {
  const ws = useWorkspace();
  if (ws.selection.size === 0) return null;
  const kinds = new Set(ws.folderList.filter((i) => ws.selection.has(i.id)).map((i) => i.asset_type));
  const rooms = kinds.size === 0 ? roomsFor(new Set()) : roomsFor(kinds);
  return (
    <div className="selection-bar card" role="region" aria-label="Selection">
      <strong>{ws.selection.size} item(s) selected</strong>
      <label>
        Move to:{' '}
        <select value="" onChange={(e) => e.target.value && workspace.chooseRoomForSelection(e.target.value)}>
          <option value="" disabled>
            Select group...
          </option>
          <option value={UNSORTED}>Unsorted (Remove)</option>
          {rooms.map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
        </select>
      </label>
      <button type="button" onClick={() => workspace.setSelection([])}>
        Cancel
      </button>
    </div>
  );
}

export function LanePicker() {
  const ws = useWorkspace();
  const req = ws.laneRequest;
  useEffect(() => {
    if (!req) return;
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      if (e.key === 'Escape') workspace.closeLanePicker();
      const n = ['1', '2', '3'].indexOf(e.key);
      if (n >= 0) workspace.applyLane(LANES[n]);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [req]);
  if (!req) return null;
  const count = (lane: string) => ws.sorted.filter((s) => s.room_label === lane).length;
  return (
    <Backdrop className="modal-overlay" onOutside={() => workspace.closeLanePicker()}>
      <div className="card modal lane-picker" role="dialog" aria-label="Lane picker" onClick={(e) => e.stopPropagation()}>
        <h3>{req.mode === 'move' ? 'Which ZuvoReel?' : 'Copy to which ZuvoReel?'}</h3>
        <p className="muted">{req.subject}</p>
        <div className="lane-rows">
          {LANES.map((lane, i) => {
            const taken = req.taken.includes(lane);
            const n = count(lane);
            const status = taken ? 'already here' : req.current === lane ? 'current' : n === 0 ? 'empty' : `${n} ${n === 1 ? 'clip' : 'clips'}`;
            return (
              <button key={lane} type="button" className="lane-row" disabled={taken} onClick={() => workspace.applyLane(lane)}>
                <span className="lane-key">{i + 1}</span>
                <span>{laneDisplayName(lane)}</span>
                <span className="spacer" />
                <span className="muted">{status}</span>
              </button>
            );
          })}
        </div>
        <div className="modal-buttons">
          {req.mode === 'move' && req.current ? (
            <button type="button" onClick={() => workspace.applyLane(UNSORTED)}>
              Remove from ZuvoReels
            </button>
          ) : (
            <span className="muted">{laneHint(req.taken)}</span>
          )}
          <span className="spacer" />
          <button type="button" onClick={() => workspace.closeLanePicker()}>
            Cancel
          </button>
        </div>
      </div>
    </Backdrop>
  );
}
