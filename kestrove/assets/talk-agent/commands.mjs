// The messaging commands: send, listen, ask, confirm and the small look-ups.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  asFile, defaultFilesDir, readFilesList, saveAttachment, sendFile, writeFilesList,
} from './files.mjs';
import { sleep } from './requests.mjs';
import {
  call, devicesOf, err, firstChars, myDevice, out, ownerPeer, peersOf, recipient, sealFor, sendText,
} from './session.mjs';
import { SeenEnvelopes, applyReceipt, readReceipts } from './store.mjs';
import {
  TalkError, actionHash, approvalText, asRcpt, bundleOf, fingerprintOf, open, rcptText,
} from './tarv.mjs';

export function seconds(opts, name, fallback) {
  if (opts[name] === undefined) return fallback;
  const n = Number(opts[name]);
  if (typeof opts[name] !== 'string' || opts[name].trim() === '' || !Number.isFinite(n) || n < 0) {
    throw new TalkError(`--${name} must be a number of seconds`);
  }
  return n;
}

function parseAction(opts) {
  if (opts.action === undefined) return undefined;
  try {
    if (typeof opts.action !== 'string') throw new Error();
    return JSON.parse(opts.action);
  } catch {
    throw new TalkError('--action must be JSON');
  }
}

export async function send(ctx, words) {
  if (ctx.opts.file !== undefined) return sendFile(ctx);
  const text = words.join(' ').trim();
  if (!text) throw new TalkError('nothing to send');
  const device = await myDevice(ctx);
  const peers = await peersOf(ctx);
  if (ctx.opts.to === '*' || ctx.opts.group !== undefined) {
    const devices = peers.filter((p) => p.role !== 'agent').flatMap(devicesOf);
    const id = await sendText(ctx, device, '*', devices, text, { group: true });
    out(`✓ sent to the group (${devices.length} devices) id ${id}`);
    return;
  }
  const peer = recipient(ctx, peers, ctx.opts.to);
  const devices = devicesOf(peer);
  const id = await sendText(ctx, device, peer.userId, devices, text);
  const n = devices.length;
  out(`✓ sent to ${peer.name} (${n} device${n === 1 ? '' : 's'}, end-to-end encrypted, signed) id ${id}`);
}

export function receipts(ctx, words) {
  const all = readReceipts(ctx.dir, ctx.slug);
  const selected = {};
  for (const [id, e] of Object.entries(all)) if (!words.length || id === words[0]) selected[id] = e;
  if (ctx.opts.json !== undefined) {
    out(JSON.stringify(selected));
    return;
  }
  for (const [id, e] of Object.entries(selected)) {
    let state = 'sent';
    if (e.rBy.length) state = e.group ? `read by ${e.rBy.length}` : 'read';
    else if (e.dBy.length) state = e.group ? `delivered to ${e.dBy.length}` : 'delivered';
    out(`${id}  ${state}`);
  }
}

const EXEC_OUTPUT_CAP = 1_000_000;

// Runs the handler command for one message; resolves to its trimmed standard output.
export function runHandler(command, record, timeoutSeconds, env = process.env) {
  return new Promise((resolve) => {
    const child = spawn('/bin/sh', ['-c', command], {
      env: {
        ...env,
        TALK_FROM: String(record.from ?? ''),
        TALK_FROM_USER: String(record.fromUser ?? ''),
        TALK_TEXT: record.text,
        TALK_AT: String(record.at ?? ''),
      },
      stdio: ['pipe', 'pipe', 'pipe'],
      // A group of its own, so that stopping the handler also stops what it started.
      detached: true,
    });
    const killGroup = () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // Already gone.
      }
    };
    let stdout = Buffer.alloc(0);
    let stderr = Buffer.alloc(0);
    let failure = null;
    const stop = (why) => {
      failure ??= why;
      killGroup();
    };
    const timer = setTimeout(() => stop(`timed out after ${timeoutSeconds}s`), timeoutSeconds * 1000);
    child.stdout.on('data', (d) => {
      stdout = Buffer.concat([stdout, d]);
      if (stdout.length + stderr.length > EXEC_OUTPUT_CAP) stop('output too large');
    });
    child.stderr.on('data', (d) => {
      stderr = Buffer.concat([stderr, d]);
      if (stdout.length + stderr.length > EXEC_OUTPUT_CAP) stop('output too large');
    });
    child.stdin.on('error', () => {});
    child.on('error', (e) => {
      failure ??= e.message;
    });
    // Anything the handler left running would hold its output open.
    child.on('exit', () => {
      if (child.pid) killGroup();
    });
    child.on('close', (code) => {
      clearTimeout(timer);
      if (failure === null && code !== 0) failure = `exit status ${code ?? 'by signal'}`;
      if (failure !== null) {
        const why = stderr.length ? stderr.toString('utf8') : failure;
        err(`exec failed: ${firstChars(why, 300)}`);
      }
      resolve(stdout.toString('utf8').trim());
    });
    child.stdin.end(JSON.stringify(record));
  });
}

