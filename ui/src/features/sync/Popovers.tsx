// Small layers under the button that opened them, kept inside the window:
// the reaction picker and a message's "More" menu; on phones the message sheet.
import { Copy, MessageSquare, Pencil, SmilePlus, Trash2 } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { Rect } from './context';
import { EMOJI_GROUPS, QUICK_REACTIONS } from './emoji';
import { Sheet } from './Modal';
import { Backdrop } from '../../shared/Backdrop';

function Popover({ rect, onClose, children, id, label }: { rect: Rect; onClose(): void; children: ReactNode; id: string; label: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ top: number; left: number }>({ top: rect.bottom + 4, left: rect.left });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const w = el.offsetWidth;
    const h = el.offsetHeight;
    let top = rect.bottom + 4;
    if (top + h > window.innerHeight - 8) top = Math.max(8, rect.top - h - 4);
    const left = Math.min(Math.max(8, rect.right - w), window.innerWidth - w - 8);
    setPos({ top, left: Math.max(8, left) });
  }, [rect, children]);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && closeRef.current();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <Backdrop className="sy-pop-layer" press="mousedown" self onOutside={onClose}>
      <div ref={ref} className="sy-popover card" id={id} role="dialog" aria-label={label} style={pos}>
        {children}
      </div>
    </Backdrop>
  );
}

function EmojiButton({ emoji, onPick }: { emoji: string; onPick(emoji: string): void }) {
  return (
    <button className="sy-emoji" title={emoji} aria-label={emoji} onClick={() => onPick(emoji)}>
      {emoji}
    </button>
  );
}

export function EmojiGrid({ onPick }: { onPick(emoji: string): void }) {
  return (
    <div className="sy-emoji-full">
      {EMOJI_GROUPS.map((g) => (
        <div key={g.label}>
          <div className="sy-emoji-label">{g.label}</div>
          <div className="sy-emoji-grid">
            {g.emoji.map((e, i) => (
              <EmojiButton key={`${e}${i}`} emoji={e} onPick={onPick} />
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}

/** The quick reactions and "More emoji", which turns them into the full grid; a pick closes first. */
function ReactionChoice({ onPick, onClose }: { onPick(emoji: string): void; onClose(): void }) {
  const [full, setFull] = useState(false);
  const pick = (e: string) => {
    onClose();
    onPick(e);
  };
  if (full) return <EmojiGrid onPick={pick} />;
  return (
    <div className="sy-emoji-quick">
      {QUICK_REACTIONS.map((e) => (
        <EmojiButton key={e} emoji={e} onPick={pick} />
      ))}
      <button className="sy-emoji more" title="More emoji" aria-label="More emoji" onClick={() => setFull(true)}>
        <SmilePlus size={18} />
      </button>
    </div>
  );
}

export function ReactionPicker({ rect, onPick, onClose }: { rect: Rect; onPick(emoji: string): void; onClose(): void }) {
  return (
    <Popover rect={rect} onClose={onClose} id="sync-reaction-picker" label="Reactions">
      <ReactionChoice onPick={onPick} onClose={onClose} />
    </Popover>
  );
}

export interface MenuItem {
  label: string;
  icon: ReactNode;
  danger?: boolean;
  run(): void;
}

// A picked item closes its menu first, then runs.
function MenuItems({ className, items, onClose }: { className: string; items: MenuItem[]; onClose(): void }) {
  return (
    <div className={className} role="menu">
      {items.map((it) => (
        <button
          key={it.label}
          role="menuitem"
          className={it.danger ? 'danger' : ''}
          onClick={() => {
            onClose();
            it.run();
          }}
        >
          {it.icon}
          {it.label}
        </button>
      ))}
    </div>
  );
}

export function MessageMenu({ rect, items, onClose }: { rect: Rect; items: MenuItem[]; onClose(): void }) {
  return (
    <Popover rect={rect} onClose={onClose} id="sync-message-menu" label="Message actions">
      <MenuItems className="sy-menu" items={items} onClose={onClose} />
    </Popover>
  );
}

export const MENU_ICONS = {
  copy: <Copy size={15} />,
  edit: <Pencil size={15} />,
  delete: <Trash2 size={15} />,
  reply: <MessageSquare size={15} />,
};

/** Phones: the held message's sheet, with quick reactions outside the thread panel. */
export function MessageSheet({
  reactions,
  items,
  onPick,
  onClose,
}: {
  reactions: boolean;
  items: MenuItem[];
  onPick(emoji: string): void;
  onClose(): void;
}) {
  return (
    <Sheet onClose={onClose} id="sync-message-sheet" label="Message actions">
      {reactions && <ReactionChoice onPick={onPick} onClose={onClose} />}
      <MenuItems className="sy-menu sheet" items={items} onClose={onClose} />
    </Sheet>
  );
}
