// The media viewer over the Files tab: one item full size, its exposures,
// zoom and pan, a clip with its own controls and the trim bar, the gallery
// rail, and the room buttons that sort it and go on to the next.
import { useEffect, useRef, useState } from 'react';
import {
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  ChevronUp,
  Copy,
  GalleryHorizontal,
  NotebookPen,
  PencilLine,
  Scissors,
  Trash2,
  Type,
  X,
  ZoomIn,
  ZoomOut,
} from 'lucide-react';
import { useWorkspace } from '../../../services/workspace/workspace';
import { shootFiles, useShootFiles } from '../../../services/workspace/shootFiles';
import { target, useTarget } from '../../../services/workspace/target';
import { settingsState } from '../../../services/settings/state';
import { useValue } from '../../../shared/valueStore';
import { viewer, useViewer } from '../../../services/viewer/viewer';
import { isLane, laneDisplayName, roomsFor, sortedCounts, UNSORTED } from '../../../services/workspace/rules';
import {
  isBrowserPlayable,
  isCurrentRoom,
  isTextField,
  keyAction,
  nameWithoutExtension,
  roomChips,
  shownPath,
  viewerList,
} from '../../../services/viewer/rules';
import { PreviewTile } from '../PreviewTile';
import { Annotator } from '../annotate/Annotator';
import { NotesPanel } from '../notes';
import { GalleryRail } from './GalleryRail';
import { VideoPlayer, type VideoHandle } from './VideoPlayer';
import { TrimBar } from './TrimBar';
import './viewer.css';

export type ViewerProps = { videoPort: number | null; phone: boolean };

export function Viewer(p: ViewerProps) {
  const v = useViewer();
  const ws = useWorkspace();
  if (!v.item) return null;
  return <ViewerOpen {...p} key="viewer" busy={ws.busy} laneOpen={!!ws.laneRequest} />;
}

