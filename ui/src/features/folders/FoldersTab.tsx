// The Folders tab: the day's shoot folders built from the calendar.
import { useEffect, useRef, useState } from 'react';
import { FolderOpen, FolderTree } from 'lucide-react';
import { dialog, opener } from '../../services/native';
import { generateFromFoldersTab } from '../../services/folders/generate';
import { generateRange, useGenerateRange } from '../../services/folders/range';
import './folders.css';

export type FoldersTabProps = {
  isMobile: boolean;
  signedIn: boolean;
  lastFolder: string | null;
  includeExtras: boolean;
  autoAerials: boolean;
  autoVideos: boolean;
  maintainCurrentDate: boolean;
  setLastFolder(path: string): void;
};

export function FoldersTab(p: FoldersTabProps) {
  const range = useGenerateRange();
  const [running, setRunning] = useState(false);
  const [created, setCreated] = useState<string[]>([]);
  const results = useRef<HTMLDivElement>(null);

  useEffect(() => generateRange.keepToday(p.maintainCurrentDate), [p.maintainCurrentDate]);
  useEffect(() => {
    if (created.length) results.current?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [created]);

  async function browse() {
    const chosen = await dialog.open({ directory: true, multiple: false }).catch(() => null);
    if (typeof chosen === 'string' && chosen) p.setLastFolder(chosen);
  }

  async function openFolder() {
    if (!p.lastFolder) return;
    try {
      await opener.openPath(p.lastFolder);
    } catch (error) {
      console.error('Failed to open folder:', error);
      window.alert('Failed to open folder.');
    }
  }

  async function generate() {
    setRunning(true);
    setCreated([]);
    const lines = await generateFromFoldersTab(
      {
        outputFolder: p.lastFolder,
        start: range.start,
        end: range.end,
        options: { includeExtras: p.includeExtras, autoAerials: p.autoAerials, autoVideos: p.autoVideos },
      },
      { alert: (t) => window.alert(t), isMobile: p.isMobile },
    );
    setCreated(lines ?? []);
    setRunning(false);
  }

  return (
    <div className="folders-tab">
      <h2 className="folders-title">
        <FolderTree size={20} aria-hidden /> Folders
      </h2>
      {!p.signedIn && <div className="folders-banner">Please sign in to Google to generate folders.</div>}
      <div className="card folders-form">
        {p.isMobile ? (
          <p className="muted">Folders will automatically be generated in your devices Kestrelbay document directory.</p>
        ) : (
          <label className="folders-field">
            <span>Output Destination</span>
            <div className="folders-row">
              <input readOnly value={p.lastFolder ?? ''} placeholder="No folder selected..." aria-label="Output Destination" />
              <button type="button" onClick={() => void browse()}>
                Browse
              </button>
              <button type="button" title="Open in File Explorer" aria-label="Open in File Explorer" disabled={!p.lastFolder} onClick={() => void openFolder()}>
                <FolderOpen size={16} aria-hidden /> Open
              </button>
            </div>
          </label>
        )}
        <div className="folders-dates">
          <label className="folders-field">
            <span>Start Date</span>
            <input type="date" value={range.start} onChange={(e) => generateRange.set({ start: e.target.value })} />
          </label>
          <label className="folders-field">
            <span>End Date</span>
            <input type="date" value={range.end} onChange={(e) => generateRange.set({ end: e.target.value })} />
          </label>
        </div>
        <button type="button" className="primary folders-generate" disabled={running || !p.signedIn} onClick={() => void generate()}>
          {running ? 'Generating...' : p.isMobile ? 'Sync to Device' : 'Generate Folders'}
        </button>
      </div>
      {created.length > 0 && (
        <div className="card folders-results" ref={results}>
          <div className="folders-results-head">
            <strong>Success! Created {created.length} folders:</strong>
            <button type="button" onClick={() => setCreated([])}>
              Clear
            </button>
          </div>
          <ol>
            {created.map((line) => (
              <li key={line}>{line}</li>
            ))}
          </ol>
        </div>
      )}
    </div>
  );
}
