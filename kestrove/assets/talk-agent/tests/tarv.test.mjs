import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { ta, tempDir } from './helpers.mjs';

const golden = JSON.parse(
  fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures/golden.json'), 'utf8'),
);

async function device(x25519, id) {
  const keys = await ta.newKeys({ x25519 });
  return { keys, id, bundle: await ta.bundleOf(keys) };
}

const rejects = (promise, message) => assert.rejects(promise, (e) => e instanceof ta.TalkError && e.message === message);

describe('seal and open', () => {
  test('X25519 is used only when both ends have it, P-256 otherwise', async () => {
    const phone = await device(true, 'd_phone');
    const tablet = await device(true, 'd_tablet');
    const agent = await device(false, 'd_agent');
    for (const [from, to, alg] of [[phone, tablet, 'X25519'], [phone, agent, 'P-256'], [agent, phone, 'P-256']]) {
      const env = await ta.seal(from.keys, from.id, to.id, to.bundle, 'héllo ✓');
      assert.deepEqual(Object.keys(env), ['hdr', 'iv', 'ct', 'sig']);
      assert.deepEqual(Object.keys(env.hdr), ['v', 'alg', 'from', 'to', 'eph', 'ts']);
      assert.equal(env.hdr.alg, alg);
      assert.equal(ta.unb64(env.sig).length, 64);
      assert.equal(await ta.open(to.keys, to.id, from.bundle, env), 'héllo ✓');
    }
  });

  test('two envelopes of one text differ in every random part', async () => {
    const phone = await device(true, 'd_phone');
    const agent = await device(false, 'd_agent');
    const a = await ta.seal(agent.keys, agent.id, phone.id, phone.bundle, 'same');
    const b = await ta.seal(agent.keys, agent.id, phone.id, phone.bundle, 'same');
    for (const k of ['iv', 'ct', 'sig']) assert.notEqual(a[k], b[k]);
    assert.notEqual(a.hdr.eph, b.hdr.eph);
  });

  test('every tampering is refused with its error', async () => {
    const phone = await device(true, 'd_phone');
    const agent = await device(false, 'd_agent');
    const tablet = await device(true, 'd_tablet');
    const env = await ta.seal(phone.keys, phone.id, agent.id, agent.bundle, 'stop');
    const flip = (s) => (s[0] === 'A' ? 'B' : 'A') + s.slice(1);
    const cases = [
      ['changed header', { ...env, hdr: { ...env.hdr, ts: env.hdr.ts + 1 } }, 'bad signature'],
      ['changed nonce', { ...env, iv: flip(env.iv) }, 'bad signature'],
      ['changed ciphertext', { ...env, ct: flip(env.ct) }, 'bad signature'],
      ['changed signature', { ...env, sig: flip(env.sig) }, 'bad signature'],
      ['reordered header', { ...env, hdr: { alg: env.hdr.alg, v: 1, from: env.hdr.from, to: env.hdr.to, eph: env.hdr.eph, ts: env.hdr.ts } }, 'bad signature'],
      ['other recipient', env, 'not for this device', 'd_other'],
      ['version 2', { ...env, hdr: { ...env.hdr, v: 2 } }, 'not for this device'],
      ['no header', { iv: env.iv }, 'not for this device'],
    ];
    for (const [name, candidate, message, me = agent.id] of cases) {
      await rejects(ta.open(agent.keys, me, phone.bundle, candidate), message).catch((e) => {
        throw new Error(`${name}: ${e.message}`);
      });
    }
    // Signed by someone else than the sender the relay named.
    await rejects(ta.open(agent.keys, agent.id, tablet.bundle, env), 'bad signature');
    // An X25519 envelope for a device without an X25519 key.
    const forTablet = await ta.seal(phone.keys, phone.id, 'd_agent', tablet.bundle, 'x');
    assert.equal(forTablet.hdr.alg, 'X25519');
    await rejects(ta.open(agent.keys, 'd_agent', phone.bundle, forTablet), 'alg mismatch');
  });

  test('the sender must be the device the relay named, and an envelope opens once, across restarts', async () => {
    const phone = await device(true, 'd_phone');
    const agent = await device(false, 'd_agent');
    const env = await ta.seal(phone.keys, phone.id, agent.id, agent.bundle, 'undo last');
    await rejects(ta.open(agent.keys, agent.id, phone.bundle, env, { fromDevice: 'd_tablet' }), 'sender mismatch');

    const file = path.join(tempDir(), 'agent.seen.json');
    const seen = new ta.SeenEnvelopes(file);
    assert.equal(await ta.open(agent.keys, agent.id, phone.bundle, env, { fromDevice: phone.id, seen }), 'undo last');
    await rejects(ta.open(agent.keys, agent.id, phone.bundle, env, { fromDevice: phone.id, seen }), 'replayed envelope');
    const reloaded = new ta.SeenEnvelopes(file);
    await rejects(ta.open(agent.keys, agent.id, phone.bundle, env, { fromDevice: phone.id, seen: reloaded }), 'replayed envelope');
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    // A forged copy never marks the real nonce as seen.
    const fresh = await ta.seal(phone.keys, phone.id, agent.id, agent.bundle, 'again');
    await rejects(ta.open(agent.keys, agent.id, phone.bundle, { ...fresh, sig: env.sig }, { seen: reloaded }), 'bad signature');
    assert.equal(await ta.open(agent.keys, agent.id, phone.bundle, fresh, { seen: reloaded }), 'again');
  });

  test('the seen list stays bounded and what falls off it stays refused', () => {
    const seen = new ta.SeenEnvelopes(undefined);
    for (let i = 0; i < 5001; i += 1) seen.add('d_phone', `iv${i}`, 1000 + i);
    assert.equal(seen.entries.length, 5000);
    assert.ok(seen.has('d_phone', 'iv0', 1000));
    assert.ok(!seen.has('d_phone', 'new', 7000));
  });
});

