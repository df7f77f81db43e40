#!/usr/bin/env bash
# The app on a virtual X display without a session bus address, then quit: no process it
# started (marked by a variable only the app's environment holds) is left running.
#   quit_leaves_nothing.sh APP_BIN
set -euo pipefail
app=$1
command -v xvfb-run >/dev/null || { echo "quit_leaves_nothing: xvfb-run is missing (scripts/setup installs it)" >&2; exit 1; }
mkdir -p "${KESTROVE_TEST_TMP:-/tmp}"
root=$(mktemp -d "${KESTROVE_TEST_TMP:-/tmp}/bar-quit.XXXXXX")
marker="KESTROVE_QUIT_PROBE=$(basename "$root")"
# The processes of this user whose environment holds the marker and that still run, one id a
# line. One that has ended and waits to be reaped (state Z or X) runs nothing.
marked() {
  local p state
  for p in /proc/[0-9]*; do
    [ -O "$p" ] || continue
    if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qx -- "$marker"; then
      state=$(sed -n 's/^[0-9]* (.*) \(.\).*/\1/p' "$p/stat" 2>/dev/null) || continue
      case "$state" in Z | X | "") ;; *) echo "${p#/proc/}" ;; esac
    fi
  done
}
cleanup() {
  # Whatever the app left is ended here, so a failed run leaves nothing either.
  local p
  for p in $(marked); do kill "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export HOME=$root/home KESTROVE_STATE_DIR=$root/state KESTROVE_SOCK=$root/s/k.sock
mkdir -p "$HOME"
status=$root/status.json
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "$marker" QT_QPA_PLATFORM=xcb \
  KESTROVE_NO_AUTOSTART=1 KESTROVE_SKIP_ONBOARDING=1 KESTROVE_SKIP_MOVE_PROMPT=1 \
  KESTROVE_NO_TRACKING=1 KESTROVE_STATUS_FILE="$status" \
  xvfb-run -a -s "-screen 0 1280x600x24 -nolisten tcp" sh -c '
  "$1" >"$2/app.log" 2>&1 &
  app=$!
  for i in $(seq 300); do [ -s "$3" ] && break; sleep 0.1; done
  [ -s "$3" ] || { echo "the app wrote no status" >&2; kill "$app"; exit 1; }
  # Quit as the session ends it; the app then ends what it runs.
  kill -TERM "$app"
  wait "$app" || true
  ' quit_leaves_nothing "$app" "$root" "$status"
# What the app ended may still be on its way out when the app itself is gone: give it up to
# ten seconds to finish before anything counts as left running.
left=$(marked)
for i in $(seq 100); do
  [ -z "$left" ] && break
  sleep 0.1
  left=$(marked)
done
if [ -n "$left" ]; then
  echo "left running after quit:" >&2
  for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline" >&2; echo >&2; done
  exit 1
fi
echo "quit leaves nothing the app started"
