// The signed-in account as the page shows it: the user's names and whether a
// sign-in is running, with the sign-in and sign-out use-cases.
import { useValue, ValueStore } from '../../shared/valueStore';
import { calendarCycle, clearCalendar } from '../calendar/schedule';
import { storedNames } from '../server/identity';
import { currentReminders } from '../settings/state';
import { signInWithGoogle as runSignIn, signOut as runSignOut } from './session';

export type AccountState = { names: { first: string; last: string }; authorizing: boolean };

export const account = new ValueStore<AccountState>(() => ({ names: storedNames(), authorizing: false }));

// One sign-in at a time.
export function signInWithGoogle() {
  if (account.get().authorizing) return;
  void runSignIn({
    setAuthorizing: (on) => account.patch({ authorizing: on }),
    signedIn: (n) => {
      if (n) account.patch({ names: n });
      calendarCycle().setTokenExists(true);
    },
    reminderSettings: currentReminders,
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
