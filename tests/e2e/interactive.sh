#!/usr/bin/env bash
# interactive.sh SOURCE_DIR: "bash scripts/run --interactive" as a person runs it on a machine
# without a display (under Xvfb), bounded with --for, and its picture read back: it must show the
# signed-in demo host (the command found the window whose caption names the user), drawn (many
# colours inside the window) on an otherwise empty screen.
set -euo pipefail
top=$1
cd "$top"
fail() {
  echo "interactive host: $*" >&2
  exit 1
}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rc=0
env -u DISPLAY timeout 280 bash scripts/run --interactive --for 120 >"$log" 2>&1 || rc=$?
cat "$log"
[ "$rc" -eq 0 ] || fail "the command ended with $rc"
line=$(grep -m1 '^picture of the display: out/interactive.png (window ' "$log") || fail "no picture was taken"
case $line in
  *'"Plexaro 演示主机 - '*) ;;
  *) fail "the window in the picture is not the signed-in host: $line" ;;
esac
place=$(grep -oE '[0-9]+x[0-9]+\+[0-9]+\+[0-9]+' <<<"$line" | tail -n1) || fail "no place of the window: $line"
picture=out/interactive.png
[ "$(identify -format '%wx%h' "$picture")" = 1024x768 ] || fail "the picture is not the 1024x768 screen"
# The host's window: its frame, menu, list of groups and status bar give many colours; a window
# that drew nothing (or a black one) gives one or two.
colours=$(convert "$picture" -crop "$place" +repage -format '%k' info:)
[ "$colours" -ge 16 ] || fail "the host's window at $place shows only $colours colours"
# Around it the screen is empty: the picture is of this display, with nothing else on it.
outside=$(convert "$picture" -fill black -draw "rectangle $(awk -F'[x+]' '{print $3","$4" "$3+$1-1","$4+$2-1}' <<<"$place")" \
            -format '%k' info:)
[ "$outside" -le 2 ] || fail "the screen shows $outside colours outside the host's window"
echo "interactive host: the picture shows the signed-in host ($colours colours at $place)"
