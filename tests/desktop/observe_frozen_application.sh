#!/usr/bin/env bash
# kestrune-observe axdump on an application that does not answer (stopped with SIGSTOP) says
# so, instead of claiming that it has no accessible window; with the accessibility registry
# stopped instead, it names the registry, not the application. Runs inside
# scripts/desktop-session.
set -uo pipefail

build=${KESTRUNE_BUILD_DIR:?}
observe="$build/tools/kestrune-observe"
fixture="$build/tests/kestrune_input_gtk_fixture"
if [ -z "${DISPLAY:-}" ]; then
  echo "FAIL: DISPLAY is not set; run this inside scripts/desktop-session" >&2
  exit 1
fi
[ -x "$fixture" ] || { echo "SKIP: the GTK fixture is not built"; exit 0; }

out=$(mktemp)
"$fixture" >"$out" 2>/dev/null &
pid=$!
registry=
cleanup() {
  [ -n "$registry" ] && kill -CONT "$registry" 2>/dev/null
  kill -CONT "$pid" 2>/dev/null
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  rm -f "$out"
}
trap cleanup EXIT

# The fixture prints its widgets' boxes once its window is up.
for _ in $(seq 150); do
  grep -q . "$out" && break
  sleep 0.1
done

failures=0
if ! "$observe" axdump --pid "$pid" --max-nodes 3 >/dev/null; then
  echo "FAIL: axdump of the running fixture failed" >&2
  failures=$((failures + 1))
fi

# The registry of this session's accessibility bus (other sessions may run their own).
a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress 2>/dev/null |
  tr -d ' ')
if [ -n "$a11y" ]; then
  registry=$(dbus-send --bus="$a11y" --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.atspi.Registry 2>/dev/null | awk '{print $NF}')
fi
if [ -z "$registry" ]; then
  echo "FAIL: the accessibility registry of this session was not found" >&2
  failures=$((failures + 1))
else
  kill -STOP "$registry"
  message=$("$observe" axdump --pid "$pid" --max-nodes 3 2>&1 >/dev/null)
  status=$?
  kill -CONT "$registry"
  if [ "$status" -eq 0 ] || [[ $message != *"registry"* ]] || [[ $message == *"process $pid"* ]]; then
    echo "FAIL: axdump with the registry stopped (status $status) said: $message" >&2
    failures=$((failures + 1))
  fi
fi

kill -STOP "$pid"
message=$("$observe" axdump --pid "$pid" --max-nodes 3 2>&1 >/dev/null)
status=$?
if [ "$status" -eq 0 ] || [[ $message != *"did not answer"* ]]; then
  echo "FAIL: axdump of the stopped fixture (status $status) said: $message" >&2
  failures=$((failures + 1))
fi

exit "$failures"
