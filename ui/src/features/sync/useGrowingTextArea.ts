// A text area one line high that grows with its content up to 140 px, then scrolls.
import { useLayoutEffect, useRef } from 'react';

export const MAX_TEXTAREA_PX = 140;

export function useGrowingTextArea(value: string) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_TEXTAREA_PX)}px`;
    el.style.overflowY = el.scrollHeight > MAX_TEXTAREA_PX ? 'auto' : 'hidden';
  }, [value]);
  return ref;
}
