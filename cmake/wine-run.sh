#!/bin/sh
# Runs a Windows program under Wine: the CMAKE_CROSSCOMPILING_EMULATOR of
# cmake/mingw-w64-x86_64.cmake, so ctest and gtest_discover_tests use it.
#
#   wine-run.sh [--prefix DIR] [--path DIR]... PROGRAM [ARGS...]
#
# The Wine prefix: $VANTOR_WINEPREFIX (./dev test --windows makes one per run
# and keeps a wineserver alive in it), else --prefix DIR, else wine-prefix/
# in the current folder. --path adds a folder to the DLL search path
# (WINEPATH), e.g. the build tree's top, where vantorlib.dll is.
#
# A new prefix is set up completely first (wineboot -i, then wineserver -w),
# under a lock: a prefix whose first start was cut short has no crypto
# provider, and every TLS handshake then fails.
#
# The program's output goes to files that are copied out once it has ended:
# Wine's helper processes may keep a pipe open long after the program exits.
set -u
prefix=$PWD/wine-prefix
winepath=${WINEPATH:-}
while [ $# -gt 0 ]; do
  case $1 in
    --prefix) prefix=$2; shift 2 ;;
    --path) winepath="Z:$2${winepath:+;$winepath}"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: wine-run.sh [--prefix DIR] [--path DIR]... PROGRAM [ARGS...]" >&2; exit 2; }
prefix=${VANTOR_WINEPREFIX:-$prefix}
case $prefix in /*) ;; *) prefix=$PWD/$prefix ;; esac
export WINEPREFIX="$prefix" WINEPATH="$winepath" WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs in a new prefix.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=${VANTOR_WINE:-/usr/lib/wine/wine64}
wineserver=${VANTOR_WINESERVER:-/usr/lib/wine/wineserver}
if [ ! -f "$prefix/.vantor-ready" ]; then
  mkdir -p "$prefix" || exit 1
  (
    flock -w 300 9 || exit 1
    if [ ! -f "$prefix/.vantor-ready" ]; then
      "$wine" wineboot -i >"$prefix/boot.log" 2>&1 </dev/null 9>&-
      "$wineserver" -w 9>&-
      touch "$prefix/.vantor-ready"
    fi
  ) 9>"$prefix/.lock" || { echo "wine-run.sh: could not set up $prefix" >&2; exit 1; }
fi
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$out" "$out.err"' EXIT
"$wine" "$@" >"$out" 2>"$out.err" </dev/null
rc=$?
cat "$out"
cat "$out.err" >&2
exit $rc
