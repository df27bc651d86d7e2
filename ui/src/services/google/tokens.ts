// The stored Google session as the page reads it from the back end's token file.
import { addKnownSecret } from '../console/redact';
import { commands, type StoredToken } from '../native';

export type StoredGoogleTokens = { refresh: string; access: string | null; hasExpiry: boolean };

// The first entry that has a refresh token; null when none has one. Throws on
// text that is not a token list.
export function parseStoredTokens(text: string): StoredGoogleTokens | null {
  const list = JSON.parse(text) as unknown;
  if (!Array.isArray(list)) throw new Error('token file is not a list');
  for (const entry of list as StoredToken[]) {
    const t = entry?.token;
    if (t && typeof t.refresh_token === 'string' && t.refresh_token) {
      return {
        refresh: t.refresh_token,
        access: typeof t.access_token === 'string' && t.access_token ? t.access_token : null,
        hasExpiry: t.expires_at !== null && t.expires_at !== undefined,
      };
    }
  }
  return null;
}

export async function readStoredGoogleTokens(): Promise<StoredGoogleTokens | null> {
  const tokens = parseStoredTokens(await commands.readTokenFile());
  // Kept out of the console history and problem reports from now on.
  addKnownSecret(tokens?.refresh);
  addKnownSecret(tokens?.access);
  return tokens;
}

// The access token for the maker's server; null when there is none to send.
export async function currentAccessToken(): Promise<string | null> {
  try {
    return (await readStoredGoogleTokens())?.access ?? null;
  } catch {
    return null;
  }
}
