// The benchmark's probe, loaded by the benchmark's copy of the page before the
// page's own scripts (never part of the shipped page). It keeps:
//   - the live timers: setTimeout calls not yet fired or cleared, and intervals
//     not cleared, plus how many of each were ever made;
//   - when the page first put something on screen: the first time #root holds an
//     element, and the end of the frame that drew it (a task queued from the
//     next animation frame runs after that frame's paint);
//   - when the calendar's cards last changed in number, and that number;
//   - what the page does, counted since it was last read: React commits (through
//     the developer-tools hook React looks for when it loads), animation frames,
//     channel calls by command, and the CSS animations running.
// The benchmark reads and stops it through window.__kbProbe.
(() => {
  const t = () => performance.timeOrigin + performance.now();
  const live = new Set();
  const made = { timeouts: 0, intervals: 0 };
  const setT = window.setTimeout.bind(window);
  const setI = window.setInterval.bind(window);
  const clearT = window.clearTimeout.bind(window);
  const clearI = window.clearInterval.bind(window);
  window.setTimeout = function (fn, ms, ...rest) {
    if (typeof fn !== 'function') return setT(fn, ms, ...rest);
    made.timeouts++;
    const id = setT(function (...args) {
      live.delete(id);
      return fn.apply(this, args);
    }, ms, ...rest);
    live.add(id);
    return id;
  };
  window.setInterval = function (fn, ms, ...rest) {
    made.intervals++;
    const id = setI(fn, ms, ...rest);
    live.add(id);
    return id;
  };
  // The two share one pool of ids, and either clears either.
  window.clearTimeout = (id) => {
    live.delete(id);
    clearT(id);
  };
  window.clearInterval = (id) => {
    live.delete(id);
    clearI(id);
  };

  // Counted since the last activity() read.
  let act = { commits: 0, frames: 0, calls: {} };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(renderer) {
      this.renderers.set(1, renderer);
      return 1;
    },
    checkDCE() {},
    onScheduleFiberRoot() {},
    onCommitFiberRoot() {
      act.commits++;
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((ts) => (act.frames++, fn(ts)));
  // The channel's handler appears with the page; its wrapper is held, as a
  // collected one comes back without the hook.
  let ipc = null;
  const hookChannel = () => {
    const h = window.webkit?.messageHandlers?.ipc;
    if (!h || ipc) return;
    ipc = h;
    const post = h.postMessage.bind(h);
    h.postMessage = (text) => {
      let cmd = '?';
      try {
        cmd = JSON.parse(text).cmd;
      } catch {
        // not ours
      }
      act.calls[cmd] = (act.calls[cmd] ?? 0) + 1;
      return post(text);
    };
  };
  hookChannel();

  const probe = {
    rendered: 0,
    drawn: 0,
    cards: 0,
    cardsAt: 0,
    timers: () => ({ live: live.size, ...made }),
    paint: () => Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, performance.timeOrigin + e.startTime])),
    heap: () => (performance.memory ? performance.memory.usedJSHeapSize : null),
    stop: () => observer.disconnect(),
    activity: () => {
      hookChannel();
      const running = {};
      for (const a of document.getAnimations ? document.getAnimations() : []) {
        if (a.playState !== 'running') continue;
        const name = a.animationName ?? a.transitionProperty ?? a.constructor.name;
        const el = a.effect?.target;
        const cls = el && typeof el.className === 'string' ? el.className.split(' ')[0] : '';
        const k = `${name}${cls ? ` .${cls}` : ''}`;
        running[k] = (running[k] ?? 0) + 1;
      }
      const out = { ...act, running };
      act = { commits: 0, frames: 0, calls: {} };
      return out;
    },
  };
  window.__kbProbe = probe;

  const cards = document.getElementsByClassName('cal-event');
  const observer = new MutationObserver(() => {
    const now = t();
    if (!probe.rendered) {
      const root = document.getElementById('root');
      if (root && root.firstElementChild) {
        probe.rendered = now;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => (probe.drawn = t());
          channel.port2.postMessage(0);
        });
      }
    }
    if (cards.length !== probe.cards) {
      probe.cards = cards.length;
      probe.cardsAt = now;
    }
  });
  observer.observe(document, { childList: true, subtree: true });
})();
