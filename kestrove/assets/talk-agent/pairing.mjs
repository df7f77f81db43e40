// Pairing: new keys, registered with the relay, approved by the owner on the phone. A started
// pairing stays in a pending file and the next run resumes it with the same keys and link.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { terminalQr, writeQrPng } from './qr.mjs';
import { post, sleep } from './requests.mjs';
import { err, out, relayBase } from './session.mjs';
import {
  endPending, ensureDir, exists, identityPath, readJson, readSmall, saveRecord, slugOf, writePrivate,
} from './store.mjs';
import { TalkError, b64, bundleOf, fingerprintOf, importKeys, newKeys, sha256, utf8 } from './tarv.mjs';

export function machineId(dir) {
  return `m_${b64(sha256(utf8(`${os.hostname()}:${path.resolve(dir)}`))).slice(0, 22)}`;
}

const freshId = () => `ak_${b64(randomBytes(16))}`;

function storedAgentId(file) {
  try {
    const id = readJson(file)?.agentId;
    return typeof id === 'string' && id ? id : undefined;
  } catch {
    return undefined;
  }
}

function readId(file) {
  return readSmall(file).trim();
}

function writeId(file, id) {
  writePrivate(file, `${id}\n`);
  return id;
}

// The id the relay keeps for an agent across re-pairings.
export function agentIdFor(ctx, name, team) {
  const { env, opts, dir } = ctx;
  if (env.TALK_AGENT_ID) return env.TALK_AGENT_ID;
  if (typeof opts['agent-id'] === 'string') return opts['agent-id'];
  const slug = slugOf(name);
  const own = path.join(dir, `${slug}.id`);
  if (exists(own)) return readId(own);
  const mine = identityPath(dir, slug);
  const shared = path.join(dir, 'agent-id');
  let others = [];
  try {
    others = fs.readdirSync(dir).filter((f) => /^[a-z0-9-]+\.json$/.test(f) && f !== `${slug}.json`);
  } catch {
    // No folder yet: no other identities.
  }
  if (!team) {
    if (exists(shared) && (opts.again !== undefined || !others.length)) return readId(shared);
    if (!exists(shared) && env.TALK_AGENT_DIR) {
      if (!others.length) return writeId(shared, storedAgentId(mine) ?? freshId());
      if (opts.again !== undefined && others.length === 1 && !exists(mine)) {
        return writeId(shared, storedAgentId(path.join(dir, others[0])) ?? freshId());
      }
    }
  }
  return writeId(own, storedAgentId(mine) ?? freshId());
}

async function pairingLink(host, keys) {
  return { host, agentId: null, keys, bundle: await bundleOf(keys) };
}

function stateOf(answer) {
  return typeof answer.state === 'string' ? answer.state : String(answer.state);
}

async function saveIdentity(ctx, name, host, answer, via, keys) {
  const file = identityPath(ctx.dir, slugOf(name));
  if (ctx.opts.again !== undefined && exists(file)) fs.renameSync(file, `${file}.before-repair-${Date.now()}`);
  await saveRecord(file, { name, host, agentId: answer.agentId, owner: answer.owner, via, keys });
}

function isoTime(ms) {
  const d = new Date(ms);
  return Number.isFinite(d.getTime()) ? d.toISOString() : String(ms);
}

function openInBrowser(url) {
  try {
    const child = spawn('open', [url], { stdio: 'ignore', detached: true });
    child.on('error', () => {});
    child.unref();
  } catch {
    // The address is printed too.
  }
}

const GOOGLE_FAILURES = {
  no_account: 'That Google account is not linked to Tessiva Talk. Run again without --google to pair with a QR code.',
  not_allowed: '“My agents” is off in Tessiva Talk (Kestrove tab). Turn it on, or pair with a QR code.',
  expired: 'Took too long. Run the command again.',
};

