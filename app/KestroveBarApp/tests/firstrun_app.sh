#!/usr/bin/env bash
# The first run of the app offscreen, in a fresh home, with a stand-in command-line program that
# records its arguments: the guide's three steps are captured through the harness, the last step's
# permissions card reads its states.
#   firstrun_app.sh APP_BIN TOOLS_DIR
set -euo pipefail
app=$1 tools=$2
# The shared test folder may not exist yet when this runs first.
mkdir -p "${KESTROVE_TEST_TMP:-/tmp}"
root=$(mktemp -d "${KESTROVE_TEST_TMP:-/tmp}/bar-firstrun.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

export PATH=$tools:/usr/bin:/bin QT_QPA_PLATFORM=offscreen
export HOME=$root/home KESTROVE_STATE_DIR=$root/state KESTROVE_SOCK=$root/s/k.sock
mkdir -p "$HOME" "$KESTROVE_STATE_DIR" "$root/s"
shots=$root/shots

# The stand-in program: records every run, answers setup with three protected apps.
fake=$root/bin/kestrove
mkdir -p "$root/bin"
cat >"$fake" <<'SCRIPT'
#!/bin/sh
printf '%s\n' "$*" >>"$(dirname "$0")/args.log"
case "$*" in
  "setup --json --no-start") echo '{"protected":["Cursor","Codex","Claude Code"]}' ;;
  "tracking status --json") echo '{"installed":true,"state":"running","detail":"watching"}' ;;
  *) exit 1 ;;
esac
SCRIPT
chmod 700 "$fake"

source "$(dirname "${BASH_SOURCE[0]}")/until_true.sh"
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }
expect_window_png() {
  local size
  size=$(png_size "$shots/$1")
  if [ "$size" != "1920x1120" ] && [ "$size" != "960x560" ]; then
    echo "$1: $size, expected the 960 x 560 window" >&2
    exit 1
  fi
}
ran() { grep -qx -- "$1" "$root/bin/args.log" 2>/dev/null; }

KESTROVE_BIN=$fake KESTROVE_NO_AUTOSTART=1 KESTROVE_SKIP_MOVE_PROMPT=1 KESTROVE_NO_TRACKING=1 \
  KESTROVE_CAPTURE_DIR="$shots" KESTROVE_COMMAND_FILE="$root/commands.txt" \
  KESTROVE_STATUS_FILE="$root/status.json" "$app" >"$root/app.log" 2>&1 &
pid=$!
until_true 30 test -s "$root/status.json"

(umask 077 && printf '%s\n' "onboarding-step:0" "capture:onboarding-step-0.png" \
  "onboarding-step:7" "capture:onboarding-step-7.png" \
  "onboarding-step:2" "capture:onboarding-step-2.png" >"$root/commands.txt")
until_true 60 test -s "$shots/onboarding-step-2.png"
for step in 0 7 2; do expect_window_png "onboarding-step-$step.png"; done
# The done step's permissions card read the tracking and phone states.
until_true 30 ran "tracking status --json"
until_true 30 ran "talk status --json"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "first run ok"
