#!/usr/bin/env bash
# shellcheck disable=SC2317  # helpers are called indirectly (traps, wait_until, check)
# Checks that the virtual desktop the desktop tests run in has every piece they
# rely on: X with XTEST and RANDR, a primary output, an EWMH window manager, and
# a live accessibility registry with accessibility switched on.
# Runs inside scripts/desktop-session.
set -uo pipefail

failures=0
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

if [ -z "${DISPLAY:-}" ]; then
  echo "FAIL: DISPLAY is not set; run this inside scripts/desktop-session" >&2
  exit 1
fi
if ! xdpyinfo_out=$(xdpyinfo 2>&1); then
  echo "FAIL: X display $DISPLAY does not answer: $xdpyinfo_out" >&2
  exit 1
fi

has_extension() { grep -qx "[[:space:]]*$1" <<<"$xdpyinfo_out"; }
check "X display $DISPLAY lacks the XTEST extension" has_extension XTEST
check "X display $DISPLAY lacks the RANDR extension" has_extension RANDR

has_primary() { xrandr --query | grep -Eq '^[^ ]+ connected primary '; }
check "xrandr reports no primary output" has_primary

wm_check() {
  local root child
  root=$(xprop -root _NET_SUPPORTING_WM_CHECK) || return 1
  [[ $root =~ window\ id\ \#\ (0x[0-9a-fA-F]+) ]] || { echo "root: $root" >&2; return 1; }
  # EWMH: the check window must carry the same property, pointing at itself.
  child=$(xprop -id "${BASH_REMATCH[1]}" _NET_SUPPORTING_WM_CHECK) || return 1
  [[ $child == *"${BASH_REMATCH[1]}"* ]] || { echo "check window: $child" >&2; return 1; }
}
check "no EWMH window manager (_NET_SUPPORTING_WM_CHECK on the root window)" wm_check

supports_active_window() { xprop -root _NET_SUPPORTED | grep -qw _NET_ACTIVE_WINDOW; }
check "the window manager does not list _NET_ACTIVE_WINDOW in _NET_SUPPORTED" supports_active_window

a11y_enabled() {
  local reply
  reply=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled) || return 1
  [ "$reply" = "(<true>,)" ] || { echo "org.a11y.Status IsEnabled: $reply" >&2; return 1; }
}
check "accessibility is not switched on (org.a11y.Status IsEnabled)" a11y_enabled

registry_answers() {
  local address reply
  address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress) || return 1
  address=${address#\(\'}
  address=${address%\',)}
  [ -n "$address" ] || return 1
  reply=$(gdbus call --address "$address" --dest org.a11y.atspi.Registry \
    --object-path /org/a11y/atspi/accessible/root \
    --method org.freedesktop.DBus.Properties.Get org.a11y.atspi.Accessible ChildCount) || return 1
  [[ $reply =~ ^\(\<[0-9]+\>,\)$ ]] || { echo "registry ChildCount: $reply" >&2; return 1; }
}
check "the accessibility registry does not answer" registry_answers

if [ "$failures" -ne 0 ]; then
  echo "desktop smoke test: $failures check(s) failed" >&2
  exit 1
fi
exit 0
