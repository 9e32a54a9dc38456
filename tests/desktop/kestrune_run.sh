#!/usr/bin/env bash
# kestrune-run end to end on the virtual desktop, against the fake backend serving scripted runs.
#
# 1. A full run: the GTK fixture is launched through its desktop entry, its text field clicked (on
#    the 0..1000 grid of the main display), its text selected and replaced by typing "Grüße 😀 ✓";
#    the model asks one question, answered on standard input; the run ends with a final
#    statusNote. The field's text read through AT-SPI is exactly what was typed and the tool
#    exits 0.
# 2. Stop: SIGINT while a long typing step runs; the tool exits promptly with the reason, the
#    typing stops and the next scripted step (a click on the fixture's button) never happens.
# 3. A refused decision request (401): the window's one sentence on standard error, then the
#    underlying error, so a user of the tool can tell a refusal from a broken answer.
# 4. SIGINT 0.1 s after the start stops the run, also when the parent left SIGINT ignored.
# 5. A run thread that does not come back: the X server stops answering during a long typing
#    step, so the run's thread is held in a round trip that no Stop reaches. After SIGINT the tool
#    gives the thread its bound, then says so in one line and exits 1; a second SIGINT ends it at
#    once.
# 6. Nobody reads the tool's standard output: its writer is held writing a line longer than the
#    pipe holds, once in an observation and once in a question (the first long lines of a
#    question, its observation and report, are read); once the pipe is full while the run waits
#    for a reply, so the stop's own change cannot be written; and once the pipe is full from the
#    start, so the run's very first line cannot be written while the run goes on. SIGINT still
#    stops the run (no further step runs), and a second one ends the program at once.
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail

build=${KESTRUNE_BUILD_DIR:?}
run_tool="$build/tools/kestrune-run"
backend_tool="$build/tools/kestrune-fake-backend"
observe_tool="$build/tools/kestrune-observe"
fixture="$build/tests/kestrune_input_gtk_fixture"
for program in "$run_tool" "$backend_tool" "$observe_tool" "$fixture"; do
  [ -x "$program" ] || { echo "FAIL: $program is not built" >&2; exit 1; }
done

# shellcheck source=lib/script_basics.bash
source "$(dirname "$0")/lib/script_basics.bash"

# A private home for the run's settings and the fixture's desktop entry.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"
# The tool's own home: the shell commands of its runs read no profile of the machine's user (a
# login shell's profile can take a minute, and one ended in the middle can leave a lock behind that
# holds the next ones).
run_home="$work/home"
mkdir -p "$run_home"
cat >"$XDG_DATA_HOME/applications/org.kestrune.RunFixture.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Kestrune Run Fixture
Exec=$fixture --class KestruneRunFixture
StartupWMClass=KestruneRunFixture
ENTRY
app_name="Kestrune Run Fixture"

# The fixture, started once; it prints its widgets' rectangles and every change of its entry.
start_fixture() {
  : >"$work/fixture.out"
  "$fixture" --class KestruneRunFixture >"$work/fixture.out" 2>"$work/fixture.err" &
  fixture_pid=$!
  pids+=("$fixture_pid")
  wait_until 30 grep -q '^ready$' "$work/fixture.out" || fail "the fixture did not come up"
}

screen_size=$(xdpyinfo | awk '/dimensions:/ { print $2; exit }')
screen_w=${screen_size%x*}
screen_h=${screen_size#*x}

# The centre of a fixture widget on the 0..1000 grid: "x y".
grid_centre() {
  awk -v name="$1" -v w="$screen_w" -v h="$screen_h" '$1 == "geometry" && $2 == name {
    printf "%d %d\n", ($3 + $5 / 2) / w * 1000 + 0.5, ($4 + $6 / 2) / h * 1000 + 0.5; exit }' "$work/fixture.out"
}

# Writes the fake backend's script: each decision streamed as tool-call chunks, the memory
# route answering every request.
write_script() {
  python3 - "$@" <<'PY'
import json, sys
out, *decisions = sys.argv[1:]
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
    "publishableKey": "pk-run",
    "routes": {
        "1": [streamed(json.loads(d)) for d in decisions],
        "4": {"answers": [{"json": {"memory": "Step done."}}], "repeatLast": True},
    },
}
with open(out, "w", encoding="utf-8") as f:
    json.dump(script, f, ensure_ascii=False)
