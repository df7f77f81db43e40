#!/usr/bin/env bash
# Runs the command lines of the README's "Getting started" section, in the README's order,
# against a private home folder, so the README cannot drift from the program.
#
# Usage: readme_getting_started.sh README.md KESTROVE_BIN SYSTEMCTL_STAND_IN_FOLDER [no-manager]
#
# With "no-manager" no user service manager answers (the stand-in fails every call, as on a
# computer without one): `setup` still writes the unit, the daemon is started by hand with
# `kestrove daemon` right after it, as the README says, and the removal's `systemctl` lines
# (for a setup with the user unit) are left out; the rest must leave nothing running.
#
# The commands are the indented lines of the section, read from the README itself. A line whose
# comment says "in a second terminal" keeps running: it is started in the background (under a
# pseudo-terminal, as a person's terminal is; `kestrove approve` in a real terminal emulator)
# and the run waits for it to be ready. A comment
# "exit status N" names the status the line ends with; every other line must end with 0.
# The user's systemd is the stand-in in tools/linux, which really starts the unit's program.
set -uo pipefail

readme=$1
bin=$2
tools=$3
mode=${4:-manager}

root=$(mktemp -d /tmp/kestrove-readme-XXXXXX)
home=$root/home
# `ln -sf "$PWD/build/kestrove/kestrove" …` runs from the top of a checkout: a stand-in top
# whose build folder holds the program under test.
top=$root/top
mkdir -p "$home/.claude" "$top/build/kestrove" "$root/systemd"
ln -s "$bin" "$top/build/kestrove/kestrove"

