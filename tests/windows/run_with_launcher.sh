#!/bin/sh
# Runs COMMAND (the Windows test run: ctest over the mingw build, its
# programs under Wine) with the fixtures' servers served from the Linux side:
# starts vt_fixture_launcher of the Linux build, passes its address and the
# Linux refserver to the test programs, and stops it by pid afterwards.
#
#   tests/windows/run_with_launcher.sh LINUX_BUILD_DIR COMMAND [ARG...]
#   e.g. tests/windows/run_with_launcher.sh build ctest --test-dir build-windows
set -eu
if [ $# -lt 2 ]; then
  echo "usage: $0 LINUX_BUILD_DIR COMMAND [ARG...]" >&2
  exit 2
fi
linux_build=$(cd "$1" && pwd)
shift
launcher=$linux_build/tests/vt_fixture_launcher
if [ ! -x "$launcher" ]; then
  echo "$0: $launcher is missing (build the Linux tests first)" >&2
  exit 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vt-launcher-XXXXXX")
"$launcher" "$work/port" >"$work/launcher.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
# It writes the port file (by rename) once it listens: at most 10 s.
tries=0
while [ ! -s "$work/port" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "$0: vt_fixture_launcher did not start:" >&2
    cat "$work/launcher.log" >&2
    exit 1
  fi
  sleep 0.05
done
VANTOR_TEST_LAUNCHER=127.0.0.1:$(cat "$work/port")
VANTOR_REFSERVER=$linux_build/tools/refserver
# The Windows test programs' folders: removed with the rest of $work at the
# end, also what a test could not remove while the library held a file open.
VANTOR_TEST_TMPDIR=$work/tmp
mkdir -p "$VANTOR_TEST_TMPDIR"
chmod 0755 "$work" "$VANTOR_TEST_TMPDIR"
export VANTOR_TEST_LAUNCHER VANTOR_REFSERVER VANTOR_TEST_TMPDIR
status=0
"$@" || status=$?
exit "$status"
