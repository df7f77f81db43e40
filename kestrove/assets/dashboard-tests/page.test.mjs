// The dashboard page in headless Chromium against a running `kestrove dashboard` on a fixture
// home: the owner's local page and a visitor's shared page. Screenshots of both modes in both
// themes go to KESTROVE_ARTIFACTS.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const BIN = process.env.KESTROVE_BIN;
const TOOLS = process.env.KESTROVE_TOOLS_DIR;
const ARTIFACTS = process.env.KESTROVE_ARTIFACTS || join(tmpdir(), 'kestrove-dashboard-artifacts');
const CHROMIUM = ['/usr/lib/chromium/chromium', '/usr/bin/chromium'].find((p) => existsSync(p));

const root = mkdtempSync(join(tmpdir(), 'kestrove-page-'));
const home = join(root, 'home');
const file = join(home, 'proj', 'a.txt');
const XSS = '<img src=x onerror=window.__pwned=1>';
let port;
let origin;
let ownerAddress;
let server;
let browser;

function environment() {
  return {
    HOME: home,
    PATH: `${TOOLS}:/usr/bin:/bin`,
    KESTROVE_PUBLIC_URL: origin,
    KESTROVE_STUB_LOG: join(root, 'stub.log'),
    // `--open` goes through the recording `open` stand-in, so the test learns the address it
    // opened; the desktop opener has tests of its own.
    KESTROVE_DESKTOP: 'macos',
  };
}

function kestrove(args, input = '') {
  return execFileSync(BIN, args, { env: environment(), input, encoding: 'utf8', timeout: 30000 });
}

// One agent tool call through the hook, as Claude Code makes it.
function hook(tool, toolInput) {
  const request = JSON.stringify({
    session_id: 's1', transcript_path: '/t', cwd: join(home, 'proj'),
    hook_event_name: 'PreToolUse', tool_name: tool, tool_input: toolInput,
  });
  return kestrove(['hook', 'claude'], request);
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port: p } = s.address();
      s.close(() => resolve(p));
    });
  });
}

// Waits until the server answers and `--open` has opened its address; returns that address.
async function waitForServer() {
  const log = join(root, 'stub.log');
  for (let i = 0; i < 250; i++) {
    try {
      const r = await fetch(origin + '/');
      const opened = existsSync(log) ? /^open \[(.*)\]$/m.exec(readFileSync(log, 'utf8')) : null;
      if (r.ok && opened) return opened[1];
    } catch { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 40));
  }
  throw new Error('the dashboard did not start');
}

// The screenshot key the menu-bar app names its pictures with: Unix time, "-", FNV-1a 64.
function screenshotKey(unix, summary) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(summary, 'utf8')) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return `${unix}-${hash.toString(16).padStart(16, '0')}`;
}
const JPEG = Buffer.from('/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=', 'base64');
let shotKey;

const token = () => readFileSync(join(home, '.config/tessiva/kestrove/dashboard-token'), 'utf8');

async function newPage() {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push({ url: r.url(), headers: r.headers() }));
  page.on('dialog', (d) => d.accept());
  return { context, page, requests };
}

async function shoot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
}

async function bothThemes(page, mode) {
  await shoot(page, `${mode}-dark`);
  await page.click('#theme');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  assert.equal(await page.textContent('#theme'), 'Dark theme');
  await shoot(page, `${mode}-light`);
  await page.click('#theme');
  assert.equal(await page.textContent('#theme'), 'White theme');
}

// The tile whose sentence holds `text`.
const tileWith = (page, text) => page.locator('article.tile', { hasText: text });

