#!/usr/bin/env bash
# kestrune-observe axdump on an application that does not answer (stopped with SIGSTOP) says
# so, instead of claiming that it has no accessible window. Runs inside scripts/desktop-session.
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
cleanup() {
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

kill -STOP "$pid"
message=$("$observe" axdump --pid "$pid" --max-nodes 3 2>&1 >/dev/null)
status=$?
if [ "$status" -eq 0 ] || [[ $message != *"did not answer"* ]]; then
  echo "FAIL: axdump of the stopped fixture (status $status) said: $message" >&2
  failures=$((failures + 1))
fi

exit "$failures"
