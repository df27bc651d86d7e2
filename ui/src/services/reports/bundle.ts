// The diagnostic bundle: one plain text with the setup, the crash log, the
// Upload tab's log and the console history, redacted before anyone sees it.
import { consoleEntries, formatConsoleExport } from '../console/capture';
import { addKnownSecret, knownSecrets, redactSecrets } from '../console/redact';
import { readStoredGoogleTokens } from '../google/tokens';
import { commands, credentials } from '../native';
import type { Gathered } from './diagnostics';

const RULE = '='.repeat(72);
const row = (label: string, value: string) => `${label.padEnd(16)}${value}`;
const heading = (title: string) => [RULE, title, RULE];

export const UPLOAD_CONNECTION_KEY = 'uploadTab_connection';

export function bundleText(g: Gathered, consoleExport: string): string {
  const d = g.record;
  const ls = d.logStats;
  const setup = [
    ...heading('KESTRELBAY DIAGNOSTIC BUNDLE'),
    row('Collected:', d.collectedAt),
    row('Build:', `${d.appVersion} (${d.osName} ${d.osVersion}, ${d.arch})`),
    row('Device:', d.deviceModel),
    row('Machine ID:', d.machineId),
    row('Signed in as:', d.signedInAs ?? '(not signed in)'),
    row('Google linked:', d.googleConnected === null ? 'unknown' : d.googleConnected ? 'yes' : 'no'),
    row('Locale / TZ:', `${d.locale} / ${d.timezone}`),
    row('Screen:', `${d.screen}  ·  viewport ${d.viewport}`),
    row('Online:', `${d.online}  ·  session up ${d.sessionUptime}`),
    row('Output folder:', d.outputFolder ?? '(not set)'),
    row('Media folder:', d.mediaFolder ?? '(not set)'),
    row('Log history:', ls.persistedTo),
    row(
      'Console:',
      `${ls.entries} entries · ${ls.errors} errors · ${ls.warnings} warnings · ${ls.fromEarlierRuns} from earlier runs` +
        (ls.dropped > 0 ? ` · ${ls.dropped} dropped` : ''),
    ),
    row('Upload tab:', `${d.uploadLog.entries} log entries · ${d.uploadLog.errors} errors`),
    row('localStorage:', d.storageKeys.length ? d.storageKeys.join(', ') : '(empty)'),
    '',
  ];
  const crash = g.crashLog
    ? [...heading('FRONTEND CRASH LOG (frontend_crashes.log)'), g.crashLog, '']
    : [...heading('FRONTEND CRASH LOG — none recorded'), ''];
  const upload = g.uploadLog.length
    ? [
        ...heading(`UPLOAD TAB LOG (${g.uploadLog.length} entries)`),
        ...g.uploadLog.map((e) => `[${e.timestamp}] ${e.type.toUpperCase()}: ${e.message}`),
        '',
      ]
    : [...heading('UPLOAD TAB LOG — empty (the Upload tab has not been used)'), ''];
  const log = [...heading('CONSOLE LOG'), consoleExport];
  return [setup, crash, upload, log].map((b) => b.join('\n')).join('\n');
}

// Every secret the page can reach is looked up once more, so that one never
// printed in this run is still known: the saved upload password, the Google
// tokens and the OAuth client secret.
export async function collectKnownSecrets(storage: Storage = localStorage): Promise<string[]> {
  try {
    const saved = JSON.parse(storage.getItem(UPLOAD_CONNECTION_KEY) ?? 'null') as { host?: unknown; port?: unknown; username?: unknown } | null;
    if (saved && typeof saved.host === 'string' && saved.host && typeof saved.username === 'string') {
      const port = Number(saved.port);
      if (Number.isInteger(port) && port > 0) await credentials.get({ host: saved.host, port, username: saved.username });
    }
  } catch {
    // no saved connection or no keyring: nothing to add
  }
  await readStoredGoogleTokens().catch(() => null);
  try {
    const [, secret] = await commands.getGoogleCredentials();
    addKnownSecret(secret);
  } catch {
    // no client configured
  }
  return knownSecrets();
}

export async function buildDiagnosticBundle(g: Gathered): Promise<string> {
  const secrets = await collectKnownSecrets();
  return redactSecrets(bundleText(g, formatConsoleExport(consoleEntries())), secrets);
}