before(async () => {
  mkdirSync(join(home, 'proj'), { recursive: true });
  port = await freePort();
  origin = `http://127.0.0.1:${port}`;
  writeFileSync(file, 'before');
  hook('Write', { file_path: file, content: 'after' });
  writeFileSync(file, 'after');
  hook('Bash', { command: `echo "${XSS}"` });
  hook('Bash', { command: 'rm -rf ~' });
  hook('Bash', { command: 'npm publish' });
  // The person's own checks are logged too, and are no AI app's doing.
  for (const command of ['rm -rf ~', 'ls']) {
    try { kestrove(['check', '--shell', command]); } catch { /* a stopped command exits non-zero */ }
  }
  // A change the recorder could not pin on an AI app: background activity.
  mkdirSync(join(home, '.local/state/tessiva/kestrove'), { recursive: true });
  writeFileSync(join(home, '.local/state/tessiva/kestrove/recorder.jsonl'), JSON.stringify({
    unix: Math.floor(Date.now() / 1000) - 60, app: 'Unknown app', kind: 'changed', summary: '1 file',
    folder: join(home, 'proj'), added: 1, modified: 0, deleted: 0, uncertain: true,
    items: [{ path: join(home, 'proj', 'b.txt'), change: 'added' }],
  }) + '\n');
  // A screenshot of the npm event, full size for the owner and small for share links.
  const npm = JSON.parse(kestrove(['dashboard', '--json'])).sessions[0].events.find((e) => e.summary === 'npm publish');
  shotKey = screenshotKey(npm.unix, npm.summary);
  const shots = join(home, '.local/state/tessiva/kestrove/screens');
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, `${shotKey}.jpg`), JPEG);
  writeFileSync(join(shots, `${shotKey}-small.jpg`), JPEG);
  // The page is opened the way the owner opens it: by the address `--open` hands the browser.
  // The opener is handed a private page, never the token: the browser follows that page to the
  // address with the token.
  server = spawn(BIN, ['dashboard', '--port', String(port), '--open'], { env: environment(), stdio: 'ignore' });
  const opened = await waitForServer();
  assert.match(opened, /^file:\/\/\/.*\/dashboard-[0-9a-f]+\.html$/);
  assert.ok(!opened.includes(token()));
  const args = ['--disable-background-networking', '--disable-component-update', '--no-first-run',
    '--disable-sync', '--disable-default-apps', '--disable-dev-shm-usage', '--disable-gpu'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(opened);
  await page.waitForURL(`${origin}/#t=${token()}`);
  ownerAddress = page.url();
  await context.close();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
  // A test that failed between Lock and Unlock leaves the flag set; clear it so the folder goes.
  try { execFileSync('chattr', ['-i', file], { stdio: 'ignore' }); } catch { /* not set */ }
  rmSync(root, { recursive: true, force: true });
});

