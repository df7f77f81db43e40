// Files through the relay: cut into parts, each encrypted under a random file key that travels
// inside an ordinary sealed message. Only a short list of types goes either way, and each must
// look like what its name says.
import { spawnSync } from 'node:child_process';
import { randomBytes, webcrypto } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sleep } from './requests.mjs';
import {
  call, devicesOf, err, firstChars, myDevice, out, peerByName, ownerPeer, sendText,
} from './session.mjs';
import { LIST_FILE, filesDir, readJson, writePrivate } from './store.mjs';
import { TalkError, fromUtf8, parseTagged, sha256, stdB64, unStdB64, utf8 } from './tarv.mjs';

const fileCrypto = webcrypto.subtle;

export const TYPES = {
  jpg: ['image/jpeg', 'photo'],
  jpeg: ['image/jpeg', 'photo'],
  png: ['image/png', 'photo'],
  heic: ['image/heic', 'photo'],
  webp: ['image/webp', 'photo'],
  gif: ['image/gif', 'photo'],
  mp4: ['video/mp4', 'video'],
  mov: ['video/quicktime', 'video'],
  pdf: ['application/pdf', 'file'],
  txt: ['text/plain', 'file'],
  docx: ['application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'file'],
  xlsx: ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'file'],
  pptx: ['application/vnd.openxmlformats-officedocument.presentationml.presentation', 'file'],
};

export const PART_SIZE = 512 * 1024 - 28;
export const MAX_FILE = 1_000_000_000;

export function partCount(size) {
  return Math.max(1, Math.ceil(size / PART_SIZE));
}

const HIDDEN_EXT = /\.(exe|dmg|pkg|app|apk|ipa|msi|bat|cmd|sh|js|htm|html|svg|zip|docm|xlsm|pptm)\./i;
const HEIC_BRANDS = ['heic', 'heix', 'heim', 'heis', 'hevc', 'hevx', 'mif1', 'msf1'];
const MP4_BRANDS = ['isom', 'iso2', 'iso4', 'iso5', 'iso6', 'mp41', 'mp42', 'avc1', 'dash', 'M4V ', 'M4A ', '3gp4', '3gp5', '3g2a', 'mmp4', 'qt  '];
const MOV_BRANDS = ['qt  ', 'isom', 'mp42', 'M4V '];
const MOV_ATOMS = ['moov', 'mdat', 'wide', 'free'];
const OFFICE_DIR = { docx: 'word/', xlsx: 'xl/', pptx: 'ppt/' };

const at = (b, offset, text) => b.length >= offset + text.length && b.toString('latin1', offset, offset + text.length) === text;
const brand = (b, list) => at(b, 4, 'ftyp') && list.some((x) => at(b, 8, x));

function officeOk(b, ext) {
  const len = b.length;
  if (len < 22) return false;
  let end = -1;
  for (let p = len - 22; p >= Math.max(0, len - 65557); p -= 1) {
    if (b.readUInt32LE(p) === 0x06054b50) {
      end = p;
      break;
    }
  }
  if (end < 0) return false;
  const count = b.readUInt16LE(end + 10);
  let off = b.readUInt32LE(end + 16);
  const names = [];
  for (let i = 0; i < count; i += 1) {
    if (off + 46 > len || b.readUInt32LE(off) !== 0x02014b50) return false;
    const nameLen = b.readUInt16LE(off + 28);
    if (off + 46 + nameLen > len) return false;
    names.push(b.toString('utf8', off + 46, off + 46 + nameLen).toLowerCase());
    off += 46 + nameLen + b.readUInt16LE(off + 30) + b.readUInt16LE(off + 32);
  }
  const risky = (n) => ['vbaproject', 'vbadata', 'activex', 'macrosheets', '/embeddings/'].some((w) => n.includes(w)) || n.endsWith('.bin');
  if (names.some(risky)) return false;
  return names.includes('[content_types].xml') && names.some((n) => n.startsWith(OFFICE_DIR[ext]));
}

function textOk(b) {
  const sample = b.subarray(0, 65536);
  if (sample.includes(0)) return false;
  try {
    fromUtf8(b.length > 65536 ? sample.subarray(0, 65532) : sample);
    return true;
  } catch {
    return false;
  }
}

function contentOk(ext, b) {
  switch (ext) {
    case 'jpg':
    case 'jpeg':
      return b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff;
    case 'png':
      return b.length >= 4 && b[0] === 0x89 && at(b, 1, 'PNG');
    case 'gif':
      return at(b, 0, 'GIF8');
    case 'webp':
      return at(b, 0, 'RIFF') && at(b, 8, 'WEBP');
    case 'pdf':
      return at(b, 0, '%PDF-');
    case 'heic':
      return brand(b, HEIC_BRANDS);
    case 'mp4':
      return brand(b, MP4_BRANDS);
    case 'mov':
      return brand(b, MOV_BRANDS) || MOV_ATOMS.some((x) => at(b, 4, x));
    case 'txt':
      return textOk(b);
    default:
      return at(b, 0, 'PK') && officeOk(b, ext);
  }
}

