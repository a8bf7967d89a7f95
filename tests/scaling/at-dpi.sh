#!/usr/bin/env bash
# at-dpi.sh DPI PROGRAM [ARGS...]: runs a Windows program at DPI (96 = 100 %, 144 = 150 %, 192 =
# 200 %) in the scaled prefix (.wineprefix-scaled, made by scripts/setup), whose scale it sets
# first: Wine reads LogPixels when a process starts. Programs that use this prefix must not run
# at the same time (ctest: RESOURCE_LOCK wine-scaled). PLEXARO_USER_LOCALE (for instance
# zh_CN.UTF-8) gives the program that user locale; en-US otherwise.
set -euo pipefail
dpi=$1
shift
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export PLEXARO_WINEPREFIX="${PLEXARO_SCALED_WINEPREFIX:-$top/.wineprefix-scaled}"
. "$top/scripts/wineenv"
[ -f "$WINEPREFIX/.plexaro-ready" ] || bash "$top/scripts/wineprefix" >/dev/null
wineserver -p >/dev/null 2>&1 || true
for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
  /usr/lib/wine/wine64 reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
done
# The program's output goes through a file: the desktop process its first window starts inherits
# its output, and would hold a pipe (ctest's) open after the program has ended.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rc=0
env ${PLEXARO_USER_LOCALE:+LC_ALL=$PLEXARO_USER_LOCALE} wine "$@" >"$log" 2>&1 </dev/null || rc=$?
cat "$log"
exit $rc
