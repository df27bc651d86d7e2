// Who the page is to the maker's server, kept in local storage across sign-outs.
export const KEYS = {
  machineId: 'machine_id',
  email: 'user_email_cache',
  firstName: 'user_first_name',
  lastName: 'user_last_name',
} as const;

function uuid4(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function getMachineId(): string {
  let id = localStorage.getItem(KEYS.machineId);
  if (!id) {
    id = uuid4();
    localStorage.setItem(KEYS.machineId, id);
  }
  return id;
}

// Only an existing identifier; never creates one.
export function storedMachineId(): string | null {
  return localStorage.getItem(KEYS.machineId) || null;
}

export function cachedEmail(): string | null {
  return localStorage.getItem(KEYS.email) || null;
}

export function storedNames(): { first: string; last: string } {
  return { first: localStorage.getItem(KEYS.firstName) ?? '', last: localStorage.getItem(KEYS.lastName) ?? '' };
}
