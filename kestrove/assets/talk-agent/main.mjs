// Command line: the first argument is the command, the rest options and words in any order.
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  acceptInvite, ask, confirm, listen, peers, receipts, send, whoami,
} from './commands.mjs';
import { getFile } from './files.mjs';
import { connect, pair, pairTeam } from './pairing.mjs';
import { baseContext, pairedContext, relayBase } from './session.mjs';

const VALUED = new Set([
  'ttl', 'action', 'id', 'for', 'out', 'name', 'perms', 'to', 'timeout', 'exec', 'reply', 'log', 'file',
  'text', 'local', 'host-id', 'host-name',
]);

export function parseArgs(argv) {
  const [command, ...rest] = argv;
  const opts = {};
  const words = [];
  for (let i = 0; i < rest.length; i += 1) {
    const arg = rest[i];
    if (arg.startsWith('--')) {
      const key = arg.slice(2);
      const next = rest[i + 1];
      if (next !== undefined && !next.startsWith('--')) {
        opts[key] = next;
        if (VALUED.has(key)) i += 1;
      } else {
        opts[key] = true;
      }
    } else {
      words.push(arg);
    }
  }
  return { command, opts, words };
}

export function usage(env = process.env) {
  return [
    'talk-agent — connect an AI agent to Tessiva Talk (single file, Node 20+, no installs)',
    '',
    '  pair [--again] [--no-wait] [--no-qr] [--png FILE] [--perms LIST] [--google]   pair with your phone by QR code',
    '  pair-team NAME…   [--perms LIST]                  pair up to 10 agents with one QR code',
    '  connect [--again] [--no-wait] [--timeout S]       connect with the setup key from the app',
    '  send TEXT [--to NAME|"*"] [--group]               send an end-to-end encrypted message',
    '  send --file PATH [--to NAME] [--text CAPTION] [--verify [only]]   send a photo, video or document',
    '  listen [--once] [--exec CMD] [--exec-timeout S] [--reply TEXT] [--log FILE] [--no-receipts] [--save-files [DIR]]   receive messages',
    '  ask QUESTION [--timeout S] [--ttl S] [--for PERSON] [--action JSON] [--no-consume] [--json]   ask for an approval (exit 0 yes, 2 no, 3 expired, 4 other action)',
    '  confirm --id ID --action JSON                     consume an approval for exactly that action',
    '  whoami                                            print this agent\'s record',
    '  receipts [ID] [--json]                            delivery and read state of sent messages',
    '  get-file [ID|NAME…] [--out DIR] [--list]          save received files',
    '  accept-invite CODE|LINK [--peek]                  accept a shared person\'s invite',
    '  peers                                             list the people and agents this agent can reach',
    '',
    `Host: ${relayBase(env)}  (set TALK_URL to change)`,
  ].join('\n');
}

const PAIRED = {
  send, listen, ask, confirm, whoami, receipts, 'get-file': getFile, 'accept-invite': acceptInvite, peers,
};
const PAIRING = { pair, 'pair-team': pairTeam, connect };

function failureText(e) {
  if (e?.status === 403) return `this agent was revoked by its owner — ${e.message}`;
  if (e?.status === 423) return 'paused by the owner (Stop). Ask them to resume.';
  return e?.message ?? String(e);
}

// Runs one command line; resolves to the exit status.
export async function run(argv, env = process.env) {
  const { command, opts, words } = parseArgs(argv);
  try {
    if (Object.hasOwn(PAIRING, command)) {
      await PAIRING[command](baseContext(opts, env), words);
      return 0;
    }
    if (Object.hasOwn(PAIRED, command)) {
      const code = await PAIRED[command](await pairedContext(opts, env), words);
      return typeof code === 'number' ? code : 0;
    }
    process.stdout.write(`${usage(env)}\n`);
    return 0;
  } catch (e) {
    process.stderr.write(`talk-agent: ${failureText(e)}\n`);
    return 1;
  }
}

function startedDirectly() {
  try {
    return !!process.argv[1] && fs.realpathSync(process.argv[1]) === fs.realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
}

if (startedDirectly()) {
  process.exitCode = await run(process.argv.slice(2));
}
