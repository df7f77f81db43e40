import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { after, describe, test } from 'node:test';
import { NAME, mode, runAgent, startRelay, ta, tempDir } from './helpers.mjs';

async function relayFor(options = {}) {
  const relay = await startRelay({ holdMs: 200, ...options });
  after(() => relay.close());
  return relay;
}

const linkOf = (stdout) => /^ {2}(http:\S+)$/m.exec(stdout)?.[1];

describe('pair', () => {
  test('approved: the identity is saved 0600, the pending file ends as .done holding {}', async () => {
    const relay = await relayFor();
    const dir = path.join(tempDir(), 'agents');
    const png = path.join(tempDir(), 'deep', 'pair-qr.png');
    const r = await runAgent(['pair', '--perms', 'chat,approvals', '--png', png], { dir, url: relay.url });
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /Scan this QR in Tessiva Talk \(tap Scan\), then tap Connect and use Face ID:/);
    assert.match(r.stdout, /██/);
    assert.match(r.stdout, new RegExp(`  QR image: ${png}\n`));
    assert.match(r.stdout, /  Agent: Tessiva Kestrove   Permissions: chat, approvals\n/);
    assert.match(r.stdout, /  Key fingerprint: [A-Za-z0-9_-]{16}  \(the owner checks it matches in the app\)\n/);
    assert.match(r.stdout, /One-time link, valid until \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \(15 min\)\. The link holds no secret; your private key never leaves /);
    assert.match(r.stdout, /✓ Approved with Face ID\. Tessiva Kestrove is paired\.\n$/);

    const file = path.join(dir, 'tessiva-kestrove.json');
    const identity = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(Object.keys(identity), ['name', 'host', 'agentId', 'owner', 'via', 'keys']);
    assert.equal(fs.readFileSync(file, 'utf8').split('\n')[1], ' "name": "Tessiva Kestrove",');
    assert.deepEqual([identity.host, identity.owner, identity.via], [relay.url, 'u_owner', 'qr']);
    assert.ok(identity.keys.sign.d && identity.keys.dh.d);
    assert.equal(fs.readFileSync(`${file}.pending.done`, 'utf8'), '{}');
    assert.ok(!fs.existsSync(`${file}.pending`));
    assert.equal(mode(dir), 0o700);
    for (const f of fs.readdirSync(dir)) assert.equal(mode(path.join(dir, f)), 0o600, f);
    assert.equal(fs.readFileSync(png).subarray(1, 4).toString(), 'PNG');
    // The relay's agent id is kept in the shared id file for re-pairings.
    assert.equal(fs.readFileSync(path.join(dir, 'agent-id'), 'utf8'), `${identity.agentId}\n`);

    const again = await runAgent(['pair', '--no-qr'], { dir, url: relay.url });
    assert.equal(again.code, 1);
    assert.equal(again.stderr, `talk-agent: "${NAME}" is already set up (${file}). Use another --name, or --again to pair this same agent again.\n`);

    const repair = await runAgent(['pair', '--no-qr', '--again'], { dir, url: relay.url });
    assert.equal(repair.code, 0, repair.stderr);
    const aside = fs.readdirSync(dir).filter((f) => /^tessiva-kestrove\.json\.before-repair-\d+$/.test(f));
    assert.equal(aside.length, 1);
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, aside[0]), 'utf8')).agentId, identity.agentId);
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).agentId, identity.agentId, 'same relay id across re-pairing');
  });

  test('denied: no identity, the pending file ends as .denied holding {}', async () => {
    const relay = await relayFor({ pairing: 'deny' });
    const dir = path.join(tempDir(), 'agents');
    const r = await runAgent(['pair', '--no-qr'], { dir, url: relay.url });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'talk-agent: The owner declined the pairing.\n');
    assert.equal(fs.readFileSync(path.join(dir, 'tessiva-kestrove.json.pending.denied'), 'utf8'), '{}');
    assert.ok(!fs.existsSync(path.join(dir, 'tessiva-kestrove.json')));

    relay.pairing = 'expire';
    const expired = await runAgent(['pair', '--no-qr'], { dir, url: relay.url });
    assert.equal(expired.stderr, 'talk-agent: Link expired. Run the command again.\n');
  });

  test('a relay state that is not a plain word never becomes part of a file name', async () => {
    const relay = await relayFor({ pairing: '../../escaped' });
    const root = tempDir();
    const dir = path.join(root, 'a', 'agents');
    const r = await runAgent(['pair', '--no-qr'], { dir, url: relay.url });
    assert.equal(r.code, 1);
    assert.ok(fs.existsSync(path.join(dir, 'tessiva-kestrove.json.pending.unknown')));
    assert.deepEqual(fs.readdirSync(path.join(root, 'a')), ['agents']);
  });

  test('an interrupted pairing resumes with the same keys and link', async () => {
    const relay = await relayFor({ pairing: 'silent' });
    const dir = path.join(tempDir(), 'agents');
    const first = await runAgent(['pair', '--no-qr', '--no-wait'], { dir, url: relay.url });
    assert.equal(first.code, 0, first.stderr);
    const pending = JSON.parse(fs.readFileSync(path.join(dir, 'tessiva-kestrove.json.pending'), 'utf8'));
    assert.deepEqual(Object.keys(pending), ['name', 'host', 'pending', 'r', 'keys']);
    relay.pairing = 'approve';
    const second = await runAgent(['pair', '--no-qr'], { dir, url: relay.url });
    assert.equal(second.code, 0, second.stderr);
    assert.match(second.stdout, /^Resuming the earlier pairing request\.\n/);
    assert.equal(linkOf(second.stdout), linkOf(first.stdout));
    assert.equal(relay.pairings.size, 1);
    const identity = JSON.parse(fs.readFileSync(path.join(dir, 'tessiva-kestrove.json'), 'utf8'));
    assert.deepEqual(identity.keys, pending.keys);
  });

  test('--google: approved, or the failure text of each state', async () => {
    const relay = await relayFor();
    const dir = path.join(tempDir(), 'agents');
    const r = await runAgent(['pair', '--google', '--no-open'], { dir, url: relay.url });
    assert.equal(r.code, 0, r.stderr);
    assert.match(r.stdout, /^\nTessiva Kestrove wants to join Tessiva Talk as one of your agents\.\nKey fingerprint: \S{16}\n\nOpening Google sign-in in your browser\. If it does not open, visit:\n  http:\S+\n\n✓ Connected\. Tessiva Kestrove can now message you in Tessiva Talk\.\n$/);
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'tessiva-kestrove.json'), 'utf8')).via, 'google');
    const rows = [
      ['no_account', 'That Google account is not linked to Tessiva Talk. Run again without --google to pair with a QR code.'],
      ['not_allowed', '“My agents” is off in Tessiva Talk (Kestrove tab). Turn it on, or pair with a QR code.'],
      ['expire', 'Took too long. Run the command again.'],
      ['odd_state', 'odd_state'],
    ];
    for (const [state, text] of rows) {
      relay.pairing = state;
      const failed = await runAgent(['pair', '--google', '--no-open', '--again'], { dir, url: relay.url });
      assert.deepEqual([failed.code, failed.stderr], [1, `talk-agent: ${text}\n`]);
    }
  });

  test('pair-team: 1 to 10 names, already paired ones skipped', async () => {
    const relay = await relayFor();
    const dir = path.join(tempDir(), 'agents');
    const names = Array.from({ length: 11 }, (_, i) => `A${i}`);
    const tooMany = await runAgent(['pair-team', ...names], { dir, url: relay.url });
    assert.equal(tooMany.code, 1);
    assert.equal(tooMany.stderr, 'talk-agent: give 1–10 agent names, e.g. talk-agent pair-team "CEO" "PM - iOS"\n');
    assert.equal(relay.requests.length, 0);

    const team = await runAgent(['pair-team', 'CEO', 'PM - iOS'], { dir, url: relay.url });
    assert.equal(team.code, 0, team.stderr);
    assert.match(team.stdout, /one Face ID adds all 2:/);
    assert.match(team.stdout, new RegExp(`  ${relay.url.replace(/[.]/g, '\\.')}/#agents=[^,\\s]+,[^,\\s]+\n`));
    assert.match(team.stdout, /  CEO {14}key [A-Za-z0-9_-]{16}\n/);
    assert.match(team.stdout, /✓ CEO paired\n✓ PM - iOS paired\n/);
    assert.ok(fs.existsSync(path.join(dir, 'pm-ios.json')));

    const skip = await runAgent(['pair-team', 'CEO'], { dir, url: relay.url });
    assert.equal(skip.stdout, '• CEO: already set up, skipping\nNothing to do.\n');
    assert.equal(skip.code, 0);
  });

  test('connect needs a setup key and then waits for the tap', async () => {
    const relay = await relayFor();
    const dir = path.join(tempDir(), 'agents');
    const none = await runAgent(['connect'], { dir, url: relay.url, env: { TALK_SETUP_KEY: '' } });
    assert.equal(none.code, 1);
    assert.equal(none.stderr, `talk-agent: no setup key. Put it in ${path.join(dir, 'setup-key')} (chmod 600) or TALK_SETUP_KEY. Get it once in Talk → Kestrove → Agents → "Set up my agents".\n`);
    const named = await runAgent(['connect', '--setup-key-file', '/nonexistent/key'], { dir, url: relay.url });
    assert.match(named.stderr, /Put it in \/nonexistent\/key \(chmod 600\)/);

    fs.writeFileSync(path.join(dir, 'setup-key'), '  sk_test \n');
    const ok = await runAgent(['connect'], { dir, url: relay.url });
    assert.equal(ok.code, 0, ok.stderr);
    assert.match(ok.stdout, /^Tessiva Kestrove is waiting in Tessiva Talk\. Tap Connect there \(Face ID\)\.\n  Key fingerprint: \S{16}  \(shown on the same card\)\n✓ Connected\. Tessiva Kestrove can message you now\.\n$/);
    assert.equal(JSON.parse(fs.readFileSync(path.join(dir, 'tessiva-kestrove.json'), 'utf8')).via, 'tap');
    assert.equal(fs.readFileSync(path.join(dir, 'tessiva-kestrove.json.connecting.done'), 'utf8'), '{}');
    const twice = await runAgent(['connect'], { dir, url: relay.url });
    assert.match(twice.stdout, /^✓ "Tessiva Kestrove" is already connected \(.*\)\. Use --again to connect it again\.\n$/);
    assert.equal(twice.code, 0);
  });
});

