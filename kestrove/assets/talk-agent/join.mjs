// Joins the relay client's source modules and the QR-code generator into the one self-contained
// talk-agent.mjs that the program carries. Run at build time:
//   node join.mjs --out FILE --url BASE --qrcode node_modules/qrcode-generator/dist/qrcode.mjs
// Local imports between the sources are dropped (everything shares one module scope), Node's
// built-in imports are merged at the top, and the generator is wrapped in a function scope of its
// own with its licence notice kept as shipped.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Dependency order: each file only uses names from the files before it.
export const SOURCES = [
  'tarv.mjs', 'store.mjs', 'requests.mjs', 'session.mjs', 'qr.mjs', 'files.mjs', 'commands.mjs',
  'pairing.mjs', 'main.mjs',
];

function fail(message) {
  process.stderr.write(`join: ${message}\n`);
  process.exit(1);
}

function option(argv, name) {
  const i = argv.indexOf(`--${name}`);
  if (i < 0 || i + 1 >= argv.length) fail(`--${name} is required`);
  return argv[i + 1];
}

const IMPORT = /^import\s+([^;]*?)\s+from\s+'([^']+)';\n/gm;

function vendorQrcode(file) {
  const text = fs.readFileSync(file, 'utf8');
  const exports = text.match(/^export .*$/gm) ?? [];
  const expected = [
    'export const qrcode = function(typeNumber, errorCorrectionLevel) {',
    'export default qrcode;',
    'export const stringToBytes = qrcode.stringToBytes;',
  ];
  if (JSON.stringify(exports) !== JSON.stringify(expected)) fail(`unexpected exports in ${file}: ${exports.join(' | ')}`);
  const body = text
    .replace(expected[0], 'const qrcode = function(typeNumber, errorCorrectionLevel) {')
    .replace(`${expected[1]}\n`, '')
    .replace(`${expected[2]}\n`, '');
  return `// ---- qrcode-generator 2.0.4 (npm), included unchanged but for its export statements ----\nconst qrcode = (() => {\n${body.trimEnd()}\n\nreturn qrcode;\n})();\n// ---- end of qrcode-generator ----\n`;
}

export function join({ dir, url, qrcodeFile }) {
  if (!/^https?:\/\/[^\s/'"\\]+$/.test(url)) fail(`relay base address must be http(s)://host[:port] without a path: ${url}`);
  const builtins = new Map();
  const parts = [];
  for (const name of SOURCES) {
    let text = fs.readFileSync(path.join(dir, name), 'utf8');
    text = text.replace(IMPORT, (_all, what, from) => {
      if (from.startsWith('./')) {
        if (!SOURCES.includes(from.slice(2))) fail(`${name} imports ${from}, which is not joined`);
        return '';
      }
      if (from === 'qrcode-generator') {
        if (what !== 'qrcode') fail(`${name}: import qrcode-generator as qrcode`);
        return vendorQrcode(qrcodeFile);
      }
      if (!from.startsWith('node:')) fail(`${name} imports ${from}: only Node's own modules may be used`);
      const entry = builtins.get(from) ?? { defaults: new Set(), named: new Set() };
      const m = /^(?:(\w+))?\s*,?\s*(?:\{([^}]*)\})?$/.exec(what.trim());
      if (!m || (!m[1] && !m[2])) fail(`${name}: unsupported import form: ${what}`);
      if (m[1]) entry.defaults.add(m[1]);
      for (const spec of (m[2] ?? '').split(',').map((s) => s.trim()).filter(Boolean)) entry.named.add(spec);
      builtins.set(from, entry);
      return '';
    });
    if (/^import\s/m.test(text)) fail(`${name}: an import the joiner does not understand is left`);
    if (name === 'session.mjs') {
      const line = /^export const DEFAULT_URL = '[^']*';$/m;
      if (!line.test(text)) fail('session.mjs: the DEFAULT_URL line is missing');
      text = text.replace(line, `export const DEFAULT_URL = ${JSON.stringify(url)};`);
    }
    parts.push(`// ==== ${name} ====\n${text.trim()}\n`);
  }
  const imports = [];
  for (const [from, { defaults, named }] of builtins) {
    if (defaults.size > 1) fail(`${from} is imported under two default names`);
    for (const d of defaults) imports.push(`import ${d} from '${from}';`);
    if (named.size) imports.push(`import { ${[...named].join(', ')} } from '${from}';`);
  }
  return [
    '#!/usr/bin/env node',
    '// talk-agent: connects an AI agent to Tessiva Talk. One file for Node.js 20 or later, no',
    '// packages to install. Generated at build time from kestrove/assets/talk-agent; do not edit.',
    imports.join('\n'),
    '',
    parts.join('\n'),
  ].join('\n');
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const argv = process.argv.slice(2);
  const out = option(argv, 'out');
  const text = join({ dir: path.dirname(fileURLToPath(import.meta.url)), url: option(argv, 'url'), qrcodeFile: option(argv, 'qrcode') });
  fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
  fs.writeFileSync(`${out}.tmp`, text, { mode: 0o755 });
  fs.renameSync(`${out}.tmp`, out);
}
