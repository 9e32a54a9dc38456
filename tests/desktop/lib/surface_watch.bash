# Watching the kestrune program's surfaces (the window, the Stop control, the glow) leave the
# screen, and the key and button presses of every device, in the X server's order
# (kestrune_x_event_watch). Source it after app_session.bash.

watch_tool="$build/tests/kestrune_x_event_watch"
[ -x "$watch_tool" ] || { echo "FAIL: $watch_tool is not built" >&2; exit 1; }

watch_pid=""
watched_ids=()

# The program's surfaces on the screen now, one X window id a line.
shown_surfaces() {
  local id
  for id in $( {
    app_window
    xdotool search --all --pid "$app_pid" --name '^Stop now$'
    xdotool search --all --pid "$app_pid" --name '^Kestrune activity frame$'
  } 2>/dev/null | sort -u); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && printf '0x%x\n' "$id"
  done
}

# Starts watching the surfaces shown now; the events go to $work/watch.out.
start_surface_watch() {
  mapfile -t watched_ids < <(shown_surfaces)
  [ "${#watched_ids[@]}" -gt 0 ] || fail "no surface of the program on the screen to watch"
  "$watch_tool" "${watched_ids[@]}" >"$work/watch.out" 2>"$work/watch.err" &
  watch_pid=$!
  pids+=("$watch_pid")
  wait_until 20 grep -q '^ready$' "$work/watch.out" || fail "the X event watch did not start"
}

# Ends the watch (once the program has ended, so that all it did is in the record).
stop_surface_watch() {
  kill "$watch_pid" 2>/dev/null
  wait "$watch_pid" 2>/dev/null
  watch_pid=""
}

# The watch's record read back: "gone NS" once every watched surface has left the screen (the
# time the last one went; nothing when one never did), "first_gone NS" when the first one went,
# and "presses_after_first_gone N", the presses the server made after that, by the record's order.
surface_watch_summary() {
  awk -v ids="${watched_ids[*]}" '
    BEGIN { n = split(ids, list, " "); for (i = 1; i <= n; i++) want[list[i]] = 1 }
    ($2 == "unmap" || $2 == "destroy") && ($3 in want) && !($3 in gone) {
      gone[$3] = $1; count++; last = $1
      if (first == "") first = $1
    }
    ($2 == "key" || $2 == "button") && first != "" { after++ }
    END {
      if (count == n) print "gone", last
      if (first != "") print "first_gone", first
      print "presses_after_first_gone", after + 0
    }' "$work/watch.out"
}

# The time of the last press the server made, in ns, leaving out the keys named (nothing when
# there was none).
last_press_ns() {
  awk -v skip="$*" 'BEGIN { n = split(skip, list, " "); for (i = 1; i <= n; i++) left[list[i]] = 1 }
    ($2 == "key" && !($3 in left)) || $2 == "button" { t = $1 } END { if (t != "") print t }' "$work/watch.out"
}

# The time of the first press of the key named $1, in ns.
first_key_ns() { awk -v name="$1" '$2 == "key" && $3 == name { print $1; exit }' "$work/watch.out"; }
