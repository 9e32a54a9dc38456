#!/usr/bin/env bash
# Quitting the kestrune program in the middle of a step (SIGTERM, as the session does at log-out,
# or closing its window while the Stop control is shown): the window, the glow and the Stop control
# leave the screen, the run sends no key or click once the first of them has gone (read from the X
# server's own order of events, not from times), the program ends cleanly, a shell command it
# started is ended with it, and no key or button stays held (text typed afterwards arrives as
# typed). The limits here only end a hung test on a busy machine; how fast the quit is, the
# benchmark bench_quit_latency measures.
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail
# shellcheck source=lib/app_session.bash
source "$(dirname "$0")/lib/app_session.bash"
# shellcheck source=lib/surface_watch.bash
source "$(dirname "$0")/lib/surface_watch.bash"

app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Runs the check until it holds or `limit_ms` have passed since the call.
within_ms() {
  local limit_ms=$1
  shift
  local deadline=$(( $(now_ms) + limit_ms ))
  until "$@"; do
    [ "$(now_ms)" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}
surfaces_gone() { app_window_hidden && ! vignette_shown && stop_window_gone; }

# Ends the watch started before the quit and checks its record: every surface left the screen, and
# no key or click came after the first of them went.
check_quit_record() {
  stop_surface_watch
  local summary presses
  summary=$(surface_watch_summary)
  grep -q '^gone ' <<<"$summary" ||
    fail "a surface of the program never left the screen (watched ${watched_ids[*]}): $(grep -v -e ' key ' -e ' button ' "$work/watch.out" | tr '\n' ' ')"
  presses=$(awk '$1 == "presses_after_first_gone" { print $2 }' <<<"$summary")
  [ "$presses" -eq 0 ] || fail "$presses keys or clicks arrived after the program's surfaces began to leave the screen"
}

quit_app() {
  start_surface_watch
  kill -TERM "$app_pid"
  within_ms 10000 surfaces_gone || fail "10 s after SIGTERM a surface was still shown (window hidden: $(app_window_hidden && echo yes || echo no), glow: $(vignette_shown && echo yes || echo no), Stop: $(stop_window_shown && echo yes || echo no))"
  wait_until 30 app_ended || fail "kestrune did not end within 30 s of SIGTERM"
  wait "$app_pid"
  local status=$?
  [ "$status" -eq 0 ] || fail "kestrune exited $status"
  app_pid=""
  check_quit_record
}

# ---- 1. During a shell command -----------------------------------------------------------------
marker="sleep 321$$"
write_script "$work/shell.json" \
  '[{"mode": "command", "response": "Running it.", "command_text": "Wait a while in a shell"}]' \
  "$(decision shellCommand "{\"command\":\"$marker; echo over\",\"reason\":\"wait\"}" "wait")"
start_backend "$work/shell.json"
start_app
send_message "Wait a while in a shell"
command_running() { pgrep -f -- "$marker" >/dev/null; }
wait_until 60 command_running || fail "the shell command did not start"
quit_app
no_command() { ! command_running; }
wait_until 20 no_command || fail "the shell command outlived the program: $(pgrep -a -f -- "$marker")"

# ---- 2. During typing --------------------------------------------------------------------------
start_fixture
read -r entry_x entry_y < <(fixture_grid_centre entry)
long_text=$(printf 'a%.0s' {1..2000})
write_script "$work/typing.json" \
  '[{"mode": "command", "response": "Typing.", "command_text": "Type a lot"},
    {"mode": "command", "response": "Typing again.", "command_text": "Type a lot"}]' \
  "$(fixture_click "$entry_x" "$entry_y" "the text field" "focus")" \
  "$(fixture_type "$long_text" "type a lot")" \
  "$(fixture_type "$long_text" "type a lot again")"
start_backend "$work/typing.json"
start_app
send_message "Type a lot"
wait_until 60 grep -q '^entry .*aaaaaaaaaa' "$work/fixture.out" || fail "the typing did not start"
quit_app

# Nothing is held down: a click and two letters typed now arrive as such.
check_nothing_held() {
read -r px py < <(awk '$1 == "geometry" && $2 == "entry" { printf "%d %d\n", $3 + $5 / 2, $4 + $6 / 2; exit }' "$work/fixture.out")
xdotool mousemove "$px" "$py" click 1
sleep 0.3
xdotool key End type "zz"
entry_ends_with_zz() { [[ $(grep '^entry ' "$work/fixture.out" | tail -n 1) == *azz ]]; }
wait_until 20 entry_ends_with_zz || fail "typing after the quit: $(grep '^entry ' "$work/fixture.out" | tail -n 1 | cut -c1-80)…"
}
check_nothing_held

# ---- 3. The window closed during typing, with the Stop control on the screen ------------------
start_app
send_message "Type a lot"
lines_before=$(grep -c '^entry ' "$work/fixture.out")
more_typing() { [ "$(grep -c '^entry ' "$work/fixture.out")" -gt $((lines_before + 20)) ]; }
wait_until 60 more_typing || fail "the second typing did not start"
stop_window_shown || fail "no Stop control during the run"
# The window is minimised during the run: bring it back through the window manager and close it
# there (Alt+F4).
xdotool windowactivate --sync "$(app_window)" 2>/dev/null
sleep 0.5
start_surface_watch
xdotool key alt+F4
within_ms 10000 surfaces_gone || fail "10 s after the window was closed a surface was still shown (glow: $(vignette_shown && echo yes || echo no), Stop: $(stop_window_shown && echo yes || echo no))"
wait_until 30 app_ended || fail "kestrune did not end when its window was closed with the Stop control shown"
wait "$app_pid" || fail "kestrune did not end cleanly after its window was closed"
app_pid=""
check_quit_record
check_nothing_held
exit 0