async function handleMessage(ctx, record, sender, peers) {
  const { opts } = ctx;
  if (typeof opts.log === 'string') {
    fs.mkdirSync(path.dirname(path.resolve(opts.log)), { recursive: true });
    fs.appendFileSync(opts.log, `${JSON.stringify(record)}\n`);
  }
  let reply = typeof opts.reply === 'string' ? opts.reply : '';
  if (typeof opts.exec === 'string') {
    reply = await runHandler(opts.exec, record, seconds(opts, 'exec-timeout', 300), ctx.env);
  }
  if (!reply) return;
  const peer = peers.find((p) => p.userId === record.fromUser);
  if (!peer) {
    err('reply skipped: sender not in peers');
    return;
  }
  await sendText(ctx, sender.device, peer.userId, devicesOf(peer), firstChars(reply, 4000));
  err(`↩ replied to ${record.from}`);
}

function fileRecord(file) {
  return { name: file.name, size: file.size, kind: file.kind, mime: file.mime };
}

// Opens and handles one inbox batch; returns how many messages it printed.
export async function listenBatch(ctx, device, seen, answer) {
  const items = Array.isArray(answer.items) ? answer.items : [];
  const senders = answer.senders && typeof answer.senders === 'object' ? answer.senders : {};
  const readIds = new Map();
  let printed = 0;
  let peers;
  for (const item of items) {
    try {
      const sender = Object.hasOwn(senders, item?.fromDevice) ? senders[item.fromDevice] : undefined;
      if (!sender || typeof sender !== 'object' || sender.revoked) throw new TalkError('sender removed');
      const text = await open(ctx.identity.keys, device, sender.keys, item.env, { fromDevice: item.fromDevice, seen });
      const name = typeof sender.name === 'string' ? sender.name : String(item.fromDevice);
      const rcpt = asRcpt(text);
      if (rcpt) {
        applyReceipt(ctx.dir, ctx.slug, rcpt, item.fromUser);
        err(`✓✓ ${rcpt.t === 'r' ? 'read by' : 'delivered by'} ${name}: ${rcpt.ids.length}`);
        continue;
      }
      const record = { from: name, fromUser: item.fromUser, role: item.fromUser === ctx.identity.owner ? 'owner' : 'member' };
      if (item.group === true) record.group = true;
      record.text = text;
      record.at = item.at;
      if (ctx.opts['no-receipts'] === undefined && typeof item.id === 'string') {
        if (!readIds.has(item.fromUser)) readIds.set(item.fromUser, []);
        readIds.get(item.fromUser).push(item.id);
      }
      const file = asFile(text);
      if (file) {
        record.file = fileRecord(file);
        if (ctx.opts['save-files'] !== undefined) {
          const folder = typeof ctx.opts['save-files'] === 'string' ? ctx.opts['save-files'] : defaultFilesDir(ctx);
          try {
            record.file.saved = await saveAttachment(ctx, file, folder);
          } catch (e) {
            record.file.error = e.message;
          }
        } else {
          const list = readFilesList(ctx);
          if (!list.some((f) => f.id === file.id)) writeFilesList(ctx, [...list, file]);
        }
      }
      out(JSON.stringify(record));
      printed += 1;
      try {
        peers ??= await peersOf(ctx);
        await handleMessage(ctx, record, { device }, peers);
      } catch (e) {
        err(`handler error: ${e.message}`);
      }
    } catch (e) {
      if (!(e instanceof TalkError)) throw e;
      err(`dropped message (failed verification): ${e.message}`);
    }
  }
  const ids = items.map((i) => i?.id).filter((id) => typeof id === 'string');
  if (ids.length) await call(ctx, '/api/agent/ack', { ids });
  for (const [userId, list] of readIds) {
    try {
      peers ??= await peersOf(ctx);
      const peer = peers.find((p) => p.userId === userId);
      if (peer) await sendText(ctx, device, userId, devicesOf(peer), rcptText('r', list), { quiet: true });
    } catch {
      // Read receipts are a courtesy.
    }
  }
  return printed;
}

