// The end-to-end envelope between the agent and the owner's devices, the signature of relay
// requests and the action hash. The phone app implements the other side, so every JSON text that
// is signed or used as additional data must come out byte for byte the same on both ends.
import { createHash, randomBytes, webcrypto } from 'node:crypto';

const subtle = webcrypto.subtle;

// Every failure the script reports on purpose is one of these; anything else is a bug.
export class TalkError extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'TalkError';
    if (status !== undefined) this.status = status;
  }
}

export function b64(bytes) {
  return Buffer.from(bytes).toString('base64url');
}

// Strict: Buffer's own decoder skips characters it does not know, which would let two different
// texts stand for the same bytes.
export function unb64(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) {
    throw new TalkError('bad base64url text');
  }
  return Buffer.from(text, 'base64url');
}

export function stdB64(bytes) {
  return Buffer.from(bytes).toString('base64');
}

export function unStdB64(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) {
    throw new TalkError('bad base64 text');
  }
  return Buffer.from(text, 'base64');
}

export function sha256(data) {
  return createHash('sha256').update(data).digest();
}

export function utf8(text) {
  return Buffer.from(text, 'utf8');
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

export function fromUtf8(bytes) {
  return strictUtf8.decode(bytes);
}

const ECDSA = { name: 'ECDSA', namedCurve: 'P-256' };
const SIGN_ALG = { name: 'ECDSA', hash: 'SHA-256' };
const DH = {
  'P-256': { name: 'ECDH', namedCurve: 'P-256' },
  X25519: { name: 'X25519' },
};

// Keys in memory: { sign: CryptoKeyPair, dh: { 'P-256': CryptoKeyPair, X25519?: CryptoKeyPair } }.
// Agents have no X25519 key; the option is there for the other side (devices) in tests.
export async function newKeys({ x25519 = false } = {}) {
  const keys = {
    sign: await subtle.generateKey(ECDSA, true, ['sign', 'verify']),
    dh: { 'P-256': await subtle.generateKey(DH['P-256'], true, ['deriveBits']) },
  };
  if (x25519) keys.dh.X25519 = await subtle.generateKey(DH.X25519, true, ['deriveBits']);
  return keys;
}

// The stored form: the private halves as JSON Web Keys.
export async function exportKeys(keys) {
  const stored = {
    sign: await subtle.exportKey('jwk', keys.sign.privateKey),
    dh: await subtle.exportKey('jwk', keys.dh['P-256'].privateKey),
  };
  if (keys.dh.X25519) stored.x25519 = await subtle.exportKey('jwk', keys.dh.X25519.privateKey);
  return stored;
}

async function importPair(jwk, alg, privateUses, publicUses) {
  if (!jwk || typeof jwk !== 'object') throw new TalkError('missing key');
  const { key_ops: _ops, ...rest } = jwk;
  const { d: _d, ...pub } = rest;
  return {
    privateKey: await subtle.importKey('jwk', rest, alg, true, privateUses),
    publicKey: await subtle.importKey('jwk', pub, alg, true, publicUses),
  };
}

export async function importKeys(stored) {
  try {
    const keys = {
      sign: await importPair(stored?.sign, ECDSA, ['sign'], ['verify']),
      dh: { 'P-256': await importPair(stored?.dh, DH['P-256'], ['deriveBits'], []) },
    };
    if (stored.x25519) keys.dh.X25519 = await importPair(stored.x25519, DH.X25519, ['deriveBits'], []);
    return keys;
  } catch (e) {
    throw new TalkError(`bad keys: ${e.message}`);
  }
}

async function rawPublic(key) {
  return b64(new Uint8Array(await subtle.exportKey('raw', key)));
}

export async function bundleOf(keys) {
  const bundle = { sign: await rawPublic(keys.sign.publicKey), dh: {} };
  bundle.dh['P-256'] = await rawPublic(keys.dh['P-256'].publicKey);
  if (keys.dh.X25519) bundle.dh.X25519 = await rawPublic(keys.dh.X25519.publicKey);
  return bundle;
}

export function fingerprintOf(bundle) {
  const text = [bundle.sign, ...Object.values(bundle.dh)].join('.');
  return b64(sha256(utf8(text))).slice(0, 16);
}

export async function signMsg(signPrivateKey, text) {
  return b64(new Uint8Array(await subtle.sign(SIGN_ALG, signPrivateKey, utf8(text))));
}

async function verifyMsg(signPublicRaw, sig, text) {
  try {
    const key = await subtle.importKey('raw', unb64(signPublicRaw), ECDSA, false, ['verify']);
    const sigBytes = unb64(sig);
    if (sigBytes.length !== 64) return false;
    return await subtle.verify(SIGN_ALG, key, sigBytes, utf8(text));
  } catch {
    return false;
  }
}

export function verifySignature(signPublicRaw, sig, text) {
  return verifyMsg(signPublicRaw, sig, text);
}

// The signed text of one relay request.
export function canon(method, path, { agentId = null, ts, nonce, payload = null }) {
  return JSON.stringify({ m: method, path, agentId, ts, nonce, payload });
}

async function messageKey(material, from, to) {
  const base = await subtle.importKey('raw', material, 'HKDF', false, ['deriveKey']);
  return subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: utf8(`tessiva-talk/v1|${from}|${to}`) },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

async function shared(privateKey, publicKey, alg) {
  return new Uint8Array(await subtle.deriveBits({ name: DH[alg].name, public: publicKey }, privateKey, 256));
}

function importDhPublic(alg, raw) {
  return subtle.importKey('raw', unb64(raw), DH[alg], true, []);
}

export async function seal(myKeys, myDevice, peerDevice, peerBundle, text) {
  const alg = myKeys.dh.X25519 && peerBundle?.dh?.X25519 ? 'X25519' : 'P-256';
  const recipient = await importDhPublic(alg, peerBundle.dh[alg]);
  const eph = await subtle.generateKey(DH[alg], false, ['deriveBits']);
  const material = Buffer.concat([
    await shared(eph.privateKey, recipient, alg),
    await shared(myKeys.dh[alg].privateKey, recipient, alg),
  ]);
  const hdr = { v: 1, alg, from: myDevice, to: peerDevice, eph: await rawPublic(eph.publicKey), ts: Date.now() };
  const key = await messageKey(material, myDevice, peerDevice);
  const iv = randomBytes(12);
  const ct = new Uint8Array(
    await subtle.encrypt({ name: 'AES-GCM', iv, additionalData: utf8(JSON.stringify(hdr)) }, key, utf8(text)),
  );
  const body = { hdr, iv: b64(iv), ct: b64(ct) };
  return { ...body, sig: await signMsg(myKeys.sign.privateKey, JSON.stringify(body)) };
}

// `fromDevice` is the sender device the relay named for the item; `seen` remembers the
// (sender, nonce) pairs already opened, so a relay cannot hand the same envelope in twice.
export async function open(myKeys, myDevice, senderBundle, env, { fromDevice, seen } = {}) {
  const hdr = env && typeof env === 'object' ? env.hdr : undefined;
  if (!hdr || typeof hdr !== 'object' || hdr.v !== 1 || hdr.to !== myDevice) {
    throw new TalkError('not for this device');
  }
  if (fromDevice !== undefined && hdr.from !== fromDevice) throw new TalkError('sender mismatch');
  const { iv, ct, sig } = env;
  const signed = JSON.stringify({ hdr, iv, ct });
  if (typeof senderBundle?.sign !== 'string' || !(await verifyMsg(senderBundle.sign, sig, signed))) {
    throw new TalkError('bad signature');
  }
  if (seen?.has(hdr.from, iv, hdr.ts)) throw new TalkError('replayed envelope');
  const alg = hdr.alg;
  if (!Object.hasOwn(DH, alg) || !myKeys.dh[alg] || typeof senderBundle.dh?.[alg] !== 'string') {
    throw new TalkError('alg mismatch');
  }
  let plain;
  try {
    const mine = myKeys.dh[alg].privateKey;
    const material = Buffer.concat([
      await shared(mine, await importDhPublic(alg, hdr.eph), alg),
      await shared(mine, await importDhPublic(alg, senderBundle.dh[alg]), alg),
    ]);
    const key = await messageKey(material, hdr.from, hdr.to);
    const nonce = unb64(iv);
    if (nonce.length !== 12) throw new TalkError('bad nonce');
    plain = new Uint8Array(
      await subtle.decrypt({ name: 'AES-GCM', iv: nonce, additionalData: utf8(JSON.stringify(hdr)) }, key, unb64(ct)),
    );
  } catch (e) {
    throw e instanceof TalkError ? e : new TalkError(e.message || 'decryption failed');
  }
  let text;
  try {
    text = fromUtf8(plain);
  } catch {
    throw new TalkError('bad text');
  }
  seen?.add(hdr.from, iv, hdr.ts);
  return text;
}

// Canonical JSON of an action: sorted keys (UTF-16 order), undefined skipped.
export function canonAction(value, depth = 0) {
  if (depth > 1000) throw new TalkError('action nested too deeply');
  if (value === null) return 'null';
  switch (typeof value) {
    case 'boolean':
      return value ? 'true' : 'false';
    case 'string':
      return JSON.stringify(value);
    case 'number':
      if (!Number.isFinite(value)) throw new TalkError('bad number');
      return JSON.stringify(value);
    case 'object':
      if (Array.isArray(value)) {
        return `[${value.map((v) => canonAction(v === undefined ? null : v, depth + 1)).join(',')}]`;
      }
      return `{${Object.keys(value)
        .sort()
        .filter((k) => value[k] !== undefined)
        .map((k) => `${JSON.stringify(k)}:${canonAction(value[k], depth + 1)}`)
        .join(',')}}`;
    default:
      throw new TalkError('bad value');
  }
}

export function actionHash(action) {
  return b64(sha256(utf8(canonAction(action))));
}

export function rcptText(type, ids) {
  return JSON.stringify({ $rcpt: { t: type, ids: [...new Set(ids)].slice(0, 200) } });
}

export function parseTagged(text, prefix) {
  if (typeof text !== 'string' || !text.startsWith(prefix)) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function asRcpt(text) {
  const r = parseTagged(text, '{"$rcpt":')?.$rcpt;
  if (!r || typeof r !== 'object' || (r.t !== 'd' && r.t !== 'r')) return undefined;
  const ok = Array.isArray(r.ids) && r.ids.length <= 200 && r.ids.every((id) => typeof id === 'string' && id.length <= 64);
  return ok ? { t: r.t, ids: r.ids } : undefined;
}

export function approvalText(title, action) {
  return JSON.stringify(action === undefined ? { t: 'approval', title } : { t: 'approval', title, action });
}

