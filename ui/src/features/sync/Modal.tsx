// Dialogs of the Sync screen: centred cards over a dimmed page on the desktop
// (a click outside closes them), bottom sheets with a drag handle on phones
// (dragged down more than 80 px, or a tap outside, they slide away in 200 ms).
import { X } from 'lucide-react';
import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { Backdrop } from '../../shared/Backdrop';

export const PhoneContext = createContext(false);

const CLOSE_PULL_PX = 80;
const SLIDE_MS = 200;

export function Sheet({ onClose, children, id, label }: { onClose(): void; children: ReactNode; id?: string; label?: string }) {
  const [pull, setPull] = useState(0);
  const [closing, setClosing] = useState(false);
  const start = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const close = () => {
    if (closing) return;
    setClosing(true);
    timer.current = setTimeout(onClose, SLIDE_MS);
  };
  return (
    <Backdrop className={`sy-sheet-layer ${closing ? 'closing' : ''}`} onOutside={close}>
      <div
        className="sy-sheet"
        id={id}
        role="dialog"
        aria-label={label}
        style={{ transform: closing ? 'translateY(100%)' : `translateY(${pull}px)`, transition: start.current === null ? undefined : 'none' }}
        onClick={(e) => e.stopPropagation()}
      >
        <div
          className="sy-sheet-handle"
          onTouchStart={(e) => {
            start.current = e.touches[0].clientY;
          }}
          onTouchMove={(e) => {
            if (start.current !== null) setPull(Math.max(0, e.touches[0].clientY - start.current));
          }}
          onTouchEnd={() => {
            start.current = null;
            if (pull > CLOSE_PULL_PX) close();
            else setPull(0);
          }}
        >
          <span />
        </div>
        {children}
      </div>
    </Backdrop>
  );
}

export function Modal({
  title,
  onClose,
  children,
  width,
  id,
  label = typeof title === 'string' ? title : undefined,
}: {
  title: ReactNode;
  onClose(): void;
  children: ReactNode;
  width?: number;
  id?: string;
  /** The dialog's accessible name when the title is more than a string. */
  label?: string;
}) {
  const phone = useContext(PhoneContext);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  const head = (
    <div className="sy-dialog-head">
      <h3>{title}</h3>
      <button className="sy-icon-btn" title="Close" aria-label="Close" onClick={onClose}>
        <X size={16} />
      </button>
    </div>
  );
  if (phone) {
    return (
      <Sheet onClose={onClose} id={id} label={label}>
        {head}
        <div className="sy-dialog-body">{children}</div>
      </Sheet>
    );
  }
  return (
    <Backdrop className="sy-overlay" press="mousedown" self onOutside={onClose}>
      <div className="sy-dialog card" role="dialog" aria-label={label} id={id} style={width ? { width } : undefined}>
        {head}
        <div className="sy-dialog-body">{children}</div>
      </div>
    </Backdrop>
  );
}

export function Confirm({
  title,
  text,
  confirm,
  busyText,
  busy = false,
  onCancel,
  onConfirm,
}: {
  title: string;
  text: ReactNode;
  confirm: string;
  busyText?: string;
  busy?: boolean;
  onCancel(): void;
  onConfirm(): void;
}) {
  return (
    <Modal title={title} onClose={onCancel} width={400} id="sync-confirm">
      <p className="sy-confirm-text">{text}</p>
      <div className="sy-dialog-buttons">
        <button onClick={onCancel}>Cancel</button>
        <button className="sy-danger" disabled={busy} onClick={onConfirm}>
          {busy && busyText ? busyText : confirm}
        </button>
      </div>
    </Modal>
  );
}
