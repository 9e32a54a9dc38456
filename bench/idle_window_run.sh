#!/usr/bin/env bash
# One whole task run in the kestrune window (the fake backend's gate answers with a command; the
# decisions click the GTK fixture's text field and type into it; a final note ends the run), with
# the program's resident size read before the message is sent and again once the run has ended and
# the window has settled. Prints "resident before run: N kB" and "resident after run: N kB".
#
# Used by bench_idle_window; runs inside scripts/desktop-session with KESTRUNE_BUILD_DIR set.
set -uo pipefail
# shellcheck source=../tests/desktop/lib/app_session.bash
source "$(dirname "$0")/../tests/desktop/lib/app_session.bash"

settle=8
resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status"; }

start_fixture
read -r entry_x entry_y < <(fixture_grid_centre entry)
[ -n "$entry_x" ] || fail "no entry geometry"
write_script "$work/script.json" \
  '[{"mode": "command", "response": "On it.", "command_text": "Type into the fixture"}]' \
  "$(fixture_click "$entry_x" "$entry_y" "the text field" "focus the field")" \
  "$(fixture_type "Resident size" "type")" \
  "$(decision statusNote '{"message":"The text is in the field.","isFinalStep":true}' "done")"
start_backend "$work/script.json"
start_app
# The launch work (first readings, the launch capture) ends before the first reading.
sleep "$settle"
before=$(resident_kb)

send_message "Type into the fixture"
wait_until 30 stop_window_shown || fail "the run did not start"
wait_until 180 window_shows "The text is in the field." || fail "the run did not end"
wait_until 20 stop_window_gone || fail "the Stop control stayed"
sleep "$settle"
after=$(resident_kb)

echo "resident before run: $before kB"
echo "resident after run: $after kB"
echo "screen: ${screen_w}x${screen_h}"
