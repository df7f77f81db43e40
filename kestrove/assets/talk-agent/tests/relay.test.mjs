// The stand-in relay run alone, as the bridge and dashboard tests start it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { REPO, runAgent, tempDir } from './helpers.mjs';

async function standalone(...args) {
  const child = spawn(process.execPath, [path.join(REPO, 'tools/talk-relay/relay.mjs'), ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const queue = [];
  const waiters = [];
  lines.on('line', (l) => (waiters.length ? waiters.shift()(l) : queue.push(l)));
  const next = () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((resolve) => waiters.push(resolve)));
  const first = await next();
  assert.match(first, /^TALK_URL=http:\/\/127\.0\.0\.1:\d+$/);
  return { url: first.slice('TALK_URL='.length), next, stop: () => child.kill('SIGTERM') };
}

test('run alone it approves, and prints each message it opens as a JSON line', async () => {
  const relay = await standalone();
  try {
    const dir = path.join(tempDir(), 'agents');
    assert.equal((await runAgent(['pair', '--no-qr'], { dir, url: relay.url })).code, 0);
    assert.equal((await runAgent(['send', 'hello', 'phone'], { dir, url: relay.url })).code, 0);
    assert.deepEqual(JSON.parse(await relay.next()), { from: 'Tessiva Kestrove', text: 'hello phone' });
    assert.equal((await runAgent(['ask', 'May I?'], { dir, url: relay.url })).code, 0);
    assert.deepEqual(JSON.parse(await relay.next()), { from: 'Tessiva Kestrove', text: 'May I?', ask: true });
  } finally {
    relay.stop();
  }
});

test('run alone with --deny it declines pairings', async () => {
  const relay = await standalone('--deny');
  try {
    const r = await runAgent(['pair', '--no-qr'], { dir: path.join(tempDir(), 'agents'), url: relay.url });
    assert.deepEqual([r.code, r.stderr], [1, 'talk-agent: The owner declined the pairing.\n']);
  } finally {
    relay.stop();
  }
});
