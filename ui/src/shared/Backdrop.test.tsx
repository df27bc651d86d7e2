// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Backdrop, OPEN_GRACE_MS, type BackdropProps } from './Backdrop';
import { testRoot } from './testRoot';

const t = testRoot();
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const press = (el: Element, type: 'click' | 'mousedown', detail: number) =>
  act(() => void el.dispatchEvent(new MouseEvent(type, { bubbles: true, detail })));

function open(props: Partial<BackdropProps> = {}) {
  const closed = vi.fn();
  const parent = vi.fn();
  act(() =>
    t.root.render(
      <div className="under" onClick={parent} onMouseDown={parent}>
        <Backdrop className="shade" onOutside={closed} {...props}>
          <div className="card">inside</div>
        </Backdrop>
      </div>,
    ),
  );
  return { closed, parent, shade: t.host.querySelector('.shade')!, card: t.host.querySelector('.card')! };
}

describe('a backdrop', () => {
  it.each([
    // after (ms since it appeared), detail of the press, closes
    [0, 1, false],
    [150, 1, false], // two plain clicks 150 ms apart
    [0, 2, false], // the second click of a double-click
    [OPEN_GRACE_MS - 1, 1, false],
    [OPEN_GRACE_MS, 1, true],
    [5000, 2, false],
    [5000, 3, false],
    [5000, 0, true], // a click no pointer counted (keyboard, script)
  ])('pressed %i ms after it appeared with detail %i closes: %s', (after, detail, closes) => {
    for (const kind of ['click', 'mousedown'] as const) {
      const d = open({ press: kind });
      act(() => void vi.advanceTimersByTime(after));
      press(d.shade, kind, detail);
      expect(d.closed).toHaveBeenCalledTimes(closes ? 1 : 0);
      act(() => t.root.render(null));
    }
  });

  it('only the chosen press closes; `self` ignores presses inside; `stop` keeps them from the page below', () => {
    const d = open({ press: 'mousedown', self: true, stop: true });
    act(() => void vi.advanceTimersByTime(OPEN_GRACE_MS));
    press(d.shade, 'click', 1);
    press(d.card, 'mousedown', 1);
    expect(d.closed).not.toHaveBeenCalled();
    expect(d.parent).toHaveBeenCalledTimes(1); // the click, not the stopped press
    press(d.shade, 'mousedown', 1);
    expect(d.closed).toHaveBeenCalledTimes(1);
    expect(d.parent).toHaveBeenCalledTimes(1);
  });

  it("keeps a handler of its own for the same press", () => {
    const own = vi.fn();
    const d = open({ onClick: own });
    press(d.shade, 'click', 2);
    expect(own).toHaveBeenCalledTimes(1);
    expect(d.closed).not.toHaveBeenCalled();
  });
});
