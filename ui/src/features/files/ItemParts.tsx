// Pieces every item row of the Files tab shows: its picture and its Rename
// and Delete buttons.
import { Folder, Pencil, Play, Trash2 } from 'lucide-react';
import { shootFiles } from '../../services/workspace/shootFiles';
import type { Item } from '../../services/workspace/rules';
import { PreviewTile } from './PreviewTile';

export function ItemThumb({ item, grid, videoPort }: { item: Item; grid: boolean; videoPort: number | null }) {
  return (
    <span className="unsorted-thumb">
      {item.asset_type === 'Folder' ? (
        <Folder size={grid ? 48 : 26} aria-hidden />
      ) : (
        <>
          <PreviewTile path={item.primary_path} videoPort={videoPort} />
          {item.asset_type === 'Video' && <Play className="thumb-mark" size={14} aria-hidden />}
          {item.asset_type === 'Bracket' && <span className="thumb-count">{item.all_exposures.length}x</span>}
        </>
      )}
    </span>
  );
}

export function RowActions({ item, busy }: { item: Item; busy: boolean }) {
  return (
    <span className="row-actions">
      <button type="button" className="icon-button" title="Rename" aria-label={`Rename ${item.name}`} disabled={busy} onClick={() => shootFiles.openRename(item)}>
        <Pencil size={14} aria-hidden />
      </button>
      <button type="button" className="icon-button" title="Delete" aria-label={`Delete ${item.name}`} disabled={busy} onClick={() => void shootFiles.askDelete(item)}>
        <Trash2 size={14} aria-hidden />
      </button>
    </span>
  );
}
