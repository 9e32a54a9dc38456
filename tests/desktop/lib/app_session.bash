# Helpers of the end-to-end tests of the kestrune program on the virtual desktop: a private
# home, the fake backend with a recorded request log, the program itself, and its window read
# through AT-SPI (kestrune-observe axdump) and driven by XTest (xdotool).
#
# Source it from a test script that runs inside scripts/desktop-session (ctest -L desktop).

build=${KESTRUNE_BUILD_DIR:?}
app="$build/src/kestrune"
backend_tool="$build/tools/kestrune-fake-backend"
observe_tool="$build/tools/kestrune-observe"
gtk_fixture="$build/tests/kestrune_input_gtk_fixture"
for program in "$app" "$backend_tool" "$observe_tool" "$gtk_fixture"; do
  [ -x "$program" ] || { echo "FAIL: $program is not built" >&2; exit 1; }
done

app_pid=""
# shellcheck source=script_basics.bash
source "$(dirname "${BASH_SOURCE[0]}")/script_basics.bash"
# On failure, the window as AT-SPI reads it.
fail_details() {
  [ -n "$app_pid" ] && { echo "--- window" >&2; "$observe_tool" axdump --pid "$app_pid" 2>&1 | grep -v 'AXSize=0.0x0.0' | tail -n 40 >&2; }
}

export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"
# The program's own home: the shell commands of its runs read no profile of the machine's user (a
# login shell's profile can take a minute, and one ended in the middle by a quit can leave a lock
# behind that holds the next ones).
app_home="$work/home"
mkdir -p "$app_home"
# No update feed answers here; the launch check fails quietly.
export KESTRUNE_APPCAST_URL="http://127.0.0.1:9/appcast.xml"

