#!/bin/sh
# Runs the status item's tray tests on a virtual X display with a system tray: Xvfb on a free
# display (xvfb-run picks it), trayer as the tray, xdotool for the clicks.
# Usage: tray_under_x.sh VIEWS_TEST_BINARY
set -eu
tests=$1
for tool in xvfb-run trayer xdotool; do
  command -v "$tool" >/dev/null || { echo "tray_under_x: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" sh -c '
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true >/dev/null 2>&1 &
  tray=$!
  QT_QPA_PLATFORM=xcb KESTROVE_TRAY_TEST=1 "$1" --gtest_filter="TrayUnderX.*"
  rc=$?
  kill "$tray" 2>/dev/null || true
  exit $rc
' tray_under_x "$tests"
