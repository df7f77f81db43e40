// The pairing link as a QR code: drawn in the terminal and written as a PNG image.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import qrcode from 'qrcode-generator';

// Byte mode carries UTF-8 (the library's default keeps only the low byte of each character).
qrcode.stringToBytes = (text) => [...Buffer.from(text, 'utf8')];

// Smallest version that fits, at error-correction level `level`.
export function qrMatrix(text, level) {
  const q = qrcode(0, level);
  q.addData(text, 'Byte');
  q.make();
  const size = q.getModuleCount();
  const dark = (r, c) => r >= 0 && c >= 0 && r < size && c < size && q.isDark(r, c);
  return { size, dark };
}

const INVERT = { ' ': '█', '█': ' ', '▀': '▄', '▄': '▀' };

// Two module rows per text line, with one light module around the code; the whole text is then
// inverted so the code reads dark-on-light on a dark terminal.
export function terminalQr(text) {
  const { size, dark } = qrMatrix(text, 'L');
  const lines = [];
  for (let r = -1; r <= size; r += 2) {
    let line = '  ';
    for (let c = -1; c <= size; c += 1) {
      const up = dark(r, c);
      const down = dark(r + 1, c);
      line += up && down ? '█' : up ? '▀' : down ? '▄' : ' ';
    }
    lines.push(line);
  }
  return [...lines.join('\n')].map((ch) => INVERT[ch] ?? ch).join('');
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const MARGIN = 4;
const SCALE = 10;

// 8-bit greyscale, 10 pixels per module, a 4-module light margin.
export function qrPng(text) {
  const { size, dark } = qrMatrix(text, 'M');
  const side = (size + 2 * MARGIN) * SCALE;
  const rows = Buffer.alloc(side * (side + 1));
  for (let y = 0; y < side; y += 1) {
    const row = y * (side + 1);
    rows[row] = 0;
    for (let x = 0; x < side; x += 1) {
      const on = dark(Math.floor(y / SCALE) - MARGIN, Math.floor(x / SCALE) - MARGIN);
      rows[row + 1 + x] = on ? 0 : 255;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr.set([8, 0, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function writeQrPng(text, file) {
  fs.mkdirSync(path.dirname(path.resolve(file)), { recursive: true });
  fs.writeFileSync(file, qrPng(text), { mode: 0o600 });
}
