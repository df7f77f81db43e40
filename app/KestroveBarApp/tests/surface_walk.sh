#!/usr/bin/env bash
# The app walked as a person meets it, on a real X display (Xvfb, openbox, trayer), against the
# real daemon and real asks from the hook, in a private home:
#   - a long command (about 2,900 characters, `rm -rf` outside the project in the middle) asks:
#     the approval window is on the screen and clear of the tray icon, and its answers, countdown,
#     "Show all of it" and the matched part are in sight without scrolling;
#   - five asks at once: each is listed with its own countdown; after two answers the other three
#     are still listed, and once their time runs out they are listed as denied for want of an
#     answer;
#   - Activity and Home after a deletion outside the project, an allowed force push and an ask
#     refused by Pause: each row names the matched command and who decided;
#   - the first-run guide's last step after "Try it": its buttons whole;
#   - quit: no process the app started is left.
# Every check reads the app's "geometry:" report (where its windows, buttons and texts sit on the
# screen); a screenshot of the whole display is taken at each stop.
#   surface_walk.sh APP_BIN KESTROVE_BIN TOOLS_DIR
# KESTROVE_WALK: the screens and looks to walk, "WIDTHxHEIGHT:look" separated by spaces (default
# all of 960x560, 1280x600 and 1440x900 in light and dark). KESTROVE_WALK_SHOTS: a folder that
# keeps the screenshots (otherwise they go with the run's temporary folder).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/until_true.sh"