function ViewerOpen({ videoPort, phone, busy, laneOpen }: ViewerProps & { busy: boolean; laneOpen: boolean }) {
  const v = useViewer();
  const ws = useWorkspace();
  const files = useShootFiles();
  const t = useTarget();
  const video = useRef<VideoHandle>(null);
  const [copied, setCopied] = useState(false);
  const item = viewer.viewed()!;
  const list = viewer.listOf(item);
  const roomView = files.view === 'files' ? files.roomItems : ws.sorted;
  const unsortedCount = viewerList({ ...item, room_label: UNSORTED }, ws.folderList, []).length;
  const chips = roomChips(roomView);
  const rawCount = sortedCounts(roomView).find((c) => c.endsWith('Total Raw'));
  const position = list.findIndex((i) => i.id === item.id);
  const isVideo = item.asset_type === 'Video';
  const playable = isVideo && isBrowserPlayable(item.primary_path);
  const still = !isVideo && item.asset_type !== 'Folder';
  const exposures = item.asset_type === 'Bracket' ? item.all_exposures.length : 0;
  const blocked = busy || !!files.rename || laneOpen || v.annotating;
  const exposureSetting = useValue(settingsState).settings.defaultExposure;

  useEffect(() => viewer.exposureSettingChanged(), [exposureSetting]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = keyAction(e.key, { open: true, blocked, inField: isTextField(document.activeElement) || isTextField(e.target as Element) });
      if (!action) return;
      if (action.kind === 'step') viewer.step(action.direction);
      else if (action.kind === 'exposure') {
        e.preventDefault();
        viewer.stepExposure(action.direction);
      } else if (action.kind === 'zoomIn') viewer.zoomIn();
      else if (action.kind === 'zoomOut') viewer.zoomOut();
      else if (action.kind === 'playPause') {
        e.preventDefault();
        video.current?.toggle();
      } else viewer.close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [blocked]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(t);
  }, [copied]);

  const copyName = () =>
    void navigator.clipboard?.writeText(nameWithoutExtension(item.name)).then(
      () => setCopied(true),
      (e) => console.error('Could not copy the name:', e),
    );

  const roomLabel = isLane(item.room_label) ? laneDisplayName(item.room_label) : item.room_label;
  const rooms = roomsFor(new Set([item.asset_type]));
  const { zoom, pan } = v.view;

  return (
    <div className="viewer-overlay" role="dialog" aria-modal="true" aria-label="Media viewer">
      <header className="viewer-top">
        <div className="viewer-chips">
          {unsortedCount > 0 && (
            <button type="button" className={`viewer-chip${item.room_label === UNSORTED ? ' current' : ''}`} onClick={() => viewer.openUnsorted()}>
              {unsortedCount} Unsorted
            </button>
          )}
          {chips.map((c) => (
            <button key={c.room} type="button" className={`viewer-chip${item.room_label === c.room ? ' current' : ''}`} onClick={() => viewer.openRoom(c.room)}>
              {c.label}
            </button>
          ))}
          {rawCount && <span className="viewer-chip static">{rawCount}</span>}
        </div>
        <span className="spacer" />
        {still && !v.annotating && (
          <span className="viewer-zoom" role="group" aria-label="Zoom">
            <button type="button" onClick={() => viewer.zoomOut()} disabled={zoom <= 1} title="Zoom Out (-)" aria-label="Zoom Out (-)">
              <ZoomOut size={16} aria-hidden />
            </button>
            <span className="viewer-zoom-value">{Math.round(zoom * 100)}%</span>
            <button type="button" onClick={() => viewer.zoomIn()} disabled={zoom >= 5} title="Zoom In (+)" aria-label="Zoom In (+)">
              <ZoomIn size={16} aria-hidden />
            </button>
          </span>
        )}
        {list.length > 0 && !v.annotating && (
          <button type="button" onClick={() => viewer.toggleGallery()}>
            <GalleryHorizontal size={16} aria-hidden /> {v.galleryOpen ? 'Hide Gallery' : 'Show Gallery'}
          </button>
        )}
        {t.targetShoot && (
          <button type="button" onClick={() => viewer.toggleNotes()} aria-pressed={t.viewerNotesOpen}>
            <NotebookPen size={16} aria-hidden /> Toggle Notes
          </button>
        )}
        <button type="button" className="viewer-close" onClick={() => viewer.close()} aria-label="Close viewer" title="Close">
          <X size={18} aria-hidden />
        </button>
      </header>

      <GalleryRail items={list} activeId={item.id} open={v.galleryOpen && !v.annotating} phone={phone} videoPort={videoPort} pick={(i) => viewer.open(i)} />

      <div className="viewer-body">
        {list.length > 1 && !v.annotating && (
          <button type="button" className="viewer-step prev" onClick={() => viewer.step(-1)} disabled={busy} aria-label="Previous" title="Previous">
            <ChevronLeft size={28} aria-hidden />
          </button>
        )}
        <div className="viewer-stage">
          {v.annotating ? (
            <Annotator path={shownPath(item, v.exposure)} onSaved={() => viewer.annotationSaved()} onCancel={() => viewer.stopAnnotating()} />
          ) : isVideo ? (
            playable && videoPort ? (
              <VideoPlayer ref={video} port={videoPort} path={item.primary_path} />
            ) : (
              <p className="viewer-note">{playable ? 'Connecting...' : 'Format not natively supported.'}</p>
            )
          ) : (
            <div
              className={`viewer-still${zoom > 1 ? ' zoomed' : ''}${v.panning ? ' panning' : ''}`}
              onDoubleClick={() => viewer.resetView()}
              onMouseDown={(e) => {
                if (e.button !== 0) return;
                e.preventDefault();
                viewer.panStart(e.clientX, e.clientY);
              }}
              onMouseMove={(e) => viewer.panMove(e.clientX, e.clientY)}
              onMouseUp={() => viewer.panEnd()}
              onMouseLeave={() => viewer.panEnd()}
            >
              <div className="viewer-picture" style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`, transition: v.panning ? 'none' : undefined }}>
                <PreviewTile path={shownPath(item, v.exposure)} highRes />
              </div>
              <span className="viewer-badge">LOW RES PREVIEW</span>
            </div>
          )}
          {exposures > 1 && !v.annotating && (
            <div className="viewer-stepper" role="group" aria-label="Exposures">
              <button type="button" onClick={() => viewer.stepExposure(-1)} title="Previous Exposure (Up Arrow)" aria-label="Previous Exposure (Up Arrow)">
                <ChevronUp size={16} aria-hidden />
              </button>
              <span>
                {v.exposure + 1}/{exposures}
              </span>
              <button type="button" onClick={() => viewer.stepExposure(1)} title="Next Exposure (Down Arrow)" aria-label="Next Exposure (Down Arrow)">
                <ChevronDown size={16} aria-hidden />
              </button>
            </div>
          )}
        </div>
        {list.length > 1 && !v.annotating && (
          <button type="button" className="viewer-step next" onClick={() => viewer.step(1)} disabled={busy} aria-label="Next" title="Next">
            <ChevronRight size={28} aria-hidden />
          </button>
        )}
        {list.length > 1 && <span className="viewer-position">{`${position + 1} / ${list.length}`}</span>}
        {t.viewerNotesOpen && <NotesPanel className="viewer-notes" onClose={() => target.setViewerNotesOpen(false)} />}
      </div>

      {!v.annotating && (
        <footer className="viewer-bottom">
          <div className="viewer-actions">
            <strong className="viewer-name" title={item.primary_path}>{`${item.name} - ${roomLabel}`}</strong>
            <span className="spacer" />
            {item.asset_type === 'Bracket' && (
              <button type="button" onClick={() => viewer.startAnnotating()} disabled={busy}>
                <PencilLine size={15} aria-hidden /> Draw / Annotate
              </button>
            )}
            <button type="button" onClick={() => shootFiles.openRename(item)} disabled={busy}>
              <Type size={15} aria-hidden /> Rename
            </button>
            {item.room_label === UNSORTED && (
              <button type="button" onClick={() => void shootFiles.askDelete(item)} disabled={busy}>
                <Trash2 size={15} aria-hidden /> Delete
              </button>
            )}
            <button type="button" onClick={copyName} title="Copy Name (Without Extension)" aria-label="Copy Name (Without Extension)">
              {copied ? <Check size={15} aria-hidden /> : <Copy size={15} aria-hidden />} Copy Name
            </button>
          </div>
          {item.asset_type !== 'Folder' && (
            <div className="viewer-rooms">
              {playable && !v.trim.open && (
                <button type="button" onClick={() => viewer.openTrim()} disabled={busy}>
                  <Scissors size={15} aria-hidden /> Trim Video
                </button>
              )}
              {rooms.map((room) => {
                const current = isCurrentRoom(item, room);
                const label = room === 'ZuvoReels' && isLane(item.room_label) ? `ZuvoReels · ${laneDisplayName(item.room_label)}` : room;
                return (
                  <button
                    key={room}
                    type="button"
                    className={`room-button${current ? ' current' : ''}`}
                    aria-pressed={current}
                    disabled={busy}
                    onClick={() => viewer.moveViewed(room)}
                  >
                    {label}
                  </button>
                );
              })}
            </div>
          )}
          {playable && v.trim.open && <TrimBar trim={v.trim} currentTime={() => video.current?.time() ?? 0} />}
        </footer>
      )}
    </div>
  );
}
