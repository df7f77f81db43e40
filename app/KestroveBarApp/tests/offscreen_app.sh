#!/usr/bin/env bash
# The app offscreen against the real approval daemon on a private socket: a hook asks about
# `sudo ls`, the harness answers allow through the command file, and the hook is allowed, the
# status file shows nothing waiting and the app's event log holds the decision.
#   offscreen_app.sh KESTROVE_BIN APP_BIN TOOLS_DIR
set -euo pipefail
kestrove=$1 app=$2 tools=$3
# The shared test folder may not exist yet when this runs first.
mkdir -p "${KESTROVE_TEST_TMP:-/tmp}"
root=$(mktemp -d "${KESTROVE_TEST_TMP:-/tmp}/bar-offscreen.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root/home KESTROVE_STATE_DIR=$root/state KESTROVE_SOCK=$root/s/k.sock
export KESTROVE_RATE_DIR=$root/rate KESTROVE_UNDO_DIR=$root/undo
export PATH=$tools:/usr/bin:/bin QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$root/work" "$root/state"

source "$(dirname "${BASH_SOURCE[0]}")/until_true.sh"
status_has() { grep -q "$1" "$root/status.json" 2>/dev/null; }

# The app from the build folder is not in an installed place: the daemon is told to take it.
KESTROVE_APP_PROGRAMS=$app "$kestrove" daemon --foreground >"$root/daemon.log" 2>&1 &
pids+=($!)
until_true 30 test -S "$KESTROVE_SOCK"

KESTROVE_NO_AUTOSTART=1 KESTROVE_SKIP_ONBOARDING=1 KESTROVE_SKIP_MOVE_PROMPT=1 \
  KESTROVE_COMMAND_FILE=$root/commands.txt KESTROVE_STATUS_FILE=$root/status.json \
  "$app" >"$root/app.log" 2>&1 &
pids+=($!)
until_true 30 status_has '"connected":true'

request='{"session_id":"sess-1","transcript_path":"/t","cwd":"'$root/work'","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"sudo ls"}}'
# The dialog stand-in would deny: an allow proves the app's answer was used.
KESTROVE_STUB_OSASCRIPT_BUTTON="Don't allow" "$kestrove" hook claude <<<"$request" \
  >"$root/hook.out" 2>"$root/hook.err" &
hook=$!
until_true 30 status_has '"pending":1'

(umask 077 && printf 'answer:allow\n' >"$root/commands.txt")
wait "$hook"
grep -q '"permissionDecision":"allow"' "$root/hook.out" || {
  echo "hook was not allowed:" >&2
  cat "$root/hook.out" "$root/hook.err" >&2
  exit 1
}
until_true 30 status_has '"pending":0'
log=$HOME/Library/Logs/Tessiva/kestrove-bar.jsonl
grep -q '"event":"decision"' "$log" || { echo "no decision in $log" >&2; exit 1; }
grep -q '"verdict":"allow_once"' "$log"
echo "offscreen app: allowed through the command file"
