#!/usr/bin/env bash
# Quitting the kestrune window while its run types into the GTK fixture's text field, in rounds,
# each way in turn: SIGTERM (as the session sends at log-out) and closing the window (Alt+F4 on
# the shown window; the close counts from the server's F4 press). The X server's own record
# (kestrune_x_event_watch) gives the last key or click it made after the quit, and when the last
# of the program's surfaces on the screen (window, glow, Stop control) left it. One line a round:
#
#   quit sigterm: last input N ms, surfaces gone M ms
#   quit close: last input N ms, surfaces gone M ms
#
# (times from the quit; a last input before the quit counts as 0). KESTRUNE_QUIT_ROUNDS sets the
# rounds of each way (5 by default). Used by bench_quit_latency; runs inside
# scripts/desktop-session with KESTRUNE_BUILD_DIR set.
set -uo pipefail
# shellcheck source=../tests/desktop/lib/app_session.bash
source "$(dirname "$0")/../tests/desktop/lib/app_session.bash"
# shellcheck source=../tests/desktop/lib/surface_watch.bash
source "$(dirname "$0")/../tests/desktop/lib/surface_watch.bash"

rounds=${KESTRUNE_QUIT_ROUNDS:-5}
now_ns() { echo $((${EPOCHREALTIME/./} * 1000)); }
app_ended() { ! kill -0 "$app_pid" 2>/dev/null; }
ms_since() { awk -v t="$1" -v t0="$2" 'BEGIN { d = (t - t0) / 1e6; if (d < 0) d = 0; printf "%.1f", d }'; }

start_fixture
read -r entry_x entry_y < <(fixture_grid_centre entry)
[ -n "$entry_x" ] || fail "no entry geometry"
long_text=$(printf 'a%.0s' {1..2000})

one_round() {
  local way=$1 t0 last gone lines_before
  write_script "$work/round.json" \
    '[{"mode": "command", "response": "Typing.", "command_text": "Type a lot"}]' \
    "$(fixture_click "$entry_x" "$entry_y" "the text field" "focus")" \
    "$(fixture_type "$long_text" "type a lot")"
  start_backend "$work/round.json"
  local backend_pid=${pids[-1]}
  start_app
  send_message "Type a lot"
  lines_before=$(grep -c '^entry ' "$work/fixture.out")
  more_typing() { [ "$(grep -c '^entry ' "$work/fixture.out")" -gt $((lines_before + 20)) ]; }
  wait_until 60 more_typing || fail "the typing did not start"
  wait_until 20 stop_window_shown || fail "no Stop control during the run"
  if [ "$way" = close ]; then
    xdotool windowactivate --sync "$(app_window)" 2>/dev/null
    sleep 0.3
  fi
  start_surface_watch
  if [ "$way" = sigterm ]; then
    t0=$(now_ns)
    kill -TERM "$app_pid"
  else
    xdotool key alt+F4
  fi
  wait_until 30 app_ended || fail "kestrune did not end within 30 s of the quit ($way)"
  wait "$app_pid"
  app_pid=""
  stop_surface_watch
  [ "$way" = close ] && t0=$(first_key_ns F4)
  [ -n "${t0:-}" ] || fail "no F4 press in the record"
  last=$(last_press_ns Alt_L F4)
  gone=$(surface_watch_summary | awk '$1 == "gone" { print $2 }')
  [ -n "$gone" ] || fail "a surface never left the screen"
  echo "quit $way: last input $(ms_since "${last:-0}" "$t0") ms, surfaces gone $(ms_since "$gone" "$t0") ms"
  kill "$backend_pid" 2>/dev/null
  wait "$backend_pid" 2>/dev/null
}

for ((round = 0; round < rounds; round++)); do
  one_round sigterm
  one_round close
done

exit 0
