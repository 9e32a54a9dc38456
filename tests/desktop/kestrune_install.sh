#!/usr/bin/env bash
# cmake --install puts the program, its desktop entry and its icon into the XDG locations below
# the prefix; the entry's id is the program's own bundle identifier ("kestrune") and it starts
# the installed program.
set -uo pipefail
build=${KESTRUNE_BUILD_DIR:?}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
[ -x "$prefix/bin/kestrune" ] || fail "no program"
entry="$prefix/share/applications/kestrune.desktop"
[ -f "$entry" ] || fail "no desktop entry"
[ -f "$prefix/share/icons/hicolor/scalable/apps/kestrune.svg" ] || fail "no icon"
grep -qx 'Type=Application' "$entry" || fail "not an application entry"
grep -qx 'Exec=kestrune' "$entry" || fail "the entry does not start the program"
grep -qx 'Icon=kestrune' "$entry" || fail "the entry names another icon"
"$prefix/bin/kestrune" --version | grep -q '^kestrune ' || fail "the installed program does not run"
exit 0
