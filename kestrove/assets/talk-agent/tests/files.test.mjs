import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { pairedAgent, ta, tempDir } from './helpers.mjs';

// A ZIP holding only what the office check reads: a local header mark, the central directory
// entries with their names, and the end record, then `trailing` bytes.
function zip(names, trailing = 0) {
  const head = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.alloc(26)]);
  const entries = names.map((name) => {
    const h = Buffer.alloc(46);
    h.writeUInt32LE(0x02014b50, 0);
    h.writeUInt16LE(Buffer.byteLength(name), 28);
    return Buffer.concat([h, Buffer.from(name)]);
  });
  const dir = Buffer.concat(entries);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(names.length, 8);
  end.writeUInt16LE(names.length, 10);
  end.writeUInt32LE(dir.length, 12);
  end.writeUInt32LE(head.length, 16);
  return Buffer.concat([head, dir, end, Buffer.alloc(trailing)]);
}

const ftyp = (brand, box = 'ftyp') => Buffer.concat([Buffer.from([0, 0, 0, 24]), Buffer.from(box + brand, 'latin1'), Buffer.alloc(12)]);
const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : Buffer.from(p))));
const jpeg = bytes([0xff, 0xd8, 0xff, 0xe0], 'JFIF');
const png = bytes([0x89], 'PNG\r\n');
const docx = ['[Content_Types].xml', 'word/document.xml'];

