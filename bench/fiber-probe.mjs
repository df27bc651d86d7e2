// Script for the page of the window benchmarks: `window.__kbFibers(pick)` walks
// the page's React tree and answers a Map of what `pick(fiber)` names as
// [key, value]. A component whose props object is new rendered again. The walk
// goes into a match's children only when `inside` is set.
export const fiberProbe = `
window.__kbFibers = (pick, inside = false) => {
  const root = document.getElementById('root');
  const k = Object.keys(root).find((x) => x.startsWith('__reactContainer$'));
  const out = new Map();
  const walk = (f) => {
    for (; f; f = f.sibling) {
      const hit = pick(f);
      if (hit) out.set(hit[0], hit[1]);
      if (!hit || inside) walk(f.child);
    }
  };
  walk(root[k].stateNode.current);
  return out;
};`;
