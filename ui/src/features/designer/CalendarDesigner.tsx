// The full-screen editor of the Calendar tab's own colours: a live preview, one
// card per token group, undo, reset, and sharing designs as codes and files.
// Every change goes straight to the caller, which stores it.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Check, ChevronDown, ChevronRight, ClipboardPaste, FileDown, FileUp, RotateCcw, Share2, Undo2, X } from 'lucide-react';
import {
  resolveCalendarTheme,
  TOKEN_GROUPS,
  TOKEN_HINTS,
  TOKENS,
  type BaseTheme,
  type CustomColours,
  type GroupKey,
} from '../../shared/calendarTheme';
import { contrastText, hexToHsl, hslToHex, normalizeColor } from '../../shared/colours';
import {
  buildDesignDocument,
  DesignReadError,
  encodeDesignCode,
  mergeDesign,
  readDesign,
  travellingCount,
  type ExportSelection,
  type ReadDesign,
} from '../../shared/designCode';
import { ThemePreview } from './previews/ThemePreview';
import { SCENES, type SceneName } from './previews/previewData';
import {
  applyDesign,
  currentColour,
  customizedText,
  designSummary,
  droppedText,
  exportCountText,
  groupCount,
  MODE_TEXTS,
  popSnapshot,
  pushSnapshot,
  resetColours,
  SWATCHES,
  typedColour,
  withColour,
  withoutColour,
  type Mode,
} from './designerModel';
import { copyText, openDesignFile, pasteText, saveDesignFile, shellShareIo, type ShareIo } from './shareIo';
import './designer.css';
import { Backdrop } from '../../shared/Backdrop';

export type SharePage = 'export' | 'import';

export type CalendarDesignerProps = {
  open: boolean;
  onClose(): void;
  baseTheme: BaseTheme;
  dark: boolean;
  isMobile: boolean;
  colours: CustomColours;
  onChange(next: CustomColours): void;
  onSwitchMode(): void;
  // The share sheet's page to show at once, when opened for sharing.
  sharePage?: SharePage | null;
  // Tests hand in their own clipboard and files.
  io?: ShareIo;
};

const TOKENS_BY_GROUP = new Map<GroupKey, typeof TOKENS>(TOKEN_GROUPS.map((g) => [g.key, TOKENS.filter((t) => t.group === g.key)]));

const COPIED_MS = 2000;
const NOTICE_MS = 7000;

// The parts that outlive a close: the scene and the share sheet's choices.
type Kept = {
  scene: SceneName;
  setScene(s: SceneName): void;
  exportName: string;
  setExportName(s: string): void;
  exportSel: ExportSelection;
  setExportSel(s: ExportSelection): void;
  importMode: 'replace' | 'merge';
  setImportMode(m: 'replace' | 'merge'): void;
};

export function CalendarDesigner(p: CalendarDesignerProps) {
  const [scene, setScene] = useState<SceneName>('schedule');
  const [exportName, setExportName] = useState('');
  const [exportSel, setExportSel] = useState<ExportSelection>('both');
  const [importMode, setImportMode] = useState<'replace' | 'merge'>('replace');
  if (!p.open) return null;
  return <DesignerWindow {...p} kept={{ scene, setScene, exportName, setExportName, exportSel, setExportSel, importMode, setImportMode }} />;
}

