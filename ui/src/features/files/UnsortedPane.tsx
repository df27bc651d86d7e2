// The Unsorted pane: one folder of the Media Source, as a list or as tiles.
import { memo, useMemo } from 'react';
import { ChevronLeft, Download, LayoutGrid, List } from 'lucide-react';
import { workspace, useWorkspace } from '../../services/workspace/workspace';
import { viewer } from '../../services/viewer/viewer';
import { normalisePath, roomsFor, unsortedFooter, unsortedRows, UNSORTED, type Item, type PaneRow } from '../../services/workspace/rules';
import { startMinute } from '../../services/folders/naming';
import { ItemThumb, RowActions } from './ItemParts';
import { useWindowed } from './useWindowed';

export const ROW_HEIGHT = 56;
export const TILE_HEIGHT = 176;
const TILE_WIDTH = 150;

function crumbsOf(media: string, current: string) {
  const root = normalisePath(media);
  const sep = media.includes('\\') ? '\\' : '/';
  const rootName = root.split(/[\\/]/).filter(Boolean).pop() || 'Library';
  const crumbs = [{ name: rootName, path: media }];
  const cur = normalisePath(current);
  if (cur.startsWith(`${root}/`)) {
    let p = media.replace(/[\\/]+$/, '');
    for (const part of cur.slice(root.length + 1).split('/')) {
      p = `${p}${sep}${part}`;
      crumbs.push({ name: part, path: p });
    }
  }
  return crumbs;
}

const Row = memo(function Row({
  item,
  selected,
  time,
  grid,
  videoPort,
  busy,
}: {
  item: Item;
  selected: boolean;
  time: string | undefined;
  grid: boolean;
  videoPort: number | null;
  busy: boolean;
}) {
  const isFolder = item.asset_type === 'Folder';
  const open = () => (isFolder ? workspace.openUnsortedFolder(item.primary_path) : viewer.open(item));
  const rooms = roomsFor(new Set([item.asset_type]));
  return (
    <div className={`${grid ? 'unsorted-tile' : 'unsorted-row'}${selected ? ' selected' : ''}`} data-id={item.id}>
      {!isFolder && (
        <input type="checkbox" checked={selected} onChange={() => workspace.toggleSelected(item.id)} aria-label={`Select ${item.name}`} />
      )}
      <button type="button" className="unsorted-open" onClick={open} title={item.name} aria-label={`Open ${item.name}`}>
        <ItemThumb item={item} grid={grid} videoPort={videoPort} />
        <span className="unsorted-name">{item.name}</span>
        {isFolder && time && <span className="time-badge">{time}</span>}
      </button>
      {!isFolder && (
        <select
          aria-label={`Move ${item.name} to`}
          value=""
          onChange={(e) => workspace.chooseRoomFor(item, e.target.value || UNSORTED)}
        >
          <option value="">Move to...</option>
          {rooms.map((r) => (
            <option key={r} value={r}>
              {r}
            </option>
          ))}
        </select>
      )}
      <RowActions item={item} busy={busy} />
    </div>
  );
});

export function UnsortedPane({
  mediaSource,
  videoPort,
  openImport,
}: {
  mediaSource: string;
  videoPort: number | null;
  openImport(): void;
}) {
  const ws = useWorkspace();
  const current = ws.current || mediaSource;
  const atRoot = normalisePath(current) === normalisePath(mediaSource);
  const rows: PaneRow[] = useMemo(
    () => unsortedRows(ws.folderList, ws.shootTimes, atRoot, workspace.todayFolder(), startMinute),
    [ws.folderList, ws.shootTimes, atRoot],
  );
  const media = useMemo(() => ws.folderList.filter((i) => i.room_label === UNSORTED && i.asset_type !== 'Folder'), [ws.folderList]);
  const footer = useMemo(() => unsortedFooter(ws.folderList), [ws.folderList]);
  const allSelected = media.length > 0 && media.every((i) => ws.selection.has(i.id));
  const grid = ws.view === 'grid';
  const perRow = grid ? 4 : 1;
  const win = useWindowed(rows.length, grid ? TILE_HEIGHT : ROW_HEIGHT, perRow, current);
  const crumbs = crumbsOf(mediaSource, current);

  const toggleAll = () => {
    const ids = media.map((i) => i.id);
    const rest = [...ws.selection].filter((id) => !ids.includes(id));
    workspace.setSelection(allSelected ? rest : [...rest, ...ids]);
  };

  return (
    <section className="card unsorted-pane" aria-label="Unsorted">
      <header className="pane-head">
        {media.length > 0 && <input type="checkbox" checked={allSelected} onChange={toggleAll} aria-label="Select all media" title="Select all media" />}
        <h3>Unsorted</h3>
        {ws.busy && <span className="muted syncing">Syncing...</span>}
        <span className="spacer" />
        <button type="button" onClick={openImport} disabled={ws.busy}>
          <Download size={15} aria-hidden /> Import Media
        </button>
        <span className="view-switch" role="group" aria-label="Layout">
          <button type="button" className={grid ? '' : 'active'} onClick={() => workspace.setView('list')} aria-label="List view" title="List view">
            <List size={15} aria-hidden />
          </button>
          <button type="button" className={grid ? 'active' : ''} onClick={() => workspace.setView('grid')} aria-label="Icon view" title="Icon view">
            <LayoutGrid size={15} aria-hidden />
          </button>
        </span>
      </header>
      <nav className="breadcrumb" aria-label="Folder">
        {crumbs.length > 1 && (
          <button type="button" aria-label="Back" title="Back" disabled={ws.busy} onClick={() => workspace.openUnsortedFolder(crumbs[crumbs.length - 2].path)}>
            <ChevronLeft size={15} aria-hidden />
          </button>
        )}
        {crumbs.map((c, i) =>
          i === crumbs.length - 1 ? (
            <span key={c.path} className="crumb last" title={current}>
              {c.name}
            </span>
          ) : (
            <button key={c.path} type="button" className="crumb" onClick={() => workspace.openUnsortedFolder(c.path)}>
              {c.name}
            </button>
          ),
        )}
      </nav>
      <div className="unsorted-scroll" ref={win.ref}>
        <div style={{ height: win.total, position: 'relative' }}>
          <div className={grid ? 'unsorted-grid' : 'unsorted-list'} style={{ transform: `translateY(${win.offset}px)` }}>
            {rows.slice(win.first, win.last).map((r) =>
              r.kind === 'heading' ? (
                <h4 key={r.text} className="pane-heading" style={{ height: grid ? TILE_HEIGHT : ROW_HEIGHT }}>
                  {r.text}
                </h4>
              ) : (
                <Row
                  key={r.item.id}
                  item={r.item}
                  selected={ws.selection.has(r.item.id)}
                  time={ws.shootTimes.get(r.item.name)}
                  grid={grid}
                  videoPort={videoPort}
                  busy={ws.busy}
                />
              ),
            )}
          </div>
        </div>
      </div>
      <footer className="pane-foot muted">{footer}</footer>
    </section>
  );
}

export { TILE_WIDTH };
