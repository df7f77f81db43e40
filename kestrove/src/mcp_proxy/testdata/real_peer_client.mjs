// A real MCP client (the TypeScript SDK) talking through `kestrove mcp-proxy` to the
// filesystem server from npm. Usage:
//   node real_peer_client.mjs <kestrove> <server script> <folder>
// The environment (HOME with a user policy that denies write_file, the audit folder) is
// passed on to the proxy. Prints one line per step and exits non-zero on the first failure.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [kestrove, serverScript, folder] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: kestrove,
  args: ["mcp-proxy", "--name", "files", "--", process.execPath, serverScript, folder],
  env: { ...process.env },
  stderr: "inherit",
});
const client = new Client({ name: "kestrove-real-peer-test", version: "1.0.0" });
await client.connect(transport);
console.log("connected");

const { tools } = await client.listTools();
const names = tools.map((t) => t.name);
for (const expected of ["list_directory", "read_text_file", "write_file"]) {
  assert.ok(names.includes(expected), `tools/list lacks ${expected}: ${names}`);
}
console.log(`listed ${names.length} tools`);

const listing = await client.callTool({ name: "list_directory", arguments: { path: folder } });
assert.match(listing.content[0].text, /\[FILE\] token\.txt/);
console.log("list_directory allowed");

const read = await client.callTool({
  name: "read_text_file",
  arguments: { path: path.join(folder, "token.txt") },
});
assert.equal(read.content[0].text, "token=[REDACTED:github_token]\n");
assert.equal(read.structuredContent.content, "token=[REDACTED:github_token]\n");
console.log("read_text_file redacted");

// A private key leaves nothing of itself: no body line of the PEM text, no part of the DER
// file's base64.
const pem = fs.readFileSync(path.join(folder, "deploy_key"), "utf8");
const keyText = JSON.stringify(
  await client.callTool({ name: "read_text_file", arguments: { path: path.join(folder, "deploy_key") } }),
);
for (const line of pem.split("\n").filter((l) => l.length > 0)) {
  assert.ok(!keyText.includes(line), `key line reached the client: ${line}`);
}
assert.match(keyText, /\[REDACTED:pem_private_key\]/);
console.log("read_text_file key removed whole");

const der = fs.readFileSync(path.join(folder, "deploy_key.der")).toString("base64");
const media = JSON.stringify(
  await client.callTool({
    name: "read_media_file",
    arguments: { path: path.join(folder, "deploy_key.der") },
  }),
);
assert.ok(!media.includes(der.slice(0, 24)), `DER key reached the client: ${media}`);
assert.match(media, /"blob":""/);
console.log("read_media_file key withheld");

await assert.rejects(
  client.callTool({
    name: "write_file",
    arguments: { path: path.join(folder, "new.txt"), content: "x" },
  }),
  (err) => {
    assert.equal(err.code, -32001);
    assert.match(err.message, /Blocked by Tessiva Kestrove: write_file is not for agents\./);
    return true;
  },
);
console.log("write_file denied");

await client.close();
console.log("closed");
