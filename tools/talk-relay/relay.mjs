#!/usr/bin/env node
// Stand-in for the chat service's relay, on 127.0.0.1 over plain HTTP, with a fake owner whose one
// phone (P-256 and X25519 keys) approves pairings and questions and opens what agents send it.
// It checks every request signature and answers the relay client's paths as the real relay does,
// and uses the relay client's own envelope code, so both ends of every test speak one protocol.
//
// Run alone:  node relay.mjs [--port N] [--deny | --silent]
//   prints "TALK_URL=http://127.0.0.1:<port>" as its first line, then one JSON line
//   {"from":…,"text":…} for each message the phone opens ("ask": true for an approval question).
//
// As a module:
//   const relay = await startRelay({ pairing, approvals, holdMs, quiet });
//   relay.url                          base address to put in TALK_URL
//   relay.pairing = 'approve' | 'deny' | 'expire' | 'silent'
//   relay.approvals = 'approve' | 'deny' | 'expire' | 'used' | 'silent' | 'differ'
//   relay.receipts = 'none' | 'delivered' | 'read'   what the phone sends back for each message
//   relay.setupKey                     the key `connect` must present ('sk_test')
//   await relay.phoneSend(text, { agent })          a phone message to an agent (by name or id)
//   await relay.phoneSendFile({ name, bytes, agent }) a file from the phone; returns the blob id
//   await relay.phoneSeal(text, agent)              a sealed envelope only, for hand-made items
//   relay.deliver(agent, { env, fromDevice, fromUser }) puts a raw item in an agent's inbox
//   relay.failNext(path, { status, retryAfter, error, times })  canned failures (503, 403, 423…)
//   `agent` above may be left out when exactly one agent is paired.
//   relay.agent(nameOrId)              a paired agent: { agentId, deviceId, name, bundle, … }
//   await relay.addMember({ name, perms })  a shared person with a phone of their own
//   relay.revoke(deviceId)             the relay reports that device as revoked from now on
//   relay.messages                     what the phones opened: { from, text, to, id, quiet, at }
//   relay.approvalsAsked               questions put: { title, action, hash, ttl_ms, for }
//   relay.requests                     request paths in arrival order; relay.on('message', fn)
//   relay.inbox(deviceId), relay.blobs, relay.pairings, relay.approvalsById  the relay's state
//   await relay.waitFor(() => condition, ms)
//   await relay.close()
import { randomBytes } from 'node:crypto';
import { EventEmitter } from 'node:events';
import http from 'node:http';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { encryptPart } from '../../kestrove/assets/talk-agent/files.mjs';
import {
  actionHash, asRcpt, b64, bundleOf, canon, fingerprintOf, newKeys, open, rcptText, seal, stdB64,
  unStdB64, verifySignature,
} from '../../kestrove/assets/talk-agent/tarv.mjs';

const PAIRING_PATHS = new Set([
  '/api/agent/pair/start', '/api/agent/pair/status', '/api/agent/google/start', '/api/agent/google/status',
  '/api/agent/connect/start', '/api/agent/connect/status',
]);
const MAX_BODY = 2 * 1024 * 1024;
const MAX_PART = 512 * 1024;

const id = (prefix, n = 12) => `${prefix}${b64(randomBytes(n))}`;

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function person(name, userId) {
  const keys = await newKeys({ x25519: true });
  const deviceId = id('d_');
  return { name, userId, keys, deviceId, bundle: await bundleOf(keys) };
}

export class Relay extends EventEmitter {
  constructor(options) {
    super();
    this.pairing = options.pairing ?? 'approve';
    this.approvals = options.approvals ?? 'approve';
    this.receipts = options.receipts ?? 'none';
    this.holdMs = options.holdMs ?? 1000;
    this.setupKey = options.setupKey ?? 'sk_test';
    this.quiet = options.quiet ?? true;
    this.agents = new Map();
    this.pairings = new Map();
    this.members = [];
    this.inboxes = new Map();
    this.approvalsById = new Map();
    this.approvalsAsked = [];
    this.blobs = new Map();
    this.invites = new Map([['inv_demo', { name: 'Sam', owner: 'u_owner', used: false }]]);
    this.failures = new Map();
    this.nonces = new Set();
    this.revoked = new Set();
    this.messages = [];
    this.requests = [];
    this.wakers = new Set();
  }