background=()
cleanup() {
  for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null; done
  # A unit still running (a failed run) is stopped by the stand-in manager.
  env -i HOME="$home" PATH="$tools:/usr/bin:/bin" KESTROVE_STUB_SYSTEMD_DIR="$root/systemd" \
    systemctl --user stop com.tessiva.kestrove.service >/dev/null 2>&1
  rm -rf "$root"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The stand-in manager answers only where there is one.
manager_env=(KESTROVE_STUB_SYSTEMD_DIR="$root/systemd")
[ "$mode" = no-manager ] && manager_env=()

run_env() {
  env -i HOME="$home" PATH="$home/.local/bin:$tools:/usr/bin:/bin" LANG=C.UTF-8 \
    KESTROVE_DESKTOP=freedesktop "${manager_env[@]}" "$@"
}

# Waits (up to 30 s) until the command given succeeds.
wait_for() {
  local deadline=$((SECONDS + 30))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

approver_connected() {
  run_env kestrove doctor 2>/dev/null | grep -q 'Daemon: daemon is running at'
}

# The daemon answers, with or without an approver beside it.
daemon_answers() {
  run_env kestrove doctor 2>/dev/null | grep -qE 'Daemon: (daemon is running at|no approver connected)'
}

# Starts a long-running command line in the background, under a pseudo-terminal in a session
# of its own (stopped by its id at the end), its input held open as a terminal's is; its
# output goes to the file named second.
start_background() {
  local command=$1 out=$2 fifo
  fifo=$root/in-$RANDOM$RANDOM
  mkfifo "$fifo"
  exec {held}<>"$fifo"
  (cd "$top" && exec setsid env -i HOME="$home" PATH="$home/.local/bin:$tools:/usr/bin:/bin" \
    LANG=C.UTF-8 KESTROVE_DESKTOP=freedesktop "${manager_env[@]}" \
    script -qefc "$command" /dev/null <"$fifo" >"$out" 2>&1) &
  background+=($!)
}

# Starts `kestrove approve` as a person does: in a terminal emulator (xterm, on a virtual
# display of its own), since the daemon takes answers only at a terminal that a terminal
# program the person runs holds; its output goes to the file named second.
start_in_terminal() {
  local command=$1 out=$2 display=$root/display-$RANDOM$RANDOM
  (exec setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$display" \
    </dev/null >/dev/null 2>&1) &
  background+=($!)
  wait_for test -s "$display" || fail "the virtual display never started"
  (cd "$top" && exec setsid env -i HOME="$home" PATH="$home/.local/bin:$tools:/usr/bin:/bin" \
    LANG=C.UTF-8 KESTROVE_DESKTOP=freedesktop DISPLAY=":$(head -n 1 "$display")" \
    "${manager_env[@]}" xterm -e sh -c 'exec '"$command"' >"$0" 2>&1' "$out" \
    </dev/null >/dev/null 2>&1) &
  background+=($!)
}

# The section's command lines: indented by four spaces, between its heading and the next one.
mapfile -t lines < <(awk '/^## Getting started/ { on = 1; next } /^## / { on = 0 }
  on && /^    [^ ]/ { sub(/^    /, ""); print }' "$readme")
[ ${#lines[@]} -ge 10 ] || fail "found only ${#lines[@]} command lines in $readme"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

step=0
for line in "${lines[@]}"; do
  step=$((step + 1))
  command=${line%%#*}
  comment=""
  [[ $line == *"#"* ]] && comment=${line#*#}
  echo "[$step] $line"
  if [[ $comment == *"in a second terminal"* ]]; then
    out=$root/background-$step.out
    case $command in
      # The dashboard's port is free on this machine, not the default one another may hold.
      "kestrove dashboard"*) command="$command --port $port" ;;
    esac
    case $command in
      "kestrove approve"*) start_in_terminal "$command" "$out" ;;
      *) start_background "$command" "$out" ;;
    esac
    case $command in
      "kestrove approve"*)
        wait_for approver_connected || fail "the approver never connected: $(cat "$out")" ;;
      "kestrove dashboard"*)
        wait_for grep -q 'flight recorder: http://' "$out" || fail "no start line: $(cat "$out")"
        address=$(grep -o 'http://[^ ]*' "$out" | head -n 1 | tr -d '\r')
        [[ $address == *"#t="* ]] || fail "the start line carries no token: $address"
        curl -fsS -o /dev/null "${address%%#*}" || fail "the dashboard did not answer at $address" ;;
    esac
    continue
  fi
  if [ "$mode" = no-manager ] && [[ $command == systemctl\ * ]]; then
    echo "    (left out: no user service manager)"
    continue
  fi
  want=0
  if [[ $comment =~ exit\ status\ ([0-9]+) ]]; then want=${BASH_REMATCH[1]}; fi
  (cd "$top" && run_env bash -c "$command") >"$root/out" 2>&1 </dev/null
  got=$?
  sed 's/^/    /' "$root/out"
  [ "$got" = "$want" ] || fail "\`$line\` ended with $got, not $want"
  if [ "$mode" = no-manager ] && [ "$command" = "kestrove setup" ]; then
    grep -q 'kestrove daemon' "$root/out" || fail "setup did not say to start the daemon by hand"
    echo "[$step+] kestrove daemon    # by hand, as setup says"
    start_background "kestrove daemon" "$root/daemon.out"
    wait_for daemon_answers || fail "the daemon never started: $(cat "$root/daemon.out")"
  fi
  if [ "$command" = "kestrove setup" ]; then
    # Right after setup, `agents` says which apps are protected, as setup just did.
    (cd "$top" && run_env kestrove agents) >"$root/agents.out" 2>&1 </dev/null ||
      fail "\`kestrove agents\` failed after setup: $(cat "$root/agents.out")"
    sed 's/^/    /' "$root/agents.out"
    ! grep -q 'No scan yet' "$root/agents.out" || fail "agents says there is no scan after setup"
    protecting=$(sed -n 's/^.*Protecting: //p' "$root/out")
    if [ -n "$protecting" ]; then
      grep -qF "Protected (" "$root/agents.out" || fail "agents names no protected app after setup"
      IFS=',' read -ra names <<<"$protecting"
      for name in "${names[@]}"; do
        name=${name# }
        grep -q "^Protected (.*$name" "$root/agents.out" ||
          fail "setup protects $name, agents does not say so"
      done
    fi
  fi
  if [ "$command" = "kestrove uninstall" ] && grep -q 'the approval daemon, running' "$root/out"; then
    # Still running after uninstall: the lines that follow must be able to stop it.
    grep -qE '^  (kill [0-9]+|systemctl --user stop )' "$root/out" ||
      fail "uninstall names a running daemon with no line that stops it"
  fi
done

# A daemon of this home still running would write its logs again after the removal.
daemon_of_home_runs() {
  local proc
  for proc in /proc/[0-9]*; do
    tr '\0' '\n' <"$proc/environ" 2>/dev/null | grep -qxF "HOME=$home" || continue
    tr '\0' ' ' <"$proc/cmdline" 2>/dev/null | grep -q 'kestrove daemon' && return 0
  done
  return 1
}

# Nothing of ours is left: no running daemon, no unit, and (looked at once nothing of ours runs,
# so nothing can write them again) no folder. (The agent's own settings folder is the
# installer's business and has tests of its own.)
! run_env systemctl --user is-active --quiet com.tessiva.kestrove.service ||
  fail "the daemon still runs"
wait_for eval '! daemon_of_home_runs' || fail "a daemon of this home still runs"
left=$(find "$home" -iname '*kestrove*' -not -path "$home/.claude/*" | head)
[ -z "$left" ] || fail "left behind after the README's removal: $left"
echo "README getting started: ${#lines[@]} commands ran"