export function checkType(name, bytes) {
  if (typeof name !== 'string') return { ok: false };
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(name);
  const ext = m?.[1].toLowerCase();
  if (!ext || !Object.hasOwn(TYPES, ext) || HIDDEN_EXT.test(name)) return { ok: false };
  if (!contentOk(ext, Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength))) return { ok: false };
  const [mime, kind] = TYPES[ext];
  return { ok: true, ext, mime, kind };
}

export function asFile(text) {
  const f = parseTagged(text, '{"$file":')?.$file;
  if (!f || typeof f !== 'object' || Array.isArray(f)) return undefined;
  if (typeof f.id !== 'string' || !/^[A-Za-z0-9_-]{22}$/.test(f.id) || typeof f.key !== 'string') return undefined;
  if (!Number.isInteger(f.parts) || f.parts < 1 || f.parts > 64) return undefined;
  return f;
}

async function fileKey(raw) {
  return fileCrypto.importKey('raw', raw, 'AES-GCM', false, ['encrypt', 'decrypt']);
}

export async function encryptPart(key, id, index, bytes) {
  const iv = randomBytes(12);
  const ct = new Uint8Array(await fileCrypto.encrypt({ name: 'AES-GCM', iv, additionalData: utf8(`${id}:${index}`) }, key, bytes));
  return stdB64(Buffer.concat([iv, ct]));
}

export async function decryptPart(key, id, index, data) {
  const raw = unStdB64(data);
  if (raw.length < 28) throw new TalkError('part too short');
  try {
    return Buffer.from(
      await fileCrypto.decrypt(
        { name: 'AES-GCM', iv: raw.subarray(0, 12), additionalData: utf8(`${id}:${index}`) },
        key,
        raw.subarray(12),
      ),
    );
  } catch (e) {
    throw new TalkError(`part ${index} does not decrypt: ${e.message}`);
  }
}

// Never blocks on a FIFO or device named on the command line.
function readRegularFile(file) {
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  } catch (e) {
    throw new TalkError(`cannot read ${file}: ${e.message}`);
  }
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile()) throw new TalkError(`not a regular file: ${file}`);
    if (st.size > MAX_FILE) throw new TalkError('Files can be up to 1 GB.');
    return fs.readFileSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

async function putPart(ctx, payload, isTty) {
  for (let retry = 0; ; retry += 1) {
    try {
      return await call(ctx, '/api/agent/blob/put', payload);
    } catch (e) {
      const network = e.status === undefined;
      const again = e.status === 429 || network || e.status >= 500;
      if (!again || retry >= 12) throw e;
      if (isTty) process.stderr.write('\n');
      await sleep(e.status === 429 ? 15000 : 2000 * (retry + 1));
    }
  }
}

async function download(ctx, file) {
  const raw = unStdB64(file.key);
  if (raw.length !== 32) throw new TalkError('bad file key');
  const key = await fileKey(raw);
  const chunks = [];
  for (let part = 0; part < file.parts; part += 1) {
    const answer = await call(ctx, '/api/agent/blob', { id: file.id, part });
    if (typeof answer.data !== 'string') throw new TalkError(`part ${part} missing`);
    chunks.push(await decryptPart(key, file.id, part, answer.data));
  }
  return Buffer.concat(chunks);
}

// The video preview is made in a private folder of its own, removed afterwards.
export function videoPreview(file) {
  let dir;
  try {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ta-thumb-'));
    const jpg = path.join(dir, `ta-thumb-${process.pid}.jpg`);
    const run = spawnSync('ffmpeg', [
      '-y', '-loglevel', 'error', '-ss', '0.5', '-i', file, '-frames:v', '1',
      '-vf', 'scale=240:240:force_original_aspect_ratio=decrease', '-q:v', '6', jpg,
    ], { stdio: 'ignore' });
    if (run.error || run.status !== 0) return null;
    const bytes = fs.readFileSync(jpg);
    return bytes.length > 0 && bytes.length < 60000 ? `data:image/jpeg;base64,${bytes.toString('base64')}` : null;
  } catch {
    return null;
  } finally {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  }
}

