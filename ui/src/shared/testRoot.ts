// For tests: a React root on a fresh element of the page for each test,
// unmounted and removed after it.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

export type TestRoot = {
  root: Root;
  host: HTMLDivElement;
  // Unmounts and starts a new root on the same element, as a reload would.
  remount(): void;
};

export function testRoot(): TestRoot {
  // What act() needs to know to flush the updates it wraps.
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  const t = {
    remount() {
      act(() => t.root.unmount());
      t.root = createRoot(t.host);
    },
  } as TestRoot;
  beforeEach(() => {
    t.host = document.createElement('div');
    document.body.appendChild(t.host);
    t.root = createRoot(t.host);
  });
  afterEach(() => {
    act(() => t.root.unmount());
    t.host.remove();
  });
  return t;
}

// Sets a field's value as typing does, through the element's own setter, so
// that React's change handler hears it.
export function typeValue(el: HTMLInputElement | HTMLTextAreaElement, value: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
}
