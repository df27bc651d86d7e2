// The developer console's command line: the history and the commands, against
// a small context so the tests can run them without a window or a back end.
import type { ConsoleLevel } from '../../services/console/capture';
import { addKnownSecret, redactSecrets } from '../../services/console/redact';
import { errorText } from '../../services/native';
import type { NetworkOverride } from '../../services/platform/platform';

export const HISTORY_LIMIT = 50;

export class CommandHistory {
  private items: string[] = [];
  // Where Up/Down stand: items.length means the field's own text.
  private pos = 0;

  get list(): readonly string[] {
    return this.items;
  }

  add(command: string): void {
    if (this.items[this.items.length - 1] !== command) {
      this.items.push(command);
      if (this.items.length > HISTORY_LIMIT) this.items.splice(0, this.items.length - HISTORY_LIMIT);
    }
    this.pos = this.items.length;
  }

  // The older command, or null when there is none.
  up(): string | null {
    if (this.items.length === 0) return null;
    this.pos = Math.max(0, this.pos - 1);
    return this.items[this.pos];
  }

  // The newer command; past the newest, the empty field.
  down(): string | null {
    if (this.pos >= this.items.length) return null;
    this.pos++;
    return this.pos === this.items.length ? '' : this.items[this.pos];
  }
}

export type ConsoleContext = {
  record(level: ConsoleLevel, text: string, detail?: string): void;
  clear(): Promise<void> | void;
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'key' | 'length'>;
  crash(): boolean; // false when no tripwire is mounted
  override: {
    get(): NetworkOverride;
    set(value: NetworkOverride): void;
    describe(): string;
  };
  info(): { url: string; history: string; ua: string; screen: string; online: boolean; entries: number; dropped: number };
  probe(): string[];
};

const pad = (s: string) => `  ${s.padEnd(25)}`;

export const HELP_TEXT = [
  'Available commands:',
  `${pad('help')}Show this list`,
  `${pad('clear')}Clear the buffer`,
  `${pad('test')}Emit one message at each level`,
  `${pad('crash')}Crash the app on purpose, to test the crash screen`,
  `${pad('info')}App / platform info`,
  `${pad('keys')}List localStorage keys`,
  `${pad('get <key>')}Read a localStorage value`,
  `${pad('set <key> <value>')}Write a localStorage value`,
  `${pad('rm <key>')}Remove a localStorage value`,
  `${pad('invoke <cmd> [json]')}Call a back-end command, for example "invoke get_changelogs"`,
  `${pad('probe')}Dump why the UI is unresponsive (see the freeze bug)`,
  `${pad('offline [on|slow|off]')}Force offline mode; no argument means on, 'slow' fakes a poor`,
  `${pad('')}connection, 'off' (or \`online\`) restores the real one. Sticks`,
  `${pad('')}across restarts until cleared.`,
  '',
  'Typed script is not evaluated here: the content security policy forbids it.',
].join('\n');

// Answers whose every text is a secret, by command.
const SECRET_ANSWERS: Record<string, (answer: unknown) => unknown[]> = {
  get_google_credentials: (a) => (Array.isArray(a) ? a.slice(1) : []),
  'plugin:credentials|get': (a) => [a],
};
const SECRET_KEY = /^(?:(?:refresh|access|id)_?token|token|client_?secret|secret|password|passwd|api_?key|authorization)$/i;

function secretsIn(value: unknown, out: string[], depth = 0): void {
  if (depth > 8 || value === null || typeof value !== 'object') return;
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) {
    if (typeof v === 'string' && SECRET_KEY.test(k)) out.push(v);
    else secretsIn(v, out, depth + 1);
  }
}

