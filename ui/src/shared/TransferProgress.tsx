// The running transfer's two lines: the batch and the file in progress.
//
// Progress events come many a second. The lines themselves are drawn by React
// and redraw only when one comes or goes or the file changes; the texts and
// bars that move with every event follow the source straight into their
// element, as a render and commit of each changed part cost more than the
// change itself. Each writes only when its own value changed.
import { Square } from 'lucide-react';
import { useLayoutEffect, useRef, useSyncExternalStore, type RefObject } from 'react';

export type TransferLines = {
  batch: { index: number; total: number; percent: number } | null;
  file: { name: string; speed: string; percent: number } | null;
};

// Where the lines come from: `lines` gives the same object while nothing changed.
export type TransferSource = { subscribe(listener: () => void): () => void; lines(): TransferLines };

function useLine<T>(source: TransferSource, pick: (lines: TransferLines) => T): T {
  return useSyncExternalStore(source.subscribe, () => pick(source.lines()));
}

// The value at render time for React to draw, and the element it then keeps
// current on every change of the source until the part goes.
function useLive<E extends HTMLElement, T>(
  source: TransferSource,
  pick: (lines: TransferLines) => T,
  write: (el: E, value: T) => void,
): [RefObject<E>, T] {
  const ref = useRef<E>(null);
  useLayoutEffect(() => {
    const apply = () => {
      if (ref.current) write(ref.current, pick(source.lines()));
    };
    apply();
    return source.subscribe(apply);
  }, [source, pick, write]);
  return [ref, pick(source.lines())];
}

// The element's one text node changed in place, as React itself does.
function writeText(el: HTMLElement, text: string) {
  const node = el.firstChild;
  if (node && node === el.lastChild && node.nodeType === Node.TEXT_NODE) {
    if (node.nodeValue !== text) node.nodeValue = text;
  } else if (el.textContent !== text) el.textContent = text;
}

const clamp = (percent: number) => Math.min(100, Math.max(0, percent));
// The bar moves in steps of a tenth of a percent: finer ones are not seen.
const step = (percent: number) => Math.round(clamp(percent) * 10) / 10;

const batchPercent = (l: TransferLines) => step(l.batch?.percent ?? 0);
const filePercent = (l: TransferLines) => step(l.file?.percent ?? 0);
const countText = (l: TransferLines) => (l.batch ? `Total Progress (${l.batch.index} of ${l.batch.total})` : '');
const percentText = (l: TransferLines) => `${Math.round(l.batch?.percent ?? 0)}%`;
const speedText = (l: TransferLines) => l.file?.speed ?? '';

function writeBar(el: HTMLDivElement, percent: number) {
  const now = String(Math.round(percent));
  if (el.getAttribute('aria-valuenow') !== now) el.setAttribute('aria-valuenow', now);
  const fill = el.firstElementChild as HTMLElement | null;
  const width = `${percent}%`;
  if (fill && fill.style.width !== width) fill.style.width = width;
}

function Bar({ source, which, label }: { source: TransferSource; which: 'batch' | 'file'; label: string }) {
  const [ref, percent] = useLive(source, which === 'batch' ? batchPercent : filePercent, writeBar);
  return (
    <div ref={ref} className="transfer-bar" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}>
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}

function BatchCount({ source }: { source: TransferSource }) {
  const [ref, text] = useLive<HTMLSpanElement, string>(source, countText, writeText);
  return <span ref={ref}>{text}</span>;
}

function BatchPercent({ source }: { source: TransferSource }) {
  const [ref, text] = useLive<HTMLElement, string>(source, percentText, writeText);
  return (
    <strong ref={ref} className="transfer-percent">
      {text}
    </strong>
  );
}

function Speed({ source }: { source: TransferSource }) {
  const [ref, text] = useLive<HTMLSpanElement, string>(source, speedText, writeText);
  return (
    <span ref={ref} className="transfer-speed">
      {text}
    </span>
  );
}

export function TransferProgress({ source, stopTitle, onStop }: { source: TransferSource; stopTitle: string; onStop(): void }) {
  const batch = useLine(source, (l) => l.batch !== null);
  const name = useLine(source, (l) => l.file?.name ?? null);
  return (
    <div className="transfer-progress" data-lines={Number(batch) + Number(name !== null)}>
      {batch && (
        <div className="transfer-line">
          <div className="transfer-text">
            <BatchCount source={source} />
            <BatchPercent source={source} />
          </div>
          <Bar source={source} which="batch" label="Total progress" />
        </div>
      )}
      {name !== null && (
        <div className="transfer-line">
          <div className="transfer-text">
            <span className="transfer-name">{name}</span>
            <Speed source={source} />
            <button className="transfer-stop" title={stopTitle} aria-label={stopTitle} onClick={onStop}>
              <Square size={12} fill="currentColor" />
            </button>
          </div>
          <Bar source={source} which="file" label={`Progress of ${name}`} />
        </div>
      )}
    </div>
  );
}
