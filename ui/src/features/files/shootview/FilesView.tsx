// The Sorted pane's Files view: the Output Destination's date folders, a
// date's shoot folders, and a shoot's rooms with the media already saved.
import { useEffect, useMemo } from 'react';
import { ChevronLeft, LayoutGrid, List, NotebookPen } from 'lucide-react';
import { shootFiles, useShootFiles } from '../../../services/workspace/shootFiles';
import { target, useTarget } from '../../../services/workspace/target';
import { depthOf } from '../../../services/workspace/filesView';
import { isLane, laneDisplayName, LANES, mediaCounts, ROOM_ORDER, roomsFor, UNSORTED, type Item } from '../../../services/workspace/rules';
import { ItemThumb, RowActions } from '../ItemParts';

const BACK_TO_MEDIA = 'Unsorted (back to Media Source)';

// "Active" and "Files" of the Sorted pane, and its "Notes" button.
export function SortedViewSwitch() {
  const { view } = useShootFiles();
  const t = useTarget();
  return (
    <>
      <span className="view-switch" role="group" aria-label="Sorted view">
        <button type="button" className={view === 'active' ? 'active' : ''} title="Media you've sorted but not saved yet" onClick={() => shootFiles.setView('active')}>
          Active
        </button>
        <button type="button" className={view === 'files' ? 'active' : ''} title="What's already in this shoot's folder" onClick={() => shootFiles.setView('files')}>
          Files
        </button>
      </span>
      {t.targetShoot && (
        <button type="button" onClick={() => target.setNotesOpen(!t.notesOpen)} aria-pressed={t.notesOpen}>
          <NotebookPen size={15} aria-hidden /> Notes
        </button>
      )}
    </>
  );
}