// The answer as text with every token, password and secret in it masked; the
// secrets found are also kept out of everything captured later.
export function maskedAnswer(command: string, answer: unknown): string {
  const found: string[] = [];
  for (const v of SECRET_ANSWERS[command]?.(answer) ?? []) if (typeof v === 'string') found.push(v);
  secretsIn(answer, found);
  if (typeof answer === 'string') {
    try {
      secretsIn(JSON.parse(answer), found);
    } catch {
      // plain text
    }
  }
  for (const s of found) addKnownSecret(s);
  const text = answer === undefined ? 'undefined' : typeof answer === 'string' ? answer : JSON.stringify(answer, null, 2);
  return redactSecrets(text, found.filter((s) => s.length > 0));
}

function runOffline(word: string, arg: string, ctx: ConsoleContext): void {
  const want = word === 'online' ? 'off' : arg.toLowerCase() || 'on';
  let value: NetworkOverride;
  if (want === 'on' || want === 'offline') value = 'offline';
  else if (want === 'slow') value = 'slow';
  else if (want === 'off' || want === 'normal') value = null;
  else if (want === 'status') return ctx.record('system', `Network override: ${ctx.override.describe()}`);
  else return ctx.record('warn', 'Usage: offline [on|slow|off|status]');
  if (value === ctx.override.get()) return ctx.record('system', `Already there — network override: ${ctx.override.describe()}`);
  ctx.override.set(value);
  if (value === null) return ctx.record('system', 'Network override cleared — back to the real network state.');
  ctx.record(
    'system',
    [
      `Network override: ${ctx.override.describe()}`,
      value === 'offline'
        ? 'The app now believes it has no connection: offline mode is on (on the desktop too) and the calendar serves cached events.'
        : 'The app now believes the connection is too slow to use: offline mode is on, but everything that gates on having a connection still runs.',
      'Real requests are NOT blocked — turn Wi-Fi off for that.',
      'Run "offline off" to go back to normal. This survives a restart.',
    ].join('\n'),
  );
}

async function dispatch(word: string, arg: string, ctx: ConsoleContext): Promise<void> {
  switch (word) {
    case 'help':
    case '?':
      return ctx.record('system', HELP_TEXT);
    case 'clear':
    case 'cls':
      return void (await ctx.clear());
    case 'test': {
      console.log('test log message');
      console.info('test info message');
      console.warn('test warning message');
      console.error('test error message', new Error('sample stack'));
      console.debug('test debug message');
      return;
    }
    case 'crash':
      ctx.record('warn', 'Crashing on purpose — the crash screen should appear. Use Restart App to come back.');
      if (!ctx.crash()) ctx.record('error', 'Nothing to crash: the crash tripwire is not mounted.');
      return;
    case 'info': {
      const i = ctx.info();
      return ctx.record(
        'system',
        [
          `URL: ${i.url}`,
          `History: ${i.history}`,
          `UA: ${i.ua}`,
          `Screen: ${i.screen}`,
          `Online: ${i.online}`,
          `Network override: ${ctx.override.describe()}`,
          `Entries: ${i.entries}${i.dropped > 0 ? ` (+${i.dropped} dropped)` : ''}`,
        ].join('\n'),
      );
    }
    case 'keys': {
      const lines: string[] = [];
      for (let i = 0; i < ctx.storage.length; i++) {
        const k = ctx.storage.key(i);
        if (k !== null) lines.push(`  ${k} (${(ctx.storage.getItem(k) ?? '').length} chars)`);
      }
      return ctx.record('system', lines.length ? lines.join('\n') : 'localStorage is empty');
    }
    case 'get': {
      if (!arg) return ctx.record('warn', 'Usage: get <key>');
      const v = ctx.storage.getItem(arg);
      return ctx.record('system', v === null ? `(no value for "${arg}")` : v);
    }
    case 'set': {
      const blank = arg.indexOf(' ');
      if (!arg || blank < 0) return ctx.record('warn', 'Usage: set <key> <value>');
      const key = arg.slice(0, blank);
      ctx.storage.setItem(key, arg.slice(blank + 1));
      return ctx.record('system', `Set "${key}"`);
    }
    case 'rm': {
      if (!arg) return ctx.record('warn', 'Usage: rm <key>');
      ctx.storage.removeItem(arg);
      return ctx.record('system', `Removed "${arg}"`);
    }
    case 'invoke': {
      const blank = arg.indexOf(' ');
      const command = blank < 0 ? arg : arg.slice(0, blank);
      if (!command) return ctx.record('warn', 'Usage: invoke <command> [jsonArgs]');
      const json = blank < 0 ? '' : arg.slice(blank + 1);
      let args: Record<string, unknown> | undefined;
      if (json) {
        try {
          args = JSON.parse(json) as Record<string, unknown>;
        } catch (e) {
          return ctx.record('error', `Arguments must be valid JSON: ${e instanceof Error ? e.message : String(e)}`);
        }
      }
      const answer = await ctx.invoke(command, args);
      const text = maskedAnswer(command, answer);
      return ctx.record('system', `invoke(${command}) →${text.includes('\n') ? '\n' : ' '}${text}`);
    }
    case 'probe':
      return ctx.record('system', ctx.probe().join('\n'));
    case 'offline':
    case 'online':
      return runOffline(word, arg, ctx);
    default:
      return ctx.record('warn', `Unknown command "${word}". Type "help".`);
  }
}

