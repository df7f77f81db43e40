#!/usr/bin/env bash
# The app a person builds, started from the build folder beside the `kestrove` program, against
# that program's daemon with no variable naming it: the daemon takes it as the app (it holds
# the approver's place), and the app drops the test build's automation files, so an answer
# written into a command file allows nothing.
#   build_folder_app.sh BUILD_KESTROVE_DIR
set -euo pipefail
folder=$1
kestrove=$folder/kestrove app="$folder/Tessiva Kestrove"
mkdir -p "${KESTROVE_TEST_TMP:-/tmp}"
root=$(mktemp -d "${KESTROVE_TEST_TMP:-/tmp}/bar-build-folder.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root/home KESTROVE_STATE_DIR=$root/state KESTROVE_SOCK=$root/s/k.sock
export KESTROVE_RATE_DIR=$root/rate KESTROVE_UNDO_DIR=$root/undo
export PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen
unset KESTROVE_APP_PROGRAMS KESTROVE_DAEMON_PROGRAM
mkdir -p "$HOME" "$root/work" "$root/state"

source "$(dirname "${BASH_SOURCE[0]}")/until_true.sh"
approver_connected() { "$kestrove" doctor 2>/dev/null | grep -q "Daemon: daemon is running at"; }

# The daemon gives up on an ask after one second; the hook waits longer for its answer.
KESTROVE_ASK_TIMEOUT=1 "$kestrove" daemon --foreground >"$root/daemon.log" 2>&1 &
pids+=($!)
until_true 30 test -S "$KESTROVE_SOCK"

(umask 077 && printf 'answer:allow\n' >"$root/commands.txt")
KESTROVE_NO_AUTOSTART=1 KESTROVE_SKIP_ONBOARDING=1 KESTROVE_SKIP_MOVE_PROMPT=1 \
  KESTROVE_COMMAND_FILE=$root/commands.txt KESTROVE_STATUS_FILE=$root/status.json \
  "$app" >"$root/app.log" 2>&1 &
pids+=($!)
until_true 30 approver_connected || {
  cat "$root/daemon.log" "$root/app.log" >&2
  exit 1
}
if grep -q "refused as an approver" "$root/daemon.log"; then
  echo "the daemon refused the build folder's app:" >&2
  cat "$root/daemon.log" >&2
  exit 1
fi

# The ask reaches the app and waits there; the allow in the command file is not read, so the
# ask runs out of time.
request='{"session_id":"sess-1","transcript_path":"/t","cwd":"'$root/work'","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"sudo ls"}}'
KESTROVE_ASK_TIMEOUT=20 "$kestrove" hook claude <<<"$request" >"$root/hook.out" 2>"$root/hook.err"
grep -q "nobody answered the approval prompt in time" "$root/hook.out" || {
  echo "the command file answered in the app a person runs:" >&2
  cat "$root/hook.out" "$root/hook.err" >&2
  exit 1
}
test ! -e "$root/status.json" || { echo "the app wrote the test build's status file" >&2; exit 1; }
echo "build folder app: trusted without a variable; its automation files are ignored"
