// The test crash the developer console pulls and the crash screen's boundary
// arms: each armed component throws on its next render.
const tripwires = new Set<() => void>();

export const TRIPWIRE_MESSAGE = 'Test crash triggered from the Dev Console (`crash`). This is not a real fault.';

// False when nothing is armed, so the console can say so.
export function triggerTripwire(): boolean {
  if (tripwires.size === 0) return false;
  for (const t of [...tripwires]) t();
  return true;
}

// Arms one tripwire; the answer disarms it.
export function armTripwire(fire: () => void): () => void {
  tripwires.add(fire);
  return () => {
    tripwires.delete(fire);
  };
}
