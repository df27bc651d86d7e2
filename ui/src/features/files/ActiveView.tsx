// The Sorted pane's Active view: rooms of chips, the three reel lanes, and
// dragging clips within a video room or between lanes.
import { memo, useEffect, useLayoutEffect, useMemo, useState } from 'react';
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
import { NearView, useNear } from './nearView';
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
import { Backdrop } from '../../shared/Backdrop';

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

type Listeners = ReturnType<typeof useSortable>['listeners'];
type Setters = { setNodeRef: (el: HTMLElement | null) => void; setActivatorNodeRef: (el: HTMLElement | null) => void };
type Look = { transform: string; transition: string; opacity: string };
const RESTING: Look = { transform: '', transition: '', opacity: '' };
const BOUND_AT_REST = 'translate(0px, 0px)';
const HANDLE_ATTRIBUTES = ['aria-pressed', 'aria-roledescription', 'aria-describedby'] as const;

// Ties a chip's box and handle to its sortable while the chip is bound. Either
// side may come first: a chip that moves lanes mid-drag mounts with its binding
// in one commit, and its box's ref is set only after the binding's effects ran.
class ChipLink {
  listeners: Listeners = undefined;
  private box: HTMLDivElement | null = null;
  private handle: HTMLButtonElement | null = null;
  private setters: Setters | null = null;
  private look: Look = RESTING;

  get element() {
    return this.box;
  }
  attachBox = (el: HTMLDivElement | null) => {
    this.box = el;
    this.setters?.setNodeRef(el);
    this.paint();
  };
  attachHandle = (el: HTMLButtonElement | null) => {
    this.handle = el;
    this.setters?.setActivatorNodeRef(el);
  };
  bind(setters: Setters) {
    this.setters = setters;
    setters.setNodeRef(this.box);
    setters.setActivatorNodeRef(this.handle);
  }
  unbind() {
    this.setters?.setNodeRef(null);
    this.setters?.setActivatorNodeRef(null);
    this.setters = null;
    this.listeners = undefined;
    this.show(RESTING);
    this.describe({});
  }
  show(look: Look) {
    this.look = look;
    this.paint();
  }
  describe(attributes: Partial<Record<(typeof HANDLE_ATTRIBUTES)[number], string | boolean | undefined>>) {
    const h = this.handle;
    if (!h) return;
    for (const name of HANDLE_ATTRIBUTES) {
      const v = attributes[name];
      if (v === undefined) h.removeAttribute(name);
      else if (h.getAttribute(name) !== String(v)) h.setAttribute(name, String(v));
    }
  }
  private paint() {
    const b = this.box;
    if (!b) return;
    for (const k of ['transform', 'transition', 'opacity'] as const) if (b.style[k] !== this.look[k]) b.style[k] = this.look[k];
  }
}

// A chip's part in the drag. It draws nothing: it registers the chip with the
// drag context and writes the drag's offset onto the chip's box, so a drag
// step renders these and not the chips.
function Binding({ id, link }: { id: string; link: ChipLink }) {
  const s = useSortable({ id });
  const { setNodeRef, setActivatorNodeRef, attributes } = s;
  useLayoutEffect(() => {
    link.bind({ setNodeRef, setActivatorNodeRef });
    return () => link.unbind();
  }, [link, setNodeRef, setActivatorNodeRef]);
  useLayoutEffect(() => {
    link.listeners = s.listeners;
  });
  // A bound chip always has a transform: one appearing or going away makes the
  // engine lay out the whole lane again, where a changed one only moves a layer.
  const transform = CSS.Translate.toString(s.transform) ?? BOUND_AT_REST;
  const transition = s.transition ?? '';
  const opacity = s.isDragging ? '0.4' : '';
  useLayoutEffect(() => link.show({ transform, transition, opacity }), [link, transform, transition, opacity]);
  useLayoutEffect(() => link.describe(attributes), [link, attributes]);
  return null;
}

type SortableChipProps = ChipProps & { dragged: boolean; near: NearView };

// A chip of a sortable room. It takes part in a drag only while it is near the
// view or is the one dragged; its markup is the same either way, so focus and
// the scroll position survive the change.
const SortableChip = memo(function SortableChip({ item, selected, dragged, near }: SortableChipProps) {
  const [link] = useState(() => new ChipLink());
  const bound = useNear(near, item.id) || dragged;
  useEffect(() => {
    const box = link.element;
    return box ? near.observe(box, item.id) : undefined;
  }, [link, near, item.id]);
  return (
    <div
      ref={link.attachBox}
      className={`chip${selected ? ' selected' : ''}`}
      data-id={item.id}
    >
      <button
        ref={link.attachHandle}
        type="button"
        className="chip-handle chip-icon icon-grip"
        aria-label={`Drag ${item.name}`}
        onFocus={() => near.mark(item.id)}
        onPointerDown={(e) => link.listeners?.onPointerDown?.(e)}
        onKeyDown={(e) => link.listeners?.onKeyDown?.(e)}
      />
      <ChipBody item={item} selected={selected} />
      {bound && <Binding id={item.id} link={link} />}
    </div>
  );
});

type RoomProps = { room: string; items: Item[]; selection: ReadonlySet<string>; draggedId: string | null; near: NearView };

const Room = memo(function Room({ room, items, selection, draggedId, near }: RoomProps) {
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
          <SortableChip key={i.id} item={i} selected={selection.has(i.id)} dragged={i.id === draggedId} near={near} />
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
  const [near] = useState(() => new NearView());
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
  const draggedId = ws.drag?.id ?? null;
  // a save in progress holds the list as it handed it over
  const locked = busy || ws.committing;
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
                draggedId={draggedId}
                near={near}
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
        <Room room={room} items={items} selection={ws.selection} draggedId={DRAGGABLE_ROOMS.has(room) ? draggedId : null} near={near} />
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
          <button type="button" onClick={() => setConfirming(true)} disabled={locked}>
            Reset All
          </button>
        )}
      </header>
      <div className="sorted-counts muted">
        {sortedCounts(ws.sorted).map((c) => (
          <span key={c}>{c}</span>
        ))}
      </div>
      <div className="sorted-body" ref={near.setRoot}>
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
        <Backdrop className="modal-overlay" onOutside={() => setConfirming(false)}>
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
                disabled={locked}
                onClick={() => {
                  workspace.resetSorting();
                  setConfirming(false);
                }}
              >
                Yes, Reset
              </button>
            </div>
          </div>
        </Backdrop>
      )}
    </section>
  );
}
