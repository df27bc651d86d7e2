import { describe, expect, it } from 'vitest';
import type { Diagnostics } from '../../services/reports/diagnostics';
import { bodyHint, describeMissing, isValid, setupRows, titleHint } from './rules';

describe('the report form', () => {
  it('a four-character title and a 20-character body: not valid, only the summary is missing', () => {
    expect(isValid('Oops', 'x'.repeat(20))).toBe(false);
    expect(describeMissing('bug', 'Oops', 'x'.repeat(20))).toBe('a summary');
    expect(titleHint('Oops')).toBe('Required — a few words is plenty (4/5 characters so far).');
  });
  it('names what is missing for each kind, trimmed', () => {
    expect(describeMissing('bug', '   ab   ', ' short ')).toBe('a summary and a description of what happened');
    expect(describeMissing('feature', '', '')).toBe("what you'd like to see and why it would help");
    expect(describeMissing('bug', 'Crash!', 'x'.repeat(15))).toBe('');
    expect(bodyHint('  tiny  ')).toBe('Required — a sentence or two (4/15 characters so far).');
    expect(titleHint('Upload stalls')).toBe('187 characters left');
  });
  it('review rows read the record as the user sees it', () => {
    const d = {
      appVersion: '1', osName: 'Linux', osVersion: '12', arch: 'x86_64', deviceModel: 'Linux', screen: 's', viewport: 'v', locale: 'en', timezone: 'UTC',
      signedInAs: null, googleConnected: true, online: false, sessionUptime: '5s', outputFolder: null, mediaFolder: '/m', machineId: 'm',
      logStats: { entries: 3, errors: 1, warnings: 0, fromEarlierRuns: 0 }, uploadLog: { entries: 4, errors: 0 }, crashLog: { present: true },
    } as unknown as Diagnostics;
    const rows = Object.fromEntries(setupRows(d));
    expect(rows).toMatchObject({
      'Operating system': 'Linux 12 (x86_64)',
      'Signed in as': 'not signed in',
      'Google Calendar linked': 'yes',
      Network: 'offline',
      'This session': 'running for 5s',
      'Sorter output folder': 'not set',
      'Console log': '3 entries · 1 errors · 0 warnings',
      'Upload tab log': '4 entries — included in the log below',
      'Crash log': 'recorded — included in the log below',
    });
  });
});
