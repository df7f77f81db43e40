#!/usr/bin/env bash
# A screenshot run of the app offscreen: the harness's "capture:" command writes one PNG per row
# of the capture table at that row's size, and names that would leave the capture folder write
# nothing. Run once with the real (empty) state and once with the example rows.
#   capture_run.sh APP_BIN TOOLS_DIR
set -euo pipefail
app=$1 tools=$2
# The shared test folder may not exist yet when this runs first.
mkdir -p "${KESTROVE_TEST_TMP:-/tmp}"
root=$(mktemp -d "${KESTROVE_TEST_TMP:-/tmp}/bar-capture.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

export PATH=$tools:/usr/bin:/bin QT_QPA_PLATFORM=offscreen

source "$(dirname "${BASH_SOURCE[0]}")/until_true.sh"

# The width and height a PNG file declares.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }

# name width height: the file exists with that size in points, rendered at twice the size or
# (a window snapshot) at the size itself.
expect_png() {
  local file=$shots/$1 w=$2 h=$3 size
  size=$(png_size "$file")
  if [ "$size" != "$((w * 2))x$((h * 2))" ] && [ "$size" != "${w}x${h}" ]; then
    echo "$1: $size, expected ${w}x${h} points" >&2
    exit 1
  fi
}

# name colour: the capture is a picture, not a flat frame, and shows some pixels of the colour
# (the look's title ink or the accent): a blank or half-drawn capture has too few colours or
# none of the title's.
expect_content() {
  local file=$shots/$1 colours share
  colours=$(convert "$file" -format %k info:)
  if [ "$colours" -lt 16 ]; then
    echo "$1: $colours colours, a blank capture" >&2
    exit 1
  fi
  share=$(convert "$file" -alpha off -fuzz 6% -fill black +opaque "$2" -fill white -opaque "$2" \
    -format '%[fx:mean*100000]' info:)
  if [ "${share%.*}" -lt 20 ]; then
    echo "$1: no pixels of $2" >&2
    exit 1
  fi
}

# The status file (rewritten every second) shows the demo's connected state and, in the real
# run, its protected app (the example rows come from sessions the app list leaves out).
status_protected() {
  grep -q '"connected":true' "$root/$label/status.json" &&
    { [ "$label" != real ] || grep -q '"icon":"protected"' "$root/$label/status.json"; }
}

run() {
  local label=$1
  shift
  export HOME=$root/$label/home KESTROVE_STATE_DIR=$root/$label/state
  export KESTROVE_SOCK=$root/$label/s/k.sock
  shots=$root/$label/shots
  mkdir -p "$HOME" "$KESTROVE_STATE_DIR" "$root/$label/s"
  env "$@" KESTROVE_NO_AUTOSTART=1 KESTROVE_SKIP_ONBOARDING=1 KESTROVE_SKIP_MOVE_PROMPT=1 \
    KESTROVE_CAPTURE_DIR="$shots" KESTROVE_COMMAND_FILE="$root/$label/commands.txt" \
    KESTROVE_STATUS_FILE="$root/$label/status.json" \
    "$app" >"$root/$label/app.log" 2>&1 &
  pid=$!
  until_true 30 test -s "$root/$label/status.json"
  (umask 077 && printf '%s\n' "capture:../x.png" "capture:a/b.png" \
    "capture:menubar-paused-dark.png" "capture:menubar-log-window.png" "capture:ask-panel.png" \
    "capture:ask-home.png" "capture:app-icon.png" "capture:notify-protect.png" \
    "capture:ui-settings.png" "capture:popover-off.png" "capture:last.png" \
    >"$root/$label/commands.txt")
  until_true 60 test -s "$shots/last.png"
  expect_png menubar-paused-dark.png 220 48
  expect_png menubar-log-window.png 760 500
  expect_png ask-panel.png 460 520
  expect_png ask-home.png 960 560
  expect_png app-icon.png 512 512
  expect_png notify-protect.png 480 200
  expect_png ui-settings.png 960 560
  expect_content notify-protect.png 'rgb(255,255,255)'
  expect_content ask-home.png 'rgb(201,164,92)'
  expect_content ask-home.png 'rgb(255,255,255)'
  expect_content ui-settings.png 'rgb(255,255,255)'
  expect_content menubar-log-window.png 'rgb(255,255,255)'
  test -s "$shots/popover-off.png"
  if [ -e "$root/$label/x.png" ] || [ -e "$shots/a/b.png" ] || [ -e "$shots/a" ]; then
    echo "a capture name wrote outside the capture folder" >&2
    exit 1
  fi
  # The demo state a row sets holds through the capture and after it: the connection attempts
  # that fail while no daemon runs and the start-up refreshes do not undo it.
  (umask 077 && printf '%s\n' v2-dashboard capture:ui-home.png capture:after-home.png \
    >"$root/$label/commands.txt")
  until_true 30 test -s "$shots/after-home.png"
  expect_png ui-home.png 960 560
  expect_content ui-home.png 'rgb(201,164,92)'
  until_true 30 status_protected
  sleep 2.5
  if ! status_protected; then
    echo "the demo state was undone:" >&2
    cat "$root/$label/status.json" >&2
    exit 1
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

run real
run example KESTROVE_V2_EXAMPLE=1
echo "capture run ok"
