// Starts the stand-ins and writes the installation settings that point the
// program at them: node run.mjs SETTINGS_FILE. Runs until stopped.
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { localRunOptions, startStandIns } from './standins.mjs';
import { startUpdateSite } from './update-site.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node run.mjs SETTINGS_FILE');
  process.exit(2);
}
// The local run's bookings (a shoot that gets a folder on every day of this
// week, two years of history before it). The sign-in and the bookings as the
// program changed them are kept beside the settings file, so a second run
// starts signed in and finds what the user wrote this week.
const s = await startStandIns(localRunOptions(dirname(out)));
// Teammates answer direct messages, so the live chat shows.
s.state.chatAnswers = true;
const settings = s.installSettings();
// The local run's upload server, started beside the stand-ins.
if (process.env.KESTRELBAY_LOCAL_UPLOAD_HOST) settings.upload_host = process.env.KESTRELBAY_LOCAL_UPLOAD_HOST;
// The local update site, under the local run's own CA: never the real host.
const tls = process.env.KESTRELBAY_LOCAL_TLS_DIR;
const updates = tls ? await startUpdateSite({ cert: join(tls, 'server.crt'), key: join(tls, 'server.key') }) : null;
if (updates) settings.updater_endpoint = updates.url;
writeFileSync(out, JSON.stringify(settings, null, 2), { mode: 0o600 });
console.log(`stand-ins ready: maker's server ${s.makerBase}, Google ${s.googleBase} (${s.state.events.length} sample bookings)${updates ? `, updates ${updates.url}` : ''}`);
const stop = () => Promise.all([s.close(), updates?.close()]).then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