function Row({
  item,
  depth,
  grid,
  selected,
  videoPort,
  busy,
  open,
}: {
  item: Item;
  depth: number;
  grid: boolean;
  selected: boolean;
  videoPort: number | null;
  busy: boolean;
  open(item: Item): void;
}) {
  const folder = item.asset_type === 'Folder';
  const inShoot = depth >= 2;
  return (
    <div className={`${grid ? 'unsorted-tile' : 'unsorted-row'} files-row${selected ? ' selected' : ''}`} data-id={item.id}>
      {inShoot && !folder && (
        <input type="checkbox" checked={selected} onChange={() => shootFiles.toggleSelected(item.id)} aria-label={`Select ${item.name}`} />
      )}
      <button
        type="button"
        className="unsorted-open"
        title={item.name}
        aria-label={folder ? `Open ${item.name}` : item.name}
        onClick={() => (folder ? shootFiles.openFolder(item.primary_path) : open(item))}
      >
        <ItemThumb item={item} grid={grid} videoPort={videoPort} />
        <span className="unsorted-name">{item.name}</span>
      </button>
      {inShoot && !folder && (
        <select aria-label={`Move ${item.name} to`} value="" onChange={(e) => shootFiles.chooseRoomFor(item, e.target.value)}>
          <option value="">Move to...</option>
          {roomsFor(new Set([item.asset_type])).map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
          <option value={UNSORTED}>{BACK_TO_MEDIA}</option>
        </select>
      )}
      <RowActions item={item} busy={busy} />
    </div>
  );
}

export function FilesView({
  videoPort,
  busy,
  openViewer,
}: {
  videoPort: number | null;
  busy: boolean;
  openViewer(item: Item): void;
}) {
  const f = useShootFiles();
  const t = useTarget();
  useEffect(() => shootFiles.startRefresh(), []);
  const root = f.root;
  const depth = root ? depthOf(root, f.path || root) ?? 0 : 0;
  const grid = f.layout === 'grid';
  const title = depth === 0 || !f.path ? 'Output Destination' : f.path.split(/[\\/]/).filter(Boolean).pop();
  const shown = depth >= 2 ? f.roomItems : f.folderItems;
  const byRoom = useMemo(() => {
    const m = new Map<string, Item[]>();
    for (const i of f.roomItems) m.set(i.room_label, [...(m.get(i.room_label) ?? []), i]);
    return m;
  }, [f.roomItems]);
  const rowProps = { depth, grid, videoPort, busy, open: openViewer };
  const list = (items: Item[]) => (
    <div className={grid ? 'unsorted-grid' : 'unsorted-list'}>
      {items.map((i) => (
        <Row key={i.id} item={i} selected={f.selection.has(i.id)} {...rowProps} />
      ))}
    </div>
  );

  let body: JSX.Element;
  if (f.error) body = <p className="error-text files-message">{f.error}</p>;
  else if (depth >= 2) {
    const sections: JSX.Element[] = [];
    const laneCount = LANES.reduce((n, l) => n + (byRoom.get(l)?.length ?? 0), 0);
    for (const room of ROOM_ORDER) {
      if (isLane(room)) {
        if (room !== 'Zuvo1' || laneCount === 0) continue;
        sections.push(
          <section key="reels" className="room reels" aria-label="ZuvoReels">
            <h4>
              ZuvoReels <span className="muted">{laneCount} items</span>
            </h4>
            {LANES.map((l) => {
              const items = byRoom.get(l) ?? [];
              return (
                <div key={l} className="lane">
                  <h5>
                    {laneDisplayName(l)} <span className="muted">{items.length} {items.length === 1 ? 'clip' : 'clips'}</span>
                  </h5>
                  {items.length === 0 ? <p className="muted lane-empty">Drop clips here</p> : list(items)}
                </div>
              );
            })}
          </section>,
        );
        continue;
      }
      const items = byRoom.get(room);
      if (!items?.length) continue;
      sections.push(
        <section key={room} className="room" aria-label={room}>
          <h4>
            {room} <span className="muted">{items.length} items</span>
          </h4>
          {list(items)}
        </section>,
      );
    }
    body = sections.length ? <>{sections}</> : <p className="muted files-message">Nothing has been sorted into this shoot yet.</p>;
  } else if (shown.length === 0) {
    body = <p className="muted files-message">{depth === 0 ? 'No shoot days in the Output Destination yet.' : 'No shoots in this day.'}</p>;
  } else if (depth === 0 && shown.some((i) => i.asset_type === 'Folder' && i.name === t.today)) {
    const today = shown.filter((i) => i.asset_type === 'Folder' && i.name === t.today);
    body = (
      <>
        <h4 className="pane-heading">Today</h4>
        {list(today)}
        <h4 className="pane-heading">Earlier</h4>
        {list(shown.filter((i) => !today.includes(i)))}
      </>
    );
  } else body = list(shown);

  return (
    <section className="card sorted-pane files-view" aria-label="Sorted">
      <header className="pane-head">
        <h3>Sorted</h3>
        <SortedViewSwitch />
        {f.reading && <span className="muted syncing">Reading...</span>}
        <span className="spacer" />
        <span className="view-switch" role="group" aria-label="Files layout">
          <button type="button" className={grid ? '' : 'active'} onClick={() => shootFiles.setLayout('list')} aria-label="List view" title="List view">
            <List size={15} aria-hidden />
          </button>
          <button type="button" className={grid ? 'active' : ''} onClick={() => shootFiles.setLayout('grid')} aria-label="Icon view" title="Icon view">
            <LayoutGrid size={15} aria-hidden />
          </button>
        </span>
      </header>
      <nav className="breadcrumb" aria-label="Shoot folder">
        {depth > 0 && (
          <button type="button" aria-label="Back" title="Back" disabled={f.reading} onClick={() => shootFiles.back()}>
            <ChevronLeft size={15} aria-hidden />
          </button>
        )}
        <span className="crumb last" title={f.path || root}>
          {title}
        </span>
      </nav>
      <div className="sorted-body files-body">{body}</div>
      <footer className="pane-foot muted">{mediaCounts(shown)}</footer>
      {f.selection.size > 0 && depth >= 2 && <FilesSelectionBar />}
    </section>
  );
}

function FilesSelectionBar() {
  const f = useShootFiles();
  const kinds = new Set(f.roomItems.filter((i) => f.selection.has(i.id)).map((i) => i.asset_type));
  return (
    <div className="selection-bar card" role="region" aria-label="Files selection">
      <strong>{f.selection.size} item(s) selected</strong>
      <label>
        Move to:{' '}
        <select value="" onChange={(e) => shootFiles.chooseRoomForSelection(e.target.value)}>
          <option value="" disabled>
            Select group...
          </option>
          {roomsFor(kinds).map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
          <option value={UNSORTED}>{BACK_TO_MEDIA}</option>
        </select>
      </label>
      <button type="button" onClick={() => shootFiles.setSelection([])}>
        Cancel
      </button>
    </div>
  );
}

