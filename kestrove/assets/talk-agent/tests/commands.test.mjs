import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pairedAgent, runAgent, ta, tempDir } from './helpers.mjs';

const lines = (text) => text.split('\n').filter(Boolean);

describe('send and receipts', () => {
  test('a text goes to the owner sealed for each device; its receipts are tracked', async () => {
    const { relay, dir, run } = await pairedAgent({ receipts: 'read' });
    const sent = await run(['send', '  hello', 'owner  ']);
    assert.equal(sent.code, 0, sent.stderr);
    const id = /id (\S+)\n$/.exec(sent.stdout)[1];
    assert.equal(sent.stdout, `✓ sent to Owner (1 device, end-to-end encrypted, signed) id ${id}\n`);
    assert.deepEqual(relay.messages.map((m) => m.text), ['hello owner']);
    assert.equal((await run(['receipts', id])).stdout, `${id}  sent\n`);

    // The phone's read receipt arrives with the next listen.
    await relay.phoneSend('thanks');
    const heard = await run(['listen', '--once', '--no-receipts']);
    assert.equal(heard.code, 0, heard.stderr);
    assert.match(heard.stderr, /✓✓ read by Owner: 1\n/);
    assert.equal((await run(['receipts'])).stdout, `${id}  read\n`);
    const json = JSON.parse((await run(['receipts', '--json'])).stdout);
    assert.deepEqual(json[id].rBy, ['u_owner']);
    assert.deepEqual(json[id].dBy, ['u_owner']);
    assert.equal(fs.statSync(path.join(dir, 'tessiva-kestrove.receipts.json')).mode & 0o777, 0o600);
  });

  test('a receipt for an unknown id changes nothing', () => {
    const dir = tempDir();
    ta.recordSent(dir, 's', 'm1', false);
    const before = fs.readFileSync(path.join(dir, 's.receipts.json'), 'utf8');
    assert.equal(ta.applyReceipt(dir, 's', { t: 'r', ids: ['zz'] }, 'u1'), 0);
    assert.equal(fs.readFileSync(path.join(dir, 's.receipts.json'), 'utf8'), before);
    for (let i = 0; i < 505; i += 1) ta.recordSent(dir, 's', `k${i}`, true);
    const kept = Object.keys(ta.readReceipts(dir, 's'));
    assert.equal(kept.length, 500);
    assert.equal(kept[0], 'k5');
  });

  test('group messages reach every person but not the agents', async () => {
    const { relay, run } = await pairedAgent();
    await relay.addMember({ name: 'Sam', perms: ['chat', 'files'] });
    const other = await run(['pair', '--no-qr'], { name: 'Helper' });
    assert.equal(other.code, 0, other.stderr);
    const r = await run(['send', '--group', 'lunch?']);
    assert.match(r.stdout, /^✓ sent to the group \(2 devices\) id \S+\n$/);
    assert.deepEqual(relay.messages.map((m) => m.to).sort(), ['Owner', 'Sam']);
    assert.equal((await run(['peers'])).stdout, 'Owner\nSam (shared: chat,files)\nHelper (agent)\n');
    const byName = await run(['send', '--to', 'sam', 'hi Sam']);
    assert.match(byName.stdout, /^✓ sent to Sam \(1 device,/);
    const unknown = await run(['send', '--to', 'Nobody', 'hi']);
    assert.equal(unknown.stderr, 'talk-agent: unknown recipient Nobody\n');
    assert.equal((await run(['send', '   '])).stderr, 'talk-agent: nothing to send\n');
  });

  test('whoami, accept-invite and the usage text', async () => {
    const { relay, run } = await pairedAgent();
    const me = JSON.parse((await run(['whoami'])).stdout);
    assert.equal(me.owner, 'u_owner');
    assert.equal(me.via, 'qr');
    assert.match(me.fingerprint, /^[A-Za-z0-9_-]{16}$/);
    const peek = await run(['accept-invite', 'https://x.test/f/inv_demo', '--peek']);
    assert.equal(peek.stdout, '{"name":"Sam","owner":"u_owner","used":false}\n');
    assert.equal((await run(['accept-invite', 'inv_demo'])).code, 0);
    assert.equal((await run(['accept-invite', 'inv_demo'])).stdout, '{"name":"Sam","owner":"u_owner","used":true}\n');
    for (const args of [[], ['orvane-relay'], ['nonsense']]) {
      const usage = await run(args);
      assert.equal(usage.code, 0);
      assert.match(usage.stdout, /^talk-agent — connect an AI agent to Tessiva Talk \(single file, Node 20\+, no installs\)\n/);
      assert.ok(usage.stdout.endsWith(`Host: ${relay.url}  (set TALK_URL to change)\n`));
    }
  });

  test('commands that need the identity say how to connect', async () => {
    const r = await runAgent(['send', 'hi'], { dir: tempDir(), url: 'http://127.0.0.1:9', name: 'Helper Bot' });
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'talk-agent: "Helper Bot" is not connected yet. Run: talk-agent connect --name "Helper Bot"\n');
  });
});