export async function sendFile(ctx) {
  const { opts } = ctx;
  const filePath = String(opts.file);
  const bytes = readRegularFile(filePath);
  const name = firstChars(path.basename(filePath), 120);
  const type = checkType(path.basename(filePath), bytes);
  if (!type.ok) throw new TalkError("This file type can't be sent, for safety.");
  const device = await myDevice(ctx);
  const peers = (await call(ctx, '/api/agent/peers')).peers ?? [];
  const peer = opts.to !== undefined ? peerByName(peers, opts.to) : ownerPeer(ctx, peers);
  if (!peer) throw new TalkError(`unknown recipient ${opts.to === undefined ? '' : opts.to}`);
  const devices = devicesOf(peer);

  const parts = partCount(bytes.length);
  const rawKey = randomBytes(32);
  const key = await fileKey(rawKey);
  const blob = await call(ctx, '/api/agent/blob/new', { size: bytes.length + 28 * parts });
  if (typeof blob.id !== 'string' || !blob.id) throw new TalkError('relay gave no blob id');
  const isTty = !!process.stderr.isTTY;
  for (let part = 0; part < parts; part += 1) {
    const data = await encryptPart(key, blob.id, part, bytes.subarray(part * PART_SIZE, (part + 1) * PART_SIZE));
    await putPart(ctx, { id: blob.id, part, data }, isTty);
    if (isTty || (part + 1) % 20 === 0 || part + 1 === parts) process.stderr.write(`\r  uploaded ${part + 1}/${parts} parts`);
  }
  process.stderr.write('\n');

  if (opts.verify !== undefined) {
    const hash = sha256(bytes).toString('hex');
    const back = sha256(await download(ctx, { id: blob.id, parts, key: stdB64(rawKey) })).toString('hex');
    const same = back === hash;
    out(`verify: relay round-trip sha256 ${same ? 'MATCHES' : 'DIFFERS'} (${hash.slice(0, 16)}…)`);
    if (!same) throw new TalkError('verify failed');
    if (opts.verify === 'only') return;
  }

  const message = {
    id: blob.id, parts, key: stdB64(rawKey), name, size: bytes.length, mime: type.mime, kind: type.kind,
    exp: blob.exp, thumb: type.kind === 'video' ? videoPreview(filePath) : null,
  };
  const id = await sendText(ctx, device, peer.userId, devices, JSON.stringify({ $file: message }));
  const n = devices.length;
  out(`✓ sent ${name} (${bytes.length} bytes, ${parts} parts) to ${peer.name} (${n} device${n === 1 ? '' : 's'}) id ${id}`);
  const caption = typeof opts.text === 'string' ? opts.text.trim() : '';
  if (caption) out(`✓ label sent id ${await sendText(ctx, device, peer.userId, devices, caption)}`);
}

export function safeName(name) {
  const cleaned = firstChars(String(name).replace(/[/\\:\0]/g, '_').replace(/^\.+/, ''), 120);
  return cleaned || 'file';
}

const NEW_FILE = fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL | fs.constants.O_NOFOLLOW;

export async function saveAttachment(ctx, file, folder) {
  const bytes = await download(ctx, file);
  const name = typeof file.name === 'string' ? file.name : '';
  if (!checkType(name, bytes).ok) throw new TalkError(`blocked file type: ${name}`);
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const base = safeName(name);
  const dot = base.lastIndexOf('.');
  const stem = dot > 0 ? base.slice(0, dot) : base;
  const ext = dot > 0 ? base.slice(dot) : '';
  // Exclusive creation: an existing name, or a link planted under it, is never written through.
  for (let n = 0; ; n += 1) {
    const target = path.join(folder, n ? `${stem}-${n}${ext}` : base);
    let fd;
    try {
      fd = fs.openSync(target, NEW_FILE, 0o600);
    } catch (e) {
      if (e.code === 'EEXIST') continue;
      throw e;
    }
    try {
      fs.writeFileSync(fd, bytes);
    } finally {
      fs.closeSync(fd);
    }
    return target;
  }
}

const FILES_KEPT = 200;

export function filesListPath(ctx) {
  return path.join(ctx.dir, `${ctx.slug}.files.json`);
}

export function readFilesList(ctx) {
  try {
    const list = readJson(filesListPath(ctx), LIST_FILE);
    return Array.isArray(list) ? list.filter((f) => f && typeof f === 'object') : [];
  } catch {
    return [];
  }
}

export function writeFilesList(ctx, list) {
  writePrivate(filesListPath(ctx), JSON.stringify(list.slice(-FILES_KEPT)));
}

export function defaultFilesDir(ctx) {
  return filesDir(ctx.dir, ctx.slug);
}

export async function getFile(ctx, words) {
  const list = readFilesList(ctx);
  if (ctx.opts.list !== undefined) {
    for (const f of list) out(JSON.stringify({ id: f.id, name: f.name, size: f.size, kind: f.kind, saved: f.saved ?? null }));
    return;
  }
  const chosen = words.length ? list.filter((f) => words.includes(f.id) || words.includes(f.name)) : list.filter((f) => !f.saved);
  if (!chosen.length) {
    out('No new files. (Files arrive with talk-agent listen; use --list to see them.)');
    return;
  }
  const folder = typeof ctx.opts.out === 'string' ? ctx.opts.out : defaultFilesDir(ctx);
  for (const f of chosen) {
    try {
      if (!asFile(JSON.stringify({ $file: f }))) throw new TalkError('not a file message');
      f.saved = await saveAttachment(ctx, f, folder);
      out(`✓ saved ${f.saved}`);
    } catch (e) {
      err(`✗ ${f.name}: ${e.message}`);
    }
  }
  writeFilesList(ctx, list);
}
