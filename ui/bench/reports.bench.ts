// Problem-report costs against a plain pass over the same data in the same run:
// redacting the worst-case bundle (1,500 entries of 4,000 characters and a
// 60,000-character crash log) against one toLowerCase over it, and capturing a
// console line against JSON.stringify of the same value.
// Run: npx vitest bench --run bench/
import { bench, describe } from 'vitest';
import { appendConsoleEntry, consoleEntries, resetConsoleForTests } from '../src/services/console/capture';
import { redactSecrets } from '../src/services/console/redact';

// Lines full of near-misses: rule words without values, long token runs without
// the dot, schemes without a password, and a real secret now and then.
const pieces = [
  'Authorization: Bearer ',
  'password=',
  'refresh_token ',
  'ftp://user@host/path ',
  'a'.repeat(59) + '.short ',
  'ya29.',
  '1//',
  'upload of IMG_4411.CR3 to /shoots/6-14-26/12 Elm St resumed at 48% ',
  'apikey: ABCDEFGH12345678 ',
];
function line(i: number): string {
  let s = `[${i}] `;
  while (s.length < 4000) s += pieces[(s.length + i) % pieces.length];
  return s.slice(0, 4000);
}
const entries = Array.from({ length: 1500 }, (_, i) => line(i));
const crash = ('Error: boom at render (index.js:1:1) Bearer abcdefghijklmno\n').repeat(1000).slice(0, 60_000);
const bundle = `${entries.join('\n')}\n${crash}`;
const secrets = ['Shoot-Pass-4417', 'stand-in-secret-0123456789abcdef', 'ya29.stand-in-0123456789abcdef'];

describe('redacting the worst-case bundle (6.06 MB)', () => {
  bench('redactSecrets', () => void redactSecrets(bundle, secrets), { time: 2000 });
  bench('baseline: toLowerCase', () => void bundle.toLowerCase(), { time: 2000 });
});

const tenKeys = Object.fromEntries(Array.from({ length: 10 }, (_, i) => [`key${i}`, i % 2 ? `value ${i}` : i]));
const list150 = Array.from({ length: 150 }, (_, i) => i);
let n = 0;
const capture = (v: unknown) => {
  // Distinct lines, so nothing folds.
  appendConsoleEntry('log', [v, n++]);
  if (consoleEntries().length >= 1500) resetConsoleForTests();
};

describe('capturing a console line', () => {
  bench('capture: a string', () => capture('⬆️ Upload progress 48% for IMG_4411.CR3'));
  bench('baseline: JSON.stringify a string', () => void JSON.stringify(['⬆️ Upload progress 48% for IMG_4411.CR3', n++]));
  bench('capture: a 10-key object', () => capture(tenKeys));
  bench('baseline: JSON.stringify a 10-key object', () => void JSON.stringify([tenKeys, n++]));
  bench('capture: a 150-item list', () => capture(list150));
  bench('baseline: JSON.stringify a 150-item list', () => void JSON.stringify([list150, n++]));
});