describe('relay failures', () => {
  test('503 is retried with retry-after; the seventh answer stands', async () => {
    const { relay, run } = await pairedAgent();
    relay.failNext('/api/agent/me', { status: 503, retryAfter: '0.01', error: 'resting', times: 7 });
    const r = await run(['whoami']);
    assert.equal(r.code, 1);
    const resting = lines(r.stderr).filter((l) => l === 'relay is resting (free daily limit); retrying in 0.01s');
    assert.equal(resting.length, 6);
    assert.ok(r.stderr.endsWith('talk-agent: resting\n'));

    relay.failNext('/api/agent/me', { status: 503, retryAfter: '0.01', times: 6 });
    const later = await run(['whoami']);
    assert.equal(later.code, 0, later.stderr);
  });

  test('403, 423 and other statuses fail with their texts', async () => {
    const { relay, run } = await pairedAgent();
    const rows = [
      [403, 'gone', 'talk-agent: this agent was revoked by its owner — gone\n'],
      [423, 'stop', 'talk-agent: paused by the owner (Stop). Ask them to resume.\n'],
      [500, undefined, 'talk-agent: HTTP 500\n'],
    ];
    for (const [status, error, text] of rows) {
      relay.failNext('/api/agent/me', { status, error });
      const r = await run(['whoami']);
      assert.deepEqual([r.code, r.stderr], [1, text]);
    }
  });
});

describe('ask and confirm', () => {
  test('exit codes: approved 0, denied 2, expired or timed out 3, another action 4', async () => {
    const { relay, run } = await pairedAgent();
    const action = '{"cmd":"rm","args":["-rf","build"]}';
    const rows = [
      ['approve', [], 0, '✓ approved'],
      ['deny', [], 2, '⛔ denied'],
      ['expire', [], 3, '⛔ expired'],
      ['used', [], 3, '⛔ used'],
      ['silent', ['--timeout', '1'], 3, 'timed out (treated as denied)'],
      ['differ', ['--action', action], 4, '⛔ approved action differs from this one'],
    ];
    for (const [answer, extra, code, last] of rows) {
      relay.approvals = answer;
      const r = await run(['ask', ...extra, 'Delete', 'the', 'build?']);
      assert.equal(r.code, code, `${answer}: ${r.stderr}`);
      const out = lines(r.stdout);
      assert.match(out[0], /^Waiting for your approval in Tessiva Talk \(Kestrove tab\): "Delete the build\?"/);
      assert.equal(out.at(-1), last, answer);
    }
    relay.approvals = 'approve';
    const bound = await run(['ask', '--action', action, '--ttl', '30', '--json', 'Delete?']);
    assert.equal(bound.code, 0, bound.stderr);
    const hash = ta.actionHash(JSON.parse(action));
    assert.ok(bound.stdout.startsWith(`Waiting for your approval in Tessiva Talk (Kestrove tab): "Delete?" [action ${hash.slice(0, 12)}]\n`));
    const asked = relay.approvalsAsked.at(-1);
    assert.deepEqual([asked.title, asked.hash, asked.ttl_ms], ['Delete?', hash, 30000]);
    assert.deepEqual(asked.action, JSON.parse(action));
    assert.equal([...relay.approvalsById.values()].at(-1).state, 'used');
  });

  test('bad input to ask and confirm', async () => {
    const { relay, run } = await pairedAgent();
    const rows = [
      [['ask'], 'describe the action'],
      [['ask', '--action', '{nope', 'x'], '--action must be JSON'],
      [['ask', '--for', 'Nobody', 'x'], 'unknown person Nobody'],
      [['ask', '--timeout', 'soon', 'x'], '--timeout must be a number of seconds'],
      [['confirm', '--action', '{}'], '--id needed'],
      [['confirm', '--id', 'ap_1'], '--action must be JSON'],
    ];
    for (const [args, message] of rows) {
      const r = await run(args);
      assert.deepEqual([r.code, r.stderr], [1, `talk-agent: ${message}\n`], args.join(' '));
    }
    relay.approvals = 'approve';
    const asked = await run(['ask', '--no-consume', '--json', '--action', '{"a":1}', 'ok?']);
    const { id } = JSON.parse(lines(asked.stdout)[1]);
    const wrong = await run(['confirm', '--id', id, '--action', '{"a":2}']);
    assert.deepEqual([wrong.code, wrong.stderr], [1, 'talk-agent: approval not usable\n']);
    const right = await run(['confirm', '--id', id, '--action', '{"a":1}']);
    assert.deepEqual([right.code, right.stdout], [0, '✓ confirmed, run it now\n']);
  });
});