describe('checkType', () => {
  test('names and contents', () => {
    const big = Buffer.alloc(70000, 'a');
    big.write('é', 65535, 'utf8'); // a character cut by the end of the sample
    const rows = [
      ['photo.JPG', jpeg, 'image/jpeg', 'photo'],
      ['photo.jpeg', jpeg, 'image/jpeg', 'photo'],
      ['shot.png', png, 'image/png', 'photo'],
      ['anim.gif', bytes('GIF89a'), 'image/gif', 'photo'],
      ['pic.webp', bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 '), 'image/webp', 'photo'],
      ['pic.heic', ftyp('mif1'), 'image/heic', 'photo'],
      ['clip.mp4', ftyp('isom'), 'video/mp4', 'video'],
      ['clip.mp4', ftyp('qt  '), 'video/mp4', 'video'],
      ['clip.mov', ftyp('qt  '), 'video/quicktime', 'video'],
      ['clip.mov', ftyp('', 'wide'), 'video/quicktime', 'video'],
      ['doc.pdf', bytes('%PDF-1.7'), 'application/pdf', 'file'],
      ['notes.txt', bytes('plain ✓ text'), 'text/plain', 'file'],
      ['empty.txt', Buffer.alloc(0), 'text/plain', 'file'],
      ['long.txt', big, 'text/plain', 'file'],
      ['a.docx', zip(docx), 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'file'],
      ['a.xlsx', zip(['[Content_Types].xml', 'xl/workbook.xml']), 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'file'],
      ['a.pptx', zip(['[Content_Types].xml', 'ppt/slides/1.xml']), 'application/vnd.openxmlformats-officedocument.presentationml.presentation', 'file'],
      ['far.docx', zip(docx, 65535), 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'file'],
      ['report.pdf.exe', bytes('MZ'), null],
      ['photo.jpg.zip', zip(docx), null],
      ['invoice.exe.pdf', bytes('%PDF-1.7'), null],
      ['x.SH.txt', bytes('hi'), null],
      ['photo.jpg', png, null],
      ['noext', jpeg, null],
      ['archive.toolong', jpeg, null],
      ['pic.heic', ftyp('isom'), null],
      ['clip.mp4', ftyp('heic'), null],
      ['clip.mov', ftyp('3gp4'), null],
      ['nul.txt', bytes('a\0b'), null],
      ['latin1.txt', bytes([0x61, 0xe9, 0x62]), null],
      ['macro.docx', zip([...docx, 'word/vbaProject.bin']), null],
      ['embed.docx', zip([...docx, 'word/embeddings/x.xlsx']), null],
      ['activex.docx', zip([...docx, 'word/activeX/a.xml']), null],
      ['sheet.docx', zip(['[Content_Types].xml', 'xl/workbook.xml']), null],
      ['no-types.docx', zip(['word/document.xml']), null],
      ['too-far.docx', zip(docx, 65536), null],
      ['truncated.docx', zip(docx).subarray(0, 60), null],
    ];
    for (const [name, content, mime, kind] of rows) {
      const got = ta.checkType(name, content);
      if (mime === null) assert.deepEqual(got, { ok: false }, name);
      else assert.deepEqual(got, { ok: true, ext: path.extname(name).slice(1).toLowerCase(), mime, kind }, name);
    }
  });

  test('file messages: only well-formed ones count', () => {
    const good = { id: 'A'.repeat(22), parts: 1, key: 'k', name: 'a.txt' };
    const rows = [
      ['good', good, true],
      ['64 parts', { ...good, parts: 64 }, true],
      ['65 parts', { ...good, parts: 65 }, false],
      ['0 parts', { ...good, parts: 0 }, false],
      ['1.5 parts', { ...good, parts: 1.5 }, false],
      ['short id', { ...good, id: 'A'.repeat(21) }, false],
      ['id with /', { ...good, id: `${'A'.repeat(21)}/` }, false],
      ['key not text', { ...good, key: 1 }, false],
    ];
    for (const [name, file, ok] of rows) assert.equal(!!ta.asFile(JSON.stringify({ $file: file })), ok, name);
    assert.equal(ta.asFile(` ${JSON.stringify({ $file: good })}`), undefined);
  });

  test('saved names', () => {
    const rows = [
      ['../../x.txt', '_.._x.txt'],
      ['...hidden.txt', 'hidden.txt'],
      ['a:b\\c\0d.txt', 'a_b_c_d.txt'],
      ['...', 'file'],
      ['', 'file'],
      [`${'é'.repeat(130)}.txt`, 'é'.repeat(120)],
    ];
    for (const [name, saved] of rows) assert.equal(ta.safeName(name), saved, name);
  });
});

describe('parts on the wire', () => {
  test('0, 524,260 and 524,261 bytes make 1, 1 and 2 parts of nonce, data and tag', async () => {
    const { relay, run } = await pairedAgent();
    const root = tempDir();
    const rows = [
      [0, [28]],
      [524260, [524288]],
      [524261, [524288, 29]],
    ];
    for (const [size, wire] of rows) {
      const file = path.join(root, `f${size}.txt`);
      fs.writeFileSync(file, Buffer.alloc(size, 'a'));
      const before = new Set(relay.blobs.keys());
      const r = await run(['send', '--file', file]);
      assert.equal(r.code, 0, r.stderr);
      const id = [...relay.blobs.keys()].find((k) => !before.has(k));
      const blob = relay.blobs.get(id);
      assert.deepEqual(blob.parts.map((p) => Buffer.from(p, 'base64').length), wire, `${size}`);
      assert.equal(blob.size, size + 28 * wire.length);
      assert.equal(ta.partCount(size), wire.length);
      assert.match(r.stdout, new RegExp(`^✓ sent f${size}\\.txt \\(${size} bytes, ${wire.length} parts\\) to Owner \\(1 device\\) id \\S+\\n$`));
      assert.match(r.stderr, new RegExp(`uploaded ${wire.length}/${wire.length} parts\\n$`));
      const message = ta.asFile(relay.messages.at(-1).text);
      assert.deepEqual(Object.keys(message), ['id', 'parts', 'key', 'name', 'size', 'mime', 'kind', 'exp', 'thumb']);
      assert.deepEqual([message.id, message.parts, message.size, message.mime, message.thumb], [id, wire.length, size, 'text/plain', null]);
    }
  });

  test('refusals, verification, captions and upload retries', async () => {
    const { relay, run } = await pairedAgent();
    const root = tempDir();
    const exe = path.join(root, 'invoice.exe.pdf');
    fs.writeFileSync(exe, '%PDF-1.4');
    const refused = await run(['send', '--file', exe]);
    assert.deepEqual([refused.code, refused.stderr], [1, "talk-agent: This file type can't be sent, for safety.\n"]);
    const notes = path.join(root, 'notes.txt');
    fs.writeFileSync(notes, 'hello');
    const fifo = path.join(root, 'pipe.txt');
    execFileSync('mkfifo', [fifo]);
    assert.equal((await run(['send', '--file', fifo])).stderr, `talk-agent: not a regular file: ${fifo}\n`);

    const sentBefore = relay.messages.length;
    const only = await run(['send', '--file', notes, '--verify', 'only']);
    assert.equal(only.code, 0, only.stderr);
    assert.match(only.stdout, /^verify: relay round-trip sha256 MATCHES \(2cf24dba5fb0a30e…\)\n$/);
    assert.equal(relay.messages.length, sentBefore);

    relay.failNext('/api/agent/blob/put', { status: 500, times: 1 });
    const captioned = await run(['send', '--file', notes, '--text', '  the notes  ']);
    assert.equal(captioned.code, 0, captioned.stderr);
    assert.match(captioned.stdout, /\n✓ label sent id \S+\n$/);
    assert.equal(relay.messages.at(-1).text, 'the notes');

    relay.failNext('/api/agent/blob/put', { status: 400, error: 'part refused' });
    const gaveUp = await run(['send', '--file', notes]);
    assert.deepEqual([gaveUp.code, gaveUp.stderr.split('\n').at(-2)], [1, 'talk-agent: part refused']);
  });
});

describe('receiving files', () => {
  test('listen --save-files saves checked files under safe new names; bad ones record the reason', async () => {
    const { relay, dir, run } = await pairedAgent();
    const folder = path.join(tempDir(), 'inbox');
    await relay.phoneSendFile({ name: '../../x.txt', bytes: Buffer.from('one') });
    await relay.phoneSendFile({ name: '../../x.txt', bytes: Buffer.from('two') });
    await relay.phoneSendFile({ name: 'fake.jpg', bytes: png });
    await relay.phoneSendFile({ name: 'many.txt', bytes: Buffer.from('x'), parts: 65 });
    const r = await run(['listen', '--once', '--save-files', folder, '--no-receipts']);
    assert.equal(r.code, 0, r.stderr);
    const records = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(records.map((x) => x.file?.saved ?? x.file?.error ?? 'text'), [
      path.join(folder, '_.._x.txt'), path.join(folder, '_.._x-1.txt'), 'blocked file type: fake.jpg', 'text',
    ]);
    assert.deepEqual(Object.keys(records[0].file), ['name', 'size', 'kind', 'mime', 'saved']);
    assert.equal(fs.readFileSync(path.join(folder, '_.._x-1.txt'), 'utf8'), 'two');
    assert.equal(fs.statSync(path.join(folder, '_.._x.txt')).mode & 0o777, 0o600);
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
    assert.deepEqual(fs.readdirSync(folder).sort(), ['_.._x-1.txt', '_.._x.txt']);
    assert.ok(!fs.existsSync(path.join(dir, 'tessiva-kestrove.files.json')));
  });

  test('without --save-files the files are listed and get-file saves them later', async () => {
    const { relay, dir, run } = await pairedAgent();
    await relay.phoneSendFile({ name: 'photo.jpg', bytes: jpeg });
    const blocked = await relay.phoneSendFile({ name: 'fake.jpg', bytes: png });
    const heard = await run(['listen', '--once', '--no-receipts']);
    assert.equal(heard.code, 0, heard.stderr);
    const list = await run(['get-file', '--list']);
    const entries = list.stdout.trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(entries.map((e) => [e.name, e.saved]), [['photo.jpg', null], ['fake.jpg', null]]);
    assert.deepEqual(Object.keys(entries[0]), ['id', 'name', 'size', 'kind', 'saved']);

    const got = await run(['get-file']);
    const saved = path.join(path.dirname(dir), 'files', 'tessiva-kestrove', 'photo.jpg');
    assert.equal(got.stdout, `✓ saved ${saved}\n`);
    assert.equal(got.stderr, '✗ fake.jpg: blocked file type: fake.jpg\n');
    assert.deepEqual(fs.readFileSync(saved), jpeg);
    const again = await run(['get-file', blocked]);
    assert.match(again.stderr, /✗ fake\.jpg: blocked file type/);
    const rest = await run(['get-file', 'photo.jpg', '--out', path.join(tempDir(), 'out')]);
    assert.match(rest.stdout, /out\/photo\.jpg\n$/);
    assert.equal(fs.statSync(path.join(dir, 'tessiva-kestrove.files.json')).mode & 0o777, 0o600);
  });
});

describe('video preview', () => {
  test('ffmpeg makes a small JPEG preview in a private folder that is removed', async () => {
    const root = tempDir();
    const clip = path.join(root, 'clip.mp4');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=96x64:rate=10:duration=1', '-pix_fmt', 'yuv420p', '-y', clip]);
    assert.ok(ta.checkType('clip.mp4', fs.readFileSync(clip)).ok);
    const tmp = path.join(root, 'tmp');
    fs.mkdirSync(tmp);
    const saved = process.env.TMPDIR;
    process.env.TMPDIR = tmp;
    try {
      const thumb = ta.videoPreview(clip);
      assert.match(thumb, /^data:image\/jpeg;base64,/);
      const jpg = Buffer.from(thumb.slice('data:image/jpeg;base64,'.length), 'base64');
      assert.deepEqual([...jpg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
      assert.ok(jpg.length < 60000);
      assert.equal(ta.videoPreview(path.join(root, 'missing.mp4')), null);
      assert.deepEqual(fs.readdirSync(tmp), [], 'no preview files left behind');
    } finally {
      if (saved === undefined) delete process.env.TMPDIR;
      else process.env.TMPDIR = saved;
    }

    const { relay, run } = await pairedAgent();
    const r = await run(['send', '--file', clip]);
    assert.equal(r.code, 0, r.stderr);
    const message = ta.asFile(relay.messages.at(-1).text);
    assert.deepEqual([message.kind, message.mime], ['video', 'video/mp4']);
    assert.match(message.thumb, /^data:image\/jpeg;base64,\/9j\//);
  });
});

describe('private files', () => {
  test('a file is 0600 from its first byte and never written through a planted link', () => {
    const dir = tempDir();
    const target = path.join(dir, 'id.json');
    const elsewhere = path.join(dir, 'elsewhere');
    fs.writeFileSync(elsewhere, 'untouched');
    fs.symlinkSync(elsewhere, `${target}.tmp`);
    const original = fs.writeFileSync;
    const modes = [];
    fs.writeFileSync = function spy(fd, ...rest) {
      if (typeof fd === 'number') modes.push(fs.fstatSync(fd).mode & 0o777);
      return original.call(this, fd, ...rest);
    };
    const oldMask = process.umask(0);
    try {
      ta.writePrivate(target, '{"keys":"secret"}', `${target}.tmp`);
    } finally {
      fs.writeFileSync = original;
      process.umask(oldMask);
    }
    assert.deepEqual(modes, [0o600]);
    assert.equal(fs.readFileSync(elsewhere, 'utf8'), 'untouched');
    assert.equal(fs.readFileSync(target, 'utf8'), '{"keys":"secret"}');
    assert.equal(fs.statSync(target).mode & 0o777, 0o600);
    assert.ok(!fs.existsSync(`${target}.tmp`));
  });
});
