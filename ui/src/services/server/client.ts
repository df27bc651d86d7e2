// Requests to the maker's server: JSON bodies, percent-encoded queries, and the
// signed-in user's Google access token as a bearer the server can check.
import { services } from '../config';
import { currentAccessToken } from '../google/tokens';

export class ServerError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

export function isNetworkFailure(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return /Failed to fetch|NetworkError|Load failed/i.test(text);
}

export type QueryValue = string | number | boolean | (string | number)[];

export function buildQuery(query: Record<string, QueryValue>): string {
  const parts = Object.entries(query).map(([k, v]) => {
    const value = Array.isArray(v) ? v.map((x) => encodeURIComponent(String(x))).join(',') : encodeURIComponent(String(v));
    return `${encodeURIComponent(k)}=${value}`;
  });
  return parts.length ? `?${parts.join('&')}` : '';
}

export function serverUrl(path: string, query: Record<string, QueryValue> = {}): string {
  return services().makerServer + path + buildQuery(query);
}

// The text a caller reports for a non-success answer.
export async function errorOfAnswer(response: Response): Promise<string> {
  try {
    const body = (await response.json()) as { error?: unknown };
    if (body && typeof body.error === 'string' && body.error) return body.error;
  } catch {
    // not JSON: the status says it
  }
  return `Server returned ${response.status}`;
}

async function headers(json: boolean): Promise<Record<string, string>> {
  const h: Record<string, string> = {};
  if (json) h['Content-Type'] = 'application/json';
  const token = await currentAccessToken();
  if (token) h.Authorization = `Bearer ${token}`;
  return h;
}

export async function serverGet(path: string, query: Record<string, QueryValue> = {}): Promise<Response> {
  return fetch(serverUrl(path, query), { method: 'GET', headers: await headers(false) });
}

export async function serverPost(path: string, body: unknown): Promise<Response> {
  return fetch(serverUrl(path), { method: 'POST', headers: await headers(true), body: JSON.stringify(body) });
}

// POST a body that is not JSON (plain text, a file's bytes) with its own type.
export async function serverSend(
  path: string,
  query: Record<string, QueryValue>,
  body: BodyInit,
  contentType: string,
): Promise<Response> {
  const h = await headers(false);
  h['Content-Type'] = contentType;
  return fetch(serverUrl(path, query), { method: 'POST', headers: h, body });
}

// POST a JSON body and parse the answer; a non-success status throws its text.
export async function postJson<T = unknown>(path: string, body: unknown): Promise<T> {
  const response = await serverPost(path, body);
  if (!response.ok) throw new ServerError(await errorOfAnswer(response), response.status);
  return (await response.json()) as T;
}
