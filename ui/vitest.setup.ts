// Runs before every test file.
import { afterEach } from 'vitest';

// The worker answers the runner's calls only when its event loop turns, and a
// call unanswered for 60 s fails the run. Synchronous tests chained by the
// runner never let the loop turn, so on a loaded machine a file of them can
// outlast that limit; after each test the loop turns once. Taken before any
// test can install fake timers.
const turn = globalThis.setImmediate;
afterEach(() => new Promise<void>((done) => turn(() => done())));
