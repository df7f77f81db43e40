#!/usr/bin/env bash
# The scroll self-check in the app offscreen, with every page the app registers: the report holds
# the eleven probes in their order and every one of them scrolled.
#   scroll_probe_app.sh APP_BIN TOOLS_DIR
set -euo pipefail
app=$1 tools=$2
# The shared test folder may not exist yet when this runs first.
mkdir -p "${KESTROVE_TEST_TMP:-/tmp}"
root=$(mktemp -d "${KESTROVE_TEST_TMP:-/tmp}/bar-probe.XXXXXX")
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

source "$(dirname "${BASH_SOURCE[0]}")/until_true.sh"

KESTROVE_NO_AUTOSTART=1 KESTROVE_SKIP_ONBOARDING=1 KESTROVE_SKIP_MOVE_PROMPT=1 \
  KESTROVE_CAPTURE_DIR="$root/shots" KESTROVE_COMMAND_FILE="$root/commands.txt" \
  KESTROVE_STATUS_FILE="$root/status.json" "$app" >"$root/app.log" 2>&1 &
pid=$!
until_true 30 test -s "$root/status.json"
(umask 077 && printf '%s\n' scroll-probe capture:last.png >"$root/commands.txt")
until_true 90 test -s "$root/shots/last.png"

python3 - "$root/shots/scroll-probe.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
names = [v["view"] for v in report["views"]]
expected = ["sidebar", "Home", "Activity", "Protection", "Settings", "Safety rules",
            "Test an action", "Check health", "About", "onboarding", "Full activity list"]
if names != expected:
    sys.exit(f"probes {names}, expected {expected}")
failed = [v for v in report["views"] if not v["pass"]]
if failed or report["allPass"] is not True:
    sys.exit("failed probes: " + json.dumps(failed))
PY
echo "scroll probe ok"
