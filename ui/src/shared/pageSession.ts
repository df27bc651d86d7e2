// The web view's storage for this page's session: it outlives a reload of the
// page (its web process died, or the window reloaded it) and ends with the
// program run. Null where the web view refuses it.
export function pageSession(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.sessionStorage;
  } catch {
    return null;
  }
}
