// "Delete Exposures": which exposures of a bracket go, all ticked at first.
import { useShootFiles, shootFiles } from '../../../services/workspace/shootFiles';
import { baseOf, deleteButtonText } from '../../../services/workspace/mediaActions';
import { Backdrop } from '../../../shared/Backdrop';

export function DeleteExposuresDialog() {
  const { deletion } = useShootFiles();
  if (!deletion) return null;
  const all = deletion.item.all_exposures;
  const n = all.filter((p) => deletion.ticked.has(p)).length;
  return (
    <Backdrop className="modal-overlay files-modal" onOutside={() => shootFiles.cancelDelete()}>
      <div
        className="card modal delete-dialog"
        role="dialog"
        aria-label="Delete Exposures"
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === 'Escape') shootFiles.cancelDelete();
        }}
      >
        <h3>Delete Exposures</h3>
        <p>Select which exposures you want to permanently delete.</p>
        <div className="exposure-list">
          {all.map((p) => (
            <label key={p} className="exposure-row">
              <input type="checkbox" checked={deletion.ticked.has(p)} onChange={() => shootFiles.toggleExposure(p)} />
              <span>{baseOf(p)}</span>
            </label>
          ))}
        </div>
        <div className="modal-buttons">
          <button type="button" onClick={() => shootFiles.cancelDelete()}>
            Cancel
          </button>
          <button type="button" className="danger" disabled={n === 0} onClick={() => void shootFiles.deleteChosenExposures()}>
            {deleteButtonText(all.length, n)}
          </button>
        </div>
      </div>
    </Backdrop>
  );
}