# ---- On the display (the script runs itself again under xvfb-run) ----
if [ "${1:-}" = --on-display ]; then
  shift
  app=$1 kestrove=$2 run=$3 shots=$4 tag=$5
  probe=$run/probe status=$run/status.json commands=$run/commands.txt
  pids=()
  stop_all() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  }
  trap stop_all EXIT

  command_app() { (umask 077 && printf '%s\n' "$@" >>"$commands"); }
  status_has() { grep -q "$1" "$status" 2>/dev/null; }
  # geometry NAME: the app's report on where its windows and parts are, once written.
  geometry() {
    rm -f "$probe/$1"
    command_app "geometry:$1"
    until_true 30 test -s "$probe/$1"
    cp "$probe/$1" "$shots/$tag-$1"
  }
  # sentences_in_sight NAME: the main window's first sentence row is in sight; otherwise the
  # page is scrolled towards it a little (with the wheel, over the page) for the next look.
  sentences_in_sight() {
    local way
    geometry "$1"
    way=$(python3 - "$probe/$1" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
for w in report["windows"]:
    rows = [p for p in w["parts"] if p["kind"] == "sentence"]
    if rows:
        first = rows[0]
        print("here" if first["whole"] else "up" if first["rect"]["y"] < w["client"]["y"] else "down")
        sys.exit(0)
print("down")
PY
)
    case "$way" in
      here) return 0 ;;
      up) xdotool mousemove 600 300 click --repeat 2 4 ;;
      *) xdotool mousemove 600 300 click --repeat 2 5 ;;
    esac
    return 1
  }
  # report_has NAME TEXT: a fresh report holds TEXT.
  report_has() { geometry "$1" && grep -q -- "$2" "$probe/$1"; }
  shot() { import -window root "$shots/$tag-$1.png"; }
  # check NAME PYTHON: runs the check on the report NAME (`report`, `tray` and `expect` given).
  check() {
    python3 - "$probe/$1" "$tray_rect" "$2" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
tray = [int(v) for v in sys.argv[2].split()]
screen = report["screens"][0]["geometry"]
failures = []

def expect(ok, what):
    if not ok:
        failures.append(what)

def inside(r, outer):
    return (r["x"] >= outer["x"] and r["y"] >= outer["y"] and
            r["x"] + r["width"] <= outer["x"] + outer["width"] and
            r["y"] + r["height"] <= outer["y"] + outer["height"])

def overlaps(r, t):
    x, y, w, h = t
    return not (r["x"] + r["width"] <= x or x + w <= r["x"] or
                r["y"] + r["height"] <= y or y + h <= r["y"])

# The shown window holding a part of that name (the approval window holds "ask…" parts; the
# main window's pages hold "main-…" ones).
def window(name):
    for w in report["windows"]:
        if any(p["name"] == name for p in w["parts"]):
            return w
    failures.append(f"no window shows {name}; shown: {[w['title'] for w in report['windows']]}")
    return None

# The approval window: the shown window with the approval content's "ask…" parts.
def approval_window():
    for w in report["windows"]:
        if any(p["name"].startswith("ask") for p in w["parts"]):
            return w
    failures.append("the approval window is not shown")
    return None

# The main window: the largest shown window without the approval window's parts.
def main_window():
    found = [w for w in report["windows"]
             if not any(p["name"].startswith("ask") for p in w["parts"])]
    if not found:
        failures.append("the main window is not shown")
        return None
    return max(found, key=lambda w: w["client"]["width"] * w["client"]["height"])

def parts(w, name=None, text=None):
    return [p for p in w["parts"]
            if (name is None or p["name"] == name) and (text is None or text in p["text"])]

def in_sight(w, p, what):
    expect(p["whole"], f"{what} is cut or scrolled out of sight: {p['rect']}")
    expect(inside(p["rect"], w["client"]), f"{what} {p['rect']} leaves its window {w['client']}")
    expect(inside(p["rect"], screen), f"{what} {p['rect']} leaves the screen {screen}")
    if "fits" in p:
        expect(p["fits"], f"{what} is squeezed below the room its label needs: {p['rect']}")

exec(sys.argv[3])
if failures:
    print(f"{sys.argv[1].rsplit('/', 1)[-1]}:", *failures, sep="\n  ", file=sys.stderr)
    sys.exit(1)
PY
  }
  # hook NAME COMMAND: the agent's hook asks about a shell command in the project, in the
  # background, from a session of that name (one session sending many asks at once is slowed
  # down on purpose); its answer lands in NAME.out.
  hook() {
    local body
    body=$(python3 -c 'import json, sys; print(json.dumps({"session_id": sys.argv[3], "transcript_path": "/t",
      "cwd": sys.argv[1], "hook_event_name": "PreToolUse", "tool_name": "Bash",
      "tool_input": {"command": sys.argv[2]}}))' "$run/work" "$2" "walk-$1")
    "$kestrove" hook claude <<<"$body" >"$run/$1.out" 2>"$run/$1.err" &
    hooks+=($!)
  }
  hooks=()
  answered() { grep -q "\"permissionDecision\":\"$2\"" "$run/$1.out" 2>/dev/null; }

  openbox >"$run/wm.log" 2>&1 &
  pids+=($!)
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >/dev/null 2>&1 &
  pids+=($!)
  until_true 30 xdotool search --class trayer >/dev/null
  # The tray's place on the screen: x y width height.
  tray_rect=$(xdotool search --class trayer getwindowgeometry --shell | head -6 |
    awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')

  "$kestrove" daemon --foreground >"$run/daemon.log" 2>&1 &
  pids+=($!)
  until_true 30 test -S "$KESTROVE_SOCK"
  env "$MARKER" QT_QPA_PLATFORM=xcb KESTROVE_NO_AUTOSTART=1 KESTROVE_SKIP_ONBOARDING=1 \
    KESTROVE_SKIP_MOVE_PROMPT=1 KESTROVE_NO_TRACKING=1 KESTROVE_STATUS_FILE="$status" \
    KESTROVE_COMMAND_FILE="$commands" KESTROVE_CAPTURE_DIR="$probe" KESTROVE_BIN="$kestrove" BROWSER=true \
    "$app" >"$run/app.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  until_true 30 status_has '"connected":true'

  # (a) A long command with the dangerous part in its middle.
  long=$(python3 -c '
words = " && ".join(f"echo word{i:03d}" for i in range(90))
tail = " && ".join(f"echo done{i:03d}" for i in range(50))
print(words + " && rm -rf /srv/shared/build && " + tail)')
  hook long "$long"
  until_true 30 status_has '"pending":1'
  geometry ask-long.json
  shot ask-long
  check ask-long.json '
w = window("askCountdown")
if w:
    expect(inside(w["frame"], screen), "the approval window %s leaves the screen %s" % (w["frame"], screen))
    expect(not overlaps(w["frame"], tray), "the approval window %s covers the tray %s" % (w["frame"], tray))
    for name in ("askDeny", "askAllow", "askCountdown", "askWholeAction", "askActionBox"):
        found = parts(w, name)
        expect(found, f"no {name} shown")
        for p in found:
            in_sight(w, p, name)
    action = parts(w, "askAction")
    expect(action and "rm -rf /srv/shared/build" in action[0]["text"],
           "the action box does not show the matched part")
'
  command_app answer:deny
  until_true 30 answered long deny

  # (b) Five asks at once; two answered; the other three listed, then run out.
  for i in 1 2 3 4 5; do hook "five$i" "touch notes-$i.txt"; done
  until_true 30 status_has '"pending":5'
  geometry ask-five.json
  shot ask-five
  check ask-five.json '
w = window("askCountdown")
if w:
    expect(inside(w["frame"], screen), "the approval window leaves the screen")
    rows = [r for p in parts(w, "askWaitingList") for r in p["text"].split("\n")]
    expect(len(rows) == 4 and all(" s left" in r for r in rows),
           f"the four others are not each listed with their time: {rows}")
    for name in ("askDeny", "askAllow", "askCountdown"):
        for p in parts(w, name):
            in_sight(w, p, name)
'
  # Under load an ask may run out before it is answered: the walk then checks that it is
  # listed as run out instead of waiting. The two answers go to the first two still waiting.
  command_app answer:allow answer:deny
  until_true 30 status_has '"pending":[0-3],'
  geometry ask-three.json
  shot ask-three
  late=$(cat "$run"/five*.out 2>/dev/null | grep -c 'nobody answered' || true)
  check ask-three.json "
w = approval_window()
late = $late
if w:
    waiting = [r for p in parts(w, 'askWaitingList') for r in p['text'].split('\\n') if r]
    timed_out = [r for p in parts(w, 'askTimedOutList') for r in p['text'].split('\\n') if r]
    shown = 1 if parts(w, 'askCountdown') else 0
    expect(shown + len(waiting) + len(timed_out) >= 3 - late and len(timed_out) >= late,
           f'after two answers the other three are neither listed nor listed as run out: '
           f'{shown} shown, waiting {waiting}, run out {timed_out}')
"
  # Nobody answers the rest: each is denied when its own time runs out, and listed so.
  until_true 60 status_has '"pending":0'
  for i in 1 2 3 4 5; do until_true 30 test -s "$run/five$i.out"; done
  late=$(cat "$run"/five*.out | grep -c 'nobody answered' || true)
  geometry ask-timed-out.json
  shot ask-timed-out
  check ask-timed-out.json "
w = approval_window()
if w:
    rows = [r for p in parts(w, 'askTimedOutList') for r in p['text'].split('\\n')]
    expect(sum('denied: nobody answered in time' in r for r in rows) == $late,
           f'the $late asks that ran out are not listed as run out: {rows}')
"

  # (c) A force push allowed, and an ask that Pause refused.
  hook push "git push --force origin main"
  until_true 30 status_has '"pending":1'
  command_app answer:allow
  until_true 30 answered push allow
  hook paused "touch paused.txt"
  until_true 30 status_has '"pending":1'
  command_app pause
  until_true 30 answered paused deny
  until_true 30 status_has '"paused":true'
  command_app resume page:activity
  until_true 30 status_has '"paused":false'
  # The page reads the timeline through the program: once it has, the force push is on it.
  until_true 30 report_has activity.json 'git push'
  shot activity
  until_true 30 sentences_in_sight activity-rows.json
  shot activity-rows
  check activity.json 'LATE = '"$late"'
w = main_window()
if w:
    texts = " | ".join(p["text"] for p in w["parts"])
    rows = [p["text"] for p in w["parts"] if p["kind"] == "sentence"]
    def row(word):
        found = [r for r in rows if word in r]
        expect(found, f"no row for {word}")
        return found[0] if found else ""
    expect("git push --force" in row("git push"), "the force push is not named with its flag")
    expect("You allowed it" in row("git push"), "the force push does not say the person allowed it")
    expect("rm -rf" in row("outside its project"), "the deletion is not named by its matched part")
    expect("You said no" in row("outside its project"), "the deletion does not say the person refused it")
    expect("echo word" not in texts, "a row names an echo of the list instead of the matched part")
    paused = row("paused.txt")
    expect("paused" in paused.replace("paused.txt", "") and "You said no" not in paused,
           f"the ask Pause refused does not say Pause refused it: {paused}")
    # Which two of the five were answered depends on the order they arrived in.
    five = [row(f"notes-{n}.txt") for n in range(1, 6)]
    said = [sum(words in r for r in five)
            for words in ("Nobody answered in time", "You allowed it", "You said no")]
    expect(sum(said) == 5 and said[0] == LATE, f"the five asks do not say who decided: {five}")
    expect(not any(" to ran " in r or " to did " in r for r in rows), "an ungrammatical headline")
    if failures:
        failures.append("the rows read: " + " | ".join(rows))
'
  command_app real-home
  until_true 30 report_has home.json 'git push'
  shot home
  until_true 30 sentences_in_sight home-rows.json
  shot home-rows
  check home-rows.json '
w = main_window()
if w:
    rows = [p["text"] for p in w["parts"] if p["kind"] == "sentence"]
    expect(any("git push --force" in r for r in rows), f"Home does not name the force push: {rows}")
    expect(not any("echo word" in r for r in rows), f"Home names an echo of the list: {rows}")
'

  # (d) The first-run guide's last step, after "Try it".
  command_app onboarding-step:3
  geometry onboarding.json
  try=$(python3 -c '
import json, sys
for w in json.load(open(sys.argv[1]))["windows"]:
    for p in w["parts"]:
        if p["name"] == "try-button":
            r = p["rect"]
            print(r["x"] + r["width"] // 2, r["y"] + r["height"] // 2)
            sys.exit(0)
sys.exit("no Try it button")' "$probe/onboarding.json")
  xdotool mousemove $try click 1
  until_true 30 report_has onboarding-done.json '"check-result"'
  shot onboarding-step3
  check onboarding-done.json '
w = main_window()
if w:
    expect(inside(w["frame"], screen), "the main window %s leaves the screen %s" % (w["frame"], screen))
    expect(not overlaps(w["frame"], tray), "the main window %s covers the tray %s" % (w["frame"], tray))
    for label in ("Try it", "Done"):
        found = [p for p in w["parts"] if p["text"] == label]
        expect(found, f"no {label} button")
        for p in found:
            in_sight(w, p, label)
'

  # (e) Quit as the session ends it.
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  exit 0
fi

# ---- The walk ----
app=$1 kestrove=$2 tools=$3
for tool in xvfb-run openbox trayer xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "surface_walk: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
mkdir -p "${KESTROVE_TEST_TMP:-/tmp}"
root=$(mktemp -d "${KESTROVE_TEST_TMP:-/tmp}/bar-walk.XXXXXX")
shots=${KESTROVE_WALK_SHOTS:-$root/shots}
mkdir -p "$shots"
export MARKER="KESTROVE_WALK_PROBE=$(basename "$root")"
# The processes of this user whose environment holds the marker and that still run.
marked() {
  local p state
  for p in /proc/[0-9]*; do
    [ -O "$p" ] || continue
    if grep -qzx -- "$MARKER" "$p/environ" 2>/dev/null; then
      state=$(sed -n 's/^[0-9]* (.*) \(.\).*/\1/p' "$p/stat" 2>/dev/null) || continue
      case "$state" in Z | X | "") ;; *) echo "${p#/proc/}" ;; esac
    fi
  done
}
cleanup() {
  local p
  for p in $(marked); do kill "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
export PATH=$tools:/usr/bin:/bin

for walk in ${KESTROVE_WALK:-960x560:light 960x560:dark 1280x600:light 1280x600:dark 1440x900:light 1440x900:dark}; do
  size=${walk%%:*} look=${walk#*:}
  run=$root/$size-$look
  mkdir -p "$run/home" "$run/work" "$run/s" "$run/probe"
  export HOME=$run/home KESTROVE_STATE_DIR=$run/state KESTROVE_SOCK=$run/s/k.sock
  export KESTROVE_RATE_DIR=$run/rate KESTROVE_UNDO_DIR=$run/undo
  # The app from the build folder is not in an installed place: the daemon is told to take it.
  export KESTROVE_APP_PROGRAMS=$app
  mkdir -p "$HOME/.config/tessiva/kestrove" "$HOME/Library/Preferences"
  # A short waiting time, so the asks nobody answers run out quickly; touching a file asks.
  cat >"$HOME/.config/tessiva/kestrove/policy.yaml" <<'YAML'
version: 1
defaults:
  ask_timeout_seconds: 20
rules:
  - id: user.ask.touch
    description: "Touching files asks first"
    severity: medium
    decision: ask
    match:
      program: ["touch"]
YAML
  if [ "$look" = light ]; then theme=white; else theme=dark; fi
  printf '[General]\ntheme=%s\n' "$theme" >"$HOME/Library/Preferences/com.tessiva.kestrove.ini"
  if ! env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR \
    xvfb-run -a -s "-screen 0 ${size}x24 -nolisten tcp" \
    "$here/surface_walk.sh" --on-display "$app" "$kestrove" "$run" "$shots" "$size-$look"; then
    echo "surface walk failed at $size $look; the app's, daemon's and hooks' last words:" >&2
    for log in "$run"/app.log "$run"/daemon.log "$run"/*.out "$run"/*.err; do
      [ -s "$log" ] && { echo "== ${log##*/}" && tail -5 "$log"; } >&2
    done
    cat "$run/status.json" >&2 || true
    exit 1
  fi
  # What the app ended may still be on its way out: up to ten seconds to finish.
  until_true 10 test -z "$(marked)" || {
    echo "left running after quit at $size $look:" >&2
    for p in $(marked); do tr '\0' ' ' <"/proc/$p/cmdline" >&2; echo >&2; done
    exit 1
  }
  echo "surface walk $size $look ok"
done