screen_size=$(xdpyinfo | awk '/dimensions:/ { print $2; exit }')
screen_w=${screen_size%x*}
screen_h=${screen_size#*x}

# Writes the fake backend's script: $1 the file, $2 the JSON array of gate answers (route 2),
# then the decisions of route 1, each streamed as tool-call chunks. Summaries (route 3) and the
# memory route (route 4) answer every request.
write_script() {
  python3 - "$@" <<'PY'
import json, sys
out, gate, *decisions = sys.argv[1:]
def streamed(decision):
    text = json.dumps(decision, ensure_ascii=False)
    cut = text.index('"parameters"')
    events = []
    for piece in (text[:cut], text[cut:]):
        chunk = {"choices": [{"index": 0, "delta": {"tool_calls": [{"index": 0, "function": {
            "name": "submit_decision", "arguments": piece}}]}}]}
        events.append(json.dumps(chunk, ensure_ascii=False))
    events.append(json.dumps({"choices": [{"finish_reason": "tool_calls", "delta": {}}], "usage": None}))
    events.append("[DONE]")
    return {"events": events, "eventDelayMs": 20}
script = {
    "publishableKey": "pk-app",
    "routes": {
        "1": [streamed(json.loads(d)) for d in decisions],
        "2": [{"json": answer} for answer in json.loads(gate)],
        "3": {"answers": [{"json": {"summary": "The user talked to the assistant."}}], "repeatLast": True},
        "4": {"answers": [{"json": {"memory": "Step done."}}], "repeatLast": True},
    },
}
with open(out, "w", encoding="utf-8") as f:
    json.dump(script, f, ensure_ascii=False)
PY
}

start_backend() {
  "$backend_tool" --script "$1" --port 0 --record "$work/requests.jsonl" >"$work/backend.out" 2>"$work/backend.err" &
  pids+=("$!")
  wait_until 20 grep -q '^listening on ' "$work/backend.out" || fail "the fake backend did not start"
  export KESTRUNE_BACKEND_URL KESTRUNE_API_KEY=pk-app
  KESTRUNE_BACKEND_URL=$(sed -n 's/^listening on //p' "$work/backend.out")
}

# How many requests of route $1 the backend has received.
route_count() {
  python3 - "$work/requests.jsonl" "$1" <<'PY'
import json, sys
n = 0
try:
    with open(sys.argv[1], encoding="utf-8") as f:
        n = sum(1 for line in f if line.strip() and json.loads(line).get("route") == int(sys.argv[2]))
except FileNotFoundError:
    pass
print(n)
PY
}

window_dump() { "$observe_tool" axdump --pid "$app_pid" 2>/dev/null; }

# The centre of the first element whose dump line matches the pattern $1, "x y" in screen pixels.
element_centre() {
  local dump
  dump=$(window_dump)
  grep -m 1 -E -- "$1" <<<"$dump" |
    sed -nE 's/.*AXPosition=\(([0-9.]+), ([0-9.]+)\) AXSize=([0-9.]+)x([0-9.]+).*/\1 \2 \3 \4/p' |
    awk '{ printf "%d %d\n", $1 + $3 / 2, $2 + $4 / 2 }'
}

composer_centre() { element_centre 'AXTextField AXTitle="Message"'; }

composer_value() {
  local dump
  dump=$(window_dump)
  grep -m 1 'AXTextField AXTitle="Message"' <<<"$dump" | sed -nE 's/.*AXValue="([^"]*)".*/\1/p'
}

app_started() { [ -n "$(composer_centre)" ]; }

# Starts the program with the environment set up so far and waits for its composer.
start_app() {
  KESTRUNE_SUPPRESS_PERMISSION_PROMPTS=1 HOME="$app_home" "$app" >"$work/app.out" 2>"$work/app.err" &
  app_pid=$!
  pids+=("$app_pid")
  wait_until 60 app_started || fail "the window did not come up"
}

# Types a message into the composer with XTest and sends it with Return. The composer takes
# text only once the intro has finished and the permissions are read; until the field holds
# the message, typing is tried again.
send_message() {
  local xy deadline=$((SECONDS + 40))
  while :; do
    xy=$(composer_centre)
    [ -n "$xy" ] || fail "no composer to type into"
    xdotool windowactivate --sync "$(app_window)" 2>/dev/null
    # shellcheck disable=SC2086
    xdotool mousemove $xy click 1
    sleep 0.2
    xdotool key ctrl+a BackSpace
    xdotool type --delay 15 -- "$1"
    wait_until 3 composer_holds "$1" && break
    [ "$SECONDS" -ge "$deadline" ] && fail "the composer did not take the message"
    sleep 1
  done
  xdotool key Return
}

# A disabled field offers no focus action.
composer_disabled() {
  local dump
  dump=$(window_dump)
  grep 'AXTextField AXTitle="Message"' <<<"$dump" | grep -qv 'AXSetFocus'
}

composer_holds() { [ "$(composer_value)" = "$1" ]; }

# Whether the window shows a text (a transcript row, a label) containing $1.
# (The dump is read whole first: with pipefail an early grep -q would fail the pipe.)
window_shows() {
  local dump
  dump=$(window_dump)
  grep -F -q -- "$1" <<<"$dump"
}

# The program's top-level window id (X11).
app_window() { xdotool search --all --pid "$app_pid" --name '^Kestrune$' 2>/dev/null | head -n 1; }

# Whether the program's window is minimised or hidden (not viewable).
app_window_hidden() {
  local id
  id=$(app_window)
  [ -n "$id" ] || return 0
  ! xwininfo -id "$id" | grep -q 'Map State: IsViewable' || xprop -id "$id" _NET_WM_STATE | grep -q HIDDEN
}
app_window_shown() { ! app_window_hidden; }

# Whether the Stop control is on the screen.
stop_window_shown() {
  local id
  for id in $(xdotool search --all --pid "$app_pid" --name '^Stop now$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}

stop_window_gone() { ! stop_window_shown; }

# Whether the activity frame (the glow along the screen's edges) is on the screen.
vignette_shown() {
  local id
  for id in $(xdotool search --all --pid "$app_pid" --name '^Kestrune activity frame$' 2>/dev/null); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}

# The GTK fixture with its desktop entry, so that a run can name it as its target application.
fixture_app_name="Kestrune Run Fixture"
start_fixture() {
  cat >"$XDG_DATA_HOME/applications/org.kestrune.RunFixture.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=$fixture_app_name
Exec=$gtk_fixture --class KestruneRunFixture
StartupWMClass=KestruneRunFixture
ENTRY
  : >"$work/fixture.out"
  "$gtk_fixture" --class KestruneRunFixture >"$work/fixture.out" 2>"$work/fixture.err" &
  fixture_pid=$!
  pids+=("$fixture_pid")
  wait_until 30 grep -q '^ready$' "$work/fixture.out" || fail "the fixture did not come up"
}

# The centre of a fixture widget on the 0..1000 grid of the main display: "x y".
fixture_grid_centre() {
  awk -v name="$1" -v w="$screen_w" -v h="$screen_h" '$1 == "geometry" && $2 == name {
    printf "%d %d\n", ($3 + $5 / 2) / w * 1000 + 0.5, ($4 + $6 / 2) / h * 1000 + 0.5; exit }' "$work/fixture.out"
}

# The fixture's text field as AT-SPI shows it.
fixture_entry_line() {
  local dump
  dump=$("$observe_tool" axdump --pid "$fixture_pid" 2>/dev/null)
  grep -m 1 'AXTextField' <<<"$dump"
}

# A decision of route 1 as JSON: $1 the action type, $2 the parameters object, $3 the thought.
decision() { printf '{"actionType":"%s","parameters":%s,"thought":"%s"}' "$1" "$2" "$3"; }

# Decisions aimed at the fixture: a click at grid point ($1, $2) meant for $3 with the thought $4;
# typing $1 with the thought $2.
fixture_click() {
  decision mouseLeftClick "{\"x\":$1,\"y\":$2,\"intent\":\"$3\",\"confidence\":0.95,\"app\":\"$fixture_app_name\"}" "$4"
}
fixture_type() { decision typeText "{\"text\":\"$1\",\"app\":\"$fixture_app_name\"}" "$2"; }

# The bodies of the route's requests, one JSON text per line, in order.
route_bodies() {
  python3 - "$work/requests.jsonl" "$1" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        if line.strip():
            entry = json.loads(line)
            if entry.get("route") == int(sys.argv[2]):
                print(entry["body"])
PY
}

# The centre of the Stop control's window, "x y".
stop_window_centre() {
  local id
  for id in $(xdotool search --all --pid "$app_pid" --name '^Stop now$' 2>/dev/null); do
    if xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
      xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
        /Width:/ { w = $2 } /Height:/ { h = $2 } END { printf "%d %d\n", x + w / 2, y + h / 2 }'
      return 0
    fi
  done
  return 1
}

# How many transcript rows show exactly the text $1.
rows_showing() {
  local dump
  dump=$(window_dump)
  grep -c -F -- "AXStaticText AXTitle=\"$1\"" <<<"$dump"
}
