#!/usr/bin/env bash
# kestrune-run stopped at random moments: the tool runs a command whose steps click into the GTK
# fixture, type a long text into it and run a shell command that would sleep for half a minute,
# over and over; SIGINT comes at a random moment in the first 3 s of each run (counted from when
# the tool holds SIGINT blocked, as it does from its first instruction on). Every run must
# exit after the signal, leave no process of its own behind (its shell command included) and
# leave no key or mouse button held down. The time to exit is reported (its goal is measured by
# the stop-latency benchmark); the test only bounds it against hanging.
#
# KESTRUNE_STOP_RUNS sets the number of runs (100), KESTRUNE_STOP_WITHIN_MS the span the moment is
# drawn from (3000; a few ms test the tool's first moments only). The runs stop early, with a
# note, once the time budget of the test is spent (a sanitizer build on a loaded machine starts
# slowly); every run made is checked.
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail

build=${KESTRUNE_BUILD_DIR:?}
run_tool="$build/tools/kestrune-run"
backend_tool="$build/tools/kestrune-fake-backend"
fixture="$build/tests/kestrune_input_gtk_fixture"
for program in "$run_tool" "$backend_tool" "$fixture"; do
  [ -x "$program" ] || { echo "FAIL: $program is not built" >&2; exit 1; }
done

# shellcheck source=lib/script_basics.bash
source "$(dirname "$0")/lib/script_basics.bash"

runs=${KESTRUNE_STOP_RUNS:-100}
within_ms=${KESTRUNE_STOP_WITHIN_MS:-3000}
budget_s=240
# Fewest runs that still test something: a sanitizer build on a machine busy with other work
# makes only about ten in the budget.
minimum_runs=5

export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"
# The tool's own home: its shell commands, ended at random moments, read no profile of the
# machine's user (one ended in the middle can leave a lock behind that holds every later login
# shell for a minute).
run_home="$work/home"
mkdir -p "$run_home"
app_name="Kestrune Stop Fixture"
cat >"$XDG_DATA_HOME/applications/org.kestrune.StopFixture.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=$app_name
Exec=$fixture --class KestruneStopFixture
StartupWMClass=KestruneStopFixture
ENTRY

"$fixture" --class KestruneStopFixture >"$work/fixture.out" 2>"$work/fixture.err" &
pids+=("$!")
wait_until 30 grep -q '^ready$' "$work/fixture.out" || fail "the fixture did not come up"

screen_size=$(xdpyinfo | awk '/dimensions:/ { print $2; exit }')
read -r entry_x entry_y < <(awk -v w="${screen_size%x*}" -v h="${screen_size#*x}" \
  '$1 == "geometry" && $2 == "entry" { printf "%d %d\n", ($3 + $5 / 2) / w * 1000 + 0.5, ($4 + $6 / 2) / h * 1000 + 0.5; exit }' \
  "$work/fixture.out")
[ -n "$entry_x" ] || fail "no entry geometry"

long_text=$(printf 'stop %.0s' {1..400})
python3 - "$work/script.json" "$app_name" "$entry_x" "$entry_y" "$long_text" <<'PY'
import json, sys
out, app, x, y, text = sys.argv[1:]
def streamed(decision):
    body = json.dumps(decision)
    cut = body.index('"parameters"')
    events = []
    for piece in (body[:cut], body[cut:]):
        events.append(json.dumps({"choices": [{"index": 0, "delta": {"tool_calls": [{"index": 0, "function": {
            "name": "submit_decision", "arguments": piece}}]}}]}))
    events.append(json.dumps({"choices": [{"finish_reason": "tool_calls", "delta": {}}], "usage": None}))
    events.append("[DONE]")
    return {"events": events, "eventDelayMs": 10}
decisions = [
    {"actionType": "mouseLeftClick", "parameters": {"x": int(x), "y": int(y), "intent": "the text field",
                                                    "confidence": 0.95, "app": app}, "thought": "focus"},
    {"actionType": "shellCommand", "parameters": {"command": "sleep 30", "reason": "wait"}, "thought": "wait"},
    {"actionType": "typeText", "parameters": {"text": text, "app": app}, "thought": "type"},
]
script = {"publishableKey": "pk-stops",
          "routes": {"1": {"answers": [streamed(d) for d in decisions], "repeatLast": True},
                     "4": {"answers": [{"json": {"memory": "Step done."}}], "repeatLast": True}}}
with open(out, "w") as f:
    json.dump(script, f)
PY

"$backend_tool" --script "$work/script.json" --port 0 >"$work/backend.out" 2>"$work/backend.err" &
pids+=("$!")
wait_until 20 grep -q '^listening on ' "$work/backend.out" || fail "the fake backend did not start"
export KESTRUNE_API_KEY=pk-stops KESTRUNE_BACKEND_URL
KESTRUNE_BACKEND_URL=$(sed -n 's/^listening on //p' "$work/backend.out")

