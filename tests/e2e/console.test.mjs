import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { Desktop } from './harness.mjs';

function find(dir, name) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isFile() && e.name === name) return p;
    if (e.isDirectory()) {
      const got = find(p, name);
      if (got) return got;
    }
  }
  return null;
}

describe('console capture', () => {
  let desktop;
  before(async () => (desktop = await Desktop.start()));
  after(async () => desktop?.stop());

  it('keeps a private history without the secrets it saw', async () => {
    const driver = await desktop.launch();
    try {
      // The page may still be starting its capture when the window answers: log
      // again until the line is in the history.
      let file = null;
      await driver.wait(async () => {
        file = find(desktop.home, 'console-history.jsonl');
        if (file !== null && readFileSync(file, 'utf8').includes('e2e line')) return true;
        await driver.executeScript("console.warn('e2e line Authorization: Bearer abcdefghijklmnop')");
        return false;
      }, 15_000, 'history not written');
      assert.equal(statSync(file).mode & 0o777, 0o600);
      const text = readFileSync(file, 'utf8');
      assert.ok(!text.includes('abcdefghijklmnop'));
      assert.ok(text.includes('Console capture started'));
    } finally {
      await desktop.close(driver);
    }
  });
});
