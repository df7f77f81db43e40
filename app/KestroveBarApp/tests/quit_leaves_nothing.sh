#!/usr/bin/env bash
# The app on a virtual X display without a session bus address, with a window manager and a
# system tray as a person's desktop has them, its "Open in browser" dashboard started, then
# quit: no process it started (marked by a variable only the app's environment holds), the
# dashboard included, is left running.
#   quit_leaves_nothing.sh APP_BIN KESTROVE_BIN
set -euo pipefail
app=$1 kestrove=$2
for tool in xvfb-run openbox trayer; do
  command -v "$tool" >/dev/null || { echo "quit_leaves_nothing: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
mkdir -p "${KESTROVE_TEST_TMP:-/tmp}"
root=$(mktemp -d "${KESTROVE_TEST_TMP:-/tmp}/bar-quit.XXXXXX")
marker="KESTROVE_QUIT_PROBE=$(basename "$root")"
# The processes of this user whose environment holds the marker and that still run, one id a
# line. One that has ended and waits to be reaped (state Z or X) runs nothing.
marked() {
  local p state
  for p in /proc/[0-9]*; do
    [ -O "$p" ] || continue
    if grep -qzx -- "$marker" "$p/environ" 2>/dev/null; then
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

# Whether something listens on the dashboard's fixed port (8791, hex 2257) on this machine.
port_busy() { grep -q ':2257 00000000:0000 0A' /proc/net/tcp 2>/dev/null; }
# The marked dashboard that "Open in browser" started.
dashboard_running() {
  local p
  for p in /proc/[0-9]*; do
    [ -O "$p" ] || continue
    grep -qzx -- dashboard "$p/cmdline" 2>/dev/null || continue
    grep -qzx -- --open "$p/cmdline" 2>/dev/null || continue
    grep -qzx -- "$marker" "$p/environ" 2>/dev/null && return 0
  done
  return 1
}
# The display's shell is started through xvfb-run, which passes no functions on: it reads them.
{ declare -p marker; declare -f marked dashboard_running port_busy; } >"$root/helpers.sh"

export HOME=$root/home KESTROVE_STATE_DIR=$root/state KESTROVE_SOCK=$root/s/k.sock
mkdir -p "$HOME"
status=$root/status.json
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "$marker" QT_QPA_PLATFORM=xcb \
  KESTROVE_NO_AUTOSTART=1 KESTROVE_SKIP_ONBOARDING=1 KESTROVE_SKIP_MOVE_PROMPT=1 \
  KESTROVE_NO_TRACKING=1 KESTROVE_STATUS_FILE="$status" KESTROVE_BIN="$kestrove" \
  KESTROVE_COMMAND_FILE="$root/commands.txt" BROWSER=true \
  xvfb-run -a -s "-screen 0 1280x600x24 -nolisten tcp" bash -c '
  . "$2/helpers.sh"
  openbox >"$2/wm.log" 2>&1 &
  wm=$!
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >/dev/null 2>&1 &
  tray=$!
  "$1" >"$2/app.log" 2>&1 &
  app=$!
  stop() { kill "$tray" "$wm" 2>/dev/null || true; }
  for i in $(seq 300); do [ -s "$3" ] && break; sleep 0.1; done
  [ -s "$3" ] || { echo "the app wrote no status" >&2; kill "$app"; stop; exit 1; }
  # Another dashboard on the fixed port would take the opening over: then only the rest is
  # checked, and the run says so.
  if port_busy; then
    echo "quit_leaves_nothing: port 8791 is in use; the dashboard part is not checked" >&2
  else
    (umask 077 && echo open-in-browser >"$2/commands.txt")
    for i in $(seq 150); do dashboard_running && break; sleep 0.1; done
    dashboard_running || { echo "Open in browser started no dashboard" >&2; kill "$app"; stop; exit 1; }
  fi
  # Quit as the session ends it; the app then ends what it runs.
  kill -TERM "$app"
  wait "$app" || true
  stop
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
