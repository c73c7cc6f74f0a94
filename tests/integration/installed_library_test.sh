#!/bin/sh
# Installs the library into a scratch prefix and builds docs/example.c
# against the installed header and library twice: with pkg-config and with a
# CMake project that uses find_package(vantorlib). Runs both programs.
#   installed_library_test.sh SOURCE_DIR BINARY_DIR
set -eu
src=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$bin" --prefix "$prefix" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; exit 1; }
libdir=$(find "$prefix" -name 'libvantorlib.so' -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || { echo "libvantorlib.so not installed"; exit 1; }
[ -f "$prefix/include/vantorlib.h" ] || { echo "vantorlib.h not installed"; exit 1; }

# pkg-config (the .pc file finds its prefix from where it was installed)
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c11 -Wall -Wextra -Werror "$src/docs/example.c" \
  $(pkg-config --cflags --libs vantorlib) -o "$work/example_pc"
mkdir -p "$work/data_pc"
LD_LIBRARY_PATH="$libdir" "$work/example_pc" "$work/data_pc/"

# find_package
mkdir -p "$work/proj"
cat >"$work/proj/CMakeLists.txt" <<CML
cmake_minimum_required(VERSION 3.16)
project(vantor_example C)
find_package(vantorlib 1.0 REQUIRED)
add_executable(example "$src/docs/example.c")
target_link_libraries(example PRIVATE vantorlib::vantorlib)
CML
cmake -S "$work/proj" -B "$work/proj/build" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/proj.log" 2>&1 || { cat "$work/proj.log"; exit 1; }
cmake --build "$work/proj/build" >>"$work/proj.log" 2>&1 || { cat "$work/proj.log"; exit 1; }
mkdir -p "$work/data_cmake"
LD_LIBRARY_PATH="$libdir" "$work/proj/build/example" "$work/data_cmake/"
echo "installed library: both builds ran"

# The README's example, extracted from its C block.
awk '/^```c$/{on=1; next} /^```$/{on=0} on' "$src/README.md" > "$work/readme_example.c"
[ -s "$work/readme_example.c" ] || { echo "README has no C example"; exit 1; }
cc -std=c11 -Wall -Wextra -Werror "$work/readme_example.c" \
  $(pkg-config --cflags --libs vantorlib) -o "$work/readme_example"
(cd "$work" && LD_LIBRARY_PATH="$libdir" ./readme_example)
echo "README example ran"

# The installed tool finds the installed library through its RUNPATH
# ($ORIGIN/../lib/...), without LD_LIBRARY_PATH.
"$prefix/bin/vantor" version >"$work/vantor.log" 2>&1 || {
  cat "$work/vantor.log"; echo "the installed vantor does not run"; exit 1; }
grep -q '^vantorlib ' "$work/vantor.log" || { cat "$work/vantor.log"; exit 1; }
echo "installed vantor ran"