// Decodes the 8-bit greyscale PNG the script writes (one IDAT, filter 0 rows).
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const chunks = [];
  for (let p = 8; p < bytes.length;) {
    const len = bytes.readUInt32BE(p);
    const type = bytes.toString('latin1', p + 4, p + 8);
    const data = bytes.subarray(p + 8, p + 8 + len);
    assert.equal(bytes.readUInt32BE(p + 8 + len), zlib.crc32 ? zlib.crc32(bytes.subarray(p + 4, p + 8 + len)) : ta.crc32(bytes.subarray(p + 4, p + 8 + len)), type);
    chunks.push({ type, data });
    p += 12 + len;
  }
  assert.deepEqual(chunks.map((c) => c.type), ['IHDR', 'IDAT', 'IEND']);
  const ihdr = chunks[0].data;
  const width = ihdr.readUInt32BE(0);
  const height = ihdr.readUInt32BE(4);
  assert.deepEqual([...ihdr.subarray(8)], [8, 0, 0, 0, 0]);
  const raw = zlib.inflateSync(chunks[1].data);
  assert.equal(raw.length, height * (width + 1));
  return { width, height, pixel: (x, y) => raw[y * (width + 1) + 1 + x], filter: (y) => raw[y * (width + 1)] };
}

describe('QR codes', () => {
  test('a 25-module code makes a 330×330 PNG whose pixels are the module matrix', () => {
    const text = 'https://t.test/#pair=abcd';
    const { size, dark } = ta.qrMatrix(text, 'M');
    assert.equal(size, 25);
    const png = decodePng(ta.qrPng(text));
    assert.deepEqual([png.width, png.height], [330, 330]);
    for (let y = 0; y < 330; y += 1) {
      assert.equal(png.filter(y), 0);
      for (let x = 0; x < 330; x += 1) {
        const want = dark(Math.floor(y / 10) - 4, Math.floor(x / 10) - 4) ? 0 : 255;
        if (png.pixel(x, y) !== want) assert.fail(`pixel ${x},${y}`);
      }
    }
    // Level M needs version 2 where level L still fits version 1 for a shorter text.
    assert.equal(ta.qrMatrix('https://t.test/1', 'L').size, 21);
    assert.equal(ta.qrMatrix('https://t.test/1', 'M').size, 25);
  });

  test('the terminal code is two module rows per line, framed and inverted', () => {
    const text = 'https://t.test/#pair=xyz';
    const { size, dark } = ta.qrMatrix(text, 'L');
    const lines = ta.terminalQr(text).split('\n');
    assert.equal(lines.length, Math.ceil((size + 2) / 2));
    const flip = { ' ': '█', '█': ' ', '▀': '▄', '▄': '▀' };
    lines.forEach((line, i) => {
      const chars = [...line];
      assert.equal(chars.length, size + 4);
      assert.deepEqual(chars.slice(0, 2), ['█', '█']);
      for (let c = -1; c <= size; c += 1) {
        const up = dark(2 * i - 1, c);
        const down = dark(2 * i, c);
        const plain = up && down ? '█' : up ? '▀' : down ? '▄' : ' ';
        assert.equal(chars[c + 3], flip[plain]);
      }
    });
  });
});

test('a pairing QR image that cannot be written is reported and pairing goes on', async () => {
  const relay = await relayFor();
  const root = tempDir();
  fs.writeFileSync(path.join(root, 'file'), 'x');
  const r = await runAgent(['pair', '--no-qr', '--png', path.join(root, 'file', 'qr.png')], { dir: path.join(root, 'agents'), url: relay.url });
  assert.equal(r.code, 0);
  assert.match(r.stderr, /^could not save QR image: /);
});