PY
}

start_backend() {
  # Emptied here, not by the redirection: the background job may open it only after the wait
  # below has read the previous backend's address.
  : >"$work/backend.out"
  "$backend_tool" --script "$1" --port 0 >"$work/backend.out" 2>"$work/backend.err" &
  backend_pid=$!
  pids+=("$backend_pid")
  wait_until 20 grep -q '^listening on ' "$work/backend.out" || fail "the fake backend did not start"
  export KESTRUNE_BACKEND_URL KESTRUNE_API_KEY=pk-run
  KESTRUNE_BACKEND_URL=$(sed -n 's/^listening on //p' "$work/backend.out")
}

entry_text() {
  "$observe_tool" axdump --pid "$fixture_pid" | awk '/AXTextField/ { print; exit }'
}

typed="Grüße 😀 ✓"

# Fixtures on this desktop only: other virtual desktops on the machine may run the same fixture.
fixture_pids() {
  local pid
  for pid in $(pgrep -f -- "--class KestruneRunFixture"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && echo "$pid"
  done
  return 0
}

# ---- 1. A full run -----------------------------------------------------------------------------
# Where the window manager puts the fixture's text field: learnt from one start; the run starts the
# fixture itself later, alone on the desktop, and it is placed the same way.
start_fixture
read -r entry_x entry_y < <(grid_centre entry)
[ -n "$entry_x" ] || fail "no entry geometry"
kill "$fixture_pid"
wait "$fixture_pid" 2>/dev/null
wait_until 10 test -z "$(fixture_pids)" || fail "the fixture did not end"

write_script "$work/run.json" \
  "{\"actionType\":\"launchApp\",\"parameters\":{\"bundleID\":\"org.kestrune.RunFixture\",\"app\":\"$app_name\"},\"thought\":\"open it\"}" \
  "{\"actionType\":\"mouseLeftClick\",\"parameters\":{\"x\":$entry_x,\"y\":$entry_y,\"intent\":\"the text field\",\"confidence\":0.95,\"app\":\"$app_name\"},\"thought\":\"focus the field\"}" \
  "{\"actionType\":\"pressShortcut\",\"parameters\":{\"keys\":\"cmd+a\",\"app\":\"$app_name\"},\"thought\":\"select its text\"}" \
  "{\"actionType\":\"typeText\",\"parameters\":{\"text\":\"$typed\",\"app\":\"$app_name\"},\"thought\":\"type\"}" \
  "{\"actionType\":\"inputNeeded\",\"parameters\":{\"question\":\"Shall I keep the greeting?\",\"reason\":\"confirm\"},\"thought\":\"ask\"}" \
  "{\"actionType\":\"statusNote\",\"parameters\":{\"message\":\"The greeting is in the field.\",\"isFinalStep\":true},\"thought\":\"done\"}"
start_backend "$work/run.json"

printf 'yes, keep it\n' | HOME="$run_home" timeout 180 "$run_tool" "Type a greeting into the fixture" >"$work/run.out" 2>"$work/run.err"
status=$?
launched=$(fixture_pids)
for pid in $launched; do pids+=("$pid"); done
[ "$status" -eq 0 ] || fail "kestrune-run exited $status"
[ "$(wc -w <<<"$launched")" -eq 1 ] || fail "expected one fixture started by the run, found: $launched"
fixture_pid=$launched
grep -qx 'question: Shall I keep the greeting?' "$work/run.out" || fail "the question was not printed"
grep -q '^report: .*: The greeting is in the field\.$' "$work/run.out" || fail "no final report"
[ "$(grep "^phase: " "$work/run.out" | tail -n 1)" = "phase: done" ] || fail "the run did not end done"

field=$(entry_text)
[[ $field == *"AXValue=\"$typed\" "* ]] || fail "the text field through AT-SPI: $field"

kill "$backend_pid" 2>/dev/null
kill "$fixture_pid" 2>/dev/null
wait 2>/dev/null

# ---- 2. Stop during a step ---------------------------------------------------------------------
start_fixture
read -r entry_x entry_y < <(grid_centre entry)
read -r button_x button_y < <(grid_centre button)
long_text=$(printf 'a%.0s' {1..2000})   # about 24 s of typing
write_script "$work/stop.json" \
  "{\"actionType\":\"mouseLeftClick\",\"parameters\":{\"x\":$entry_x,\"y\":$entry_y,\"intent\":\"the text field\",\"confidence\":0.95,\"app\":\"$app_name\"},\"thought\":\"focus\"}" \
  "{\"actionType\":\"typeText\",\"parameters\":{\"text\":\"$long_text\",\"app\":\"$app_name\"},\"thought\":\"type a lot\"}" \
  "{\"actionType\":\"mouseLeftClick\",\"parameters\":{\"x\":$button_x,\"y\":$button_y,\"intent\":\"the button\",\"confidence\":0.95,\"app\":\"$app_name\"},\"thought\":\"press\"}"
start_backend "$work/stop.json"

# Started directly (not under timeout(1), which would pass a second SIGINT on to its group).
HOME="$run_home" "$run_tool" "Type a lot" </dev/null >"$work/stop.out" 2>"$work/stop.err" &
run_pid=$!
pids+=("$run_pid")
# Wait until the long typing is under way.
wait_until 60 grep -q '^entry .*aaaaaaaaaa' "$work/fixture.out" || fail "the typing did not start"
kill -INT "$run_pid"
wait_until 30 bash -c "! kill -0 $run_pid 2>/dev/null" || fail "kestrune-run did not stop within 30 s"
wait "$run_pid"
status=$?
[ "$status" -ne 0 ] || fail "a stopped run exited 0"
grep -q 'stopped' "$work/stop.err" || fail "no stop reason on standard error"
length_at_exit=$(grep -c '^entry ' "$work/fixture.out")
sleep 1
[ "$(grep -c '^entry ' "$work/fixture.out")" -eq "$length_at_exit" ] || fail "typing went on after the stop"
! grep -q '^button clicked' "$work/fixture.out" || fail "the button was clicked after the stop"
kill "$backend_pid" 2>/dev/null
wait "$backend_pid" 2>/dev/null

# ---- 3. The underlying error -------------------------------------------------------------------
cat >"$work/refused.json" <<'SCRIPT'
{"publishableKey": "pk-run",
 "routes": {"1": {"answers": [{"status": 401, "body": "{\"message\":\"key refused\"}"}], "repeatLast": true}}}
SCRIPT
start_backend "$work/refused.json"
HOME="$run_home" timeout 120 "$run_tool" "Anything" </dev/null >"$work/refused.out" 2>"$work/refused.err"
status=$?
[ "$status" -eq 1 ] || fail "a refused run exited $status"
grep -qx "kestrune-run: We're currently experiencing high demand. Please try again in a moment." "$work/refused.err" ||
  fail "no failure sentence: $(cat "$work/refused.err")"
grep -q '^kestrune-run: error: .*unexpectedStatus(401): {"message":"key refused"}' "$work/refused.err" ||
  fail "no underlying error: $(cat "$work/refused.err")"
kill "$backend_pid" 2>/dev/null
wait "$backend_pid" 2>/dev/null

# ---- 4. A signal in the first moment -----------------------------------------------------------
# SIGINT 0.1 s after the start, while the tool may still be setting up: the run still ends stopped
# (not done), also when SIGINT comes in ignored, as for a background job of a script. Without the
# stop the run would go on to its final note, which streams slowly.
write_script "$work/early.json" \
  "{\"actionType\":\"statusNote\",\"parameters\":{\"message\":\"Nothing to do.\",\"isFinalStep\":true},\"thought\":\"done\"}"
python3 - "$work/early.json" <<'PY'
import json, sys
with open(sys.argv[1]) as f:
    script = json.load(f)
for answer in script["routes"]["1"]:
    answer["eventDelayMs"] = 3000
with open(sys.argv[1], "w") as f:
    json.dump(script, f)
PY
start_backend "$work/early.json"

early_stop() {
  local name=$1
  shift
  "$@" env HOME="$run_home" "$run_tool" "Check whether there is anything to do" </dev/null >"$work/early-$name.out" 2>"$work/early-$name.err" &
  local pid=$!
  pids+=("$pid")
  sleep 0.1
  # On a busy machine the program may still be loading its libraries at 0.1 s: a signal before it
  # exists at all is the starting shell's business. The signal goes as soon as the program has
  # taken SIGINT and SIGTERM over (both blocked), which is still long before its run starts.
  wait_until 10 bash -c "mask=\$(awk '/^SigBlk/ { print \$2 }' /proc/$pid/status) && [ \$(( 0x\$mask & 0x4002 )) -eq $((0x4002)) ]" ||
    fail "$name: kestrune-run never blocked its stop signals"
  kill -INT "$pid"
  wait_until 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "$name: kestrune-run did not stop within 10 s"
  wait "$pid"
  local status=$?
  [ "$status" -eq 1 ] || fail "$name: a run stopped at once exited $status"
  grep -qx 'kestrune-run: stopped' "$work/early-$name.err" || fail "$name: no stop reason: $(cat "$work/early-$name.err")"
  ! grep -qx 'phase: done' "$work/early-$name.out" || fail "$name: the run ended done"
}
early_stop "SIGINT ignored by the parent" bash -c 'trap "" INT; exec "$@"' early
early_stop "SIGINT default" env --default-signal=INT
kill "$backend_pid" 2>/dev/null
wait "$backend_pid" 2>/dev/null

# ---- 5. A run thread that does not come back ---------------------------------------------------
# This desktop's X server is the one started with its cookie file.
xvfb_pid=
for pid in $(pgrep -x Xvfb); do
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "$XAUTHORITY" && xvfb_pid=$pid
done
[ -n "$xvfb_pid" ] || fail "the X server of this desktop was not found"
thaw_display() { kill -CONT "$xvfb_pid" 2>/dev/null; }
trap 'thaw_display; cleanup' EXIT

# $1 names the case; $2 is "again" for a second SIGINT once the first one has stopped the run;
# $3 is the one line expected on standard error.
held_thread() {
  local name=$1 again=$2 line=$3
  local typed_before
  typed_before=$(grep -c '^entry ' "$work/fixture.out")
  start_backend "$work/stop.json"
  HOME="$run_home" "$run_tool" "Type a lot" </dev/null >"$work/held-$name.out" 2>"$work/held-$name.err" &
  local pid=$!
  pids+=("$pid")
  wait_until 60 bash -c "[ \$(grep -c '^entry ' '$work/fixture.out') -gt $((typed_before + 10)) ]" ||
    fail "$name: the typing did not start"
  kill -STOP "$xvfb_pid"
  sleep 0.5  # the typing's next round trip to the server now waits for good
  kill -INT "$pid"
  if [ "$again" = again ]; then
    # The run is stopped for everyone (the tool prints the idle phase) while its thread is held.
    wait_until 20 grep -qx 'phase: idle' "$work/held-$name.out" || { thaw_display; fail "$name: the run did not stop"; }
    kill -INT "$pid"
  fi
  wait_until 30 bash -c "! kill -0 $pid 2>/dev/null"
  local ended=$?
  thaw_display
  [ "$ended" -eq 0 ] || fail "$name: kestrune-run did not end within 30 s while its run thread was held"
  wait "$pid"
  local status=$?
  [ "$status" -eq 1 ] || fail "$name: kestrune-run exited $status"
  grep -qxF "kestrune-run: $line" "$work/held-$name.err" ||
    fail "$name: standard error: $(cat "$work/held-$name.err")"
  kill "$backend_pid" 2>/dev/null
  wait "$backend_pid" 2>/dev/null
}
held_thread bound once "the run's thread did not end within 3000 ms of the run's end; the program exits without waiting for the run's thread"
held_thread again again "interrupted while the run was ending; the program exits without waiting for the run's thread"

# ---- 6. A full standard output -----------------------------------------------------------------
# What the tool writes goes into a FIFO that the test keeps open and never reads. Neither Ctrl+C
# may wait for the blocked writer, nor for anything it holds while it writes.
mkfifo "$work/stdout.fifo"
exec {unread}<>"$work/stdout.fifo"
long_text_length=400000

# $1 "held": whether the long line is being written into the FIFO: it holds more than the short
# lines could fill, half of what it can hold. As the line is several times longer than that, its
# writer is then held in it for good. $1 "fill": fills the FIFO up to what it holds, so the next
# line written into it holds its writer. $1 "drain" $2: reads the FIFO up to the end of the first
# line that starts with $2 (at most for a minute), a page at a time, so that little of the next
# line is read.
stdout_fifo() {
  python3 - "$work/stdout.fifo" "$long_text_length" "$@" <<'PY'
import array, fcntl, os, select, sys, termios, time
path, length, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if mode == "held":
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    content = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, content)
    size = fcntl.fcntl(fd, 1032)  # F_GETPIPE_SZ
    if size * 3 > length:
        sys.exit("the pipe holds %d bytes, too many for the long line" % size)
    sys.exit(0 if content[0] >= size // 2 else 1)
if mode == "fill":
    fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
    try:
        while True:
            os.write(fd, b"x" * 4096)
    except BlockingIOError:
        pass
    try:
        while True:
            os.write(fd, b"x")
    except BlockingIOError:
        sys.exit(0)
prefix = sys.argv[4].encode()
fd = os.open(path, os.O_RDONLY)
deadline = time.monotonic() + 60
start = b""  # the current line's first bytes, as many as the prefix has
while True:
    if not select.select([fd], [], [], max(0, deadline - time.monotonic()))[0]:
        sys.exit("no line starting with %r came" % prefix)
    chunk = os.read(fd, 4096)
    if not chunk:
        sys.exit("the output ended")
    parts = chunk.split(b"\n")
    for i, part in enumerate(parts):
        start += part[:len(prefix) - len(start)]
        if i < len(parts) - 1:
            if start == prefix:
                sys.exit(0)
            start = b""
PY
}

# Whether the process has taken every SIGINT sent to it.
sigint_taken() {
  local key value
  while read -r key value; do
    [ "$key" = ShdPnd: ] && { (((16#$value & 2) == 0)); return; }
  done <"/proc/$1/status"
  return 1
}

# Ends a run that is stuck (blocked SIGINT and SIGTERM would not end it), then fails.
abandon_run() {
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
  fail "$2"
}

# $1 names the case, $2 is its decision with @LONG@ for the long text, $3 the start of the last
# line to read before the one the run's thread is to be held on (empty for none). With $4 "filled",
# the test fills the FIFO itself once that line was read, and the tool's standard input stays
# open, so the run goes on waiting for its reply.
full_stdout() {
  local name=$1 decision=$2 drain=$3 fill=${4:-}
  write_script "$work/full-$name.json" "$decision"
  python3 - "$work/full-$name.json" "$long_text_length" <<'PY'
import sys
path, length = sys.argv[1], int(sys.argv[2])
with open(path) as f:
    script = f.read()
with open(path, "w") as f:
    f.write(script.replace("@LONG@", "w" * length))
PY
  start_backend "$work/full-$name.json"
  local input=/dev/null
  if [ "$fill" = filled ]; then
    input="$work/stdin.fifo"
    [ -p "$input" ] || mkfifo "$input"
    exec {unanswered}<>"$input"
  fi
  HOME="$run_home" "$run_tool" "Say a lot" <"$input" >"$work/stdout.fifo" 2>"$work/full-$name.err" &
  local pid=$!
  pids+=("$pid")
  if [ -n "$drain" ]; then
    stdout_fifo drain "$drain" || abandon_run "$pid" "$name: no line '$drain' came"
  fi
  if [ "$fill" = filled ]; then
    stdout_fifo fill || abandon_run "$pid" "$name: the test could not fill the standard output"
  else
    wait_until 60 stdout_fifo held || abandon_run "$pid" "$name: the long line did not fill the standard output"
  fi
  kill -INT "$pid"
  # A second signal sent before the first is taken would be merged with it.
  wait_until 30 sigint_taken "$pid" || abandon_run "$pid" "$name: the first SIGINT was not taken"
  kill -INT "$pid"
  wait_until 30 bash -c "! kill -0 $pid 2>/dev/null" ||
    abandon_run "$pid" "$name: a second SIGINT did not end kestrune-run within 30 s while its output was full"
  wait "$pid"
  local status=$?
  [ "$status" -eq 1 ] || fail "$name: kestrune-run exited $status"
  grep -qxF "kestrune-run: interrupted while the run was ending; the program exits without waiting for the run's thread" \
    "$work/full-$name.err" || fail "$name: standard error: $(cat "$work/full-$name.err")"
  # What is left of the long line is not the next case's.
  exec {unread}<&-
  rm "$work/stdout.fifo"
  mkfifo "$work/stdout.fifo"
  exec {unread}<>"$work/stdout.fifo"
  [ "$fill" = filled ] && exec {unanswered}<&-
  kill "$backend_pid" 2>/dev/null
  wait "$backend_pid" 2>/dev/null
}
full_stdout observation \
  '{"actionType":"statusNote","parameters":{"message":"@LONG@","isFinalStep":true},"thought":"say a lot"}' ""
full_stdout question \
  '{"actionType":"inputNeeded","parameters":{"question":"@LONG@","reason":"confirm"},"thought":"ask a lot"}' \
  "report: "
full_stdout stop \
  '{"actionType":"inputNeeded","parameters":{"question":"Which one?","reason":"confirm"},"thought":"ask"}' \
  "question: " filled

# Full from the start: the FIFO is filled before the tool starts, so the first line it writes (the
# run's first phase, written while the run starts) holds its writer for good. The run's first step,
# a shell command, runs meanwhile. SIGINT stops the run: the command is ended and no second step
# follows. A second SIGINT ends the program within a second.
step_marker="sleep 3219$$"
step_command_running() { pgrep -f -- "$step_marker" >/dev/null; }
write_script "$work/full-start.json" \
  "{\"actionType\":\"shellCommand\",\"parameters\":{\"command\":\"touch '$work/step-1'; $step_marker\",\"reason\":\"wait\"},\"thought\":\"first\"}" \
  "{\"actionType\":\"shellCommand\",\"parameters\":{\"command\":\"touch '$work/step-2'\",\"reason\":\"mark\"},\"thought\":\"second\"}" \
  '{"actionType":"statusNote","parameters":{"message":"Both ran.","isFinalStep":true},"thought":"done"}'
start_backend "$work/full-start.json"
stdout_fifo fill || fail "from the start: the test could not fill the standard output"
HOME="$run_home" "$run_tool" "Run two commands" </dev/null >"$work/stdout.fifo" 2>"$work/full-start.err" &
start_pid=$!
pids+=("$start_pid")
abandon_start() {
  pkill -f -- "$step_marker"
  abandon_run "$start_pid" "from the start: $1"
}
wait_until 60 test -e "$work/step-1" || abandon_start "the first step did not run"
wait_until 30 step_command_running || abandon_start "the first step's command did not start"
kill -INT "$start_pid"
wait_until 30 sigint_taken "$start_pid" || abandon_start "the first SIGINT was not taken"
no_step_command() { ! step_command_running; }
wait_until 30 no_step_command || abandon_start "the first step's command outlived the stop"
# Had the run gone on, its next step would have followed the command at once.
sleep 1
[ ! -e "$work/step-2" ] || abandon_start "a second step ran after the stop"
kill -0 "$start_pid" 2>/dev/null || fail "from the start: kestrune-run ended before its output was read"
sent_ms=$(( ${EPOCHREALTIME/[.,]/} / 1000 ))
kill -INT "$start_pid"
while kill -0 "$start_pid" 2>/dev/null && (( ${EPOCHREALTIME/[.,]/} / 1000 - sent_ms < 30000 )); do sleep 0.01; done
ended_ms=$(( ${EPOCHREALTIME/[.,]/} / 1000 - sent_ms ))
kill -0 "$start_pid" 2>/dev/null && abandon_start "a second SIGINT did not end kestrune-run within 30 s"
wait "$start_pid"
status=$?
[ "$status" -eq 1 ] || fail "from the start: kestrune-run exited $status"
[ "$ended_ms" -le 1000 ] || fail "from the start: the second SIGINT took $ended_ms ms to end kestrune-run"
grep -qxF "kestrune-run: interrupted while the run was ending; the program exits without waiting for the run's thread" \
  "$work/full-start.err" || fail "from the start: standard error: $(cat "$work/full-start.err")"
[ ! -e "$work/step-2" ] || fail "from the start: a second step ran"
exit 0