# Whether any key or mouse button is held down on the display.
held_inputs() {
  python3 - <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
keys = (ctypes.c_char * 32)()
x.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
x.XQueryKeymap(d, keys)
held = [i * 8 + b for i, byte in enumerate(keys.raw) for b in range(8) if byte & (1 << b)]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
root = x.XDefaultRootWindow(d)
w = ctypes.c_ulong(); i = ctypes.c_int(); mask = ctypes.c_uint()
x.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 2 + [ctypes.c_void_p] * 4 + [ctypes.c_void_p]
x.XQueryPointer(d, root, ctypes.byref(w), ctypes.byref(w), ctypes.byref(i), ctypes.byref(i), ctypes.byref(i),
                ctypes.byref(i), ctypes.byref(mask))
buttons = mask.value & (0x1f << 8)
if held or buttons:
    print("keycodes %s, button mask %#x" % (held, buttons))
PY
}

# Processes still carrying the run's marker in their environment (children inherit it).
marked_processes() {
  local f pid
  for f in /proc/[0-9]*/environ; do
    pid=${f#/proc/}
    pid=${pid%/environ}
    { tr '\0' '\n' <"$f"; } 2>/dev/null | grep -qx "KESTRUNE_STOP_PROBE=$1" || continue
    [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" = Z ] || echo "$pid"
  done
}

# Microseconds of the wall clock, read without starting a process: the timing below must not
# wait for a fork on a loaded machine, or the test measures itself instead of the program.
now_us() {
  now=${EPOCHREALTIME/[.,]/}
}

# A pause without starting a process: a read that times out on a FIFO nobody writes to.
mkfifo "$work/pause"
exec {pause_fd}<>"$work/pause"
pause_s() {
  read -r -t "$1" -u "$pause_fd" _ || true
}

# Whether the process is the tool itself, holding SIGINT blocked. From then on a SIGINT stays
# pending until the tool reads it, whatever the shell and env did with SIGINT before: the kernel
# drops a signal only while it is ignored and not blocked, or when it is set to ignored later, and
# the tool never ignores it. The executable is checked first: the process's image changes only
# at the tool's exec, so the mask read after it is the tool's own, not the one of the shell or
# env that came before in the same process (an ignored SIGINT there would drop the signal).
holds_sigint() {
  local key value
  [[ /proc/$1/exe -ef $run_tool ]] || return 1
  while read -r key value; do
    if [ "$key" = SigBlk: ]; then
      (((16#$value & 2) != 0))
      return
    fi
  done <"/proc/$1/status" 2>/dev/null
  return 1
}

started_at=$SECONDS
worst_ms=0
made=0
exits=()
for ((i = 1; i <= runs; i++)); do
  if [ $((SECONDS - started_at)) -ge "$budget_s" ]; then
    echo "note: time budget spent after $made runs"
    break
  fi
  delay_ms=$((RANDOM % within_ms))
  # A background job of a script starts with SIGINT ignored; a user's Ctrl+C meets SIGINT at its
  # default, so the runs start that way (the early signal of an ignoring parent has its own test).
  # The random moment counts from when the tool holds SIGINT blocked: before that, the signal
  # could land in the shell's or env's set-up and be lost there, which tests nothing of the tool.
  KESTRUNE_STOP_PROBE="$i" HOME="$run_home" env --default-signal=INT "$run_tool" "Type into the fixture" </dev/null >"$work/run.out" 2>"$work/run.err" &
  run_pid=$!
  now_us
  ready_by=$((now + 30000000))
  until holds_sigint "$run_pid"; do
    [ -e "/proc/$run_pid/exe" ] || fail "run $i ended before it held SIGINT blocked"
    now_us
    if [ "$now" -gt "$ready_by" ]; then
      kill -KILL "$run_pid" 2>/dev/null
      fail "run $i did not hold SIGINT blocked within 30 s of its start"
    fi
    pause_s 0.001
  done
  printf -v delay_s '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000))
  pause_s "$delay_s"
  now_us
  signalled=$now
  kill -INT "$run_pid" 2>/dev/null
  exit_ms=-1
  while :; do
    # Taken before the check, so the time of a run found gone is never later than its exit.
    now_us
    if ! kill -0 "$run_pid" 2>/dev/null; then
      exit_ms=$(((now - signalled) / 1000))
      break
    fi
    [ $(((now - signalled) / 1000)) -gt 15000 ] && break
    pause_s 0.002
  done
  if [ "$exit_ms" -lt 0 ]; then
    kill -KILL "$run_pid" 2>/dev/null
    wait "$run_pid" 2>/dev/null
    fail "run $i (SIGINT after ${delay_ms} ms) did not exit within 15 s"
  fi
  wait "$run_pid" 2>/dev/null
  exits+=("$exit_ms")
  [ "$exit_ms" -gt "$worst_ms" ] && worst_ms=$exit_ms
  left=""
  wait_until 10 test -z "$(marked_processes "$i")" || left=$(marked_processes "$i")
  [ -z "$left" ] || fail "run $i (SIGINT after ${delay_ms} ms) left processes: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
  held=$(held_inputs)
  [ -z "$held" ] || fail "run $i (SIGINT after ${delay_ms} ms) left inputs held: $held"
  made=$i
done
[ "$made" -ge "$minimum_runs" ] || fail "only $made runs in the time budget"
sorted=$(printf '%s\n' "${exits[@]}" | sort -n)
percentile() { sed -n "$(((made * $1 + 99) / 100))p" <<<"$sorted"; }
echo "$made runs stopped; exit after the signal: median $(percentile 50) ms, 95th percentile $(percentile 95) ms, slowest ${worst_ms} ms"
exit 0
