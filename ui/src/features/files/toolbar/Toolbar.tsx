// The Files tab's toolbar: the target shoot with its expected counts, "Sort"
// (or "Create" while the date has no shoot folders) and the Advanced window.
import { FolderPlus, Loader2, Settings2, Save } from 'lucide-react';
import { target, useTarget } from '../../../services/workspace/target';
import { useWorkspace } from '../../../services/workspace/workspace';
import type { GenerateOptions } from '../../../services/folders/generate';
import { Backdrop } from '../../../shared/Backdrop';

export type ToolbarProps = { options: GenerateOptions; isMobile: boolean };

function CreateButton({ options, isMobile, label }: ToolbarProps & { label: 'toolbar' | 'advanced' }) {
  const t = useTarget();
  const text = t.created ? 'Created!' : t.creating ? (label === 'toolbar' ? 'Creating...' : '...') : 'Create';
  return (
    <button
      type="button"
      onClick={() => void target.create(options, isMobile)}
      disabled={t.creating || !t.signedIn}
      title={t.signedIn ? 'Create shoot folders from your calendar' : 'Google Sign-In Required'}
    >
      <FolderPlus size={15} aria-hidden /> {text}
    </button>
  );
}

function ShootSelect({ placeholder, title }: { placeholder: string; title?: string }) {
  const t = useTarget();
  return (
    <select value={t.targetShoot} title={title} onChange={(e) => target.chooseShoot(e.target.value)}>
      <option value="" disabled>
        {placeholder}
      </option>
      {t.shootFolders.map((s) => (
        <option key={s} value={s}>
          {s}
        </option>
      ))}
    </select>
  );
}

export function Toolbar(p: ToolbarProps) {
  const t = useTarget();
  const ws = useWorkspace();
  const hasShoots = t.shootFolders.length > 0;
  return (
    <div className="files-toolbar" role="toolbar" aria-label="Target shoot">
      {hasShoots && (
        <label className="target-pick">
          <span className="target-label">TARGET SHOOT</span>
          <ShootSelect placeholder="Select Target Shoot..." title="Quick-Select Target Shoot" />
        </label>
      )}
      {t.baseCount !== null && (
        <span className="count-badge" title={`${t.baseCount} images expected for this shoot`}>
          {t.baseCount}
        </span>
      )}
      {t.aerialCount !== null && (
        <span className="count-badge aerial" title={`${t.aerialCount} aerials expected for this shoot`}>
          {t.aerialCount}
        </span>
      )}
      <span className="spacer" />
      {!t.signedIn && !hasShoots && <span className="muted">Google Sign-In Required</span>}
      {hasShoots && !t.created ? (
        <button
          type="button"
          className="primary"
          onClick={() => void target.startSave()}
          disabled={t.sorting || t.committing || ws.busy || !t.targetShoot || ws.sorted.length === 0}
          aria-busy={t.sorting || t.committing}
        >
          {t.sorting || t.committing ? <Loader2 className="spin" size={15} aria-hidden /> : <Save size={15} aria-hidden />}{' '}
          {t.committing ? 'Moving Files...' : t.finished ? 'Finished!' : 'Sort'}
        </button>
      ) : (
        <CreateButton {...p} label="toolbar" />
      )}
      <button type="button" onClick={() => target.setAdvancedOpen(!t.advancedOpen)} aria-expanded={t.advancedOpen}>
        <Settings2 size={15} aria-hidden /> Advanced
      </button>
    </div>
  );
}

export function AdvancedWindow(p: ToolbarProps) {
  const t = useTarget();
  if (!t.advancedOpen) return null;
  return (
    <Backdrop className="modal-overlay files-modal" onOutside={() => target.setAdvancedOpen(false)}>
      <div className="card modal advanced-window" role="dialog" aria-label="Advanced" onClick={(e) => e.stopPropagation()}>
        <h3>Create Folders to Upload</h3>
        <div className="advanced-range">
          <label>
            Start date
            <input type="date" value={t.createStart} onChange={(e) => target.setCreateRange(e.target.value, t.createEnd)} />
          </label>
          <label>
            End date
            <input type="date" value={t.createEnd} onChange={(e) => target.setCreateRange(t.createStart, e.target.value)} />
          </label>
          <CreateButton {...p} label="advanced" />
        </div>
        {!t.signedIn && <p className="muted">Google Sign-In Required</p>}
        <h3>Select Target Shoot</h3>
        <div className="advanced-range">
          <label>
            Date
            <select value={t.targetDate} onChange={(e) => target.chooseDate(e.target.value)}>
              <option value="" disabled>
                Date...
              </option>
              {t.dateFolders.map((d) => (
                <option key={d} value={d}>
                  {d}
                </option>
              ))}
            </select>
          </label>
          <label>
            Shoot
            <ShootSelect placeholder="Target Shoot..." />
          </label>
        </div>
        <div className="modal-buttons">
          <button type="button" onClick={() => target.setAdvancedOpen(false)}>
            Close
          </button>
        </div>
      </div>
    </Backdrop>
  );
}

// The three questions of "Sort", one at a time.
export function SaveDialogs() {
  const t = useTarget();
  if (!t.dialog) return null;
  const no = () => target.closeDialog();
  const yes = () => void target.confirmDialog();
  let title: string;
  let body: JSX.Element;
  let yesText = 'Yes, Save Anyway';
  if (t.dialog === 'existing') {
    title = 'Existing Media Found';
    body = <p>This shoot already has sorted media inside it. Do you wish to continue and add these new files to it?</p>;
    yesText = 'Yes, Continue';
  } else if (t.dialog === 'mismatch') {
    title = 'Image Count Mismatch';
    body = (
      <>
        <p>The number of sorted images does not match the expected count for this shoot.</p>
        <dl className="count-lines">
          {t.expected.base !== null && (
            <div>
              <dt>Images:</dt>
              <dd>
                {t.present.main} / {t.expected.base}
              </dd>
            </div>
          )}
          {t.expected.aerial !== null && (
            <div>
              <dt>Aerials:</dt>
              <dd>
                {t.present.aerials} / {t.expected.aerial}
              </dd>
            </div>
          )}
        </dl>
        <p>Are you sure you want to Sort anyway?</p>
      </>
    );
  } else {
    title = 'Missing Notes';
    body = <p>Are you sure you want to Sort your media? You have not provided any Notes yet.</p>;
  }
  return (
    <Backdrop className="modal-overlay files-modal" onOutside={no}>
      <div className="card modal save-dialog" role="dialog" aria-label={title} onClick={(e) => e.stopPropagation()}>
        <h3>{title}</h3>
        {body}
        <div className="modal-buttons">
          <button type="button" onClick={no}>
            No, Go Back
          </button>
          <button type="button" className="primary" onClick={yes}>
            {yesText}
          </button>
        </div>
      </div>
    </Backdrop>
  );
}
