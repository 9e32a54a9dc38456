#!/usr/bin/env bash
# The kestrune program end to end, a Stop: while a run types a long text into the GTK fixture,
# a click (XTest) on the Stop control ends the run; the typing stops, the next
# scripted step (a click on the fixture's button) never happens, the backend is asked for no
# further decision, and the chat window comes back.
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail
# shellcheck source=lib/app_session.bash
source "$(dirname "$0")/lib/app_session.bash"

start_fixture
read -r entry_x entry_y < <(fixture_grid_centre entry)
read -r button_x button_y < <(fixture_grid_centre button)
[ -n "$entry_x" ] && [ -n "$button_x" ] || fail "no fixture geometry"
long_text=$(printf 'a%.0s' {1..2000})   # about 24 s of typing

write_script "$work/script.json" \
  '[{"mode": "command", "response": "Typing a lot.", "command_text": "Type a lot into the fixture"}]' \
  "$(fixture_click "$entry_x" "$entry_y" "the text field" "focus")" \
  "$(fixture_type "$long_text" "type a lot")" \
  "$(fixture_click "$button_x" "$button_y" "the button" "press")"
start_backend "$work/script.json"
start_app

send_message "Type a lot into the fixture"
wait_until 60 grep -q '^entry .*aaaaaaaaaa' "$work/fixture.out" || fail "the typing did not start"
read -r stop_x stop_y < <(stop_window_centre) || fail "no Stop control during the run"
decisions_before=$(route_count 1)
xdotool mousemove "$stop_x" "$stop_y" click 1

# After the click the Stop control goes and the typing stops: once the field has stayed the same
# for a second, nothing changes in it afterwards. (The limits only end a hung test on a busy
# machine.)
wait_until 20 stop_window_gone || fail "the Stop control stayed 20 s after the click"
typed_lines() { grep -c '^entry ' "$work/fixture.out"; }
typed_at_stop=$(typed_lines)
typing_rests() {
  sleep 1
  local now
  now=$(typed_lines)
  [ "$now" -eq "$typed_at_stop" ] && return 0
  typed_at_stop=$now
  return 1
}
wait_until 20 typing_rests || fail "the typing went on after the Stop"
sleep 2
[ "$(typed_lines)" -eq "$typed_at_stop" ] || fail "typing went on after it had rested a second"

# No further desktop action and no further decision; the window is back.
wait_until 10 app_window_shown || fail "the window was not restored"
! vignette_shown || fail "the activity frame stayed"
! grep -q '^button clicked' "$work/fixture.out" || fail "the button was clicked after the Stop"
[ "$(route_count 1)" -eq "$decisions_before" ] || fail "the backend got a decision request after the Stop"
[ "$decisions_before" -eq 2 ] || fail "expected 2 decision requests before the Stop, got $decisions_before"
exit 0
