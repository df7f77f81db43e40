// Shared by the relay client tests: the built script (as a module and as a program), the
// stand-in relay and throw-away agent folders.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../../../..');
export const SCRIPT = process.env.TALK_AGENT_SCRIPT ?? path.join(REPO, 'build/kestrove/talk-agent.mjs');
export const ta = await import(SCRIPT);
export const { startRelay } = await import(path.join(REPO, 'tools/talk-relay/relay.mjs'));
export const NAME = 'Tessiva Kestrove';

const made = [];
after(() => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

export function tempDir() {
  const base = process.env.KESTROVE_TEST_TMP ?? os.tmpdir();
  fs.mkdirSync(base, { recursive: true });
  const dir = fs.mkdtempSync(path.join(base, 'talk-agent-'));
  made.push(dir);
  return dir;
}

// Runs the script as the program runs it: the arguments, then --name.
export function runAgent(args, { dir, url, env = {}, name = NAME, input } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [SCRIPT, ...args, '--name', name], {
      env: { ...process.env, TALK_AGENT_DIR: dir, TALK_URL: url, ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
    child.stdin.end(input ?? '');
  });
}

// A relay and one agent paired with it.
export async function pairedAgent(options = {}) {
  const relay = await startRelay({ holdMs: 300, ...options });
  after(() => relay.close());
  const dir = path.join(tempDir(), 'agents');
  const run = (args, extra = {}) => runAgent(args, { dir, url: relay.url, ...extra });
  const paired = await run(['pair', '--no-qr']);
  if (paired.code !== 0) throw new Error(`pairing failed: ${paired.stderr}`);
  return { relay, dir, run, agent: relay.agent(NAME) };
}

export const mode = (file) => fs.statSync(file).mode & 0o777;
