import { describe, expect, it } from 'vitest';
import { redactSecrets } from './redact';

const jwtHead = 'a'.repeat(60);
const jwtTail = 'b'.repeat(20);

describe('redactSecrets', () => {
  it.each([
    ['known secret', 'login with hunter22 ok', ['hunter22'], 'login with [redacted] ok'],
    ['short known secret left', 'pw abc12 used', ['abc12'], 'pw abc12 used'],
    ['authorization header', 'Authorization: Bearer abcdefghijkl', [], 'Authorization: [redacted]'],
    ['authorization json', '{"authorization": "Basic xyzw1234"}', [], '{"authorization": "[redacted]"}'],
    ['authorization value too short', 'authorization=abc', [], 'authorization=abc'],
    ['bearer alone', 'sent Bearer abcdefgh.ij-kl to server', [], 'sent Bearer [redacted] to server'],
    ['bearer short', 'Bearer abc', [], 'Bearer abc'],
    ['refresh_token key', 'refresh_token=abcd1234&x=1', [], 'refresh_token=[redacted]&x=1'],
    ['json key any case', '{"Client_Secret":"s3cr3t!!","a":1}', [], '{"Client_Secret":"[redacted]","a":1}'],
    ['password key', 'password: hunter2 next', [], 'password: [redacted] next'],
    ['api key', 'apikey=ABCDEFG, other', [], 'apikey=[redacted], other'],
    ['google refresh token', 'tok 1//0gABCDEFGHIJKLMNOPQRSTUVWXYZ end', [], 'tok [redacted-refresh-token] end'],
    ['google access token', 'tok ya29.a0AfH6SMBx-yz end', [], 'tok [redacted-access-token] end'],
    ['url password', 'ftp://anna:geheim@host.example/x', [], 'ftp://anna:[redacted]@host.example/x'],
    ['long dotted token', `x ${jwtHead}.${jwtTail} y`, [], 'x [redacted-token] y'],
    ['dotted token too short', `x ${'a'.repeat(59)}.${jwtTail} y`, [], `x ${'a'.repeat(59)}.${jwtTail} y`],
    ['plain text untouched', 'nothing secret here: 42', [], 'nothing secret here: 42'],
  ])('%s', (_name, input, secrets, expected) => {
    expect(redactSecrets(input, secrets)).toBe(expected);
  });

  it('stays linear on inputs that make naive patterns backtrack', () => {
    const cases = [
      'a'.repeat(200_000),
      'a-'.repeat(100_000),
      'Bearer '.repeat(30_000),
      'authorization:'.repeat(15_000),
      'password='.repeat(20_000),
      'x://'.repeat(50_000),
      'x://u:'.repeat(30_000),
      ('a'.repeat(70) + '.').repeat(3000),
      '1//'.repeat(60_000),
    ];
    // Counted in the test process's CPU time, not the clock's: a loaded machine
    // that leaves the process waiting for a core does not count against it.
    const cpu = (globalThis as unknown as { process: { cpuUsage(): { user: number; system: number } } }).process;
    const cpuMs = () => {
      const u = cpu.cpuUsage();
      return (u.user + u.system) / 1000;
    };
    for (const input of cases) {
      const start = cpuMs();
      redactSecrets(input, ['secret-value']);
      // Generous: a quadratic pattern on these takes many seconds.
      expect(cpuMs() - start, input.slice(0, 12)).toBeLessThan(1500);
    }
  });
});