function SceneStrip({ scene, setScene }: { scene: SceneName; setScene(s: SceneName): void }) {
  const strip = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; left: number; moved: boolean } | null>(null);
  const dragged = useRef(false);
  useEffect(() => {
    const el = strip.current;
    if (!el) return;
    const wheel = (e: WheelEvent) => {
      const d = Math.abs(e.deltaX) > Math.abs(e.deltaY) ? e.deltaX : e.deltaY;
      if (el.scrollWidth <= el.clientWidth || d === 0) return;
      e.preventDefault();
      el.scrollLeft += d;
    };
    const move = (e: MouseEvent) => {
      const d = drag.current;
      if (!d) return;
      const dx = e.clientX - d.x;
      if (Math.abs(dx) > 4) d.moved = true;
      if (d.moved) el.scrollLeft = d.left - dx;
    };
    const up = () => {
      dragged.current = drag.current?.moved ?? false;
      drag.current = null;
    };
    el.addEventListener('wheel', wheel, { passive: false });
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      el.removeEventListener('wheel', wheel);
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, []);
  return (
    <div
      className="dz-scenes"
      ref={strip}
      role="tablist"
      aria-label="Preview"
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        dragged.current = false;
        drag.current = { x: e.clientX, left: strip.current?.scrollLeft ?? 0, moved: false };
      }}
      onClickCapture={(e) => {
        // The end of a drag is not a choice.
        if (dragged.current) {
          e.stopPropagation();
          e.preventDefault();
          dragged.current = false;
        }
      }}
    >
      {SCENES.map((s) => (
        <button
          key={s.key}
          role="tab"
          aria-selected={scene === s.key}
          className={scene === s.key ? 'active' : ''}
          data-scene={s.key}
          onClick={() => setScene(s.key)}
        >
          {s.label}
        </button>
      ))}
    </div>
  );
}

type EditorProps = {
  tokenKey: string;
  colour: string;
  custom: string | undefined;
  hexText: string;
  setHexText(t: string): void;
  setColour(c: string, typed?: boolean): void;
  toDefault(): void;
  done(): void;
};

function TokenEditor(e: EditorProps) {
  const [h, s, l] = hexToHsl(normalizeColor(e.colour));
  const custom = e.custom?.toLowerCase();
  const slider = (label: string, value: number, max: number, set: (v: number) => void) => (
    <label className="dz-slider">
      <span>{label}</span>
      <input type="range" min={0} max={max} value={value} onChange={(ev) => set(Number(ev.target.value))} />
      <span className="dz-slider-value">{value}</span>
    </label>
  );
  return (
    <div className="dz-editor" data-editor={e.tokenKey}>
      <div className="dz-swatches">
        {SWATCHES.map((c) => (
          <button key={c} className="dz-swatch" style={{ background: c }} title={c} aria-label={c} onClick={() => e.setColour(c)}>
            {custom === c && <Check size={14} color={contrastText(c)} aria-hidden />}
          </button>
        ))}
      </div>
      {slider('Hue', h, 360, (v) => e.setColour(hslToHex(v, s, l)))}
      {slider('Intensity', s, 100, (v) => e.setColour(hslToHex(h, v, l)))}
      {slider('Brightness', l, 100, (v) => e.setColour(hslToHex(h, s, v)))}
      <div className="dz-hex-row">
        <span className="dz-current" style={{ background: e.colour }} />
        <input
          id="designer-hex"
          value={e.hexText}
          placeholder="#000000"
          spellCheck={false}
          onChange={(ev) => {
            e.setHexText(ev.target.value);
            const c = typedColour(ev.target.value);
            if (c) e.setColour(c, true);
          }}
        />
        <button title="Go back to the light/dark mode color" onClick={e.toDefault}>
          Use default
        </button>
        <button className="primary" onClick={e.done}>
          Done
        </button>
      </div>
    </div>
  );
}

