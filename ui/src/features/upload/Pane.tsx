// One side of the file manager: header with actions, sort menu, path, rows.
import { ArrowUp, ArrowUpDown, ClipboardPaste, Eye, File, Folder, Pencil, RefreshCw, Scissors } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import type { Pane as PaneState, Side } from '../../services/upload';
import { clickSelection, countText, isMediaName, kbText, todayGroup, type Entry, type SortSetting } from '../../services/upload/rules';

type Props = {
  side: Side;
  pane: PaneState;
  busy: boolean;
  connected: boolean;
  canGoUp: boolean;
  managed: string[];
  actions: ReactNode;
  goUp(): void;
  refresh(): void;
  open(name: string): void;
  select(selected: ReadonlySet<string>, anchor: string | null): void;
  setSort(sort: SortSetting): void;
  preview?(name: string): void;
  rename(name: string): void;
  cut(name: string): void;
};

function SortMenu({ sort, setSort, side }: { sort: SortSetting; setSort(s: SortSetting): void; side: Side }) {
  const [open, setOpen] = useState(false);
  const item = (label: string, on: boolean, next: SortSetting) => (
    <button role="menuitemradio" aria-checked={on} className={on ? 'on' : ''} onClick={() => (setSort(next), setOpen(false))}>
      {label}
    </button>
  );
  return (
    <div className="sort-menu">
      <button className="icon" title="Sort Options" aria-label="Sort Options" aria-expanded={open} onClick={() => setOpen(!open)}>
        <ArrowUpDown size={16} />
      </button>
      {open && (
        <div className="sort-popup" role="menu" aria-label={`Sort ${side === 'local' ? 'local' : 'remote'} files`}>
          <div className="sort-head">Sort By</div>
          {item('File Name', sort.key === 'name', { ...sort, key: 'name' })}
          {item('Date Modified', sort.key === 'date', { ...sort, key: 'date' })}
          <div className="sort-head">Order</div>
          {item('Ascending', sort.dir === 'asc', { ...sort, dir: 'asc' })}
          {item('Descending', sort.dir === 'desc', { ...sort, dir: 'desc' })}
        </div>
      )}
    </div>
  );
}

export function Pane(p: Props) {
  const { pane, side } = p;
  const names = pane.entries.map((e) => e.name);
  const only = pane.selected.size === 1 ? [...pane.selected][0] : null;
  const click = (e: Entry, ev: React.MouseEvent, onBox: boolean) => {
    if (p.busy) return;
    if (e.is_dir && !onBox && !ev.shiftKey) return p.open(e.name);
    const r = clickSelection(names, pane.selected, pane.anchor, e.name, ev.shiftKey);
    p.select(r.selected, r.anchor);
  };
  const row = (e: Entry) => {
    const selected = pane.selected.has(e.name);
    return (
      <li key={e.name} className={`pane-row ${selected ? 'selected' : ''} ${e.is_dir ? 'dir' : ''}`} onClick={(ev) => click(e, ev, false)}>
        <input
          type="checkbox"
          aria-label={`Select ${e.name}`}
          checked={selected}
          onClick={(ev) => {
            ev.stopPropagation();
            click(e, ev, true);
          }}
          onChange={() => {}}
        />
        {e.is_dir ? <Folder size={16} className="row-icon dir" /> : <File size={16} className="row-icon" />}
        <span className="row-name" title={e.name}>
          {e.name}
        </span>
        {side === 'remote' && !e.is_dir && <span className="row-size">{kbText(e.size)}</span>}
        {p.preview && !e.is_dir && isMediaName(e.name) && (
          <button className="row-button hover-only" onClick={(ev) => (ev.stopPropagation(), p.preview!(e.name))}>
            <Eye size={14} /> Preview
          </button>
        )}
        {only === e.name && (
          <>
            <button className="row-button" title="Rename" onClick={(ev) => (ev.stopPropagation(), p.rename(e.name))}>
              <Pencil size={14} /> Rename
            </button>
            <button className="row-button" title="Cut (Move)" onClick={(ev) => (ev.stopPropagation(), p.cut(e.name))}>
              <Scissors size={14} /> Cut (Move)
            </button>
          </>
        )}
      </li>
    );
  };
  const grouped = side === 'local' ? todayGroup(pane.entries, pane.path, p.managed, new Date()) : null;
  const empty = side === 'remote' && !p.connected ? 'Not Connected' : 'Empty Folder';
  return (
    <section className={`pane pane-${side}`} aria-label={side === 'local' ? 'Local Device' : 'Remote Server'}>
      <header className="pane-head">
        <button className="icon" title="Go Up" aria-label="Go Up" disabled={!p.canGoUp || p.busy} onClick={p.goUp}>
          <ArrowUp size={16} />
        </button>
        <h3>{side === 'local' ? 'Local Device' : 'Remote Server'}</h3>
        <span className="spacer" />
        <div className="pane-actions">{p.actions}</div>
        <SortMenu sort={pane.sort} setSort={p.setSort} side={side} />
        <button className="icon" title="Refresh" aria-label="Refresh" disabled={p.busy} onClick={p.refresh}>
          <RefreshCw size={16} />
        </button>
      </header>
      <div className="pane-path" title={pane.path}>
        <span>{pane.path}</span>
      </div>
      <div className={`pane-list ${p.busy ? 'busy' : ''}`}>
        {pane.entries.length === 0 ? (
          <p className="pane-empty">{empty}</p>
        ) : grouped ? (
          <>
            <h4 className="pane-group">Today</h4>
            <ul>{grouped.today.map(row)}</ul>
            <h4 className="pane-group">Earlier</h4>
            <ul>{grouped.earlier.map(row)}</ul>
          </>
        ) : (
          <ul>{pane.entries.map(row)}</ul>
        )}
        {pane.entries.length > 0 && <p className="pane-count">{countText(pane.entries)}</p>}
      </div>
    </section>
  );
}

export const PasteButton = ({ count, onClick, disabled }: { count: number; onClick(): void; disabled: boolean }) => (
  <button title={`Paste ${count} item(s)`} disabled={disabled} onClick={onClick}>
    <ClipboardPaste size={14} /> Paste
  </button>
);
