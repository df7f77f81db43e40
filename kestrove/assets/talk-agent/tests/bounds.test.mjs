// The agent's own files are read without blocking and within a bound: a FIFO, a link to an
// endless device or an oversized file planted in the agent folder is refused at once.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { ta, tempDir } from './helpers.mjs';

test('FIFOs, devices and oversized files are refused without waiting or reading them whole', () => {
  const dir = tempDir();
  const fifo = path.join(dir, 's.receipts.json');
  execFileSync('mkfifo', [fifo]);
  const zero = path.join(dir, 'zero.json');
  fs.symlinkSync('/dev/zero', zero);
  const big = path.join(dir, 'big.json');
  fs.writeFileSync(big, `"${'x'.repeat(ta.SMALL_FILE)}"`);

  assert.throws(() => ta.readSmall(fifo), { message: `${fifo} is not a regular file` });
  assert.throws(() => ta.readSmall(zero), { message: `${zero} is not a regular file` });
  assert.throws(() => ta.readJson(big), { message: `${big} is larger than 64 KiB` });
  assert.equal(ta.readJson(big, ta.LIST_FILE).length, ta.SMALL_FILE);
  // The receipts read from a pipe are none, and a new send replaces the pipe by a file.
  assert.deepEqual(ta.readReceipts(dir, 's'), {});
  ta.recordSent(dir, 's', 'm1', false);
  assert.ok(fs.lstatSync(fifo).isFile());
  assert.deepEqual(Object.keys(ta.readReceipts(dir, 's')), ['m1']);

  fs.writeFileSync(path.join(dir, 'l.receipts.json'), JSON.stringify({ pad: 'x'.repeat(ta.LIST_FILE) }));
  assert.deepEqual(ta.readReceipts(dir, 'l'), {});
});
