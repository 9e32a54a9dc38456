#!/usr/bin/env bash
# The kestrune program's update commands: with a newer build in the update feed, the launch check
# offers it (banner) and the in-window menu shows "Install Update" next to the check command;
# with a feed that offers nothing newer, the menu holds the check command alone.
#
# Runs inside scripts/desktop-session (ctest -L desktop).
set -uo pipefail
# shellcheck source=lib/app_session.bash
source "$(dirname "$0")/lib/app_session.bash"

# A loopback web server for the feed.
mkdir -p "$work/feed"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/feed" >"$work/feed.out" 2>&1 &
pids+=("$!")
feed_port() { sed -nE 's/.*port ([0-9]+).*/\1/p' "$work/feed.out" | head -n 1; }
feed_up() { [ -n "$(feed_port)" ]; }
wait_until 20 feed_up || fail "the feed server did not start"
export KESTRUNE_APPCAST_URL="http://127.0.0.1:$(feed_port)/appcast.xml"

write_feed() {
  cat >"$work/feed/appcast.xml" <<FEED
<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><item><title>Faster runs</title>
<sparkle:version>$1</sparkle:version><sparkle:shortVersionString>$2</sparkle:shortVersionString>
<enclosure url="https://updates.example/kestrune-$2.tar.gz" length="1" type="application/octet-stream"/>
</item></channel></rss>
FEED
}

# Opens the in-window menu with a click (XTest), reads whether the item is in it (a shown item
# has a size, a hidden one none) and closes the menu again.
menu_item_shown() {
  local xy open_dump
  xy=$(element_centre 'AXMenuItem AXTitle="Kestrune"')
  [ -n "$xy" ] || return 1
  # shellcheck disable=SC2086
  xdotool mousemove $xy click 1
  # The menu has been laid out once its last item, Quit, has a size (waited for: a busy machine
  # opens it late).
  wait_until 20 menu_laid_out || fail "the menu did not open"
  open_dump=$(window_dump)
  xdotool key Escape
  sleep 0.2
  grep -F "AXMenuItem AXTitle=\"$1\"" <<<"$open_dump" | grep -qv 'AXSize=0.0x0.0'
}
menu_laid_out() {
  local dump
  dump=$(window_dump)
  grep -F 'AXMenuItem AXTitle="Quit"' <<<"$dump" | grep -qv 'AXSize=0.0x0.0'
}

write_script "$work/script.json" '[]'
start_backend "$work/script.json"

# Nothing newer: the check command alone.
write_feed 1 0.0.1
start_app
wait_until 20 grep -q 'GET /appcast.xml' "$work/feed.out" || fail "the launch check did not read the feed"
sleep 1
menu_item_shown "Check for Updates…" || fail "no check command in the menu"
! menu_item_shown "Install Update" || fail "Install Update shown without an update"
kill -TERM "$app_pid"; wait "$app_pid"; app_pid=""

# A newer build: the banner offers it and the menu gains "Install Update".
write_feed 999000000 999.0
start_app
wait_until 30 menu_item_shown "Install Update" || fail "Install Update not shown for a newer build"
window_shows "999.0" || fail "the banner does not name the new version"
kill -TERM "$app_pid"; wait "$app_pid"; app_pid=""
exit 0
