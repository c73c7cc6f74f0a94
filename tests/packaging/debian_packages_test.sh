#!/bin/sh
# Builds the Debian packages of a RelWithDebInfo build tree with CPack,
# checks what each holds, unpacks them into a scratch root (dpkg -x), builds
# and runs the README example against that root, runs the unpacked vantor
# (its RUNPATH finds the unpacked library), and runs lintian (no errors).
#   debian_packages_test.sh SOURCE_DIR BINARY_DIR
set -eu
src=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "debian packages: $*"; exit 1; }

cpack --config "$bin/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$bin/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for p in libvantorlib1 libvantorlib-dev vantor-tools libvantorlib1-dbg; do
  deb="$work/out/${p}_${version}_${arch}.deb"
  [ -f "$deb" ] || fail "no $deb (made: $(ls "$work/out"))"
  dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/$p.files"
  dpkg -x "$deb" "$work/root"
done

# What goes where.
lib=/usr/lib/$multiarch
expect() { grep -qx "$2" "$work/$1.files" || fail "$1 lacks $2: $(cat "$work/$1.files")"; }
expect libvantorlib1 "$lib/libvantorlib.so.$version"
expect libvantorlib1 "$lib/libvantorlib.so.1"
expect libvantorlib1 /usr/share/doc/libvantorlib1/copyright
expect libvantorlib-dev "$lib/libvantorlib.so"
expect libvantorlib-dev /usr/include/vantorlib.h
expect libvantorlib-dev "$lib/pkgconfig/vantorlib.pc"
expect libvantorlib-dev "$lib/cmake/vantorlib/vantorlibConfig.cmake"
expect vantor-tools /usr/bin/vantor
expect vantor-tools /usr/share/man/man1/vantor.1.gz
expect vantor-tools /usr/share/bash-completion/completions/vantor
expect vantor-tools /usr/lib/systemd/system/vantor-counters@.service
expect libvantorlib-dev /usr/share/doc/libvantorlib-dev/integration.md
expect libvantorlib-dev /usr/share/doc/libvantorlib-dev/api/vtCreateHandle.md
expect libvantorlib-dev /usr/share/doc/libvantorlib-dev/examples/example.c
grep -q '^/usr/lib/debug/\.build-id/../.*\.debug$' "$work/libvantorlib1-dbg.files" ||
  fail "libvantorlib1-dbg holds no .debug file"
if grep -v '^/usr/share/doc/' "$work/libvantorlib-dev.files" | grep -q 'libvantorlib\.so\.'; then
  fail "the -dev package holds the shared library itself"
fi

# The shared library: its soname, stripped, and its debug file found by build ID.
so="$work/root$lib/libvantorlib.so.$version"
readelf -d "$so" | grep -q 'Library soname: \[libvantorlib\.so\.1\]' || fail "soname is not libvantorlib.so.1"
readelf -S "$so" | grep -q '\.debug_info' && fail "libvantorlib.so is not stripped"
readelf -S "$so" | grep -q '\.symtab' && fail "libvantorlib.so keeps its symbol table"
id=$(readelf -n "$so" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
debug="$work/root/usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug"
[ -f "$debug" ] || fail "no debug file $debug for the library"
readelf -S "$debug" | grep -q '\.debug_info' || fail "$debug holds no debug information"
dpkg-deb -I "$work/out/libvantorlib1_${version}_${arch}.deb" shlibs | grep -q '^libvantorlib 1 libvantorlib1' ||
  fail "libvantorlib1 has no shlibs entry"
dpkg-deb -f "$work/out/vantor-tools_${version}_${arch}.deb" Depends | grep -q "libvantorlib1 (= $version)" ||
  fail "vantor-tools does not depend on libvantorlib1"

# The pkg-config file in Debian's own form: a plain prefix, the rest from it.
pc="$work/root$lib/pkgconfig/vantorlib.pc"
grep -qx 'prefix=/usr' "$pc" || fail "vantorlib.pc: no plain prefix=/usr: $(cat "$pc")"
grep -q '\.\./\|pcfiledir' "$pc" && fail "vantorlib.pc climbs from its own folder: $(cat "$pc")"
cflags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_LIBDIR="$work/root$lib/pkgconfig" pkg-config --cflags vantorlib)
cflags=$(echo $cflags)
[ "$cflags" = "-I/usr/include" ] || fail "pkg-config --cflags vantorlib gives $cflags"

# The README example against the unpacked root.
awk '/^```c$/{on=1; next} /^```$/{on=0} on' "$src/README.md" >"$work/readme_example.c"
[ -s "$work/readme_example.c" ] || fail "README has no C example"
PKG_CONFIG_SYSROOT_DIR="$work/root" PKG_CONFIG_LIBDIR="$work/root$lib/pkgconfig" \
  pkg-config --cflags --libs vantorlib >"$work/flags"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$work/readme_example.c" $(cat "$work/flags") -o "$work/readme_example"
(cd "$work" && LD_LIBRARY_PATH="$work/root$lib" ./readme_example) >"$work/example.log" 2>&1 || {
  cat "$work/example.log"; fail "the README example failed against the packages"; }

# The unpacked tool runs from its prefix, without LD_LIBRARY_PATH.
"$work/root/usr/bin/vantor" version >"$work/version.log" 2>&1 || {
  cat "$work/version.log"; fail "the unpacked vantor does not run"; }
grep -qx "vantorlib $version" "$work/version.log" || fail "vantor version: $(cat "$work/version.log")"

# lintian leaves its scratch files in TMPDIR: keep them in the work folder.
mkdir "$work/tmp"
TMPDIR="$work/tmp" lintian --fail-on error --tag-display-limit 0 "$work"/out/*.deb >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log"; fail "lintian reports errors"; }
grep '^[EW]:' "$work/lintian.log" || true
# The tool has its manual page (and the packages no warning about one).
if grep -q 'no-manual-page' "$work/lintian.log"; then
  fail "lintian: $(grep 'no-manual-page' "$work/lintian.log")"
fi
# The manual page reads clean.
zcat "$work/root/usr/share/man/man1/vantor.1.gz" >"$work/vantor.1"
LC_ALL=C.UTF-8 MANROFFSEQ='' man --warnings -E UTF-8 -l "$work/vantor.1" 2>"$work/man.log" >/dev/null
[ ! -s "$work/man.log" ] || { cat "$work/man.log"; fail "the manual page has faults"; }
echo "debian packages: $(ls "$work/out" | grep -c '\.deb$') packages built, unpacked, used and clean of lintian errors"
