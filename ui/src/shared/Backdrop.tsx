import { useEffect, useRef, type HTMLAttributes, type MouseEvent } from 'react';

// The click that opened a dialog is often followed by a second one on the
// same spot (a double-click, or an impatient repeat), which lands on the
// dialog's backdrop. That is no wish to close it: a backdrop ignores the
// second click of a double-click and any click this soon after it appeared.
export const OPEN_GRACE_MS = 400;

export type BackdropProps = HTMLAttributes<HTMLDivElement> & {
  // Closes the dialog: called for a press on the backdrop that counts.
  onOutside(): void;
  // The press that closes: a click, or the button going down.
  press?: 'click' | 'mousedown';
  // Only a press on the backdrop itself, not on anything inside it.
  self?: boolean;
  // The press goes no further up (a dialog opened over another one).
  stop?: boolean;
};

// Whether a press on a backdrop that appeared at `openedAt` (ms, or null
// while it has not yet been drawn) closes its dialog.
export function closesOnPress(e: Pick<MouseEvent, 'detail'>, openedAt: number | null, now = Date.now()): boolean {
  if (e.detail > 1) return false;
  return openedAt !== null && now - openedAt >= OPEN_GRACE_MS;
}

// A dialog's dimmed surround that closes it on an outside press.
export function Backdrop({ onOutside, press = 'click', self = false, stop = false, ...rest }: BackdropProps) {
  const openedAt = useRef<number | null>(null);
  useEffect(() => {
    openedAt.current = Date.now();
  }, []);
  const own = press === 'click' ? rest.onClick : rest.onMouseDown;
  const handle = (e: MouseEvent<HTMLDivElement>) => {
    own?.(e);
    if (stop) e.stopPropagation();
    if (self && e.target !== e.currentTarget) return;
    if (closesOnPress(e, openedAt.current)) onOutside();
  };
  return <div {...rest} {...(press === 'click' ? { onClick: handle } : { onMouseDown: handle })} />;
}