async function pairWithGoogle(ctx, perms, keys) {
  const { name } = ctx;
  const host = relayBase(ctx.env);
  const link = await pairingLink(host, keys);
  const started = await post(link, '/api/agent/google/start', {
    name, perms, agentId: agentIdFor(ctx, name, false), machine: machineId(ctx.dir),
  });
  out();
  out(`${name} wants to join Tessiva Talk as one of your agents.`);
  out(`Key fingerprint: ${fingerprintOf(link.bundle)}`);
  out();
  out('Opening Google sign-in in your browser. If it does not open, visit:');
  out(`  ${started.url}`);
  out();
  if (ctx.opts['no-open'] === undefined && typeof started.url === 'string') openInBrowser(started.url);
  for (;;) {
    await sleep(1500);
    const status = await post(link, '/api/agent/google/status', { req: started.req });
    const state = stateOf(status);
    if (state === 'approved') {
      await saveIdentity(ctx, name, host, status, 'google', keys);
      out(`✓ Connected. ${name} can now message you in Tessiva Talk.`);
      return;
    }
    if (state !== 'waiting') throw new TalkError(GOOGLE_FAILURES[state] ?? state);
  }
}

export async function pair(ctx) {
  const { name, slug, dir, opts } = ctx;
  const file = identityPath(dir, slug);
  if (exists(file) && opts.again === undefined) {
    throw new TalkError(`"${name}" is already set up (${file}). Use another --name, or --again to pair this same agent again.`);
  }
  ensureDir(dir);
  const perms = (typeof opts.perms === 'string' ? opts.perms : 'chat,approvals').split(',');
  const pendingFile = `${file}.pending`;
  const hasPending = exists(pendingFile);
  if (opts.google !== undefined && !hasPending) return pairWithGoogle(ctx, perms, await newKeys());

  let keys;
  let started;
  let host;
  if (hasPending) {
    const pending = readJson(pendingFile);
    keys = await importKeys(pending.keys);
    started = pending.r && typeof pending.r === 'object' ? pending.r : {};
    host = typeof pending.host === 'string' ? pending.host : relayBase(ctx.env);
    out('Resuming the earlier pairing request.');
  } else {
    keys = await newKeys();
    host = relayBase(ctx.env);
    started = await post(await pairingLink(host, keys), '/api/agent/pair/start', {
      name, perms, agentId: agentIdFor(ctx, name, false), machine: machineId(dir),
    });
    if (typeof started.url !== 'string' || typeof started.code !== 'string') throw new TalkError('relay gave no pairing link');
    await saveRecord(pendingFile, { name, host, pending: true, r: started, keys });
  }
  const link = await pairingLink(host, keys);
  const url = String(started.url);

  out();
  out('Scan this QR in Tessiva Talk (tap Scan), then tap Connect and use Face ID:');
  out();
  if (opts['no-qr'] === undefined) out(terminalQr(url));
  const png = typeof opts.png === 'string' ? opts.png : path.join(dir, `${slug}-qr.png`);
  try {
    writeQrPng(url, png);
    out(`  QR image: ${png}`);
  } catch (e) {
    err(`could not save QR image: ${e.message}`);
  }
  out(`  ${url}`);
  out();
  out(`  Agent: ${name}   Permissions: ${perms.join(', ')}`);
  out(`  Key fingerprint: ${fingerprintOf(link.bundle)}  (the owner checks it matches in the app)`);
  out(`  One-time link, valid until ${isoTime(started.exp)} (15 min). The link holds no secret; your private key never leaves ${dir}.`);
  out();
  if (opts['no-wait'] !== undefined) return;

  for (;;) {
    const status = await post(link, '/api/agent/pair/status', { code: started.code, wait: 8 });
    const state = stateOf(status);
    if (state === 'approved') {
      await saveIdentity(ctx, name, host, status, 'qr', keys);
      endPending(pendingFile, 'done');
      out(`✓ Approved with Face ID. ${name} is paired.`);
      return;
    }
    if (state !== 'waiting') {
      endPending(pendingFile, state);
      throw new TalkError(state === 'denied' ? 'The owner declined the pairing.' : 'Link expired. Run the command again.');
    }
  }
}