describe('golden envelope and request', () => {
  test('the fixed envelopes open with the script and with an independent derivation', async () => {
    const agentKeys = await ta.importKeys(golden.agentKeys);
    const tabletKeys = await ta.importKeys(golden.tabletKeys);
    const p256 = golden.envelopes['P-256'];
    const x = golden.envelopes.X25519;
    assert.equal(await ta.open(agentKeys, 'd_agent', golden.phoneBundle, p256), golden.text);
    assert.equal(await ta.open(tabletKeys, 'd_tablet', golden.phoneBundle, x), golden.text);

    for (const [env, mine, alg] of [[p256, golden.agentKeys.dh, 'P-256'], [x, golden.tabletKeys.x25519, 'X25519']]) {
      const signed = Buffer.from(JSON.stringify({ hdr: env.hdr, iv: env.iv, ct: env.ct }));
      const signKey = crypto.createPublicKey({ key: { ...golden.phoneKeys.sign, d: undefined, key_ops: undefined }, format: 'jwk' });
      assert.ok(crypto.verify('sha256', signed, { key: signKey, dsaEncoding: 'ieee-p1363' }, Buffer.from(env.sig, 'base64url')));
      const priv = crypto.createPrivateKey({ key: { ...mine, key_ops: undefined }, format: 'jwk' });
      const pub = (raw) =>
        alg === 'X25519'
          ? crypto.createPublicKey({ key: { kty: 'OKP', crv: 'X25519', x: raw }, format: 'jwk' })
          : crypto.createPublicKey({ key: Buffer.concat([Buffer.from('3059301306072a8648ce3d020106082a8648ce3d030107034200', 'hex'), Buffer.from(raw, 'base64url')]), format: 'der', type: 'spki' });
      const material = Buffer.concat([
        crypto.diffieHellman({ privateKey: priv, publicKey: pub(env.hdr.eph) }),
        crypto.diffieHellman({ privateKey: priv, publicKey: pub(golden.phoneBundle.dh[alg]) }),
      ]);
      const key = Buffer.from(crypto.hkdfSync('sha256', material, Buffer.alloc(32), `tessiva-talk/v1|${env.hdr.from}|${env.hdr.to}`, 32));
      const ct = Buffer.from(env.ct, 'base64url');
      const d = crypto.createDecipheriv('aes-256-gcm', key, Buffer.from(env.iv, 'base64url'));
      d.setAAD(Buffer.from(JSON.stringify(env.hdr)));
      d.setAuthTag(ct.subarray(-16));
      assert.equal(Buffer.concat([d.update(ct.subarray(0, -16)), d.final()]).toString('utf8'), golden.text);
    }
  });

  test('the request signature covers exactly the canonical text', async () => {
    const { body, path: p, canon } = golden.request;
    assert.equal(canon, '{"m":"POST","path":"/api/agent/send","agentId":"ak_golden","ts":1765000000000,"nonce":"AAECAwQFBgcICQoL","payload":{"to":"u_owner","wait":8}}');
    assert.equal(ta.canon('POST', p, body), canon);
    assert.equal(ta.canon('POST', '/api/agent/me', { ts: 1, nonce: 'n' }), '{"m":"POST","path":"/api/agent/me","agentId":null,"ts":1,"nonce":"n","payload":null}');
    assert.ok(await ta.verifySignature(golden.agentBundle.sign, body.sig, canon));
    assert.ok(!(await ta.verifySignature(golden.agentBundle.sign, body.sig, canon.replace('8', '9'))));
    assert.equal(ta.fingerprintOf(golden.agentBundle).length, 16);
    const text = `${golden.agentBundle.sign}.${golden.agentBundle.dh['P-256']}`;
    assert.equal(ta.fingerprintOf(golden.agentBundle), crypto.createHash('sha256').update(text).digest('base64url').slice(0, 16));
  });
});