  async init() {
    this.owner = await person('Owner', 'u_owner');
    this.server = http.createServer((req, res) => this.serve(req, res));
    await new Promise((resolve) => this.server.listen(this.port ?? 0, '127.0.0.1', resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  async close() {
    for (const wake of this.wakers) wake();
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }

  // ---- test controls ----

  agent(nameOrId) {
    for (const a of this.agents.values()) if (a.agentId === nameOrId || a.name === nameOrId) return a;
    if (nameOrId === undefined && this.agents.size === 1) return [...this.agents.values()][0];
    throw new Error(`no agent ${nameOrId}`);
  }

  async addMember({ name, perms = ['chat'] }) {
    const member = await person(name, id('u_'));
    member.perms = perms;
    this.members.push(member);
    return member;
  }

  revoke(deviceId) {
    this.revoked.add(deviceId);
  }

  failNext(path, { status = 503, retryAfter, error, times = 1 } = {}) {
    this.failures.set(path, { status, retryAfter, error, times });
  }

  async phoneSeal(text, agent, from = this.owner) {
    const a = typeof agent === 'object' ? agent : this.agent(agent);
    return seal(from.keys, from.deviceId, a.deviceId, a.bundle, text);
  }

  deliver(agent, { env, fromDevice = this.owner.deviceId, fromUser = this.owner.userId, group = false, itemId }) {
    const a = typeof agent === 'object' ? agent : this.agent(agent);
    const item = { id: itemId ?? id('m_'), fromDevice, fromUser, env, group, at: Date.now() };
    this.inbox(a.deviceId).push(item);
    this.wake();
    return item.id;
  }

  async phoneSend(text, { agent, from = this.owner, group = false } = {}) {
    const a = this.agent(agent);
    return this.deliver(a, { env: await this.phoneSeal(text, a, from), fromDevice: from.deviceId, fromUser: from.userId, group });
  }

  async phoneSendFile({ name, bytes, agent, mime = 'application/octet-stream', kind = 'file', parts: claimed }) {
    const a = this.agent(agent);
    const blobId = b64(randomBytes(16));
    const rawKey = randomBytes(32);
    const key = await globalThis.crypto.subtle.importKey('raw', rawKey, 'AES-GCM', false, ['encrypt']);
    const partSize = 512 * 1024 - 28;
    const count = Math.max(1, Math.ceil(bytes.length / partSize));
    const stored = [];
    for (let i = 0; i < count; i += 1) stored.push(await encryptPart(key, blobId, i, bytes.subarray(i * partSize, (i + 1) * partSize)));
    this.blobs.set(blobId, { size: bytes.length + 28 * count, parts: stored, exp: Date.now() + 86400000 });
    const file = { id: blobId, parts: claimed ?? count, key: stdB64(rawKey), name, size: bytes.length, mime, kind, exp: Date.now() + 86400000, thumb: null };
    await this.phoneSend(JSON.stringify({ $file: file }), { agent: a.agentId });
    return blobId;
  }

  async waitFor(condition, ms = 10000) {
    const end = Date.now() + ms;
    while (!condition()) {
      if (Date.now() > end) throw new Error('waitFor: timed out');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  // ---- the relay ----

  inbox(deviceId) {
    if (!this.inboxes.has(deviceId)) this.inboxes.set(deviceId, []);
    return this.inboxes.get(deviceId);
  }

  wake() {
    for (const wake of [...this.wakers]) wake();
  }

  // Holds a long poll until `ready()` or the hold time (at most the request's `wait`) runs out.
  async hold(waitSeconds, ready) {
    const end = Date.now() + Math.min(Number(waitSeconds) * 1000 || 0, this.holdMs);
    while (!ready() && Date.now() < end) {
      await new Promise((resolve) => {
        const timer = setTimeout(done, Math.max(1, end - Date.now()));
        const wakers = this.wakers;
        function done() {
          clearTimeout(timer);
          wakers.delete(done);
          resolve();
        }
        wakers.add(done);
      });
    }
  }

  serve(req, res) {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size <= MAX_BODY) chunks.push(c);
    });
    req.on('end', async () => {
      const answer = (status, body, headers = {}) => {
        res.writeHead(status, { 'content-type': 'application/json', ...headers });
        res.end(JSON.stringify(body));
      };
      try {
        if (req.method !== 'POST') throw new HttpError(405, 'POST only');
        if (size > MAX_BODY) throw new HttpError(413, 'body too large');
        this.requests.push(req.url);
        const failure = this.failures.get(req.url);
        if (failure && failure.times > 0) {
          failure.times -= 1;
          const headers = failure.retryAfter !== undefined ? { 'retry-after': String(failure.retryAfter) } : {};
          answer(failure.status, failure.error ? { error: failure.error } : {}, headers);
          return;
        }
        let body;
        try {
          body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {
          throw new HttpError(400, 'body is not JSON');
        }
        const caller = await this.authenticate(req.url, body);
        answer(200, await this.route(req.url, body.payload ?? {}, caller, body));
      } catch (e) {
        answer(e.status ?? 500, { error: e.message });
      }
    });
  }

  async authenticate(path, body) {
    if (!body || typeof body !== 'object') throw new HttpError(400, 'bad body');
    const { agentId, ts, nonce, payload, sig } = body;
    if (!Number.isFinite(ts) || Math.abs(Date.now() - ts) > 5 * 60 * 1000) throw new HttpError(401, 'stale request');
    if (typeof nonce !== 'string' || this.nonces.has(nonce)) throw new HttpError(401, 'replayed request');
    let signKey;
    let agent;
    if (PAIRING_PATHS.has(path)) {
      if (agentId !== null) throw new HttpError(400, 'pairing requests carry no agent id');
      signKey = body.keys?.sign;
    } else {
      agent = [...this.agents.values()].find((a) => a.agentId === agentId);
      if (!agent) throw new HttpError(401, 'unknown agent');
      if (agent.revoked) throw new HttpError(403, 'agent revoked');
      if (agent.paused) throw new HttpError(423, 'paused');
      signKey = agent.bundle.sign;
    }
    const text = canon('POST', path, { agentId, ts, nonce, payload });
    if (typeof signKey !== 'string' || !(await verifySignature(signKey, sig, text))) throw new HttpError(401, 'bad signature');
    this.nonces.add(nonce);
    return agent;
  }

  register(pairing) {
    const existing = [...this.agents.values()].find((a) => a.agentId === pairing.agentId);
    if (existing) this.agents.delete(existing.deviceId);
    const agent = {
      agentId: pairing.agentId, deviceId: id('d_'), name: pairing.name, bundle: pairing.bundle,
      owner: this.owner.userId, perms: pairing.perms,
    };
    this.agents.set(agent.deviceId, agent);
    return agent;
  }

  startPairing(kind, payload, body) {
    if (!body.keys || typeof body.keys.sign !== 'string' || typeof body.keys.dh?.['P-256'] !== 'string') {
      throw new HttpError(400, 'keys needed');
    }
    const code = id('', 9);
    const pairing = {
      kind, code, name: String(payload.name), perms: payload.perms, agentId: payload.agentId || id('ak_', 16),
      bundle: body.keys, exp: Date.now() + 15 * 60 * 1000, state: 'waiting', machine: payload.machine,
    };
    this.pairings.set(code, pairing);
    return pairing;
  }

  async pairingStatus(code, payload, body) {
    const pairing = this.pairings.get(code);
    if (!pairing || pairing.bundle.sign !== body.keys?.sign) throw new HttpError(404, 'no such pairing');
    if (pairing.state === 'waiting') {
      const mode = this.pairing;
      if (mode === 'silent') await this.hold(payload.wait ?? 1, () => this.pairing !== 'silent');
      if (this.pairing === 'approve') {
        pairing.state = 'approved';
        pairing.agent = this.register(pairing);
      } else if (this.pairing === 'deny') pairing.state = 'denied';
      else if (this.pairing === 'expire') pairing.state = 'expired';
      else if (this.pairing !== 'silent') pairing.state = this.pairing;
    }
    const answer = { state: pairing.state };
    if (pairing.state === 'approved') Object.assign(answer, { agentId: pairing.agentId, owner: this.owner.userId });
    return answer;
  }

  senderEntry(deviceId) {
    if (deviceId === this.owner.deviceId) return this.personEntry(this.owner);
    const member = this.members.find((m) => m.deviceId === deviceId);
    if (member) return this.personEntry(member);
    const agent = this.agents.get(deviceId);
    if (agent) return { name: agent.name, userId: agent.agentId, keys: agent.bundle, revoked: this.revoked.has(deviceId) };
    return undefined;
  }

  personEntry(p) {
    return { name: p.name, userId: p.userId, keys: p.bundle, revoked: this.revoked.has(p.deviceId) };
  }

  peersOf(agent) {
    const peers = [{
      name: this.owner.name, userId: this.owner.userId, role: 'owner', agent: false, perms: [],
      devices: [{ deviceId: this.owner.deviceId, keys: this.owner.bundle }],
    }];
    for (const m of this.members) {
      peers.push({ name: m.name, userId: m.userId, role: 'member', agent: false, perms: m.perms, devices: [{ deviceId: m.deviceId, keys: m.bundle }] });
    }
    for (const a of this.agents.values()) {
      if (a !== agent) peers.push({ name: a.name, userId: a.agentId, role: 'agent', agent: true, perms: a.perms, devices: [{ deviceId: a.deviceId, keys: a.bundle }] });
    }
    return peers;
  }

  // The phone (or a member's phone) opens what an agent sent it.
  async phoneReceives(agent, who, env, messageId, quiet) {
    const text = await open(who.keys, who.deviceId, agent.bundle, env);
    const entry = { from: agent.name, text, to: who.name, id: messageId, quiet: !!quiet, at: Date.now() };
    this.messages.push(entry);
    if (!this.quiet) process.stdout.write(`${JSON.stringify({ from: agent.name, text })}\n`);
    this.emit('message', entry);
    if (!quiet && !asRcpt(text) && this.receipts !== 'none') {
      const type = this.receipts === 'read' ? 'r' : 'd';
      this.deliver(agent, { env: await seal(who.keys, who.deviceId, agent.deviceId, agent.bundle, rcptText(type, [messageId])), fromDevice: who.deviceId, fromUser: who.userId });
    }
  }

  async approvalAnswer(approval) {
    const person = approval.forUser ? this.members.find((m) => m.userId === approval.forUser) : this.owner;
    const mine = approval.sealed.find((s) => s.deviceId === person?.deviceId);
    if (!mine) throw new HttpError(400, 'nothing sealed for the approver');
    const body = JSON.parse(await open(person.keys, person.deviceId, approval.agent.bundle, mine.env));
    if (body.t !== 'approval') throw new HttpError(400, 'not an approval');
    approval.title = body.title;
    approval.action = body.action;
    if (body.action !== undefined && actionHash(body.action) !== approval.hash) throw new HttpError(400, 'action hash does not match');
    this.approvalsAsked.push({ title: body.title, action: body.action, hash: approval.hash, ttl_ms: approval.ttl_ms, for: approval.forUser });
    if (!this.quiet) process.stdout.write(`${JSON.stringify({ from: approval.agent.name, text: body.title, ask: true })}\n`);
  }

  async route(path, p, agent, body) {
    switch (path) {
      case '/api/agent/pair/start': {
        const pairing = this.startPairing('qr', p, body);
        return { url: `${this.url}/#pair=${pairing.code}`, code: pairing.code, exp: pairing.exp, fp: fingerprintOf(pairing.bundle) };
      }
      case '/api/agent/pair/status':
        return this.pairingStatus(p.code, p, body);
      case '/api/agent/google/start': {
        const pairing = this.startPairing('google', p, body);
        return { url: `${this.url}/google?req=${pairing.code}`, req: pairing.code };
      }
      case '/api/agent/google/status':
        return this.pairingStatus(p.req, p, body);
      case '/api/agent/connect/start': {
        if (p.setupKey !== this.setupKey) throw new HttpError(401, 'bad setup key');
        return { req: this.startPairing('tap', p, body).code };
      }
      case '/api/agent/connect/status':
        return this.pairingStatus(p.req, p, body);
      case '/api/agent/me':
        return { deviceId: agent.deviceId, agentId: agent.agentId, name: agent.name, owner: agent.owner, perms: agent.perms };
      case '/api/agent/peers':
        return { peers: this.peersOf(agent) };
      case '/api/agent/send': {
        if (!Array.isArray(p.items) || typeof p.to !== 'string') throw new HttpError(400, 'to and items needed');
        const messageId = id('m_');
        for (const item of p.items) {
          if (item.deviceId === this.owner.deviceId) await this.phoneReceives(agent, this.owner, item.env, messageId, p.quiet);
          else if (this.members.some((m) => m.deviceId === item.deviceId)) {
            await this.phoneReceives(agent, this.members.find((m) => m.deviceId === item.deviceId), item.env, messageId, p.quiet);
          } else if (this.agents.has(item.deviceId)) {
            this.deliver(this.agents.get(item.deviceId), { env: item.env, fromDevice: agent.deviceId, fromUser: agent.agentId, group: p.to === '*', itemId: messageId });
          } else throw new HttpError(400, `unknown device ${item.deviceId}`);
        }
        return { id: messageId };
      }
      case '/api/agent/inbox': {
        const box = this.inbox(agent.deviceId);
        await this.hold(p.wait ?? 0, () => box.length > 0);
        const senders = {};
        for (const item of box) {
          const entry = this.senderEntry(item.fromDevice);
          if (entry) senders[item.fromDevice] = entry;
        }
        return { items: [...box], senders };
      }
      case '/api/agent/ack': {
        const ids = new Set(Array.isArray(p.ids) ? p.ids : []);
        const box = this.inbox(agent.deviceId);
        this.inboxes.set(agent.deviceId, box.filter((i) => !ids.has(i.id)));
        return {};
      }
      case '/api/agent/approval': {
        if (!Array.isArray(p.sealed)) throw new HttpError(400, 'sealed needed');
        const approval = {
          id: id('ap_'), agent, sealed: p.sealed, forUser: p.for, hash: p.hash ?? null, ttl_ms: p.ttl_ms,
          created: Date.now(), state: 'waiting',
        };
        await this.approvalAnswer(approval);
        this.approvalsById.set(approval.id, approval);
        return { id: approval.id, hash: approval.hash };
      }
      case '/api/agent/approval/status': {
        const approval = this.approvalsById.get(p.id);
        if (!approval || approval.agent.agentId !== agent.agentId) throw new HttpError(404, 'no such approval');
        if (approval.state === 'waiting') {
          await this.hold(p.wait ?? 0, () => this.approvals !== 'silent');
          const mode = this.approvals;
          if (approval.ttl_ms && Date.now() - approval.created > approval.ttl_ms) approval.state = 'expired';
          else if (mode === 'approve') approval.state = 'approved';
          else if (mode === 'differ') Object.assign(approval, { state: 'approved', hash: b64(randomBytes(32)) });
          else if (mode === 'deny') approval.state = 'denied';
          else if (mode === 'expire') approval.state = 'expired';
          else if (mode === 'used') approval.state = 'used';
        }
        return { state: approval.state, hash: approval.hash };
      }
      case '/api/agent/approval/consume': {
        const approval = this.approvalsById.get(p.id);
        if (!approval || approval.state !== 'approved' || (approval.hash ?? null) !== (p.hash ?? null)) {
          throw new HttpError(409, 'approval not usable');
        }
        approval.state = 'used';
        return {};
      }
      case '/api/agent/invite/accept': {
        const invite = this.invites.get(p.code);
        if (!invite) throw new HttpError(404, 'invite not found');
        const answer = { ...invite };
        if (!p.peek) invite.used = true;
        return answer;
      }
      case '/api/agent/blob/new': {
        if (!Number.isInteger(p.size) || p.size < 28) throw new HttpError(400, 'bad size');
        const blobId = b64(randomBytes(16));
        const exp = Date.now() + 86400000;
        this.blobs.set(blobId, { size: p.size, parts: [], exp });
        return { id: blobId, exp };
      }
      case '/api/agent/blob/put': {
        const blob = this.blobs.get(p.id);
        if (!blob) throw new HttpError(404, 'no such blob');
        const bytes = unStdB64(p.data);
        if (!Number.isInteger(p.part) || p.part < 0 || bytes.length > MAX_PART) throw new HttpError(400, 'bad part');
        blob.parts[p.part] = p.data;
        const total = blob.parts.reduce((n, d) => n + (d ? unStdB64(d).length : 0), 0);
        if (total > blob.size) throw new HttpError(400, 'blob larger than announced');
        return {};
      }
      case '/api/agent/blob': {
        const data = this.blobs.get(p.id)?.parts[p.part];
        if (typeof data !== 'string') throw new HttpError(404, 'no such part');
        return { data };
      }
      default:
        throw new HttpError(404, 'not found');
    }
  }
}

export async function startRelay(options = {}) {
  const relay = new Relay(options);
  relay.port = options.port;
  return relay.init();
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const argv = process.argv.slice(2);
  const portAt = argv.indexOf('--port');
  const relay = await startRelay({
    port: portAt >= 0 ? Number(argv[portAt + 1]) : 0,
    pairing: argv.includes('--deny') ? 'deny' : argv.includes('--silent') ? 'silent' : 'approve',
    approvals: argv.includes('--deny') ? 'deny' : argv.includes('--silent') ? 'silent' : 'approve',
    holdMs: 8000,
    quiet: false,
  });
  process.stdout.write(`TALK_URL=${relay.url}\n`);
  const stop = () => relay.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
