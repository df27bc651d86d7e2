// The Calendar tab's side menu: the view, the road tools, shortcuts to the
// capture apps and the photographer's own links, and the front office.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import {
  Box,
  CalendarClock,
  Check,
  Copy,
  DollarSign,
  GripVertical,
  House,
  IdCard,
  Images,
  Link2,
  Map as MapIcon,
  Pencil,
  Phone,
  Plane,
  Plus,
  ScanLine,
  X,
} from 'lucide-react';
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import { commands, opener } from '../../../services/native';
import type { CalendarView } from '../../../services/calendar/dates';
import { businessCardUrl, COMPANY_LINKS, FRONT_OFFICE, frontOfficeTel } from './company';
import { PriceSheet } from './PriceSheet';
import { ServiceExamples } from './ServiceExamples';
import { ShortcutForm } from './ShortcutForm';
import { usePresence } from './presence';
import {
  FIXED_SHORTCUTS,
  fixedTarget,
  loadCustomShortcuts,
  moveShortcut,
  saveCustomShortcuts,
  saveShortcut,
  type CustomShortcut,
  type FixedShortcut,
} from './shortcuts';
import './sideMenu.css';
import { Backdrop } from '../../../shared/Backdrop';

export type SideMenuProps = {
  open: boolean;
  onOpen(): void;
  onClose(): void;
  view: CalendarView;
  // Sets the view, goes to today and scrolls there when the setting asks.
  chooseView(v: CalendarView): void;
  offline: boolean;
  userName: { first: string; last: string };
  isMobile: boolean;
  // Opens the availability manager; absent while none is wired in.
  onManageAvailability?: () => void;
};

const EDGE_PX = 24;
const SWIPE_OPEN_PX = 50;
const CLASS_AFTER_PX = 8;
const SWIPE_CLOSE_PX = 80;
const COPIED_MS = 2000;

const FIXED_ICONS: Record<FixedShortcut['icon'], ReactNode> = {
  scan: <ScanLine size={17} aria-hidden />,
  drone: <Plane size={17} aria-hidden />,
  cube: <Box size={17} aria-hidden />,
  home: <House size={17} aria-hidden />,
  link: <Link2 size={17} aria-hidden />,
};

const failed = (what: string) => (e: unknown) => console.error(`Failed to open ${what}:`, e);

function CustomRow(p: { s: CustomShortcut; editing: boolean; open(): void; edit(): void; remove(): void }) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: p.s.id,
    disabled: !p.editing,
  });
  const style: CSSProperties = {
    transform: CSS.Transform.toString(transform),
    transition,
    opacity: isDragging ? 0.6 : 1,
    zIndex: isDragging ? 2 : undefined,
    position: 'relative',
  };
  return (
    <div ref={setNodeRef} style={style} className={`sm-custom ${p.editing ? 'editing' : ''}`} data-shortcut-id={p.s.id}>
      {p.editing && (
        <button ref={setActivatorNodeRef} className="sm-drag" title="Drag to reorder" {...attributes} {...listeners}>
          <GripVertical size={16} aria-hidden />
        </button>
      )}
      <button className="sm-item" title={p.editing ? 'Edit shortcut' : p.s.url} onClick={p.editing ? p.edit : p.open}>
        <Link2 size={17} aria-hidden />
        <span className="sm-item-text">{p.s.name}</span>
      </button>
      {p.editing && (
        <button className="sm-remove" title="Remove shortcut" aria-label="Remove shortcut" onClick={p.remove}>
          <X size={15} />
        </button>
      )}
    </div>
  );
}

