#!/usr/bin/env bash
# The kestrune program end to end, a question: the model asks the user; the question appears in
# the transcript and the window is there to answer it; the answer typed into the composer
# (XTest) reaches the next decision request (as the fake backend recorded it), the run goes on
# and finishes with its report.
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail
# shellcheck source=lib/app_session.bash
source "$(dirname "$0")/lib/app_session.bash"

question="Which greeting shall I use, formal or casual?"
answer="The formal one, please"
write_script "$work/script.json" \
  '[{"mode": "command", "response": "Let me check something first.", "command_text": "Greet the team"}]' \
  "$(decision inputNeeded "{\"question\":\"$question\",\"reason\":\"choose\"}" "ask")" \
  "$(decision statusNote '{"message":"I will use the formal greeting.","isFinalStep":true}' "done")"
start_backend "$work/script.json"
start_app

send_message "Greet the team"
wait_until 60 window_shows "$question" || fail "the question was not shown"
wait_until 20 app_window_shown || fail "the window is not there to answer"
[ "$(route_count 1)" -eq 1 ] || fail "expected one decision request before the answer, got $(route_count 1)"
[ "$(rows_showing "$question")" -eq 1 ] || fail "the question is not shown exactly once"

send_message "$answer"
wait_until 60 window_shows "I will use the formal greeting." || fail "the run did not finish after the answer"
[ "$(route_count 1)" -eq 2 ] || fail "expected two decision requests, got $(route_count 1)"
route_bodies 1 | tail -n 1 | grep -F -q -- "$answer" || fail "the answer is not in the next decision request"
route_bodies 1 | head -n 1 | grep -F -q -- "$answer" && fail "the answer was in the first request already"
# The answer went to the run, not to the gate.
[ "$(route_count 2)" -eq 1 ] || fail "the answer reached the gate"
wait_until 20 stop_window_gone || fail "the Stop control stayed after the run"
wait_until 20 app_window_shown || fail "the window was not restored after the run"
exit 0