export async function listen(ctx) {
  const device = await myDevice(ctx);
  const seen = new SeenEnvelopes(path.join(ctx.dir, `${ctx.slug}.seen.json`));
  for (;;) {
    const answer = await call(ctx, '/api/agent/inbox', { wait: 8 });
    const printed = await listenBatch(ctx, device, seen, answer);
    if (ctx.opts.once !== undefined && printed > 0) return;
    if (!Array.isArray(answer.items) || !answer.items.length) await sleep(250);
  }
}

function findPerson(peers, who) {
  const wanted = String(who).toLowerCase();
  return peers.find((p) => p.userId === who || (typeof p.name === 'string' && p.name.toLowerCase() === wanted));
}

export async function ask(ctx, words) {
  const { opts } = ctx;
  const question = words.join(' ').trim();
  if (!question) throw new TalkError('describe the action');
  const timeout = seconds(opts, 'timeout', 300);
  const ttl = seconds(opts, 'ttl', undefined);
  const device = await myDevice(ctx);
  const peers = await peersOf(ctx);
  let person;
  if (opts.for !== undefined) {
    person = findPerson(peers, opts.for);
    if (!person) throw new TalkError(`unknown person ${opts.for}`);
  }
  const action = parseAction(opts);
  const hash = action === undefined ? undefined : actionHash(action);
  const approver = person ?? ownerPeer(ctx, peers);
  const devices = devicesOf(approver);
  if (!devices.length) throw new TalkError('that person has no devices to approve on');

  const payload = { sealed: await sealFor(ctx, device, devices, approvalText(question, action)) };
  if (person) payload.for = person.userId;
  if (hash !== undefined) payload.hash = hash;
  if (ttl !== undefined) payload.ttl_ms = ttl * 1000;
  const started = await call(ctx, '/api/agent/approval', payload);
  const shown = typeof started.hash === 'string' && started.hash ? ` [action ${started.hash.slice(0, 12)}]` : '';
  out(`Waiting for your approval in Tessiva Talk (Kestrove tab): "${question}"${shown}`);
  if (opts.json !== undefined) out(JSON.stringify({ id: started.id, hash: started.hash }));

  const deadline = Date.now() + timeout * 1000;
  while (Date.now() < deadline) {
    const status = await call(ctx, '/api/agent/approval/status', { id: started.id, wait: 8 });
    if (status.state === 'approved') {
      if (hash !== undefined && status.hash !== hash) {
        out('⛔ approved action differs from this one');
        return 4;
      }
      if (opts['no-consume'] === undefined) {
        await call(ctx, '/api/agent/approval/consume', { id: started.id, hash: status.hash ?? null });
      }
      out('✓ approved');
      return 0;
    }
    if (status.state === 'denied') {
      out('⛔ denied');
      return 2;
    }
    if (status.state === 'expired' || status.state === 'used') {
      out(`⛔ ${status.state}`);
      return 3;
    }
  }
  out('timed out (treated as denied)');
  return 3;
}

export async function confirm(ctx) {
  const { opts } = ctx;
  if (typeof opts.id !== 'string') throw new TalkError('--id needed');
  const action = parseAction(opts);
  if (action === undefined) throw new TalkError('--action must be JSON');
  await call(ctx, '/api/agent/approval/consume', { id: opts.id, hash: actionHash(action) });
  out('✓ confirmed, run it now');
}

export async function whoami(ctx) {
  const me = await call(ctx, '/api/agent/me');
  out(JSON.stringify({ ...me, fingerprint: fingerprintOf(await bundleOf(ctx.identity.keys)), via: ctx.identity.via }));
}

export async function acceptInvite(ctx, words) {
  if (!words.length) throw new TalkError('give an invite code or link');
  const link = words[0];
  const cut = link.lastIndexOf('/f/');
  const payload = { code: cut >= 0 ? link.slice(cut + 3) : link };
  if (ctx.opts.peek !== undefined) payload.peek = true;
  const answer = await call(ctx, '/api/agent/invite/accept', payload);
  out(JSON.stringify({ name: answer.name, owner: answer.owner, used: answer.used }));
}

export async function peers(ctx) {
  for (const p of await peersOf(ctx)) {
    let line = String(p.name);
    if (p.agent === true) line += ' (agent)';
    else if (p.role === 'member') line += ` (shared: ${Array.isArray(p.perms) ? p.perms.join(',') : ''})`;
    out(line);
  }
}
