// The Sorted pane's Active view: rooms of chips, the three reel lanes, and
// dragging clips within a video room or between lanes.
import { memo, useMemo, useState } from 'react';
import {
  DndContext,
  DragOverlay,
  KeyboardSensor,
  MeasuringStrategy,
  PointerSensor,
  pointerWithin,
  rectIntersection,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from '@dnd-kit/core';
import { SortableContext, rectSortingStrategy, sortableKeyboardCoordinates, useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { workspace, useWorkspace } from '../../services/workspace/workspace';
import { viewer } from '../../services/viewer/viewer';
import { shootFiles } from '../../services/workspace/shootFiles';
import { SortedViewSwitch } from './shootview';
import {
  DRAGGABLE_ROOMS,
  isCopy,
  isLane,
  laneDisplayName,
  LANES,
  ROOM_ORDER,
  sortedCounts,
  UNSORTED,
  type DragTarget,
  type Item,
} from '../../services/workspace/rules';

const LANE_PREFIX = 'zuvo-lane-';
const NONE: Item[] = [];

// Chips under the pointer first, else those the dragged chip meets; a chip wins over a lane zone.
const collision: CollisionDetection = (args) => {
  const hits = pointerWithin(args);
  const found = hits.length > 0 ? hits : rectIntersection(args);
  const chips = found.filter((h) => !String(h.id).startsWith(LANE_PREFIX));
  return chips.length > 0 ? chips : found;
};

const targetOf = (id: string | number | undefined | null): DragTarget | null =>
  id === undefined || id === null
    ? null
    : String(id).startsWith(LANE_PREFIX)
      ? { kind: 'lane', lane: String(id).slice(LANE_PREFIX.length) }
      : { kind: 'chip', id: String(id) };

type ChipProps = { item: Item; selected: boolean };

// What a chip shows besides its drag handle: it renders only when its own item
// or selection changes, not whenever its sortable list or a drag moves.
const ChipBody = memo(function ChipBody({ item, selected }: ChipProps) {
  return (
    <>
      <input type="checkbox" checked={selected} onChange={() => workspace.toggleSelected(item.id)} aria-label={`Select ${item.name}`} />
      {isCopy(item) && (
        <span className="chip-copy chip-icon icon-copy" title="Copied from another ZuvoReel" aria-label="Copied from another ZuvoReel" role="img" />
      )}
      <button type="button" className="chip-name" title={item.name} onClick={() => viewer.open(item)}>
        {item.name}
      </button>
      {isLane(item.room_label) && (
        <button
          type="button"
          className="chip-action chip-icon icon-copy-plus"
          title="Copy to another ZuvoReel"
          aria-label="Copy to another ZuvoReel"
          onClick={() => workspace.offerLaneCopy(item)}
        />
      )}
      <button type="button" className="chip-action chip-icon icon-pencil" title="Rename" aria-label={`Rename ${item.name}`} onClick={() => shootFiles.openRename(item)} />
      <button type="button" className="chip-action chip-icon icon-x" title="Remove" aria-label={`Remove ${item.name}`} onClick={() => workspace.moveItem(item.id, UNSORTED)} />
    </>
  );
});

// The drag context's settings and handlers are the same on every render, so
// its sortables render again only when a drag or their own list changes.
const onStart = (e: DragStartEvent) => workspace.dragStart(String(e.active.id));
const onOver = (e: DragOverEvent) => workspace.dragOver(targetOf(e.over?.id));
const onEnd = (e: DragEndEvent) => workspace.dragEnd(targetOf(e.over?.id));
const onCancel = () => workspace.dragCancel();
// Measured while a drag runs (whenever the chips taking part change), not at rest.
const MEASURING = { droppable: { strategy: MeasuringStrategy.WhileDragging } };
const DROP_ANIMATION = { duration: 180, easing: 'cubic-bezier(0.2, 0, 0, 1)' };

const Chip = memo(function Chip({ item, selected }: ChipProps) {
  return (
    <div className={`chip${selected ? ' selected' : ''}`} data-id={item.id}>
      <ChipBody item={item} selected={selected} />
    </div>
  );
});

// A chip of a sortable room: only its handle and box take part in a drag; the
// rest renders only when its own item or selection changes.
const SortableChip = memo(function SortableChip({ item, selected }: ChipProps) {
  const sortable = useSortable({ id: item.id });
  const style = { transform: CSS.Translate.toString(sortable.transform), transition: sortable.transition, opacity: sortable.isDragging ? 0.4 : 1 };
  return (
    <div ref={sortable.setNodeRef} style={style} className={`chip${selected ? ' selected' : ''}`} data-id={item.id}>
      <button type="button" className="chip-handle chip-icon icon-grip" aria-label={`Drag ${item.name}`} {...sortable.attributes} {...sortable.listeners} />
      <ChipBody item={item} selected={selected} />
    </div>
  );
});

type RoomProps = { room: string; items: Item[]; selection: ReadonlySet<string> };

const Room = memo(function Room({ room, items, selection }: RoomProps) {
  const ids = useMemo(() => items.map((i) => i.id), [items]);
  // only the video rooms and lanes are sortable lists
  if (!DRAGGABLE_ROOMS.has(room))
    return (
      <div className="chips">
        {items.map((i) => (
          <Chip key={i.id} item={i} selected={selection.has(i.id)} />
        ))}
      </div>
    );
  return (
    <SortableContext items={ids} strategy={rectSortingStrategy}>
      <div className="chips">
        {items.map((i) => (
          <SortableChip key={i.id} item={i} selected={selection.has(i.id)} />
        ))}
      </div>
    </SortableContext>
  );
});

function LaneZone({ lane, highlighted, ...room }: Omit<RoomProps, 'room'> & { lane: string; highlighted: boolean }) {
  const drop = useDroppable({ id: `${LANE_PREFIX}${lane}` });
  return (
    <div ref={drop.setNodeRef} id={`${LANE_PREFIX}${lane}`} className={`lane${highlighted ? ' highlighted' : ''}`}>
      <h5>
        {laneDisplayName(lane)} <span className="muted">{room.items.length} {room.items.length === 1 ? 'clip' : 'clips'}</span>
      </h5>
      {room.items.length === 0 ? <p className="muted lane-empty">Drop clips here</p> : <Room room={lane} {...room} />}
    </div>
  );
}

export function ActiveView({ busy }: { busy: boolean }) {
  const ws = useWorkspace();
  const [confirming, setConfirming] = useState(false);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );
  const byRoom = useMemo(() => {
    const m = new Map<string, Item[]>();
    for (const s of ws.sorted) {
      const list = m.get(s.room_label) ?? [];
      list.push(s);
      m.set(s.room_label, list);
    }
    return m;
  }, [ws.sorted]);
  const dragged = ws.drag ? ws.sorted.find((s) => s.id === ws.drag!.id) : undefined;
  const laneCount = LANES.reduce((n, l) => n + (byRoom.get(l)?.length ?? 0), 0);


  const sections: JSX.Element[] = [];
  for (const room of ROOM_ORDER) {
    if (isLane(room)) {
      if (room !== 'Zuvo1' || laneCount === 0) continue;
      sections.push(
        <section key="reels" className="room reels" aria-label="ZuvoReels">
          <h4>
            ZuvoReels <span className="muted">{laneCount} items</span>
          </h4>
          <div className="lanes">
            {LANES.map((l) => (
              <LaneZone
                key={l}
                lane={l}
                items={byRoom.get(l) ?? NONE}
                selection={ws.selection}
                highlighted={ws.drag?.highlight === l}
              />
            ))}
          </div>
        </section>,
      );
      continue;
    }
    const items = byRoom.get(room);
    if (!items?.length) continue;
    sections.push(
      <section key={room} className="room" aria-label={room}>
        <h4>
          {room} <span className="muted">{items.length} items</span>
        </h4>
        <Room room={room} items={items} selection={ws.selection} />
      </section>,
    );
  }

  return (
    <section className="card sorted-pane" aria-label="Sorted">
      <header className="pane-head">
        <h3>Sorted</h3>
        <SortedViewSwitch />
        <span className="spacer" />
        {ws.sorted.length > 0 && (
          <button type="button" onClick={() => setConfirming(true)} disabled={busy}>
            Reset All
          </button>
        )}
      </header>
      <div className="sorted-counts muted">
        {sortedCounts(ws.sorted).map((c) => (
          <span key={c}>{c}</span>
        ))}
      </div>
      <div className="sorted-body">
        {ws.sorted.length === 0 ? (
          <p className="muted sorted-empty">Nothing sorted yet. Pick a room from “Move to...” on the left.</p>
        ) : (
          <DndContext
            sensors={sensors}
            collisionDetection={collision}
            measuring={MEASURING}
            onDragStart={onStart}
            onDragOver={onOver}
            onDragEnd={onEnd}
            onDragCancel={onCancel}
          >
            {sections}
            <DragOverlay dropAnimation={DROP_ANIMATION}>
              {dragged ? <div className="chip overlay">{dragged.name}</div> : null}
            </DragOverlay>
          </DndContext>
        )}
      </div>
      {confirming && (
        <div className="modal-overlay" onClick={() => setConfirming(false)}>
          <div className="card modal" role="dialog" aria-label="Confirm Reset" onClick={(e) => e.stopPropagation()}>
            <h3>Confirm Reset</h3>
            <p>Are you sure you want to reset all sorted items? They will be moved back to the Unsorted pile.</p>
            <div className="modal-buttons">
              <button type="button" onClick={() => setConfirming(false)}>
                Cancel
              </button>
              <button
                type="button"
                className="primary"
                onClick={() => {
                  workspace.resetSorting();
                  setConfirming(false);
                }}
              >
                Yes, Reset
              </button>
            </div>
          </div>
        </div>
      )}
    </section>
  );
}