// Runs one line of the command field; the history takes it first.
export async function runCommand(line: string, history: CommandHistory, ctx: ConsoleContext): Promise<void> {
  const command = line.trim();
  if (!command) return;
  history.add(command);
  ctx.record('system', `> ${command}`);
  const words = command.split(/\s+/);
  const word = words[0].toLowerCase();
  const arg = words.slice(1).join(' ');
  try {
    await dispatch(word, arg, ctx);
  } catch (e) {
    ctx.record('error', `Command failed: ${errorText(e)}`);
  }
}

const transformOf = (t: string) => (t && t !== 'none' ? t : '(none)');

// The screen as it stands, for a frozen page.
export function probeScreen(doc: Document = document, storage: Pick<Storage, 'getItem'> = localStorage): string[] {
  const view = doc.defaultView ?? window;
  const describe = (el: Element | null) => {
    if (!el) return 'none';
    const cs = view.getComputedStyle(el);
    const cls = typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\s+/).join('.') : '';
    return `${el.tagName.toLowerCase()}${cls}[op=${cs.opacity} pe=${cs.pointerEvents} z=${cs.zIndex}]`;
  };
  const hit = doc.elementFromPoint?.(view.innerWidth / 2, view.innerHeight / 2) ?? null;
  const overlays = [...doc.getElementsByClassName('calendar-modal-overlay')];
  const cards = [...doc.querySelectorAll('.event-card, .cal-event')];
  let noPointer = 0;
  let clear = 0;
  for (const c of cards) {
    const cs = view.getComputedStyle(c);
    if (cs.pointerEvents === 'none') noPointer++;
    if (cs.opacity === '0') clear++;
  }
  const overlayText = overlays.length
    ? ` -> ${overlays.map((o) => `${(o as HTMLElement).dataset?.modalState ?? '?'} ${describe(o)}`).join('; ')}`
    : '';
  return [
    '--- probe ---',
    `hit at centre:   ${describe(hit)}`,
    `modal overlays:  ${overlays.length}${overlayText}`,
    `event cards:     ${cards.length} total, ${noPointer} pointer-events:none, ${clear} opacity:0`,
    `selected_event:  ${storage.getItem('calendar_selected_event') ? 'SET' : 'empty'}`,
    `is_editing:      ${storage.getItem('calendar_is_editing') ?? 'unset'}`,
    `map_prompt:      ${storage.getItem('calendar_map_prompt') ? 'SET' : 'empty'}`,
    `html transform:  ${transformOf(view.getComputedStyle(doc.documentElement).transform)}`,
    `visibility:      ${doc.visibilityState}`,
  ];
}
