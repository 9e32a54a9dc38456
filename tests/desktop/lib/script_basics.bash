# What every desktop test script needs: a private work folder removed at exit with the
# background programs listed in pids, fail (prints the outputs kept in the work folder, then
# whatever the script's own fail_details adds, and exits 1) and wait_until.
#
# Source it from a test script that runs inside scripts/desktop-session (ctest -L desktop).

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err "$work"/*.jsonl; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" | grep -v -e QPainter -e "^$" -e CRITICAL | cut -c1-300 >&2; }
  done
  if declare -F fail_details >/dev/null; then fail_details; fi
  exit 1
}

# Waits up to $1 seconds for the command to succeed.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}