export function SideMenu(p: SideMenuProps) {
  const { mounted, visible } = usePresence(p.open);
  const [custom, setCustom] = useState<CustomShortcut[]>(() => loadCustomShortcuts(localStorage));
  const [editMode, setEditMode] = useState(false);
  const [form, setForm] = useState<{ editing: CustomShortcut | null } | null>(null);
  const [priceOpen, setPriceOpen] = useState(false);
  const [examplesOpen, setExamplesOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [dragX, setDragX] = useState(0);
  const [dragging, setDragging] = useState(false);
  const touch = useRef<{ x: number; y: number; kind: 'none' | 'vertical' | 'horizontal' } | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 5 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  const update = (next: CustomShortcut[]) => {
    setCustom(next);
    saveCustomShortcuts(localStorage, next);
    if (next.length === 0) setEditMode(false);
  };

  // Closing leaves edit mode and drops the form.
  useEffect(() => {
    if (!p.open) {
      setEditMode(false);
      setForm(null);
      setDragX(0);
    }
  }, [p.open]);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  // On phones a swipe from the left edge opens the menu.
  const { isMobile, open, onOpen } = p;
  useEffect(() => {
    if (!isMobile || open) return;
    let start: { x: number; y: number } | null = null;
    const down = (e: TouchEvent) => {
      const t = e.touches[0];
      start = t && t.clientX <= EDGE_PX ? { x: t.clientX, y: t.clientY } : null;
    };
    const move = (e: TouchEvent) => {
      const t = e.touches[0];
      if (!start || !t) return;
      const dx = t.clientX - start.x;
      const dy = Math.abs(t.clientY - start.y);
      if (dx > SWIPE_OPEN_PX && dx > 1.5 * dy) {
        start = null;
        onOpen();
      }
    };
    const end = () => (start = null);
    document.addEventListener('touchstart', down, { passive: true });
    document.addEventListener('touchmove', move, { passive: true });
    document.addEventListener('touchend', end);
    return () => {
      document.removeEventListener('touchstart', down);
      document.removeEventListener('touchmove', move);
      document.removeEventListener('touchend', end);
    };
  }, [isMobile, open, onOpen]);

  const close = p.onClose;
  const tool = (run: () => void) => () => {
    close();
    run();
  };
  const availabilityDisabled = p.offline || !p.onManageAvailability;

  const onDragEnd = (e: DragEndEvent) => update(moveShortcut(custom, String(e.active.id), e.over ? String(e.over.id) : null));

  const panelStyle: CSSProperties | undefined =
    dragX < 0 ? { transform: `translateX(${dragX}px)`, transition: dragging ? 'none' : undefined } : undefined;

  return (
    <>
      {mounted && (
        <div className={`sm-root ${visible ? 'visible' : ''}`}>
          <Backdrop
            className="sm-overlay"
            onOutside={close}
            onTouchStart={(e) => e.stopPropagation()}
            onTouchMove={(e) => e.stopPropagation()}
            onTouchEnd={(e) => e.stopPropagation()}
          />
          <nav
            className="sm-panel"
            aria-label="Side menu"
            id="side-menu"
            style={panelStyle}
            onTouchStart={(e) => {
              e.stopPropagation();
              touch.current = { x: e.touches[0].clientX, y: e.touches[0].clientY, kind: 'none' };
            }}
            onTouchMove={(e) => {
              e.stopPropagation();
              const t = touch.current;
              if (!t) return;
              const dx = e.touches[0].clientX - t.x;
              const dy = e.touches[0].clientY - t.y;
              if (t.kind === 'none' && Math.hypot(dx, dy) > CLASS_AFTER_PX) t.kind = Math.abs(dx) > Math.abs(dy) ? 'horizontal' : 'vertical';
              if (t.kind === 'horizontal') {
                setDragging(true);
                setDragX(Math.min(0, dx));
              }
            }}
            onTouchEnd={(e) => {
              e.stopPropagation();
              const horizontal = touch.current?.kind === 'horizontal';
              touch.current = null;
              setDragging(false);
              if (horizontal && dragX < -SWIPE_CLOSE_PX) close();
              else setDragX(0);
            }}
          >
            <div className="sm-head">
              <span className="sm-brand">Kestrelbay</span>
              <button className="sm-x" title="Close menu" aria-label="Close menu" onClick={close}>
                ×
              </button>
            </div>
            <div className="sm-scroll">
              <div className="sm-label">Calendar View</div>
              <div className="sm-views">
                {(['Day', 'Week', 'Month'] as const).map((v) => (
                  <button
                    key={v}
                    className={`sm-view ${v === p.view ? 'active' : ''}`}
                    aria-pressed={v === p.view}
                    onClick={() => {
                      p.chooseView(v);
                      close();
                    }}
                  >
                    {v}
                  </button>
                ))}
              </div>

              <div className="sm-label">Tools</div>
              <button className="sm-item" onClick={tool(() => setPriceOpen(true))}>
                <DollarSign size={17} aria-hidden />
                <span className="sm-item-text">Price Sheet</span>
              </button>
              <button className="sm-item" onClick={tool(() => void opener.openUrl(COMPANY_LINKS.tripChargeMap).catch(failed('the trip-charge map')))}>
                <MapIcon size={17} aria-hidden />
                <span className="sm-item-text">Trip Charge Map</span>
              </button>
              <button
                className="sm-item"
                id="side-menu-availability"
                disabled={availabilityDisabled}
                title={p.offline ? 'Manage Availability is unavailable in offline mode' : undefined}
                onClick={() => {
                  if (availabilityDisabled) return;
                  close();
                  p.onManageAvailability?.();
                }}
              >
                <CalendarClock size={17} aria-hidden />
                <span className="sm-item-text">Manage Availability</span>
              </button>
              <button
                className="sm-item"
                onClick={tool(
                  () => void opener.openUrl(businessCardUrl(p.userName.first, p.userName.last)).catch(failed('the business card')),
                )}
              >
                <IdCard size={17} aria-hidden />
                <span className="sm-item-text">E-Business Card</span>
              </button>
              <button className="sm-item" onClick={tool(() => setExamplesOpen(true))}>
                <Images size={17} aria-hidden />
                <span className="sm-item-text">Service Examples</span>
              </button>

              <div className="sm-label sm-label-row">
                <span>Shortcuts</span>
                <span className="sm-label-tools">
                  {custom.length > 0 && (
                    <button
                      className={`sm-mini ${editMode ? 'active' : ''}`}
                      id="shortcuts-edit"
                      title={editMode ? 'Done editing' : 'Edit shortcuts'}
                      aria-label={editMode ? 'Done editing' : 'Edit shortcuts'}
                      onClick={() => setEditMode((m) => !m)}
                    >
                      {editMode ? <Check size={14} /> : <Pencil size={14} />}
                    </button>
                  )}
                  <button className="sm-mini" id="shortcuts-add" title="Add shortcut" aria-label="Add shortcut" onClick={() => setForm({ editing: null })}>
                    <Plus size={14} />
                  </button>
                </span>
              </div>
              {FIXED_SHORTCUTS.map((s) => (
                <button
                  key={s.name}
                  className="sm-item"
                  onClick={tool(() => {
                    const t = fixedTarget(s, p.isMobile);
                    void commands.openAppUrl(t.url, t.fallbackUrl).catch(failed(s.name));
                  })}
                >
                  {FIXED_ICONS[s.icon]}
                  <span className="sm-item-text">{s.name}</span>
                </button>
              ))}
              <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={onDragEnd}>
                <SortableContext items={custom.map((s) => s.id)} strategy={verticalListSortingStrategy}>
                  <div className="sm-custom-list" id="custom-shortcuts">
                    {custom.map((s) => (
                      <CustomRow
                        key={s.id}
                        s={s}
                        editing={editMode}
                        open={tool(() => void commands.openAppUrl(s.url, s.url).catch(failed(s.name)))}
                        edit={() => setForm({ editing: s })}
                        remove={() => update(custom.filter((c) => c.id !== s.id))}
                      />
                    ))}
                  </div>
                </SortableContext>
              </DndContext>

              <div className="sm-divider" />
              <div className="sm-label">Contact</div>
              <div className="sm-contact">
                <button className="sm-call" title="Call Front Office" aria-label="Call Front Office" onClick={() => void opener.openUrl(frontOfficeTel()).catch(failed('the phone link'))}>
                  <Phone size={16} />
                </button>
                <div className="sm-contact-text">
                  <span className="sm-contact-name">{FRONT_OFFICE.label}</span>
                  <button className="sm-number" title="Call Front Office" onClick={() => void opener.openUrl(frontOfficeTel()).catch(failed('the phone link'))}>
                    {FRONT_OFFICE.number}
                  </button>
                </div>
                <button
                  className="sm-mini"
                  title="Copy Phone"
                  aria-label="Copy Phone"
                  onClick={() => {
                    void navigator.clipboard
                      ?.writeText(FRONT_OFFICE.number)
                      .then(() => {
                        setCopied(true);
                        if (copiedTimer.current) clearTimeout(copiedTimer.current);
                        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
                      })
                      .catch((e) => console.error('Failed to copy the phone number:', e));
                  }}
                >
                  {copied ? <Check size={14} className="sm-copied" /> : <Copy size={14} />}
                </button>
              </div>
            </div>
          </nav>
          {form && (
            <ShortcutForm
              editing={form.editing}
              onClose={() => setForm(null)}
              onSave={(name, link) => {
                update(saveShortcut(custom, form.editing?.id ?? null, name, link));
                setForm(null);
              }}
              onDelete={() => {
                if (form.editing) update(custom.filter((c) => c.id !== form.editing!.id));
                setForm(null);
              }}
            />
          )}
        </div>
      )}
      <PriceSheet open={priceOpen} isMobile={p.isMobile} onClose={() => setPriceOpen(false)} />
      <ServiceExamples open={examplesOpen} isMobile={p.isMobile} onClose={() => setExamplesOpen(false)} />
    </>
  );
}