describe('local page', () => {
  test('tiles, tabs, buttons and outside text kept as text', async () => {
    const { context, page, requests } = await newPage();
    await page.goto(ownerAddress);
    await page.waitForSelector('article.tile');
    assert.equal(await page.title(), 'Tessiva Kestrove · Flight recorder');
    assert.equal(await page.locator('article.tile').count(), 4);
    const count = (tab) => page.textContent(`.tabs [data-tab="${tab}"] .count`);
    assert.equal(await count('important'), '4');
    assert.equal(await count('attention'), '1');
    assert.equal(await count('undo'), '1');
    assert.equal(await tileWith(page, 'a.txt').locator('.tag').textContent(), 'Allowed · Claude Code');
    assert.equal(await tileWith(page, 'home folder').locator('.tag').textContent(), 'Stopped · Claude Code');
    assert.match(await tileWith(page, 'home folder').getAttribute('class'), /hot/);
    assert.equal(await tileWith(page, 'a.txt').locator('mark').textContent(), 'a.txt');
    assert.equal(await page.locator('article.tile', { hasText: 'null' }).count(), 0);
    assert.equal(await page.textContent('#note'), 'This page runs on your Mac only. Nothing here leaves it unless you share a link.');
    assert.equal(await page.isVisible('#live'), false);

    // The week box counts what `insights` counts, the person's checks left out of both.
    const week = JSON.parse(kestrove(['insights', 'week', '--json'])).week;
    const totals = await page.locator('#week .totals .n').allTextContents();
    assert.deepEqual(totals.slice(0, 2), [String(week.actions), String(week.stopped)]);
    assert.equal(week.actions, 4);

    // The owner's screenshot comes from the snapshot route with the token in `t`.
    const shot = tileWith(page, 'npm publish').locator('a.shot img');
    assert.equal(await shot.getAttribute('src'), `/api/screen/${shotKey}?t=${token()}`);
    assert.ok(await shot.evaluate((img) => img.complete && img.naturalWidth > 0));
    assert.equal(await page.locator('a.shot').count(), 1);

    // The agent's text is shown, never run.
    const xss = tileWith(page, 'echo');
    await xss.locator('summary').click();
    assert.ok((await xss.textContent()).includes(XSS));
    assert.equal(await xss.locator('img').count(), 0);
    assert.equal(await page.locator('#list img').count(), 1);  // the screenshot
    assert.equal(await page.evaluate(() => window.__pwned), undefined);

    // Background activity stays hidden until asked for.
    const bg = page.locator('#bg');
    assert.equal(await bg.textContent(), 'Show 1 hidden background item');
    assert.equal(await bg.getAttribute('title'), 'Background: apps saving their own settings, reading or searching files, and changes Tessiva Kestrove could not link to an AI app for sure.');
    await bg.click();
    assert.equal(await page.locator('article.tile').count(), 5);
    assert.equal(await bg.textContent(), 'Hide background activity');
    assert.equal(await tileWith(page, 'b.txt').locator('.tag').textContent(), 'Created · Unknown app');
    assert.equal(await count('important'), '5');
    await page.selectOption('#app', 'claude');
    assert.equal(await page.locator('article.tile').count(), 4);
    await page.selectOption('#app', '');
    await bg.click();
    assert.equal(await bg.textContent(), 'Show 1 hidden background item');
    await page.click('.tabs [data-tab="undo"]');
    assert.equal(await bg.isVisible(), false);  // the background change cannot be undone
    await page.click('.tabs [data-tab="important"]');

    // Tabs.
    await page.click('.tabs [data-tab="attention"]');
    assert.equal(await page.locator('article.tile').count(), 1);
    await page.click('.tabs [data-tab="undo"]');
    assert.equal(await page.locator('article.tile').count(), 1);
    await page.click('.tabs [data-tab="important"]');

    // Undo puts the file back.
    const write = tileWith(page, 'a.txt');
    await write.getByRole('button', { name: 'Undo', exact: true }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('.tile .msg')].some((m) => m.textContent === 'Put back 1 file(s).'));
    assert.equal(readFileSync(file, 'utf8'), 'before');
    await tileWith(page, 'a.txt').locator('.done', { hasText: 'Undone' }).waitFor();

    // Lock and unlock the file.
    await tileWith(page, 'a.txt').getByRole('button', { name: 'Lock it' }).click();
    await tileWith(page, 'a.txt').locator('.msg', { hasText: 'Locked. No app can change or delete it until you unlock it.' }).waitFor();
    await tileWith(page, 'a.txt').getByRole('button', { name: 'Unlock' }).click();
    await tileWith(page, 'a.txt').locator('.msg', { hasText: 'Unlocked.' }).waitFor();

    // Block a command, and ask to hear about it.
    const npm = () => tileWith(page, 'npm publish');
    await npm().getByRole('button', { name: 'Block it' }).click();
    await npm().locator('.msg', { hasText: "Blocked. Claude Code, Codex and Cursor will be told no. Other apps: you'll get a message." }).waitFor();
    await npm().getByRole('button', { name: 'Unblock' }).click();
    await npm().locator('.msg', { hasText: 'Unblocked.' }).waitFor();
    await npm().getByRole('button', { name: 'Tell me next time' }).click();
    await npm().locator('.msg', { hasText: "OK. You'll get a message when an AI app does this again." }).waitFor();

    // A share link from the header.
    await page.click('#share');
    await page.waitForSelector('#linkbox:not([hidden])');
    assert.match(await page.textContent('#linkbox'), /^Read-only link, valid for 1 hour\. Only people with this exact link can read it:http:\/\/127\.0\.0\.1:\d+\/l\/[\w-]{24}#[\w-]{43}$/);

    const api = requests.filter((r) => r.url.startsWith(origin + '/api/'));
    assert.ok(api.length > 0);
    for (const r of api) {
      // Pictures carry the token in `t` instead of the header.
      if (r.url.includes('/api/screen/')) assert.ok(r.url.endsWith(`?t=${token()}`), r.url);
      else assert.equal(r.headers['x-kestrove-token'], token(), r.url);
    }
    await bothThemes(page, 'local');
    await context.close();
  });
});

