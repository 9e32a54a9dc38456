#!/usr/bin/env bash
# What the kestrune program says when something it needs is missing: no X display, a Wayland
# session, a display that does not answer (one message on standard error, exit status 1, no
# crash); unusable backend settings and a Wayland desktop beside an X server (a notice in the
# window, read through AT-SPI); no session bus for the accessibility bus (the window still comes
# up and the program ends cleanly).
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail
# shellcheck source=lib/app_session.bash
source "$(dirname "$0")/lib/app_session.bash"

# $1: what standard error must say; the rest: the environment changes.
expect_refusal() {
  local expected=$1
  shift
  env "$@" "$app" >"$work/refused.out" 2>"$work/refused.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "exit status $status with $*"
  grep -q -- "$expected" "$work/refused.err" || fail "no message '$expected' with $*: $(cat "$work/refused.err")"
  [ "$(wc -l <"$work/refused.err")" -eq 1 ] || fail "more than one line with $*: $(cat "$work/refused.err")"
}
expect_refusal "no X display is set" -u DISPLAY -u WAYLAND_DISPLAY
expect_refusal "Wayland session" -u DISPLAY WAYLAND_DISPLAY=wayland-0
expect_refusal "does not answer" DISPLAY=:999

# Unusable backend settings: the window opens and says so.
KESTRUNE_BACKEND_URL="http://backend.example.com" KESTRUNE_API_KEY="pk" start_app
wait_until 20 window_shows "The backend address is missing or unusable" || fail "no notice of the backend settings"
kill -TERM "$app_pid"
wait "$app_pid" || fail "kestrune did not end cleanly"
app_pid=""

# A Wayland desktop with an X server beside it: the window opens and says what cannot work.
XDG_SESSION_TYPE=wayland start_app
wait_until 20 window_shows "This is a Wayland desktop" || fail "no notice of the Wayland desktop"
kill -TERM "$app_pid"
wait "$app_pid" || fail "kestrune did not end cleanly"
app_pid=""

# No session bus, so no accessibility bus: the window still comes up, and the program ends
# cleanly.
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" AT_SPI_BUS_ADDRESS="unix:path=$work/no-bus" \
  KESTRUNE_SUPPRESS_PERMISSION_PROMPTS=1 "$app" >"$work/nobus.out" 2>"$work/nobus.err" &
nobus_pid=$!
pids+=("$nobus_pid")
wait_until 30 bash -c "xdotool search --all --pid $nobus_pid --name '^Kestrune\$' >/dev/null" || fail "no window without a bus"
sleep 2
kill -0 "$nobus_pid" 2>/dev/null || fail "kestrune ended without a bus"
kill -TERM "$nobus_pid"
wait "$nobus_pid" || fail "kestrune did not end cleanly without a bus"
exit 0
