// Google asks a client to retry a busy or failing service (429, a 403 rate
// limit, 500/502/503/504) with growing, jittered waits and to honour
// Retry-After. The waits stay well under a minute in all.

export type Backoff = {
  attempts: number; // the first try included
  firstMs: number;
  longestMs: number;
  budgetMs: number; // the sum of all waits; a Retry-After beyond it ends the retries
};

export const GOOGLE_BACKOFF: Backoff = { attempts: 5, firstMs: 1000, longestMs: 8000, budgetMs: 30_000 };

const RETRIED = new Set([429, 500, 502, 503, 504]);
const RATE_LIMIT_REASONS = new Set(['rateLimitExceeded', 'userRateLimitExceeded']);

// A 403 is retried only when Google's error body names a rate limit.
function rateLimitReason(body: string): boolean {
  try {
    const errors = (JSON.parse(body) as { error?: { errors?: { reason?: unknown }[] } })?.error?.errors;
    return Array.isArray(errors) && errors.some((e) => RATE_LIMIT_REASONS.has(String(e?.reason)));
  } catch {
    return false;
  }
}

// The wait a Retry-After value asks for (seconds or an HTTP date), if it is one.
export function retryAfterMs(value: string | null, now = Date.now()): number | null {
  const v = (value ?? '').trim();
  if (!v) return null;
  if (/^\d+$/.test(v)) return Number(v) * 1000;
  if (!/[a-z]/i.test(v)) return null;
  const at = Date.parse(v);
  return Number.isNaN(at) ? null : Math.max(0, at - now);
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

// fetch, tried again while Google asks for it and the budget lasts; the last
// answer (or the transport's failure) is the caller's.
export async function fetchWithBackoff(url: string, init: RequestInit, policy: Backoff = GOOGLE_BACKOFF): Promise<Response> {
  let waited = 0;
  for (let attempt = 1; ; attempt++) {
    const response = await fetch(url, init);
    if (attempt >= policy.attempts) return response;
    let again = RETRIED.has(response.status);
    if (response.status === 403) again = rateLimitReason(await response.clone().text());
    if (!again) return response;
    const exp = Math.min(policy.longestMs, policy.firstMs * 2 ** (attempt - 1));
    let wait = exp / 2 + Math.random() * (exp / 2);
    const asked = retryAfterMs(response.headers.get('Retry-After'));
    if (asked !== null) wait = Math.max(wait, asked);
    if (waited + wait > policy.budgetMs) return response;
    waited += wait;
    console.log(`[GoogleAuth] Google answered ${response.status}; trying again in ${Math.round(wait)} ms`);
    await sleep(wait);
  }
}
