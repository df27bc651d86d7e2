// "Rename Asset": one field per exposure of a bracket, one for anything else.
import { useShootFiles, shootFiles } from '../../../services/workspace/shootFiles';
import { Backdrop } from '../../../shared/Backdrop';

export function RenameDialog() {
  const { rename } = useShootFiles();
  if (!rename) return null;
  const confirm = () => void shootFiles.confirmRename();
  return (
    <Backdrop className="modal-overlay files-modal" onOutside={() => shootFiles.cancelRename()}>
      <form
        className="card modal rename-dialog"
        role="dialog"
        aria-label="Rename Asset"
        onClick={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          confirm();
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape') shootFiles.cancelRename();
        }}
      >
        <h3>Rename Asset</h3>
        <p>{rename.prompt}</p>
        {rename.note && <p className="muted rename-note">{rename.note}</p>}
        <div className="rename-fields">
          {rename.fields.map((f, i) => (
            <label key={`${f.label}-${i}`}>
              <span className="muted">{f.label}</span>
              <input
                type="text"
                value={rename.values[i] ?? ''}
                autoFocus={i === 0}
                onChange={(e) => shootFiles.setRenameValue(i, e.target.value)}
              />
            </label>
          ))}
        </div>
        <div className="modal-buttons">
          <button type="button" onClick={() => shootFiles.cancelRename()}>
            Cancel
          </button>
          <button type="submit" className="primary">
            Save
          </button>
        </div>
      </form>
    </Backdrop>
  );
}
