// Seeded random inputs: mutated envelopes, receipts, file messages and file heads must end in the
// script's own errors (or a clean "not a receipt / not a file"), never in an uncaught exception.
// TALK_FUZZ_SEED picks another seed; a failure names the seed and the case.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ta } from './helpers.mjs';

const SEED = Number(process.env.TALK_FUZZ_SEED ?? 37);

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const rnd = random(SEED);
const int = (n) => Math.floor(rnd() * n);
const pick = (list) => list[int(list.length)];
const ALPHABET = 'AZaz09_-+/={}[]":,.\\ \u0000é✓$';

function mutateText(text) {
  let s = text;
  for (let n = 1 + int(4); n > 0; n -= 1) {
    const at = int(s.length + 1);
    switch (int(5)) {
      case 0: s = s.slice(0, at) + pick([...ALPHABET]) + s.slice(at + 1); break;
      case 1: s = s.slice(0, at) + pick([...ALPHABET]) + s.slice(at); break;
      case 2: s = s.slice(0, at) + s.slice(at + 1 + int(8)); break;
      case 3: s = s.slice(0, at); break;
      default: s = s.slice(0, at) + s.slice(int(s.length)); break;
    }
  }
  return s;
}

function randomValue(depth = 0) {
  switch (int(depth > 2 ? 6 : 8)) {
    case 0: return null;
    case 1: return rnd() < 0.5;
    case 2: return pick([0, -1, 1.5, 1e308, 2 ** 53, NaN]);
    case 3: return pick(['', 'x', 'P-256', 'X25519', 'd_agent', 'A'.repeat(22), 'é'.repeat(3), '__proto__']);
    case 4: return mutateText('AAECAwQFBgcICQoLDA0ODw');
    case 5: return undefined;
    case 6: return Array.from({ length: int(4) }, () => randomValue(depth + 1));
    default: return Object.fromEntries(Array.from({ length: int(4) }, () => [pick(['v', 'alg', 'from', 'to', 'eph', 'ts', 'iv', 'ct', 'sig', 'hdr', 'id']), randomValue(depth + 1)]));
  }
}

// Changes one field somewhere in a JSON object tree, or drops it.
function mutateObject(value) {
  const copy = structuredClone(value);
  let node = copy;
  for (let depth = 0; depth < 3; depth += 1) {
    const keys = Object.keys(node);
    const key = pick(keys);
    if (depth < 2 && node[key] && typeof node[key] === 'object' && rnd() < 0.5) {
      node = node[key];
      continue;
    }
    if (rnd() < 0.2) delete node[key];
    else node[key] = randomValue();
    break;
  }
  return copy;
}

async function check(kind, index, body) {
  try {
    await body();
  } catch (e) {
    throw new Error(`seed ${SEED}, ${kind} case ${index}: ${e.stack}`);
  }
}

test('10,000 mutated inputs end in the script\'s own errors', async () => {
  const phone = await ta.newKeys({ x25519: true });
  const agent = await ta.newKeys();
  const phoneBundle = await ta.bundleOf(phone);
  const agentBundle = await ta.bundleOf(agent);
  const tablet = await ta.newKeys({ x25519: true });
  const tabletBundle = await ta.bundleOf(tablet);
  const bases = [
    await ta.seal(phone, 'd_phone', 'd_agent', agentBundle, 'stop'),
    await ta.seal(phone, 'd_phone', 'd_agent', agentBundle, ta.rcptText('r', ['m_1', 'm_2'])),
  ];
  const xBase = await ta.seal(phone, 'd_phone', 'd_tablet', tabletBundle, 'for the tablet');
  const counts = { opened: 0, refused: 0 };

  for (let i = 0; i < 4000; i += 1) {
    await check('envelope', i, async () => {
      const forTablet = i % 5 === 0;
      const base = forTablet ? xBase : pick(bases);
      let env;
      if (rnd() < 0.4) {
        const text = mutateText(JSON.stringify(base));
        try {
          env = JSON.parse(text);
        } catch {
          env = text;
        }
      } else {
        env = mutateObject(base);
        // Re-signed by the sender, so that the checks past the signature are reached too.
        if (rnd() < 0.6 && env && typeof env === 'object') {
          env.sig = await ta.signMsg(phone.sign.privateKey, JSON.stringify({ hdr: env.hdr, iv: env.iv, ct: env.ct }));
        }
      }
      const seen = new ta.SeenEnvelopes(undefined);
      const [keys, me] = forTablet ? [tablet, 'd_tablet'] : [agent, 'd_agent'];
      try {
        const text = await ta.open(keys, me, phoneBundle, env, { fromDevice: rnd() < 0.9 ? 'd_phone' : 'd_x', seen });
        assert.equal(typeof text, 'string');
        counts.opened += 1;
      } catch (e) {
        if (!(e instanceof ta.TalkError) || !e.message) throw e;
        counts.refused += 1;
      }
    });
  }
  assert.ok(counts.refused > 3000 && counts.opened > 0, JSON.stringify(counts));

  const receipt = ta.rcptText('d', ['m_1', 'm_2', 'm_3']);
  for (let i = 0; i < 2000; i += 1) {
    await check('receipt', i, () => {
      const text = i % 2 ? mutateText(receipt) : JSON.stringify(mutateObject(JSON.parse(receipt)));
      const r = ta.asRcpt(text);
      if (r !== undefined) {
        assert.ok(r.t === 'd' || r.t === 'r');
        assert.ok(r.ids.length <= 200 && r.ids.every((id) => typeof id === 'string' && id.length <= 64));
      }
    });
  }

  const fileMessage = JSON.stringify({ $file: { id: 'Abcdefghijklmnopqrstu_', parts: 2, key: 'a2V5', name: 'a.txt', size: 3, mime: 'text/plain', kind: 'file', exp: 1, thumb: null } });
  for (let i = 0; i < 2000; i += 1) {
    await check('file message', i, () => {
      const text = i % 2 ? mutateText(fileMessage) : JSON.stringify(mutateObject(JSON.parse(fileMessage)));
      const f = ta.asFile(text);
      if (f !== undefined) {
        assert.match(f.id, /^[A-Za-z0-9_-]{22}$/);
        assert.ok(Number.isInteger(f.parts) && f.parts >= 1 && f.parts <= 64 && typeof f.key === 'string');
        assert.doesNotThrow(() => ta.safeName(f.name ?? ''));
      }
    });
  }

  const heads = [
    Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16]),
    Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from('ftypisom'), Buffer.alloc(8)]),
    Buffer.from('%PDF-1.7\n'),
    Buffer.from('RIFF\0\0\0\0WEBPVP8 '),
    Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.alloc(40), Buffer.from([0x50, 0x4b, 0x05, 0x06]), Buffer.alloc(18)]),
    Buffer.from('plain text ✓'),
  ];
  const names = ['a.jpg', 'a.mp4', 'a.pdf', 'a.webp', 'a.docx', 'a.xlsx', 'a.pptx', 'a.txt', 'a.heic', 'a.mov', 'a.gif', 'a.png', 'x.exe.pdf', ''];
  for (let i = 0; i < 2000; i += 1) {
    await check('file head', i, () => {
      const bytes = Buffer.from(pick(heads));
      for (let n = int(6); n > 0; n -= 1) if (bytes.length) bytes[int(bytes.length)] = int(256);
      const cut = rnd() < 0.3 ? bytes.subarray(0, int(bytes.length + 1)) : bytes;
      const got = ta.checkType(pick(names), cut);
      assert.ok(got.ok === false || Object.hasOwn(ta.TYPES, got.ext));
    });
  }
});