export async function pairTeam(ctx, words) {
  if (words.length < 1 || words.length > 10) {
    throw new TalkError('give 1–10 agent names, e.g. talk-agent pair-team "CEO" "PM - iOS"');
  }
  const { dir, opts } = ctx;
  ensureDir(dir);
  const host = relayBase(ctx.env);
  const perms = (typeof opts.perms === 'string' ? opts.perms : 'chat,approvals').split(',');
  const waiting = [];
  for (const name of words) {
    if (exists(identityPath(dir, slugOf(name)))) {
      out(`• ${name}: already set up, skipping`);
      continue;
    }
    const keys = await newKeys();
    const link = await pairingLink(host, keys);
    const started = await post(link, '/api/agent/pair/start', {
      name, perms, agentId: agentIdFor(ctx, name, true), machine: machineId(dir),
    });
    if (typeof started.code !== 'string') throw new TalkError('relay gave no pairing code');
    waiting.push({ name, keys, link, started });
  }
  if (!waiting.length) {
    out('Nothing to do.');
    return;
  }
  const url = `${host}/#agents=${waiting.map((w) => w.started.code).join(',')}`;
  out();
  out(`Scan with Tessiva Talk, or open the link on your phone — one Face ID adds all ${waiting.length}:`);
  out();
  out(terminalQr(url));
  out(`  ${url}`);
  out();
  for (const w of waiting) out(`  ${w.name.padEnd(16)} key ${w.started.fp}`);
  out('\n  One-time link, expires in 2 minutes.\n');
  let left = waiting;
  while (left.length) {
    const next = [];
    for (const w of left) {
      const status = await post(w.link, '/api/agent/pair/status', { code: w.started.code, wait: left.length === 1 ? 20 : 2 });
      const state = stateOf(status);
      if (state === 'approved') {
        await saveIdentity({ ...ctx, opts: {} }, w.name, host, status, 'qr', w.keys);
        out(`✓ ${w.name} paired`);
      } else if (state === 'waiting') {
        next.push(w);
      } else {
        err(`✗ ${w.name}: ${state}`);
      }
    }
    left = next;
  }
}

function readSetupKey(ctx) {
  if (ctx.env.TALK_SETUP_KEY) return { key: ctx.env.TALK_SETUP_KEY.trim() };
  const file = typeof ctx.opts['setup-key-file'] === 'string' ? ctx.opts['setup-key-file'] : path.join(ctx.dir, 'setup-key');
  try {
    return { key: readSmall(file).trim(), file };
  } catch {
    return { key: '', file };
  }
}

export async function connect(ctx) {
  const { name, slug, dir, opts } = ctx;
  const file = identityPath(dir, slug);
  if (exists(file) && opts.again === undefined) {
    out(`✓ "${name}" is already connected (${file}). Use --again to connect it again.`);
    return;
  }
  ensureDir(dir);
  const connectingFile = `${file}.connecting`;
  let keys;
  let req;
  let host;
  if (exists(connectingFile)) {
    const pending = readJson(connectingFile);
    keys = await importKeys(pending.keys);
    req = pending.req;
    host = typeof pending.host === 'string' ? pending.host : relayBase(ctx.env);
  } else {
    const { key, file: keyFile } = readSetupKey(ctx);
    if (!key) {
      throw new TalkError(`no setup key. Put it in ${keyFile} (chmod 600) or TALK_SETUP_KEY. Get it once in Talk → Kestrove → Agents → "Set up my agents".`);
    }
    keys = await newKeys();
    host = relayBase(ctx.env);
    const perms = (typeof opts.perms === 'string' ? opts.perms : 'chat,approvals').split(',');
    const started = await post(await pairingLink(host, keys), '/api/agent/connect/start', {
      name, perms, setupKey: key, agentId: agentIdFor(ctx, name, false), machine: machineId(dir),
    });
    req = started.req;
    if (typeof req !== 'string') throw new TalkError('relay gave no request id');
    await saveRecord(connectingFile, { name, host, keys, req, pending: true });
  }
  const link = await pairingLink(host, keys);
  out(`${name} is waiting in Tessiva Talk. Tap Connect there (Face ID).`);
  out(`  Key fingerprint: ${fingerprintOf(link.bundle)}  (shown on the same card)`);
  if (opts['no-wait'] !== undefined) return;

  const timeout = Number(opts.timeout ?? 86400);
  if (!Number.isFinite(timeout) || timeout < 0) throw new TalkError('--timeout must be a number of seconds');
  const deadline = Date.now() + timeout * 1000;
  while (Date.now() < deadline) {
    const status = await post(link, '/api/agent/connect/status', { req, wait: 8 });
    const state = stateOf(status);
    if (state === 'approved') {
      await saveIdentity(ctx, name, host, status, 'tap', keys);
      endPending(connectingFile, 'done');
      out(`✓ Connected. ${name} can message you now.`);
      return;
    }
    if (state !== 'waiting') {
      endPending(connectingFile, state);
      throw new TalkError(state === 'denied' ? 'The owner declined.' : 'Request expired. Run connect again.');
    }
  }
  throw new TalkError('still waiting; run the same command again to keep waiting');
}

