// The program carries the joined script unchanged, so what it installs is what these tests ran.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { REPO, SCRIPT } from './helpers.mjs';

const BIN = process.env.KESTROVE_BIN ?? path.join(REPO, 'build/kestrove/kestrove');

test('kestrove carries talk-agent.mjs byte for byte', () => {
  const script = fs.readFileSync(SCRIPT);
  assert.ok(script.subarray(0, 20).equals(Buffer.from('#!/usr/bin/env node\n')));
  assert.equal(path.dirname(SCRIPT), path.dirname(BIN), 'the script is written beside the program');
  const program = fs.readFileSync(BIN);
  const at = program.indexOf(script);
  assert.ok(at >= 0, 'the script bytes are not in the program');
  // The embedded copy ends where the file ends: the byte after it is the terminating NUL.
  assert.equal(program[at + script.length], 0);
});

test('the joined script keeps the QR-code generator\'s licence notice and needs no packages', () => {
  const text = fs.readFileSync(SCRIPT, 'utf8');
  assert.match(text, /\/\/ Copyright \(c\) 2009 Kazuhiko Arase\n/);
  assert.match(text, /\/\/ Licensed under the MIT license:/);
  const imports = [...text.matchAll(/^import .* from '([^']+)';$/gm)].map((m) => m[1]);
  assert.ok(imports.length > 0 && imports.every((m) => m.startsWith('node:')), imports.join(' '));
  assert.doesNotMatch(text, /^export default/m);
});
