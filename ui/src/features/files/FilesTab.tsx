// The Files tab: the Unsorted pane beside the Sorted pane's Active view, with
// the import panel, the selection bar and the lane picker over them.
import { useEffect, useState } from 'react';
import { commands } from '../../services/native';
import { importer } from '../../services/importer/importer';
import { workspace, useWorkspace } from '../../services/workspace/workspace';
import { useShootFiles } from '../../services/workspace/shootFiles';
import { target, useTarget } from '../../services/workspace/target';
import { UnsortedPane } from './UnsortedPane';
import { DeleteExposuresDialog, FilesView, RenameDialog } from './shootview';
import { NotesPanel } from './notes';
import { AdvancedWindow, SaveDialogs, Toolbar } from './toolbar/Toolbar';
import { ActiveView } from './ActiveView';
import { LanePicker, SelectionBar } from './Bars';
import { ImportPanel } from './ImportPanel';
import { Viewer } from './viewer/Viewer';
import { viewer } from '../../services/viewer/viewer';
import './files.css';

export type FilesTabProps = {
  output: string;
  media: string;
  signedIn: boolean;
  isMobile: boolean;
  numberVideosInOrder: boolean;
  includeExtras: boolean;
  autoAerials: boolean;
  autoVideos: boolean;
  maintainCurrentDate: boolean;
};

export function FilesTab(p: FilesTabProps) {
  const ws = useWorkspace();
  const [videoPort, setVideoPort] = useState<number | null>(null);
  const files = useShootFiles();
  const t = useTarget();
  const folder = ws.current || p.media;

  useEffect(() => workspace.setNumbering(p.numberVideosInOrder), [p.numberVideosInOrder]);
  useEffect(() => {
    if (p.media) workspace.mediaSourceChanged(p.media);
  }, [p.media]);
  useEffect(() => workspace.startRefresh(), [folder, p.media]);
  useEffect(() => void workspace.loadShootTimes(p.signedIn), [folder, p.media, p.signedIn]);
  useEffect(() => {
    let live = true;
    commands.getVideoServerPort().then(
      (port) => live && setVideoPort(port),
      (e) => console.error('Failed to get the video server port:', e),
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => target.start({ maintainCurrentDate: p.maintainCurrentDate }), [p.output, p.maintainCurrentDate]);
  const options = { includeExtras: p.includeExtras, autoAerials: p.autoAerials, autoVideos: p.autoVideos };

  return (
    <div className="files-tab">
      <Toolbar options={options} isMobile={p.isMobile} />
      {p.media ? (
        <div className="files-panes">
          <UnsortedPane mediaSource={p.media} videoPort={videoPort} openImport={() => importer.openPanel()} />
          {files.view === 'files' ? <FilesView videoPort={videoPort} busy={ws.busy} openViewer={(item) => viewer.open(item)} /> : <ActiveView busy={ws.busy} />}
          {t.notesOpen && <NotesPanel onClose={() => target.setNotesOpen(false)} />}
        </div>
      ) : (
        <p className="muted">No Media Source is set. Choose one in Settings → Files.</p>
      )}
      <SelectionBar />
      <Viewer videoPort={videoPort} phone={p.isMobile} />
      <LanePicker />
      <ImportPanel />
      <AdvancedWindow options={options} isMobile={p.isMobile} />
      <SaveDialogs />
      <RenameDialog />
      <DeleteExposuresDialog />
    </div>
  );
}