describe('listen', () => {
  test('records, the log file and the reply rules of --exec', async () => {
    const { relay, run } = await pairedAgent();
    const root = tempDir();
    const log = path.join(root, 'deep', 'inbox.jsonl');
    const handler = path.join(root, 'handler.sh');
    fs.writeFileSync(handler, [
      '#!/bin/sh',
      'case "$TALK_TEXT" in',
      '  quiet) exit 0 ;;',
      '  fail) echo "partial answer"; echo "it broke" >&2; exit 3 ;;',
      '  *) read -r record; echo "got $TALK_TEXT from $TALK_FROM ($TALK_FROM_USER) at $TALK_AT"; echo "$record" > "$0.stdin" ;;',
      'esac',
    ].join('\n'), { mode: 0o755 });
    const rows = [
      ['quiet', undefined, ''],
      ['fail', 'partial answer', 'exec failed: it broke'],
      ['status', /^got status from Owner \(u_owner\) at \d+$/, ''],
    ];
    for (const [text, reply, stderrLine] of rows) {
      const before = relay.messages.length;
      await relay.phoneSend(text);
      const r = await run(['listen', '--once', '--exec', handler, '--log', log, '--no-receipts']);
      assert.equal(r.code, 0, r.stderr);
      const record = JSON.parse(r.stdout);
      assert.deepEqual(Object.keys(record), ['from', 'fromUser', 'role', 'text', 'at']);
      assert.deepEqual([record.from, record.fromUser, record.role, record.text], ['Owner', 'u_owner', 'owner', text]);
      const replies = relay.messages.slice(before).map((m) => m.text);
      if (reply === undefined) assert.deepEqual(replies, [], text);
      else {
        assert.equal(replies.length, 1, text);
        assert.match(replies[0], typeof reply === 'string' ? new RegExp(`^${reply}$`) : reply);
        assert.match(r.stderr, /↩ replied to Owner\n/);
      }
      if (stderrLine) assert.match(r.stderr, new RegExp(`${stderrLine}\n`));
    }
    assert.deepEqual(lines(fs.readFileSync(log, 'utf8')).map((l) => JSON.parse(l).text), ['quiet', 'fail', 'status']);
    assert.equal(JSON.parse(fs.readFileSync(`${handler}.stdin`, 'utf8')).text, 'status');

    const pingId = await relay.phoneSend('ping');
    const fixed = await run(['listen', '--once', '--reply', 'pong']);
    assert.equal(fixed.code, 0, fixed.stderr);
    assert.equal(relay.messages.filter((m) => !m.quiet).at(-1).text, 'pong');
    // Without --no-receipts the sender gets a quiet read receipt for the message.
    assert.deepEqual(ta.asRcpt(relay.messages.at(-1).text), { t: 'r', ids: [pingId] });
    assert.equal(relay.messages.at(-1).quiet, true);
    assert.deepEqual(relay.inbox(relay.agent().deviceId), [], 'every item is acknowledged');
  });

  test('a handler that runs too long is stopped and its output still sent', async () => {
    const { relay, run } = await pairedAgent();
    await relay.phoneSend('slow');
    const started = Date.now();
    const r = await run(['listen', '--once', '--exec', 'echo early; sleep 30', '--exec-timeout', '1', '--no-receipts']);
    assert.ok(Date.now() - started < 15000);
    assert.match(r.stderr, /exec failed: timed out after 1s\n/);
    assert.equal(relay.messages.at(-1).text, 'early');
  });

  test('a wrong sender, a removed sender and a replay are dropped, also after a restart', async () => {
    const { relay, dir, run, agent } = await pairedAgent();
    const member = await relay.addMember({ name: 'Sam' });
    const other = await relay.addMember({ name: 'Alex' });
    const env = await relay.phoneSeal('undo last', agent);
    relay.deliver(agent, { env, itemId: 'm_first' });
    const first = await run(['listen', '--once', '--no-receipts']);
    assert.equal(JSON.parse(first.stdout).text, 'undo last');
    assert.ok(fs.existsSync(path.join(dir, 'tessiva-kestrove.seen.json')));

    // The same envelope again, in a later run, and under another item id.
    relay.deliver(agent, { env, itemId: 'm_again' });
    // The owner's envelope presented as coming from Alex's device.
    relay.deliver(agent, { env: await relay.phoneSeal('stop', agent), fromDevice: other.deviceId, fromUser: other.userId });
    // A device the relay no longer vouches for.
    relay.revoke(member.deviceId);
    relay.deliver(agent, { env: await relay.phoneSeal('hi', agent, member), fromDevice: member.deviceId, fromUser: member.userId });
    relay.deliver(agent, { env: await relay.phoneSeal('from the member', agent, member), fromDevice: 'd_unknown' });
    await relay.phoneSend('fresh');
    const second = await run(['listen', '--once', '--no-receipts']);
    assert.deepEqual(lines(second.stdout).map((l) => JSON.parse(l).text), ['fresh']);
    assert.deepEqual(lines(second.stderr), [
      'dropped message (failed verification): replayed envelope',
      'dropped message (failed verification): sender mismatch',
      'dropped message (failed verification): sender removed',
      'dropped message (failed verification): sender removed',
    ]);
    assert.deepEqual(relay.inbox(agent.deviceId), []);
  });
});
