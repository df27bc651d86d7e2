// The signed-in account as the page shows it: the user's names and whether a
// sign-in is running, with the sign-in and sign-out use-cases.
import { useValue, ValueStore } from '../../shared/valueStore';
import { commands } from '../native';
import { calendarCycle, clearCalendar } from '../calendar/schedule';
import { storedNames } from '../server/identity';
import { currentReminders } from '../settings/state';
import { signInWithGoogle as runSignIn, signOut as runSignOut } from './session';

// What the sign-in card says about the running or last sign-in: the address
// to open by hand while no browser opened, or why it did not finish.
export type SignInProblem = { reason: string; address: string | null };

export type AccountState = {
  names: { first: string; last: string };
  authorizing: boolean;
  // The user gave up the running sign-in; it ends shortly.
  cancelling: boolean;
  problem: SignInProblem | null;
};

export const account = new ValueStore<AccountState>(() => ({
  names: storedNames(),
  authorizing: false,
  cancelling: false,
  problem: null,
}));

// The running sign-in, so that its cancel and its end meet.
let running: { cancelled: boolean; resend: ReturnType<typeof setInterval> | null } | null = null;

// One sign-in at a time.
export function signInWithGoogle() {
  if (account.get().authorizing) return;
  const run: NonNullable<typeof running> = { cancelled: false, resend: null };
  running = run;
  account.patch({ problem: null, cancelling: false });
  void runSignIn({
    setAuthorizing: (on) => {
      if (!on) endRun(run);
      account.patch({ authorizing: on, ...(on ? {} : { cancelling: false }) });
    },
    signedIn: (n) => {
      account.patch({ problem: null, ...(n ? { names: n } : {}) });
      calendarCycle().setTokenExists(true);
    },
    reminderSettings: currentReminders,
    browserFailed: (reason, address) => !run.cancelled && account.patch({ problem: { reason, address } }),
    // a sign-in the user gave up is no problem to show
    failed: (reason) => account.patch({ problem: run.cancelled ? null : { reason, address: null } }),
  });
}

function endRun(run: NonNullable<typeof running>) {
  if (run.resend) clearInterval(run.resend);
  run.resend = null;
  if (running === run) running = null;
}

// Gives up the running sign-in: the receiver stops waiting and frees its port.
// The cancel is sent again until the sign-in ends, in case it reached the back
// end before the wait had begun.
export function cancelSignIn() {
  const run = running;
  if (!run || run.cancelled || !account.get().authorizing) return;
  run.cancelled = true;
  account.patch({ cancelling: true, problem: null });
  const send = () => void commands.cancelOauthLoopback().catch((error) => console.warn('Could not cancel the sign-in:', error));
  send();
  run.resend = setInterval(send, CANCEL_RESEND_MS);
}
const CANCEL_RESEND_MS = 1000;

// The note of a sign-in that did not finish, put away.
export function dismissSignInProblem() {
  if (!account.get().authorizing) account.patch({ problem: null });
}

export async function signOut() {
  try {
    await runSignOut(clearCalendar);
  } catch (error) {
    window.alert(`❌ Logout failed:\n${String(error)}`);
  }
}

export const useAccount = () => useValue(account);
