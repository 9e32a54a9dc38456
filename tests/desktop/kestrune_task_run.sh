#!/usr/bin/env bash
# The kestrune program end to end, a whole task: a message typed into the composer; the gate
# answers with a command; the run starts, the Stop control and the activity frame appear and the
# window steps aside after 4 s; the decisions click the GTK fixture's text field and type
# "Grüße 😀 ✓"; a final status note ends the run; the report appears in the transcript and the
# window comes back. The fixture's field holds exactly the typed text.
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail
# shellcheck source=lib/app_session.bash
source "$(dirname "$0")/lib/app_session.bash"

typed="Grüße 😀 ✓"
start_fixture
read -r entry_x entry_y < <(fixture_grid_centre entry)
[ -n "$entry_x" ] || fail "no entry geometry"

write_script "$work/script.json" \
  '[{"mode": "command", "response": "On it: typing the greeting.", "command_text": "Type a greeting into the fixture"}]' \
  "$(fixture_click "$entry_x" "$entry_y" "the text field" "focus the field")" \
  "$(decision pressShortcut "{\"keys\":\"cmd+a\",\"app\":\"$fixture_app_name\"}" "select its text")" \
  "$(fixture_type "$typed" "type")" \
  "$(decision statusNote '{"message":"The greeting is in the field.","isFinalStep":true}' "done")"
start_backend "$work/script.json"
start_app

send_message "Type a greeting into the fixture"

# The run starts: the Stop control and the activity frame come up, the window stays a while.
wait_until 30 stop_window_shown || fail "the Stop control did not appear"
started=$SECONDS
wait_until 10 vignette_shown || fail "the activity frame did not appear"
app_window_shown || fail "the window went away at once"
"$observe_tool" screenshot --out "$work/during-run.webp" >/dev/null || fail "no screenshot of the run"
wait_until 20 app_window_hidden || fail "the window did not step aside"
[ $((SECONDS - started)) -ge 3 ] || fail "the window stepped aside after $((SECONDS - started)) s, not after 4 s"

# The run ends with its report in the transcript, and the window back.
wait_until 120 window_shows "The greeting is in the field." || fail "the run's report was not shown"
wait_until 20 app_window_shown || fail "the window was not restored"
wait_until 10 stop_window_gone || fail "the Stop control stayed"
! vignette_shown || fail "the activity frame stayed"
window_shows "On it: typing the greeting." || fail "the gate's reply was not shown"
[ "$(rows_showing "The greeting is in the field.")" -eq 1 ] || fail "the report is not shown exactly once"

field=$(fixture_entry_line)
[[ $field == *"AXValue=\"$typed\" "* ]] || fail "the fixture's text field through AT-SPI: $field"
[ "$(route_count 1)" -eq 4 ] || fail "expected 4 decision requests, the backend got $(route_count 1)"
exit 0
