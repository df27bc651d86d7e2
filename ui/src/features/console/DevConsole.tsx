// The developer console: the captured log, filterable and expandable, and a
// command line for support work.
import { type CSSProperties, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { ChevronDown, ChevronRight, X } from 'lucide-react';
import {
  appendConsoleEntry,
  clearConsole,
  consoleEntries,
  droppedCount,
  formatConsoleExport,
  historyPath,
  persistenceOn,
  restoredCount,
  subscribeConsole,
  type ConsoleEntry,
} from '../../services/console/capture';
import { commands } from '../../services/native';
import { networkOverride } from '../../services/platform/platform';
import { triggerTripwire } from '../../services/crash/tripwire';
import { CommandHistory, probeScreen, runCommand, type ConsoleContext } from './commands';
import { entryTime, expandable, firstLine, hangOf, LEVEL_FILTERS, matches, type LevelFilter } from './view';
import './console.css';

const FOLLOW_SLACK_PX = 40;
const COPIED_MS = 1800;

// The capture hands out the same array while nothing changed; a version number
// tells React when it did.
let version = 0;
const subscribe = (l: () => void) =>
  subscribeConsole(() => {
    version++;
    l();
  });
const snapshot = () => version;

const context: ConsoleContext = {
  record: (level, text, detail) => appendConsoleEntry(level, [text], detail),
  clear: () => clearConsole(),
  invoke: (command, args) => commands.consoleInvoke(command, args),
  storage: localStorage,
  crash: triggerTripwire,
  override: networkOverride,
  info: () => ({
    url: window.location.href,
    history: persistenceOn() ? historyPath() : 'not saved (memory only)',
    ua: navigator.userAgent,
    screen: `${window.screen.width}x${window.screen.height} @${window.devicePixelRatio}x`,
    online: navigator.onLine,
    entries: consoleEntries().length,
    dropped: droppedCount(),
  }),
  probe: () => probeScreen(),
};

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // the document's copy command below
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}

// An opened entry, a block per line, each wrapping under its own column.
function Lines({ text }: { text: string }) {
  return (
    <>
      {text.split('\n').map((line, i) => (
        <span key={i} className="dc-line" style={{ '--hang': hangOf(line) } as CSSProperties}>
          {line || ' '}
        </span>
      ))}
    </>
  );
}

