#!/usr/bin/env python3
"""A small MCP server stand-in for the proxy tests.

Every line it receives is appended, byte for byte, to the file named by FAKE_SERVER_LOG.
Requests are answered one line each; tools/call tools:
  echo {text}          result with the text
  secret               result with a token inside content and structured content
  error                error response whose message and data hold a token
  raw {line}           writes `line` (plus a line feed) as it is
  exit {code}          exits at once with that status
  flood {count, pad}   `count` notification lines with `pad` bytes of padding, then the result
  big {size, secret}   result with `size` bytes of text (a token in the middle when `secret`)
  notify               a notifications/message and a sampling/createMessage request holding
                       secrets, then the result
  endless {mib}        `mib` MiB without a line feed, then a line feed and the result
resources/read and prompts/get are answered with a secret inside; other requests with their
method.
Options: --ignore-signals (SIGINT and SIGTERM ignored, each reported as a notification),
--grandchild (starts a process that holds standard output for 60 s, then exits 0),
--exit-code N (status at the end of input), --pid-file PATH (writes its process id).
"""
import json
import os
import signal
import subprocess
import sys

args = sys.argv[1:]
TOKEN = "ghp_" + "abcdefghijklmnopqrstuvwxyz0123456789"
AWS_KEY = "AKIA" + "QWERTYUIOPASDFGH"
log_path = os.environ.get("FAKE_SERVER_LOG")
exit_code = 0
out = sys.stdout.buffer


def send(obj):
    out.write(json.dumps(obj, separators=(",", ":")).encode() + b"\n")
    out.flush()


if "--pid-file" in args:
    with open(args[args.index("--pid-file") + 1], "w") as f:
        f.write(str(os.getpid()))
if "--exit-code" in args:
    exit_code = int(args[args.index("--exit-code") + 1])
if "--ignore-signals" in args:
    def report(sig, _frame):
        # Straight to the descriptor: the handler may run while `out` is in the middle of a write.
        os.write(1, b'{"jsonrpc":"2.0","method":"notifications/signal","params":{"signal":%d}}\n' % sig)
    signal.signal(signal.SIGINT, report)
    signal.signal(signal.SIGTERM, report)
if "--grandchild" in args:
    subprocess.Popen(["sleep", "60"], stdout=sys.stdout, stdin=subprocess.DEVNULL)
    send({"jsonrpc": "2.0", "method": "notifications/started"})
    sys.exit(0)

big_results = {}
for line in sys.stdin.buffer:
    if log_path:
        with open(log_path, "ab") as f:
            f.write(line)
    try:
        msg = json.loads(line)
    except ValueError:
        continue
    if not isinstance(msg, dict) or "id" not in msg or "method" not in msg:
        continue
    rid = msg["id"]
    if msg["method"] == "resources/read":
        send({"jsonrpc": "2.0", "id": rid, "result": {"contents": [
            {"uri": msg["params"]["uri"], "mimeType": "text/plain", "text": "token " + TOKEN}]}})
        continue
    if msg["method"] == "prompts/get":
        send({"jsonrpc": "2.0", "id": rid, "result": {"messages": [
            {"role": "user", "content": {"type": "text", "text": "aws " + AWS_KEY}}]}})
        continue
    if msg["method"] != "tools/call":
        send({"jsonrpc": "2.0", "id": rid, "result": {"method": msg["method"]}})
        continue
    name = msg["params"]["name"]
    arg = msg["params"].get("arguments", {})
    text = arg.get("text", "") if isinstance(arg, dict) else ""
    if name == "secret":
        send({"jsonrpc": "2.0", "id": rid, "result": {
            "content": [{"type": "text", "text": "key: " + TOKEN}, {"type": "text", "text": "plain"}],
            "structuredContent": {"nested": [TOKEN]}, "_meta": {"n": 1}}})
    elif name == "error":
        send({"jsonrpc": "2.0", "id": rid,
              "error": {"code": -1, "message": "failed " + TOKEN, "data": {"detail": TOKEN}}})
    elif name == "raw":
        out.write(arg["line"].encode() + b"\n")
        out.flush()
    elif name == "flood":
        note = json.dumps({"jsonrpc": "2.0", "method": "notifications/progress",
                           "params": {"pad": "x" * int(arg["pad"])}}, separators=(",", ":"))
        out.write((note + "\n").encode() * int(arg["count"]))
        send({"jsonrpc": "2.0", "id": rid, "result": {"content": []}})
    elif name == "big":
        key = (int(arg["size"]), bool(arg.get("secret")))
        if key not in big_results:
            unit = "lorem ipsum dolor sit amet, consectetur adipiscing 0123456789\n"
            text = (unit * (key[0] // len(unit) + 1))[:key[0]]
            if key[1]:
                text = text[:key[0] // 2] + " " + TOKEN + " " + text[key[0] // 2:]
            big_results[key] = json.dumps({"content": [{"type": "text", "text": text}]},
                                          separators=(",", ":"))
        out.write(('{"jsonrpc":"2.0","id":%s,"result":%s}\n' % (json.dumps(rid), big_results[key])).encode())
        out.flush()
    elif name == "notify":
        send({"jsonrpc": "2.0", "method": "notifications/message",
              "params": {"level": "info", "data": "using " + TOKEN}})
        send({"jsonrpc": "2.0", "id": "s1", "method": "sampling/createMessage",
              "params": {"messages": [{"role": "user", "content": {"type": "text",
                                                                   "text": "key " + AWS_KEY}}]}})
        send({"jsonrpc": "2.0", "id": rid, "result": {"content": []}})
    elif name == "endless":
        chunk = b"x" * (1 << 20)
        for _ in range(int(arg["mib"])):
            out.write(chunk)
        out.write(b"\n")
        send({"jsonrpc": "2.0", "id": rid, "result": {"content": []}})
    elif name == "exit":
        sys.exit(int(arg["code"]))
    else:
        send({"jsonrpc": "2.0", "id": rid, "result": {"content": [{"type": "text", "text": text}]}})
sys.exit(exit_code)