function DesignerWindow(p: CalendarDesignerProps & { kept: Kept }) {
  const { kept } = p;
  const io = useMemo(() => p.io ?? shellShareIo(), [p.io]);
  const mode: Mode = p.dark ? 'dark' : 'light';
  const other: Mode = p.dark ? 'light' : 'dark';
  const [openGroup, setOpenGroup] = useState<GroupKey | null>(null);
  const [openToken, setOpenToken] = useState<string | null>(null);
  const [hexText, setHexText] = useState('');
  const [resetAsk, setResetAsk] = useState(false);
  const [share, setShare] = useState<SharePage | null>(p.sharePage ?? null);
  const [copied, setCopied] = useState(false);
  const [savedPath, setSavedPath] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [importText, setImportText] = useState('');
  const [notice, setNotice] = useState<{ text: string; seq: number } | null>(null);
  const [history, setHistory] = useState<CustomColours[]>([]);
  const colours = p.colours;
  const mine = colours[mode];

  // Keyed on the shown mode's colours, so an undo to equal colours draws nothing again.
  const shownKey = JSON.stringify(mine);
  const theme = useMemo(
    () => resolveCalendarTheme(p.baseTheme, p.dark, true, colours),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [p.baseTheme, p.dark, shownKey],
  );

  // Another mode has other colours; an open picker would show the wrong one.
  const firstMode = useRef(true);
  useEffect(() => {
    if (firstMode.current) {
      firstMode.current = false;
      return;
    }
    setOpenToken(null);
  }, [p.dark]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  useEffect(() => {
    if (!notice) return;
    const t = setTimeout(() => setNotice(null), NOTICE_MS);
    return () => clearTimeout(t);
  }, [notice]);

  const push = () => setHistory((h) => pushSnapshot(h, colours));

  const toggleToken = (key: string) => {
    if (openToken === key) return setOpenToken(null);
    push();
    setOpenToken(key);
    setHexText(currentColour(p.baseTheme, p.dark, colours, key));
  };

  // Typing keeps the text as typed; swatches and sliders write theirs in.
  const setColour = (c: string, typed = false) => {
    if (!openToken) return;
    p.onChange(withColour(colours, mode, openToken, c));
    if (!typed) setHexText(c.toLowerCase());
  };

  const toDefault = () => {
    if (!openToken) return;
    const next = withoutColour(colours, mode, openToken);
    p.onChange(next);
    setHexText(currentColour(p.baseTheme, p.dark, next, openToken));
  };

  const resetOne = (key: string) => {
    push();
    const next = withoutColour(colours, mode, key);
    p.onChange(next);
    if (openToken === key) setHexText(currentColour(p.baseTheme, p.dark, next, key));
  };

  const undo = () => {
    const popped = popSnapshot(history);
    if (!popped) return;
    setHistory(popped.history);
    p.onChange(popped.snapshot);
    setOpenToken(null);
  };

  const reset = (which: Mode | 'both') => {
    push();
    p.onChange(resetColours(colours, which));
    setOpenToken(null);
    setResetAsk(false);
  };

  const toggleGroup = (g: GroupKey) => {
    setOpenGroup((cur) => (cur === g ? null : g));
    setOpenToken(null);
  };

  const switchMode = () => {
    setOpenToken(null);
    p.onSwitchMode();
  };

  const openShare = (page: SharePage) => {
    setShare(page);
    setMessage(null);
  };

  // Export page.
  const doc = useMemo(() => buildDesignDocument(kept.exportName, colours, kept.exportSel), [kept.exportName, colours, kept.exportSel]);
  const travelling = travellingCount(doc);
  const code = useMemo(() => (travelling > 0 ? encodeDesignCode(doc) : ''), [doc, travelling]);

  const copyCode = async () => {
    const r = await copyText(io, code);
    if ('ok' in r) {
      setCopied(true);
      setMessage(null);
    } else setMessage(r.error);
  };

  const saveFile = async () => {
    setSavedPath(null);
    const r = await saveDesignFile(io, doc);
    if (!r) return;
    if ('path' in r) {
      setSavedPath(r.path);
      setMessage(null);
    } else setMessage(r.error);
  };

  // Import page.
  const read = useMemo((): { design: ReadDesign } | { error: string } | null => {
    if (!importText.trim()) return null;
    try {
      return { design: readDesign(importText) };
    } catch (e) {
      return { error: e instanceof DesignReadError && e.message ? e.message : "That design couldn't be read." };
    }
  }, [importText]);
  const design = read && 'design' in read ? read.design : null;
  const importTheme = useMemo(
    () => (design ? resolveCalendarTheme(p.baseTheme, p.dark, true, mergeDesign(colours, design.colors, kept.importMode)) : null),
    [design, p.baseTheme, p.dark, colours, kept.importMode],
  );

  const paste = async () => {
    const r = await pasteText(io);
    if ('text' in r) {
      setImportText(r.text);
      setMessage(null);
    } else setMessage(r.error);
  };

  const openFile = async () => {
    const r = await openDesignFile(io);
    if (!r) return;
    if ('text' in r) {
      setImportText(r.text);
      setMessage(null);
    } else setMessage(r.error);
  };

  const apply = () => {
    if (!design) return;
    const r = applyDesign(history, colours, design, kept.importMode, mode);
    setHistory(r.history);
    p.onChange(r.colours);
    setOpenToken(null);
    setShare(null);
    setImportText('');
    setMessage(null);
    setNotice((n) => ({ text: r.notice, seq: (n?.seq ?? 0) + 1 }));
  };

  const count = Object.keys(mine).length;
  const bothEmpty = Object.keys(colours.light).length === 0 && Object.keys(colours.dark).length === 0;

  const preview = (
    <div className="dz-preview-pane">
      <SceneStrip scene={kept.scene} setScene={kept.setScene} />
      <div className="dz-preview-frame" id="designer-preview">
        <ThemePreview theme={theme} scene={kept.scene} />
      </div>
      <p className="dz-caption">Live preview — the Calendar tab as it will look in {mode} mode.</p>
    </div>
  );

  const groups = (
    <div className="dz-editor-column">
      <div className="dz-mode card">
        <div>
          <strong>Editing {mode} mode</strong>
          <div className="dz-muted">{customizedText(count)}</div>
        </div>
        <button title={`Switch the app to ${other} mode and edit its colors`} onClick={switchMode} id="designer-switch-mode">
          Edit {other}
        </button>
      </div>
      {TOKEN_GROUPS.map((g) => {
        const tokens = TOKENS_BY_GROUP.get(g.key) ?? [];
        const n = groupCount(
          mine,
          tokens.map((t) => t.key),
        );
        const isOpen = openGroup === g.key;
        return (
          <div key={g.key} className={`dz-group card ${isOpen ? 'open' : ''}`} data-group={g.key}>
            <button className="dz-group-head" aria-expanded={isOpen} onClick={() => toggleGroup(g.key)}>
              {isOpen ? <ChevronDown size={16} aria-hidden /> : <ChevronRight size={16} aria-hidden />}
              <span className="dz-group-label">{g.label}</span>
              {n > 0 && <span className="dz-count">{n}</span>}
            </button>
            {isOpen && (
              <div className="dz-group-body">
                <p className="dz-hint">{g.hint}</p>
                {tokens.map((t) => {
                  const own = mine[t.key];
                  const hint = TOKEN_HINTS[t.key];
                  return (
                    <div key={t.key} className={`dz-token ${openToken === t.key ? 'open' : ''}`} data-token={t.key}>
                      <div className="dz-token-row">
                        <button
                          className="dz-token-swatch"
                          style={{ background: own ?? theme[t.key] }}
                          title={own ? `Custom ${own}` : 'Using the default color'}
                          aria-label={t.label}
                          onClick={() => toggleToken(t.key)}
                        />
                        <button className="dz-token-label" onClick={() => toggleToken(t.key)}>
                          <span className="dz-token-name">{t.label}</span>
                          <span className="dz-token-line">
                            {own ? own.toUpperCase() : 'Default'}
                            {hint ? ` · ${hint}` : ''}
                          </span>
                        </button>
                        {own && (
                          <button className="dz-icon" title="Reset this color" onClick={() => resetOne(t.key)}>
                            <RotateCcw size={14} aria-hidden />
                          </button>
                        )}
                      </div>
                      {openToken === t.key && (
                        <TokenEditor
                          tokenKey={t.key}
                          colour={own ?? currentColour(p.baseTheme, p.dark, colours, t.key)}
                          custom={own}
                          hexText={hexText}
                          setHexText={setHexText}
                          setColour={setColour}
                          toDefault={toDefault}
                          done={() => setOpenToken(null)}
                        />
                      )}
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
      <p className="dz-muted dz-foot-note">
        Anything left on “Default” keeps following light and dark mode, so turning Custom Calendar off always puts the tab back exactly the way it
        was.
      </p>
    </div>
  );

  return (
    <div className={`designer ${p.isMobile ? 'phone' : 'desktop'}`} id="designer" role="dialog" aria-label="Custom Calendar">
      <header className="dz-header">
        <h2>Custom Calendar</h2>
        <div className="dz-actions">
          <button id="designer-share" title="Send this design to someone, or load one you were sent" onClick={() => openShare('export')}>
            <Share2 size={14} aria-hidden /> Share
          </button>
          <button id="designer-undo" title="Undo the last change" disabled={history.length === 0} onClick={undo}>
            <Undo2 size={14} aria-hidden /> Undo
          </button>
          <button id="designer-reset" title="Put colors back to their defaults" disabled={bothEmpty} onClick={() => setResetAsk(true)}>
            <RotateCcw size={14} aria-hidden /> Reset
          </button>
          <button id="designer-done" className="primary" onClick={p.onClose}>
            Done
          </button>
        </div>
      </header>
      {resetAsk && (
        <div className="dz-strip" role="alert">
          <span>Revert colors to their defaults?</span>
          <button onClick={() => reset(mode)}>Just {mode} mode</button>
          <button onClick={() => reset('both')}>Light &amp; dark</button>
          <button onClick={() => setResetAsk(false)}>Cancel</button>
        </div>
      )}
      {notice && (
        <div className="dz-notice" role="status" id="designer-notice">
          <span>{notice.text}</span>
          <button className="dz-icon" title="Dismiss" onClick={() => setNotice(null)}>
            <X size={14} aria-hidden />
          </button>
        </div>
      )}
      <div className="dz-body">
        {preview}
        {groups}
      </div>
      {share && (
        <Backdrop className="dz-share-overlay" onOutside={() => setShare(null)}>
          <div className="dz-share card" role="dialog" aria-label="Share a design" onClick={(e) => e.stopPropagation()}>
            <div className="dz-share-head">
              <h3>Share a design</h3>
              <button onClick={() => setShare(null)}>Close</button>
            </div>
            <div className="dz-pages">
              <button className={share === 'export' ? 'active' : ''} id="designer-export-page" onClick={() => openShare('export')}>
                Export mine
              </button>
              <button className={share === 'import' ? 'active' : ''} id="designer-import-page" onClick={() => openShare('import')}>
                Import a design
              </button>
            </div>
            <div className="dz-share-body">
              {share === 'export' ? (
                <ExportPage
                  kept={kept}
                  travelling={travelling}
                  code={code}
                  copied={copied}
                  isMobile={p.isMobile}
                  savedPath={savedPath}
                  copy={() => void copyCode()}
                  save={() => void saveFile()}
                />
              ) : (
                <ImportPage
                  kept={kept}
                  text={importText}
                  setText={(t) => {
                    setImportText(t);
                    setMessage(null);
                  }}
                  read={read}
                  previewTheme={importTheme}
                  mode={mode}
                  isMobile={p.isMobile}
                  paste={() => void paste()}
                  openFile={() => void openFile()}
                />
              )}
              {message && (
                <p className="dz-message" role="alert" id="designer-share-message">
                  {message}
                </p>
              )}
            </div>
            {share === 'import' && (
              <div className="dz-share-foot">
                <span className="dz-muted">Nothing changes until you apply it.</span>
                <button className="primary" id="designer-apply" disabled={!design} onClick={apply}>
                  Apply design
                </button>
              </div>
            )}
          </div>
        </Backdrop>
      )}
    </div>
  );
}

function Choices<T extends string>({ value, options, set }: { value: T; options: [T, string][]; set(v: T): void }) {
  return (
    <div className="dz-choices" role="radiogroup">
      {options.map(([v, label]) => (
        <button key={v} role="radio" aria-checked={value === v} className={value === v ? 'active' : ''} onClick={() => set(v)}>
          {label}
        </button>
      ))}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="dz-section">
      <h4>{title}</h4>
      {children}
    </div>
  );
}

function ExportPage(e: {
  kept: Kept;
  travelling: number;
  code: string;
  copied: boolean;
  isMobile: boolean;
  savedPath: string | null;
  copy(): void;
  save(): void;
}) {
  return (
    <>
      <Section title="Name it">
        <input
          id="designer-export-name"
          className="dz-wide"
          placeholder="Untitled design"
          maxLength={60}
          value={e.kept.exportName}
          onChange={(ev) => e.kept.setExportName(ev.target.value)}
        />
      </Section>
      <Section title="What to include">
        <Choices
          value={e.kept.exportSel}
          set={e.kept.setExportSel}
          options={[
            ['both', 'Light & dark'],
            ['light', 'Light only'],
            ['dark', 'Dark only'],
          ]}
        />
        <p className="dz-muted" id="designer-export-count">
          {exportCountText(e.travelling)}
        </p>
      </Section>
      {e.travelling > 0 && (
        <Section title="Design code">
          <textarea id="designer-code" className="dz-code" readOnly value={e.code} rows={4} onFocus={(ev) => ev.currentTarget.select()} />
          <div className="dz-row">
            <button id="designer-copy" onClick={e.copy}>
              {e.copied ? (
                <>
                  <Check size={14} aria-hidden /> Copied
                </>
              ) : (
                'Copy code'
              )}
            </button>
            {!e.isMobile && (
              <button id="designer-save-file" onClick={e.save}>
                <FileDown size={14} aria-hidden /> Save as file…
              </button>
            )}
          </div>
          {e.savedPath && <p className="dz-ok">Saved to {e.savedPath}</p>}
          <p className="dz-muted">
            Send the code however you like — message, email, Sync chat. The other person opens Custom Calendar, taps Share, then Import a design and
            pastes it in.
          </p>
        </Section>
      )}
    </>
  );
}

function ImportPage(e: {
  kept: Kept;
  text: string;
  setText(t: string): void;
  read: { design: ReadDesign } | { error: string } | null;
  previewTheme: Record<string, string> | null;
  mode: Mode;
  isMobile: boolean;
  paste(): void;
  openFile(): void;
}) {
  const design = e.read && 'design' in e.read ? e.read.design : null;
  return (
    <>
      <div className="dz-row">
        <button id="designer-paste" onClick={e.paste}>
          <ClipboardPaste size={14} aria-hidden /> Paste from clipboard
        </button>
        {!e.isMobile && (
          <button id="designer-open-file" onClick={e.openFile}>
            <FileUp size={14} aria-hidden /> Open a file…
          </button>
        )}
        {e.text !== '' && <button onClick={() => e.setText('')}>Clear</button>}
      </div>
      <Section title="Design code">
        <textarea
          id="designer-import"
          className="dz-code"
          rows={4}
          spellCheck={false}
          placeholder="Paste the code you were sent (it starts with KBYCAL1:)"
          value={e.text}
          onChange={(ev) => e.setText(ev.target.value)}
        />
      </Section>
      {e.read && 'error' in e.read && (
        <p className="dz-error" role="alert" id="designer-read-error">
          {e.read.error}
        </p>
      )}
      {design && (
        <>
          <div className="dz-design-card" id="designer-read">
            <strong>{design.name}</strong>
            <span className="dz-muted">{designSummary(design)}</span>
            {design.dropped > 0 && <span className="dz-muted">{droppedText(design.dropped)}</span>}
          </div>
          <Section title="How to apply it">
            <Choices
              value={e.kept.importMode}
              set={e.kept.setImportMode}
              options={[
                ['replace', 'Replace my colors'],
                ['merge', 'Merge into mine'],
              ]}
            />
            <p className="dz-muted">
              {MODE_TEXTS[e.kept.importMode]}
              {MODE_TEXTS.tail}
            </p>
          </Section>
          {e.previewTheme && (
            <Section title={`Preview — ${e.mode} mode`}>
              <div className="dz-import-preview">
                <ThemePreview theme={e.previewTheme} scene="schedule" />
              </div>
            </Section>
          )}
        </>
      )}
    </>
  );
}