export function DevConsole() {
  useSyncExternalStore(subscribe, snapshot);
  const entries = consoleEntries();
  const [level, setLevel] = useState<LevelFilter>('all');
  const [filter, setFilter] = useState('');
  const [following, setFollowing] = useState(true);
  const [open, setOpen] = useState<Set<number>>(() => new Set());
  const [closed, setClosed] = useState<Set<number>>(() => new Set());
  const [field, setField] = useState('');
  const [copied, setCopied] = useState(false);
  const history = useMemo(() => new CommandHistory(), []);
  const list = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);

  const shown = entries.filter((e) => matches(e, level, filter));
  const newest = entries.length ? `${entries[entries.length - 1].id}:${entries[entries.length - 1].repeat}` : '';

  useLayoutEffect(() => {
    if (following && list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [newest, following, shown.length]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    setFollowing(el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX);
  };

  // Command output starts open; a click closes it again.
  const isOpen = (e: ConsoleEntry) =>
    open.has(e.id) || (e.level === 'system' && e.text.includes('\n') && !closed.has(e.id));
  const toggle = (e: ConsoleEntry) => {
    const was = isOpen(e);
    setOpen((s) => {
      const n = new Set(s);
      if (was) n.delete(e.id);
      else n.add(e.id);
      return n;
    });
    setClosed((s) => {
      const n = new Set(s);
      if (was) n.add(e.id);
      else n.delete(e.id);
      return n;
    });
  };

  const run = useCallback(async () => {
    const line = field;
    if (!line.trim()) return;
    setField('');
    setFollowing(true);
    await runCommand(line, history, context);
  }, [field, history]);

  const onKey = (ev: React.KeyboardEvent<HTMLInputElement>) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      void run();
    } else if (ev.key === 'ArrowUp') {
      const v = history.up();
      if (v !== null) {
        ev.preventDefault();
        setField(v);
      }
    } else if (ev.key === 'ArrowDown') {
      const v = history.down();
      if (v !== null) {
        ev.preventDefault();
        setField(v);
      }
    }
  };

  const restored = restoredCount();
  const dropped = droppedCount();
  const today = new Date();

  return (
    <section className="dev-console" id="dev-console">
      <div className="dc-head">
        <h2>Console</h2>
        <span className="dc-counts">
          {shown.length} / {entries.length}
          {restored > 0 && ` · ${restored} from earlier runs`}
          {dropped > 0 && ` · ${dropped} dropped`}
        </span>
        <span className="spacer" />
        {!following && (
          <button
            id="dc-follow"
            onClick={() => {
              setFollowing(true);
              if (list.current) list.current.scrollTop = list.current.scrollHeight;
            }}
          >
            Follow
          </button>
        )}
        <button
          id="dc-copy"
          title="Copy the visible log to the clipboard"
          onClick={() => void copyText(formatConsoleExport(shown)).then(() => setCopied(true))}
        >
          {copied ? 'Copied' : 'Copy'}
        </button>
        <button
          id="dc-clear"
          title="Clear the buffer and the saved history"
          onClick={() => {
            void clearConsole();
            setOpen(new Set());
            setClosed(new Set());
          }}
        >
          Clear
        </button>
      </div>
      <div className="dc-filters">
        {LEVEL_FILTERS.map(([key, label]) => (
          <button key={key} className={level === key ? 'active' : ''} data-level={key} onClick={() => setLevel(key)}>
            {label}
          </button>
        ))}
        <span className="dc-search">
          <input id="dc-filter" placeholder="Filter messages..." value={filter} onChange={(e) => setFilter(e.target.value)} />
          {filter && (
            <button className="dc-clear-filter" aria-label="Clear the filter" onClick={() => setFilter('')}>
              <X size={14} />
            </button>
          )}
        </span>
      </div>
      <div className="dc-list card" ref={list} onScroll={onScroll}>
        {shown.length === 0 ? (
          <p className="dc-empty">
            {entries.length === 0
              ? 'No messages captured yet. Use the app, then come back — or type "test" below.'
              : 'No messages match this filter.'}
          </p>
        ) : (
          shown.map((e) => {
            const canOpen = expandable(e);
            const opened = canOpen && isOpen(e);
            return (
              <div
                key={e.id}
                className={`dc-row dc-${e.level}${canOpen ? ' dc-expandable' : ''}`}
                onClick={canOpen ? () => toggle(e) : undefined}
              >
                <span className={`dc-time${e.restored ? ' dc-restored' : ''}`}>{entryTime(e.ts, today)}</span>
                <span className="dc-chevron">{canOpen ? opened ? <ChevronDown size={13} /> : <ChevronRight size={13} /> : null}</span>
                <span className="dc-text">
                  {opened ? <Lines text={e.text} /> : firstLine(e.text)}
                  {opened && e.detail && e.detail !== e.text && <span className="dc-detail">{e.detail}</span>}
                </span>
                {e.repeat > 1 && <span className="dc-repeat">×{e.repeat}</span>}
              </div>
            );
          })
        )}
      </div>
      <div className="dc-command">
        <span className="dc-prompt">&gt;</span>
        <input
          id="dc-command"
          ref={input}
          value={field}
          placeholder='Type "help" for commands'
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => setField(e.target.value)}
          onKeyDown={onKey}
        />
        <button id="dc-run" className="primary" disabled={!field.trim()} onClick={() => void run()}>
          Run
        </button>
      </div>
    </section>
  );
}
