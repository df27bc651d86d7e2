// The count a badge shows: nothing at zero, capped at 99+.
export function badgeText(n: number): string | null {
  if (n <= 0) return null;
  return n > 99 ? '99+' : String(n);
}