describe('action hash and receipts', () => {
  test('the canonical text sorts keys at every level', () => {
    const a = ta.canonAction({ b: 1, a: [true, null] });
    assert.equal(a, '{"a":[true,null],"b":1}');
    assert.equal(ta.actionHash({ b: 1, a: [true, null] }), ta.actionHash({ a: [true, null], b: 1 }));
    assert.equal(ta.actionHash({ a: 1 }).length, 43);
    assert.equal(ta.canonAction({ z: { y: 'é', x: undefined }, B: 2, a: 1.5 }), '{"B":2,"a":1.5,"z":{"y":"é"}}');
    assert.throws(() => ta.canonAction({ n: Infinity }), /bad number/);
    assert.throws(() => ta.canonAction(JSON.parse('[1e999]')), /bad number/);
  });

  test('only a well-formed receipt counts as one', () => {
    const ids = (n, len = 8) => Array.from({ length: n }, (_, i) => String(i).padStart(len, '0'));
    assert.deepEqual(ta.asRcpt(ta.rcptText('d', ['a', 'a', 'b'])), { t: 'd', ids: ['a', 'b'] });
    assert.equal(JSON.parse(ta.rcptText('r', ids(250))).$rcpt.ids.length, 200);
    const rows = [
      ['200 ids', JSON.stringify({ $rcpt: { t: 'r', ids: ids(200) } }), true],
      ['201 ids', JSON.stringify({ $rcpt: { t: 'r', ids: ids(201) } }), false],
      ['type x', JSON.stringify({ $rcpt: { t: 'x', ids: ['a'] } }), false],
      ['64-character id', JSON.stringify({ $rcpt: { t: 'd', ids: ids(1, 64) } }), true],
      ['65-character id', JSON.stringify({ $rcpt: { t: 'd', ids: ids(1, 65) } }), false],
      ['space before the key', '{ "$rcpt":{"t":"d","ids":[]}}', false],
      ['not JSON', '{"$rcpt":{', false],
      ['number id', '{"$rcpt":{"t":"d","ids":[1]}}', false],
    ];
    for (const [name, text, ok] of rows) assert.equal(!!ta.asRcpt(text), ok, name);
  });
});

describe('names and arguments', () => {
  test('slugs', () => {
    for (const [name, slug] of [['Tessiva Kestrove', 'tessiva-kestrove'], ['!!!', 'agent'], ['PM - iOS', 'pm-ios'], ['Émile 2', 'mile-2']]) {
      assert.equal(ta.slugOf(name), slug);
    }
  });

  test('options take the next word unless it starts with --; valued options hide it from the words', () => {
    assert.deepEqual(ta.parseArgs(['ask', '--timeout', '5', 'Delete', '--json', 'it?']), {
      command: 'ask', opts: { timeout: '5', json: 'it?' }, words: ['Delete', 'it?'],
    });
    assert.deepEqual(ta.parseArgs(['send', 'hi', '--name']).opts, { name: true });
    assert.deepEqual(ta.parseArgs(['send', '--to', '--group', 'x']).opts, { to: true, group: 'x' });
  });
});
