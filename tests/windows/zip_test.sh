#!/bin/sh
# The Windows zip as a host developer gets it: makes it (cpack), unpacks it,
# checks its layout, builds tests/windows/zip_host.c from the zip alone twice
# (with the mingw-w64 compiler against lib/vantorlib.lib, as a host built with
# Microsoft's linker links it, and with CMake through find_package) and runs
# both under Wine against tools/refserver, the Linux program, started here.
# With lld-link there, tests/windows/version_host.c is also linked by an
# MSVC-compatible linker against lib/vantorlib.lib and run.
#   zip_test.sh SOURCE_DIR BINARY_DIR REFSERVER
# Exit 77 (skipped) when there is no refserver: ./dev test --windows builds it.
set -eu
src=$1 bin=$2 refserver=${VANTOR_REFSERVER:-$3}
[ -x "$refserver" ] || { echo "no refserver at $refserver (build the Linux tree's refserver target)"; exit 77; }
work=$(mktemp -d)
. "$src/tests/windows/refserver.sh"
trap 'stop_refserver; rm -rf "$work"' EXIT
triplet=x86_64-w64-mingw32
run() { "$src/cmake/wine-run.sh" --prefix "$bin/wine-prefix" "$@"; }

(cd "$bin" && cpack --config CPackConfig.cmake -B "$work/pkg") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; exit 1; }
zip=$(ls "$work"/pkg/vantorlib-*-win64.zip)
mkdir "$work/zip"
unzip -q "$zip" -d "$work/zip"
z=$work/zip
for f in bin/vantorlib.dll bin/vantorlib.dll.debug lib/vantorlib.lib lib/libvantorlib.dll.a \
  lib/vantorlib.def lib/cmake/vantorlib/vantorlibConfig.cmake include/vantorlib.h \
  include/vantorlib_counters.h share/doc/vantorlib/README.md share/doc/vantorlib/CHANGELOG.md \
  share/doc/vantorlib/licenses/OpenSSL.txt share/doc/vantorlib/licenses/libcurl.txt \
  share/doc/vantorlib/licenses/zlib.txt share/doc/vantorlib/licenses/fmt.txt \
  share/doc/vantorlib/licenses/GCC-runtime.txt; do
  [ -f "$z/$f" ] || { echo "$(basename "$zip") has no $f"; exit 1; }
done
if [ -f "$bin/tools/vantor.exe" ] && [ ! -f "$z/bin/vantor.exe" ]; then
  echo "$(basename "$zip") has no bin/vantor.exe"; exit 1
fi
grep -q 'RUNTIME LIBRARY EXCEPTION' "$z/share/doc/vantorlib/licenses/GCC-runtime.txt" || {
  echo "the GCC runtime's licence lacks its library exception"; exit 1; }

# 1. The import library Microsoft's linker reads, from the zip alone.
mkdir "$work/host_lib"
$triplet-gcc-posix -std=c11 -Wall -Wextra -Werror -I"$z/include" "$src/tests/windows/zip_host.c" \
  "$z/lib/vantorlib.lib" -o "$work/host_lib/zip_host.exe"
$triplet-objdump -p "$work/host_lib/zip_host.exe" | grep -q 'DLL Name: vantorlib.dll' || {
  echo "zip_host.exe does not import vantorlib.dll"; exit 1; }

# ... and read by an MSVC-compatible linker (lld-link), when there is one: a
# host without any C runtime, so only the import library is in play.
hosts="$work/host_lib/zip_host.exe $work/proj/build/zip_host.exe"
if command -v lld-link >/dev/null 2>&1; then
  mkdir "$work/host_msvc"
  $triplet-gcc-posix -O2 -ffreestanding -fno-stack-protector -fno-asynchronous-unwind-tables \
    -I"$z/include" -c "$src/tests/windows/version_host.c" -o "$work/host_msvc/version_host.obj"
  lld-link /nologo /entry:start /subsystem:console /nodefaultlib "$work/host_msvc/version_host.obj" \
    "$z/lib/vantorlib.lib" /out:"$work/host_msvc/version_host.exe"
  run --path "$z/bin" "$work/host_msvc/version_host.exe" >"$work/msvc.out" 2>&1 || {
    cat "$work/msvc.out"; echo "the host linked by lld-link failed"; exit 1; }
  echo "a host linked by lld-link against lib/vantorlib.lib ran"
else
  echo "no lld-link: the MSVC-compatible link is not tried"
fi

# 2. find_package(vantorlib) of the unpacked zip.
mkdir "$work/proj"
cat >"$work/proj/CMakeLists.txt" <<CML
cmake_minimum_required(VERSION 3.16)
project(zip_host C)
find_package(vantorlib 1.0 REQUIRED)
add_executable(zip_host "$src/tests/windows/zip_host.c")
target_link_libraries(zip_host PRIVATE vantorlib::vantorlib)
CML
cmake -S "$work/proj" -B "$work/proj/build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -Dvantorlib_DIR="$z/lib/cmake/vantorlib" >"$work/proj.log" 2>&1 || { cat "$work/proj.log"; exit 1; }
cmake --build "$work/proj/build" >>"$work/proj.log" 2>&1 || { cat "$work/proj.log"; exit 1; }

# The server: refserver over TLS with a certificate for 127.0.0.1.
start_refserver "$refserver" "$work" || exit 1

for host in $hosts; do
  data=$(mktemp -d "$work/data.XXXXXX")
  if ! run --path "$z/bin" "$host" "127.0.0.1:$port" "$(winpath "$cert")" "$(winpath "$data")\\" \
    >"$work/host.out" 2>&1; then
    cat "$work/host.out"; echo "$host failed"; exit 1
  fi
  cat "$work/host.out"
  grep -q '^status 0:' "$work/host.out" || { echo "$host: no VTDL_OK"; exit 1; }
done
echo "zip test: both hosts got VTDL_OK from the zip's vantorlib.dll"
