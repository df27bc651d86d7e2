// The Files tab: the Unsorted pane beside the Sorted pane's Active view, with
// the import panel, the selection bar and the lane picker over them.
import { useEffect, useState } from 'react';
import { FolderPlus } from 'lucide-react';
import { commands } from '../../services/native';
import { importer } from '../../services/importer/importer';
import { workspace, useWorkspace } from '../../services/workspace/workspace';
import { createFromFilesTab } from '../../services/folders/generate';
import { dateKey } from '../../services/calendar/dates';
import { UnsortedPane } from './UnsortedPane';
import { ActiveView } from './ActiveView';
import { LanePicker, SelectionBar } from './Bars';
import { ImportPanel } from './ImportPanel';
import { Viewer } from './viewer/Viewer';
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
};

export function FilesTab(p: FilesTabProps) {
  const ws = useWorkspace();
  const [videoPort, setVideoPort] = useState<number | null>(null);
  const [creating, setCreating] = useState(false);
  const [created, setCreated] = useState(false);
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
  useEffect(() => {
    if (!created) return;
    const t = setTimeout(() => setCreated(false), 3000);
    return () => clearTimeout(t);
  }, [created]);

  async function create() {
    setCreating(true);
    const today = dateKey(new Date());
    const ok = await createFromFilesTab(
      {
        output: p.output,
        media: p.media,
        start: today,
        end: today,
        options: { includeExtras: p.includeExtras, autoAerials: p.autoAerials, autoVideos: p.autoVideos },
      },
      { alert: (t) => window.alert(t), isMobile: p.isMobile },
    );
    setCreating(false);
    if (!ok) return;
    if (p.media) {
      workspace.openUnsortedFolder(p.media, true);
      void workspace.scanUnsorted(p.media, false);
    }
    setCreated(true);
  }

  return (
    <div className="files-tab">
      <div className="files-toolbar">
        <button type="button" onClick={() => void create()} disabled={creating || !p.signedIn} title="Build today's shoot folders from your calendar">
          <FolderPlus size={15} aria-hidden /> {created ? 'Created!' : creating ? 'Creating...' : 'Create'}
        </button>
      </div>
      {p.media ? (
        <div className="files-panes">
          <UnsortedPane mediaSource={p.media} videoPort={videoPort} openImport={() => importer.openPanel()} />
          <ActiveView busy={ws.busy} />
        </div>
      ) : (
        <p className="muted">No Media Source is set. Choose one in Settings → Files.</p>
      )}
      <SelectionBar />
      <LanePicker />
      <ImportPanel />
      <Viewer videoPort={videoPort} phone={p.isMobile} />
    </div>
  );
}
