// The agent folder: identity, receipts and the other small files. Every file here may hold a
// private key or says who the owner talks to, so each is created 0600 from the first byte.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { TalkError, exportKeys, importKeys } from './tarv.mjs';

export function agentDir(env = process.env) {
  return env.TALK_AGENT_DIR ? env.TALK_AGENT_DIR : path.join(os.homedir(), '.tessiva-talk', 'agents');
}

export function ensureDir(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
}

export function slugOf(name) {
  const slug = String(name)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug || 'agent';
}

// The received-files folder sits beside the agent folder, in its parent.
export function filesDir(dir, slug) {
  return path.join(path.dirname(path.resolve(dir)), 'files', slug);
}

const { O_WRONLY, O_CREAT, O_EXCL, O_NOFOLLOW } = fs.constants;

// Writes `text` whole: a temporary sibling created exclusively with mode 0600 (so a private key
// is never readable by others, not even for a moment), synced, then moved over the target.
export function writePrivate(file, text, tmp = `${file}.${process.pid}.tmp`) {
  let fd;
  try {
    fd = fs.openSync(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600);
  } catch (e) {
    if (e.code !== 'EEXIST') throw e;
    // Left behind by a run that died between create and rename.
    fs.unlinkSync(tmp);
    fd = fs.openSync(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0o600);
  }
  try {
    fs.writeFileSync(fd, text);
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(tmp, file);
  fs.chmodSync(file, 0o600);
}

// The most an identity, pending record or id file may hold, and the most a list (receipts,
// received files, opened envelopes) may hold.
export const SMALL_FILE = 64 * 1024;
export const LIST_FILE = 1024 * 1024;

// Reads one of the agent's small files whole. Opened without waiting (a FIFO put in its place
// must not hang the run), only a regular file is read, and never more than `limit` bytes (a
// link to an endless device must not fill the memory).
export function readSmall(file, limit = SMALL_FILE) {
  const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile()) throw new TalkError(`${file} is not a regular file`);
    const buf = Buffer.alloc(limit + 1);
    let got = 0;
    for (;;) {
      if (got === buf.length) throw new TalkError(`${file} is larger than ${limit / 1024} KiB`);
      const n = fs.readSync(fd, buf, got, buf.length - got, null);
      if (n === 0) break;
      got += n;
    }
    return buf.subarray(0, got).toString('utf8');
  } finally {
    fs.closeSync(fd);
  }
}

export function readJson(file, limit = SMALL_FILE) {
  return JSON.parse(readSmall(file, limit));
}

export function exists(file) {
  try {
    fs.lstatSync(file);
    return true;
  } catch {
    return false;
  }
}

export function identityPath(dir, slug) {
  return path.join(dir, `${slug}.json`);
}

// Saves an identity or pending record with its fields in the given order; `keys`, wherever it
// stands, is written as JSON Web Keys.
export async function saveRecord(file, fields) {
  const record = {};
  for (const [k, v] of Object.entries(fields)) record[k] = k === 'keys' ? await exportKeys(v) : v;
  writePrivate(file, JSON.stringify(record, null, 1), `${file}.tmp`);
}

export async function loadIdentity(dir, slug, name) {
  const file = identityPath(dir, slug);
  let record;
  try {
    record = readJson(file);
  } catch (e) {
    if (e.code === 'ENOENT') {
      throw new TalkError(`"${name}" is not connected yet. Run: talk-agent connect --name "${name}"`);
    }
    throw new TalkError(`cannot read ${file}: ${e.message}`);
  }
  if (!record || typeof record !== 'object' || typeof record.host !== 'string' || !record.agentId) {
    throw new TalkError(`cannot read ${file}: not an identity`);
  }
  return { ...record, file, keys: await importKeys(record.keys) };
}

// Moves a finished pending file to its end name, first emptying it so its keys are gone.
export function endPending(file, state) {
  const safe = typeof state === 'string' && /^[A-Za-z0-9_-]{1,40}$/.test(state) ? state : 'unknown';
  writePrivate(file, '{}', `${file}.tmp`);
  fs.renameSync(file, `${file}.${safe}`);
}

// Receipts: message id -> { at, group, dBy, rBy }, the 500 most recently added.
const RECEIPTS_KEPT = 500;

export function receiptsPath(dir, slug) {
  return path.join(dir, `${slug}.receipts.json`);
}

export function readReceipts(dir, slug) {
  try {
    const data = readJson(receiptsPath(dir, slug), LIST_FILE);
    if (!data || typeof data !== 'object' || Array.isArray(data)) return {};
    const clean = {};
    for (const [id, e] of Object.entries(data)) {
      if (e && typeof e === 'object' && Array.isArray(e.dBy) && Array.isArray(e.rBy)) clean[id] = e;
    }
    return clean;
  } catch {
    return {};
  }
}

export function recordSent(dir, slug, id, group) {
  if (typeof id !== 'string' || !id) return;
  const all = readReceipts(dir, slug);
  delete all[id];
  all[id] = { at: Date.now(), group: !!group, dBy: [], rBy: [] };
  const ids = Object.keys(all);
  for (const old of ids.slice(0, Math.max(0, ids.length - RECEIPTS_KEPT))) delete all[old];
  writePrivate(receiptsPath(dir, slug), JSON.stringify(all));
}

// Returns how many of the receipt's ids were known.
export function applyReceipt(dir, slug, rcpt, userId) {
  const all = readReceipts(dir, slug);
  let known = 0;
  for (const id of rcpt.ids) {
    const e = Object.hasOwn(all, id) ? all[id] : undefined;
    if (!e) continue;
    known += 1;
    if (!e.dBy.includes(userId)) e.dBy.push(userId);
    if (rcpt.t === 'r' && !e.rBy.includes(userId)) e.rBy.push(userId);
  }
  if (known) writePrivate(receiptsPath(dir, slug), JSON.stringify(all));
  return known;
}

// Envelopes already opened, by (sender device, nonce), kept across runs of `listen`. Once the
// list is full the oldest are dropped and the newest sender time among them becomes a floor:
// nothing stamped at or before it is opened again.
const SEEN_KEPT = 5000;

export class SeenEnvelopes {
  constructor(file) {
    this.file = file;
    this.floor = 0;
    this.entries = [];
    try {
      const data = readJson(file, LIST_FILE);
      if (Number.isFinite(data?.floor)) this.floor = data.floor;
      if (Array.isArray(data?.seen)) this.entries = data.seen.filter((e) => Array.isArray(e) && e.length === 3);
    } catch {
      // A missing file is an empty list.
    }
    this.keys = new Set(this.entries.map(([from, iv]) => `${from}\n${iv}`));
  }

  has(from, iv, ts) {
    return this.keys.has(`${from}\n${iv}`) || (Number.isFinite(ts) && ts <= this.floor && this.floor > 0);
  }

  add(from, iv, ts) {
    const key = `${from}\n${iv}`;
    if (this.keys.has(key)) return;
    this.keys.add(key);
    this.entries.push([from, iv, Number.isFinite(ts) ? ts : 0]);
    while (this.entries.length > SEEN_KEPT) {
      const [oldFrom, oldIv, oldTs] = this.entries.shift();
      this.keys.delete(`${oldFrom}\n${oldIv}`);
      this.floor = Math.max(this.floor, oldTs);
    }
    if (this.file) writePrivate(this.file, JSON.stringify({ floor: this.floor, seen: this.entries }));
  }
}
