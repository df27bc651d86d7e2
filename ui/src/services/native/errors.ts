// Texts that commands and page services fail with, which other code matches on.
// Their wording is part of the interface: change them nowhere but here.

// Back-end commands.
export const GOOGLE_AUTH_REVOKED = 'GOOGLE_AUTH_REVOKED';
export const NO_TOKEN_FOUND = 'No token found.';
export const NO_TOKEN_SAVED = 'Could not read token file: no token saved';
export const WATCH_ONLY_ON_IOS = 'Watch pairing is only available on iOS';
export const CANCELLED = 'cancelled';
export const CANCELLED_IMPORT = 'CANCELLED';
export const MISSING_SHOOT = 'MISSING_SHOOT';

// The page's own.
export const SLOW_NETWORK = 'SLOW_NETWORK';
export const GOOGLE_UNREACHABLE = "Couldn't reach Google just now. Please try again.";
export const SESSION_EXPIRED = 'Session expired. Please sign in again.';
export const NO_QUERY_IN_CALLBACK = 'No query string in callback URL';
export const TOKENS_MISSING = 'Tokens missing from callback URL';
export const SIGN_IN_STATE_MISMATCH = 'Sign-in answer does not match this sign-in';
export const NOT_SIGNED_IN = 'Not signed in';

// Any thrown value as the text the screens match on.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
