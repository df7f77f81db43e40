// Signed POST requests to the relay.
import { randomBytes } from 'node:crypto';
import { TalkError, b64, canon, signMsg } from './tarv.mjs';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const MAX_ATTEMPTS = 7;
// One request, long polls included (they wait at most 20 s), ends here: a relay that never
// answers must not hold the run for ever.
export const REQUEST_MS = 60_000;

function retryAfterSeconds(header) {
  const n = Number(header);
  return header !== null && header !== '' && Number.isFinite(n) && n > 0 ? Math.min(n, 600) : 600;
}

// `link` is { host, agentId, keys } and, for the pairing requests, `bundle` (sent as `keys`).
export async function post(link, path, payload = null, { log = process.stderr } = {}) {
  for (let attempt = 1; ; attempt += 1) {
    const ts = Date.now();
    const nonce = b64(randomBytes(12));
    const agentId = link.agentId ?? null;
    const body = { agentId, ts, nonce, payload };
    body.sig = await signMsg(link.keys.sign.privateKey, canon('POST', path, body));
    if (link.bundle) body.keys = link.bundle;
    const started = Date.now();
    let res;
    try {
      res = await fetch(link.host + path, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(body),
        signal: AbortSignal.timeout(REQUEST_MS),
      });
    } catch (e) {
      const cause = e.cause?.code || e.cause?.message;
      throw new TalkError(cause ? `${e.message} (${cause})` : e.message);
    }
    if (res.status === 503 && attempt < MAX_ATTEMPTS) {
      await res.arrayBuffer().catch(() => {});
      const wait = retryAfterSeconds(res.headers.get('retry-after'));
      log.write(`relay is resting (free daily limit); retrying in ${wait}s\n`);
      await sleep(wait * 1000);
      continue;
    }
    let data = {};
    try {
      const parsed = JSON.parse(await res.text());
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) data = parsed;
    } catch {
      // Not JSON: an empty answer.
    }
    if (res.status < 200 || res.status > 299) {
      const message = typeof data.error === 'string' && data.error ? data.error : `HTTP ${res.status}`;
      throw new TalkError(message, res.status);
    }
    const waited = Date.now() - started;
    if (payload?.wait && waited < 700 && (data.state === 'waiting' || (Array.isArray(data.items) && !data.items.length))) {
      await sleep(1500);
    }
    return data;
  }
}
