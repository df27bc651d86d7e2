// Starts the stand-ins and writes the installation settings that point the
// program at them: node run.mjs SETTINGS_FILE. Runs until stopped.
import { writeFileSync } from 'node:fs';
import { startLookups } from './lookups.mjs';
import { startStandIns } from './standins.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node run.mjs SETTINGS_FILE');
  process.exit(2);
}
const s = await startStandIns();
// The address look-ups stay local too: a tier and earlier galleries for the sample shoots.
const lookups = await startLookups({
  places: {
    '12 Elm St, Springfield, IL': { tier: 'green', galleries: [{ id: 5101, delivered: '2023-04-18' }, { id: 5230, delivered: '2025-06-02' }] },
    '88 Lakeview Dr, Springfield, IL': { tier: 'yellow', galleries: [{ id: 4410, delivered: '2024-01-10' }] },
    '301 Oak Ave Unit 4, Springfield, IL': { tier: 'red' },
  },
});
writeFileSync(out, JSON.stringify({ ...s.installSettings(), ...lookups.installSettings() }, null, 2), { mode: 0o600 });
console.log(`stand-ins ready: maker's server ${s.makerBase}, Google ${s.googleBase} (${s.state.events.length} sample bookings)`);
const stop = () => Promise.all([s.close(), lookups.close()]).then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
