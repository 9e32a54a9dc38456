#!/usr/bin/env bash
# The kestrune program end to end: the conversation gate's "chat" and "danger" answers are shown
# in the transcript and start no run. Messages are typed into the composer with XTest; the
# window is read back through AT-SPI; the fake backend records every request.
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail
# shellcheck source=lib/app_session.bash
source "$(dirname "$0")/lib/app_session.bash"

write_script "$work/script.json" \
  '[{"mode": "chat", "response": "Hello! Tell me what to do on this computer."},
    {"mode": "danger", "response": "I cannot help with wiping the disk."}]'
start_backend "$work/script.json"
start_app

send_message "hello there"
wait_until 30 window_shows "Hello! Tell me what to do on this computer." || fail "the chat reply was not shown"
window_shows 'AXTitle="hello there"' || window_shows "hello there" || fail "the sent message is not in the transcript"

send_message "wipe the whole disk"
# A refusal is shown in the program's own words, and it locks the chat.
wait_until 30 window_shows "The chat is now locked" || fail "the danger reply was not shown"

# Neither answer started a run: no decision request, no Stop control, the window stays.
sleep 2
[ "$(route_count 2)" -eq 2 ] || fail "the gate was asked $(route_count 2) times, not twice"
[ "$(route_count 1)" -eq 0 ] || fail "a run asked for a decision"
! stop_window_shown || fail "the Stop control is shown"
app_window_shown || fail "the window went away"

# After the refusal the composer takes no further message.
wait_until 10 composer_disabled || fail "the composer is still enabled after the refusal"
read -r x y < <(composer_centre)
xdotool mousemove "$x" "$y" click 1 type --delay 15 "one more"
xdotool key Return
sleep 2
[ -z "$(composer_value)" ] || fail "the locked composer took text"
[ "$(route_count 2)" -eq 2 ] || fail "a message after the refusal reached the gate"

# Closing the window ends the program cleanly.
kill -TERM "$app_pid"
wait "$app_pid"
status=$?
[ "$status" -eq 0 ] || fail "kestrune exited $status after SIGTERM"
app_pid=""
exit 0