describe('shared page', () => {
  test('decrypts, offers only asking to undo and sends no token', async () => {
    const url = JSON.parse(kestrove(['dashboard', '--link', '--json'])).url;
    const { context, page, requests } = await newPage();
    await page.goto(url);
    await page.waitForSelector('article.tile');
    assert.equal(await page.locator('article.tile').count(), 4);
    assert.equal(await page.textContent('#subtitle'), "Read-only view shared from Tessiva Kestrove. It was encrypted on the owner's Mac and decrypted in your browser.");
    assert.equal(await page.isVisible('#actions'), false);
    const labels = await page.locator('article.tile .buttons button').allTextContents();
    assert.deepEqual(labels, []);  // the only undoable event was undone above
    assert.equal(await page.locator('article.tile .done', { hasText: 'Undone' }).count(), 1);
    const shot = tileWith(page, 'npm publish').locator('a.shot img');
    assert.match(await shot.getAttribute('src'), /^data:image\/jpeg;base64,[A-Za-z0-9+/]+$/);
    assert.ok(await shot.evaluate((img) => img.complete && img.naturalWidth > 0));
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await page.waitForSelector('#live:not([hidden])');
    assert.equal(await page.textContent('#live-line'), 'Optional · the owner decides each time');
    await bothThemes(page, 'shared');
    for (const r of requests) assert.equal(r.headers['x-kestrove-token'], undefined, r.url);
    assert.ok(requests.some((r) => r.url.endsWith('/data')));
    await context.close();
  });

  test('Ask to undo goes to the owner', async () => {
    writeFileSync(file, 'again before');
    hook('Write', { file_path: file, content: 'x' });
    writeFileSync(file, 'x');  // what the agent then writes: only a real change can be undone
    const url = JSON.parse(kestrove(['dashboard', '--link', '--json'])).url;
    const { context, page } = await newPage();
    await page.goto(url);
    const ask = page.getByRole('button', { name: 'Ask to undo' }).first();
    await ask.waitFor();
    const labels = await page.locator('article.tile .buttons button').allTextContents();
    assert.ok(labels.length > 0);
    for (const label of labels) assert.equal(label, 'Ask to undo');
    assert.equal(await ask.getAttribute('title'), 'The owner gets an Allow / Don\'t allow on their phone. Nothing changes until they allow it.');
    await ask.click();
    const message = page.locator('.tile .msg.bad');
    await message.waitFor();
    assert.equal(await message.textContent(), "Could not do that: Undo from a link needs the owner's phone (Tessiva Talk) to approve it. Undo on the Mac instead.");

    // Revoked: the page keeps polling and shows why.
    await fetch(origin + '/api/revoke', { method: 'POST', headers: { 'X-Kestrove-Token': token() } });
    await page.locator('#live-line', { hasText: 'This link has expired.' }).waitFor({ timeout: 10000 });
    await context.close();
  });

  test('without the key the page says so', async () => {
    const url = JSON.parse(kestrove(['dashboard', '--link', '--json'])).url;
    const { context, page } = await newPage();
    await page.goto(url.slice(0, url.indexOf('#')));
    await page.locator('#list', { hasText: 'This link is missing its key (the part after #).' }).waitFor();
    await context.close();
  });
});

describe('local header buttons', () => {
  test('Revoke links and Clear all logs', async () => {
    const { context, page } = await newPage();
    const dialogs = [];
    page.on('dialog', (d) => dialogs.push(`${d.type()}: ${d.message()}`));
    await page.goto(ownerAddress);
    await page.waitForSelector('article.tile');
    await page.click('#share');
    await page.waitForSelector('#linkbox:not([hidden])');
    await page.click('#revoke');
    await page.waitForSelector('#linkbox', { state: 'hidden' });
    assert.equal(readFileSync(join(home, '.config/tessiva/kestrove/share-links.json'), 'utf8'), '{}');

    await page.click('#clear');
    await page.locator('#note', { hasText: 'All logs cleared.' }).waitFor();
    await page.locator('#list', { hasText: 'Nothing here yet. When your AI apps do something, it shows up here.' }).waitFor();
    assert.deepEqual(dialogs, [
      'alert: All share links are revoked.',
      'confirm: Clear all logs? Everything in this list is removed for good. Your settings, locks, alerts, saved copies and phone pairing stay.',
    ]);
    await context.close();
  });
});

describe('a damaged audit log', () => {
  test('the good entries show and the left-out line is noted', async () => {
    hook('Bash', { command: 'npm test' });
    appendFileSync(join(home, 'Library/Logs/Tessiva/kestrove/audit.jsonl'), 'garbage\n');
    const { context, page } = await newPage();
    await page.goto(ownerAddress);
    await tileWith(page, 'npm test').waitFor();
    await page.waitForSelector('#skipped:not([hidden])');
    assert.equal(await page.textContent('#skipped'),
      '1 damaged line of the audit log was left out. \u201ckestrove log verify\u201d names it.');
    await shoot(page, 'damaged-log');
    await context.close();
  });

  test('an older file that cannot be read is named and the newest entries still show', async () => {
    // Only whole entries in the current log, so the hook can append after them.
    const log = join(home, 'Library/Logs/Tessiva/kestrove/audit.jsonl');
    const whole = readFileSync(log, 'utf8').split('\n').filter((line) => {
      try { JSON.parse(line); return true; } catch { return false; }
    });
    writeFileSync(log, whole.map((line) => line + '\n').join(''));
    hook('Bash', { command: 'npm run lint' });
    const fifo = join(home, 'Library/Logs/Tessiva/kestrove/audit.1.jsonl');
    execFileSync('mkfifo', [fifo]);
    try {
      const { context, page } = await newPage();
      await page.goto(ownerAddress);
      await tileWith(page, 'npm run lint').waitFor();
      await page.waitForSelector('#unread:not([hidden])');
      assert.equal(await page.textContent('#unread'),
        `An older audit log file could not be read and is left out: ${fifo}`);
      await context.close();
    } finally {
      rmSync(fifo);
    }
  });
});
