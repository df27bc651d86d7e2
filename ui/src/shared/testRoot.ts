// For tests: a React root on a fresh element of the page for each test,
// unmounted and removed after it.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach } from 'vitest';

export function testRoot(): { root: Root; host: HTMLDivElement } {
  const t = {} as { root: Root; host: HTMLDivElement };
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
