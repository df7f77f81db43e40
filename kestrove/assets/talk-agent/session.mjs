// One command's view of the agent: its folder, name, identity and the relay link, plus the
// messaging steps that several commands share.
import { post } from './requests.mjs';
import { agentDir, loadIdentity, recordSent, slugOf } from './store.mjs';
import { TalkError, seal } from './tarv.mjs';

export const DEFAULT_URL = 'https://talk.tessiva.com';

export function relayBase(env = process.env) {
  return env.TALK_URL || DEFAULT_URL;
}

export function agentName(opts, env = process.env) {
  if (opts.name !== undefined) return String(opts.name);
  return env.TALK_AGENT_NAME || 'Agent';
}

export function baseContext(opts, env = process.env) {
  const name = agentName(opts, env);
  return { env, opts, name, slug: slugOf(name), dir: agentDir(env) };
}

export async function pairedContext(opts, env = process.env) {
  const ctx = baseContext(opts, env);
  ctx.identity = await loadIdentity(ctx.dir, ctx.slug, ctx.name);
  ctx.link = { host: ctx.identity.host, agentId: env.TALK_AGENT_ID || ctx.identity.agentId, keys: ctx.identity.keys };
  return ctx;
}

export function call(ctx, path, payload) {
  return post(ctx.link, path, payload);
}

export async function myDevice(ctx) {
  const me = await call(ctx, '/api/agent/me');
  if (typeof me.deviceId !== 'string' || !me.deviceId) throw new TalkError('relay gave no device id');
  return me.deviceId;
}

export async function peersOf(ctx) {
  const answer = await call(ctx, '/api/agent/peers');
  return Array.isArray(answer.peers) ? answer.peers.filter((p) => p && typeof p === 'object') : [];
}

export function devicesOf(peer) {
  return Array.isArray(peer?.devices) ? peer.devices.filter((d) => d && typeof d.deviceId === 'string' && d.keys) : [];
}

export function ownerPeer(ctx, peers) {
  return peers.find((p) => p.userId === ctx.identity.owner);
}

export function peerByName(peers, name) {
  const wanted = String(name).toLowerCase();
  return peers.find((p) => typeof p.name === 'string' && p.name.toLowerCase() === wanted);
}

export async function sealFor(ctx, device, devices, text) {
  const items = [];
  for (const d of devices) items.push({ deviceId: d.deviceId, env: await seal(ctx.identity.keys, device, d.deviceId, d.keys, text) });
  return items;
}

// Seals `text` for every device, sends it and records its receipt entry; returns the message id.
export async function sendText(ctx, device, to, devices, text, { group = false, quiet = false } = {}) {
  const payload = { to, items: await sealFor(ctx, device, devices, text) };
  if (quiet) payload.quiet = true;
  const answer = await call(ctx, '/api/agent/send', payload);
  if (!quiet) recordSent(ctx.dir, ctx.slug, answer.id, group);
  return answer.id;
}

// The single-recipient lookup of `send`: by name, or the owner.
export function recipient(ctx, peers, to) {
  const peer = to !== undefined ? peerByName(peers, to) : ownerPeer(ctx, peers);
  if (!peer) throw new TalkError(`unknown recipient ${to === undefined ? '' : to}`);
  return peer;
}

// First `n` characters (code points) of a text.
export function firstChars(text, n) {
  const chars = [...text];
  return chars.length <= n ? text : chars.slice(0, n).join('');
}

export const out = (line = '') => process.stdout.write(`${line}\n`);
export const err = (line = '') => process.stderr.write(`${line}\n`);
