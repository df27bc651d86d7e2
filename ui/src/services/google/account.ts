// The signed-in account as the page shows it: the user's names and whether a
// sign-in is running, with the sign-in and sign-out use-cases.
import { useValue, ValueStore } from '../../shared/valueStore';
import { calendarCycle, clearCalendar } from '../calendar/schedule';
import { storedNames } from '../server/identity';
import { currentReminders } from '../settings/state';
import { signInWithGoogle as runSignIn, signOut as runSignOut } from './session';

// What the sign-in card says about the running or last sign-in: the address
// to open by hand while no browser opened, or why it did not finish.
export type SignInProblem = { reason: string; address: string | null };

export type AccountState = { names: { first: string; last: string }; authorizing: boolean; problem: SignInProblem | null };

export const account = new ValueStore<AccountState>(() => ({ names: storedNames(), authorizing: false, problem: null }));

// One sign-in at a time.
export function signInWithGoogle() {
  if (account.get().authorizing) return;
  account.patch({ problem: null });
  void runSignIn({
    setAuthorizing: (on) => account.patch({ authorizing: on }),
    signedIn: (n) => {
      account.patch({ problem: null, ...(n ? { names: n } : {}) });
      calendarCycle().setTokenExists(true);
    },
    reminderSettings: currentReminders,
    browserFailed: (reason, address) => account.patch({ problem: { reason, address } }),
    failed: (reason) => account.patch({ problem: { reason, address: null } }),
  });
}

export async function signOut() {
  try {
    await runSignOut(clearCalendar);
  } catch (error) {
    window.alert(`❌ Logout failed:\n${String(error)}`);
  }
}

export const useAccount = () => useValue(account);
