#!/bin/sh
# Runs a Windows program under Wine: cmake/mingw-w64-x86_64.cmake's
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest and gtest_discover_tests use it.
#
# WINEPREFIX: the prefix to use (./dev test --windows makes one per run and
# keeps a wineserver alive in it); without it, wine-prefix/ in the current
# folder (the build tree while tests are discovered). A new prefix is set up
# completely first (wineboot -i, wineserver -w), under a lock: a prefix whose
# first start was cut short has no crypto provider and every TLS handshake
# then fails.
#
# The program's output goes to files that are copied out once it has ended:
# Wine's helper processes may keep a pipe open long after the program exits.
set -u
prefix=${WINEPREFIX:-$PWD/wine-prefix}
export WINEPREFIX="$prefix" WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=${VANTOR_WINE:-/usr/lib/wine/wine64}
if [ ! -f "$prefix/.vantor-ready" ]; then
  mkdir -p "$prefix" || exit 1
  (
    flock -w 300 9 || exit 1
    if [ ! -f "$prefix/.vantor-ready" ]; then
      "$wine" wineboot -i >"$prefix.boot.log" 2>&1 </dev/null 9>&-
      WINESERVER=${WINESERVER:-/usr/lib/wine/wineserver} && "$WINESERVER" -w 9>&-
      touch "$prefix/.vantor-ready"
    fi
  ) 9>"$prefix.lock" || { echo "wine-run.sh: could not set up $prefix" >&2; exit 1; }
fi
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$out" "$out.err"' EXIT
"$wine" "$@" >"$out" 2>"$out.err" </dev/null
rc=$?
cat "$out"
cat "$out.err" >&2
exit $rc
