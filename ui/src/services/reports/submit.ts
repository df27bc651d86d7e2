// Sends a problem report: the report itself, then its log and attachments, each
// of which may fail on its own without undoing the report.
import { knownSecrets, redactSecrets } from '../console/redact';
import { errorOfAnswer, postJson, serverSend } from '../server/client';
import { storedNames } from '../server/identity';
import type { Diagnostics } from './diagnostics';

export type ReportKind = 'bug' | 'feature';
export type Severity = 'low' | 'medium' | 'high' | 'critical';

export type ReportDraft = {
  kind: ReportKind;
  title: string;
  body: string;
  steps?: string;
  expected?: string;
  actual?: string;
  severity?: Severity;
  contactEmail?: string;
};

export type Attachment = { name: string; type: string; size: number; bytes(): Promise<ArrayBuffer | Blob> };

export type SubmitResult = { ref: string; id: string; warnings: string[] };

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Strings anywhere in the value pass the redaction: a user may paste a log.
function redactDeep<T>(value: T, secrets: readonly string[]): T {
  if (typeof value === 'string') return redactSecrets(value, secrets) as T;
  if (Array.isArray(value)) return value.map((v) => redactDeep(v, secrets)) as T;
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = redactDeep(v, secrets);
    return out as T;
  }
  return value;
}

export function reportBody(report: ReportDraft, d: Diagnostics, secrets: readonly string[] = knownSecrets()): Record<string, unknown> {
  const { first, last } = storedNames();
  const name = [first, last].filter(Boolean).join(' ');
  const all: Record<string, unknown> = {
    kind: report.kind,
    title: report.title,
    body: report.body,
    steps: report.steps,
    expected: report.expected,
    actual: report.actual,
    severity: report.severity,
    reporterEmail: d.signedInAs,
    reporterName: name || null,
    contactEmail: report.contactEmail,
    machineId: d.machineId,
    diagnostics: d,
  };
  for (const k of Object.keys(all)) if (all[k] === undefined || all[k] === '') delete all[k];
  return redactDeep(all, secrets);
}

async function upload(path: string, query: Record<string, string>, body: BodyInit, type: string): Promise<void> {
  const response = await serverSend(path, query, body, type);
  if (!response.ok) throw new Error(await errorOfAnswer(response));
}

export async function submitReport(
  report: ReportDraft,
  diagnostics: Diagnostics,
  bundle: string | null,
  attachments: readonly Attachment[],
): Promise<SubmitResult> {
  const answer = await postJson<{ id?: unknown; ref?: unknown; uploadToken?: unknown }>('/reports', reportBody(report, diagnostics));
  const id = String(answer?.id ?? '');
  const ref = String(answer?.ref ?? '');
  const token = String(answer?.uploadToken ?? '');
  const warnings: string[] = [];
  const base = `/reports/${encodeURIComponent(id)}`;
  if (bundle) {
    try {
      await upload(`${base}/log`, { token }, bundle, 'text/plain; charset=utf-8');
    } catch (e) {
      warnings.push(`The diagnostic log could not be uploaded (${messageOf(e)}).`);
    }
  }
  for (const file of attachments) {
    const type = file.type || 'application/octet-stream';
    try {
      await upload(`${base}/attachment`, { token, name: file.name, type }, await file.bytes(), type);
    } catch (e) {
      warnings.push(`"${file.name}" could not be uploaded (${messageOf(e)}).`);
    }
  }
  return { ref, id, warnings };
}
