// The report form's limits and texts, and the review's rows.
import type { Diagnostics } from '../../services/reports/diagnostics';
import type { ReportKind, Severity } from '../../services/reports/submit';

export const LIMITS = { title: 200, body: 20_000, steps: 8_000, expected: 4_000, actual: 4_000 } as const;
export const MIN_TITLE = 5;
export const MIN_BODY = 15;

export const SEVERITIES: { value: Severity; label: string; hint: string }[] = [
  { value: 'low', label: 'Minor', hint: 'Cosmetic, or easy to work around' },
  { value: 'medium', label: 'Moderate', hint: 'Annoying, but I can still work' },
  { value: 'high', label: 'Serious', hint: 'Blocks part of my workflow' },
  { value: 'critical', label: 'Critical', hint: "I can't use the app at all" },
];

const titleOk = (t: string) => t.trim().length >= MIN_TITLE;
const bodyOk = (b: string) => b.trim().length >= MIN_BODY;
export const isValid = (title: string, body: string) => titleOk(title) && bodyOk(body);

export const titleHint = (title: string) =>
  titleOk(title)
    ? `${LIMITS.title - title.length} characters left`
    : `Required — a few words is plenty (${title.trim().length}/5 characters so far).`;

export const bodyHint = (body: string) => (bodyOk(body) ? '' : `Required — a sentence or two (${body.trim().length}/15 characters so far).`);

export function describeMissing(kind: ReportKind, title: string, body: string): string {
  const bug = kind === 'bug';
  const parts: string[] = [];
  if (!titleOk(title)) parts.push(bug ? 'a summary' : "what you'd like to see");
  if (!bodyOk(body)) parts.push(bug ? 'a description of what happened' : 'why it would help');
  return parts.join(' and ');
}

export function setupRows(d: Diagnostics): [string, string][] {
  const ls = d.logStats;
  const up = d.uploadLog;
  return [
    ['App build', d.appVersion],
    ['Operating system', `${d.osName} ${d.osVersion} (${d.arch})`],
    ['Device', d.deviceModel],
    ['Screen', `${d.screen} · window ${d.viewport}`],
    ['Language / time zone', `${d.locale} · ${d.timezone}`],
    ['Signed in as', d.signedInAs ?? 'not signed in'],
    ['Google Calendar linked', d.googleConnected === null ? 'unknown' : d.googleConnected ? 'yes' : 'no'],
    ['Network', d.online ? 'online' : 'offline'],
    ['This session', `running for ${d.sessionUptime}`],
    ['Sorter output folder', d.outputFolder ?? 'not set'],
    ['Raw media folder', d.mediaFolder ?? 'not set'],
    ['Install ID', d.machineId],
    [
      'Console log',
      `${ls.entries} entries · ${ls.errors} errors · ${ls.warnings} warnings` + (ls.fromEarlierRuns > 0 ? ` · ${ls.fromEarlierRuns} from earlier runs` : ''),
    ],
    [
      'Upload tab log',
      up.entries > 0
        ? `${up.entries} entries${up.errors > 0 ? ` · ${up.errors} errors` : ''} — included in the log below`
        : 'empty (the Upload tab has not been used)',
    ],
    ['Crash log', d.crashLog.present ? 'recorded — included in the log below' : 'none recorded'],
  ];
}
