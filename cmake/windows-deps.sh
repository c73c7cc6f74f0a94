#!/usr/bin/env bash
# Builds the Windows build's dependencies, static, for x86_64-w64-mingw32, into
# a cache outside the work tree, and prints the prefix (the last line of its
# output). A second run with the same versions reuses the cache.
#
#   cmake/windows-deps.sh [--update-lock]
#
# OpenSSL 3, libcurl and Google Benchmark come from Debian's source packages
# (apt checks the signed .dsc; the upstream tarballs are checked against it and
# against cmake/windows-deps.lock); zlib (libz-mingw-w64-dev) and GoogleTest
# (/usr/src/googletest) from Debian's binary packages. The header-only
# libraries (fmt, SimpleIni, Boost, CLI11, nlohmann-json) are copied from
# Debian's packages into PREFIX/headers, a prefix holding only them.
#
# VANTOR_WINDOWS_DEPS_CACHE  the cache folder
#                            (default ${XDG_CACHE_HOME:-$HOME/.cache}/vantorlib/windows-deps)
# VANTOR_JOBS                parallel jobs (default: the CPUs this process may use)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
LOCK_FILE=$HERE/windows-deps.lock
TOOLCHAIN=$HERE/mingw-w64-x86_64.cmake
TRIPLET=x86_64-w64-mingw32
# Raised whenever the recipe below changes what it builds.
RECIPE=3
CACHE=${VANTOR_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorlib/windows-deps}
JOBS=${VANTOR_JOBS:-$(nproc)}
SOURCES=(openssl curl benchmark)
# Binary packages whose files go into the build; their versions key the cache.
DEBS=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev googletest
  libfmt-dev libsimpleini-dev libboost1.74-dev libcli11-dev nlohmann-json3-dev)
update_lock=0
case "${1:-}" in
  --update-lock) update_lock=1 ;;
  "") ;;
  *) echo "usage: $0 [--update-lock]" >&2; exit 2 ;;
esac

say() { echo "windows-deps: $*" >&2; }
die() { say "error: $*"; exit 1; }

deb_version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || die "package $1 is not installed (./dev setup --windows)"; }

# lock_field PACKAGE N: field N of PACKAGE's line in the lock file
# (2 version, 3 upstream tarball, 4 sha256).
lock_field() { awk -v p="$1" -v n="$2" '$1 == p { print $n }' "$LOCK_FILE"; }

# manifest VERSION... (one per source package): the text the cache is keyed by.
manifest() {
  local v=("$@") i d
  echo "recipe $RECIPE"
  for i in "${!SOURCES[@]}"; do echo "source ${SOURCES[$i]} ${v[$i]}"; done
  for d in "${DEBS[@]}"; do echo "deb $d $(deb_version "$d")"; done
}
key_of() { sha256sum | cut -c1-16; }

# ---------------------------------------------------------------- fetching
APT_OPTS=()
apt_state() {
  local f=$1
  mkdir -p "$f/parts" "$f/lists/partial" "$f/cache/archives/partial"
  # The machine's mirrors, source packages only, in a private apt state:
  # the machine's own apt configuration is not touched.
  cat >"$f/parts/vantorlib.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  APT_OPTS=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$f/parts"
    -o "Dir::State::Lists=$f/lists" -o "Dir::Cache=$f/cache" -o Debug::NoLocking=1
    -o APT::Sandbox::User=root)
  apt-get "${APT_OPTS[@]}" -qq update || die "apt-get update of the source lists failed"
}

# newest_source PACKAGE: the highest version the mirrors offer.
newest_source() {
  local best="" v
  for v in $(apt-cache "${APT_OPTS[@]}" showsrc "$1" | awk '/^Package: /{p=$2} /^Version: /{ if (p == "'"$1"'") print $2 }'); do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done
  [ -n "$best" ] || die "no source package $1 on the mirrors"
  echo "$best"
}

# dsc_sha256 DSC FILE: FILE's sha256 as the .dsc (which apt verified) lists it.
dsc_sha256() {
  awk -v f="$2" '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && $3 == f { print $1 }' "$1"
}

# fetch PACKAGE DIR: downloads PACKAGE's source (the pinned version when the
# mirrors still offer it, else their newest of the same upstream series),
# checks it and unpacks it with Debian's patches into DIR/PACKAGE.
# Sets FETCHED_VERSION.
fetch() {
  local pkg=$1 dir=$2 pinned pinned_tar pinned_sha version
  pinned=$(lock_field "$pkg" 2); pinned_tar=$(lock_field "$pkg" 3); pinned_sha=$(lock_field "$pkg" 4)
  [ -n "$pinned" ] || die "$pkg has no line in $LOCK_FILE"
  local offered
  offered=$(apt-cache "${APT_OPTS[@]}" showsrc "$pkg" | sed -n 's/^Version: //p')
  if grep -Fqx "$pinned" <<<"$offered"; then
    version=$pinned
  else
    version=$(newest_source "$pkg")
    local up_pinned=${pinned%-*} up_new=${version%-*}
    # Same upstream series (3.0.x, 7.88.x): a Debian point or security
    # release. Another series is a change to review, not to take silently.
    [ "${up_pinned%.*}" = "${up_new%.*}" ] ||
      die "$pkg: the mirrors offer $version, another series than the pinned $pinned: review it and run $0 --update-lock"
    say "note: $pkg $pinned (pinned) is no longer on the mirrors; using $version, checked against its signed .dsc"
    say "note: run $0 --update-lock to pin it"
  fi
  mkdir -p "$dir/dl"
  (cd "$dir/dl" && apt-get "${APT_OPTS[@]}" -qq source --download-only "$pkg=$version" >/dev/null) ||
    die "could not fetch the source of $pkg $version"
  local dsc="$dir/dl/${pkg}_${version#*:}.dsc" f sum want
  [ -f "$dsc" ] || die "no .dsc for $pkg $version"
  # Every file the .dsc names, by the sha256 it gives.
  while read -r want _ f; do
    sum=$(sha256sum "$dir/dl/$f" | cut -d' ' -f1)
    [ "$sum" = "$want" ] || die "$f: sha256 $sum, its .dsc says $want"
  done < <(awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on { print }' "$dsc")
  # The upstream tarball: the pinned one must be byte for byte the pinned one.
  local tar
  tar=$(awk '/^Checksums-Sha256:/{on=1; next} /^[^ ]/{on=0} on && $3 ~ /\.orig\.tar\.[a-z0-9]+$/ { print $3 }' "$dsc")
  sum=$(sha256sum "$dir/dl/$tar" | cut -d' ' -f1)
  if [ "$tar" = "$pinned_tar" ] && [ "$sum" != "$pinned_sha" ]; then
    die "$tar: sha256 $sum, but $LOCK_FILE pins $pinned_sha"
  fi
  LOCK_LINES+=("$pkg $version $tar $sum")
  dpkg-source -x "$dsc" "$dir/$pkg" >"$dir/$pkg.unpack.log" 2>&1 ||
    die "dpkg-source -x $dsc failed (see $dir/$pkg.unpack.log)"
  FETCHED_VERSION=$version
}

# ---------------------------------------------------------------- building
cmake_build() { # cmake_build SRC BUILD PREFIX [options...]
  local src=$1 bld=$2 prefix=$3; shift 3
  # Source file names in the objects (assertions) without the build machine's folders.
  cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVANTOR_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$src=." -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$src=." "$@" >"$bld.log" 2>&1 ||
    die "configuring $src failed (see $bld.log)"
  cmake --build "$bld" -j "$JOBS" >>"$bld.log" 2>&1 || die "building $src failed (see $bld.log)"
  cmake --install "$bld" >>"$bld.log" 2>&1 || die "installing $src failed (see $bld.log)"
}

build_openssl() { # build_openssl SRC PREFIX
  # The folders OpenSSL reads at run time (openssl.cnf, engines) are fixed
  # when it is built: Windows' usual ones, which only administrators can
  # write to, never the build machine's prefix (C:\root\.cache\... there could
  # be made by any user). The libraries and headers are copied out by hand.
  local log=$1.build.log
  # (Configure would put a drive-letter --openssldir below the prefix, so
  # make is given it.)
  (cd "$1" && ./Configure mingw64 --cross-compile-prefix=$TRIPLET- no-shared no-tests no-module \
    --prefix="C:/Program Files/OpenSSL" --libdir=lib &&
    make -j "$JOBS" build_libs "OPENSSLDIR=C:/Program Files/Common Files/SSL") >"$log" 2>&1 ||
    die "building OpenSSL failed (see $log)"
  strings "$1/libcrypto.a" | grep -Fx 'OPENSSLDIR: "C:/Program Files/Common Files/SSL"' >/dev/null ||
    die "OpenSSL's configuration folder is not C:/Program Files/Common Files/SSL (see $log)"
  mkdir -p "$2/include/openssl"
  cp "$1"/include/openssl/*.h "$2/include/openssl/"
  cp "$1/libcrypto.a" "$1/libssl.a" "$2/lib/"
}

build_zlib() { # the static archive of Debian's libz-mingw-w64-dev
  cp /usr/$TRIPLET/lib/libz.a "$1/lib/"
  cp /usr/$TRIPLET/include/zlib.h /usr/$TRIPLET/include/zconf.h "$1/include/"
}

build_curl() { # build_curl SRC BUILD PREFIX
  cmake_build "$1" "$2" "$3" -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DOPENSSL_ROOT_DIR=/ \
    -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR="$3/include" -DZLIB_LIBRARY="$3/lib/libz.a" \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_STATIC_CRT=OFF -DENABLE_UNICODE=OFF
}

build_googletest() { # build_googletest BUILD PREFIX
  cmake_build /usr/src/googletest "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_benchmark() { # build_benchmark SRC BUILD PREFIX DEBIAN_VERSION
  # Debian's tree reads its version from the build, not from Git tags.
  local upstream=${4%-*}
  cmake_build "$1" "$2" "$3" -DGIT_VERSION="${upstream#*:}" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF \
    -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_USE_BUNDLED_GTEST=OFF
}

# copy_headers PREFIX: the header-only libraries into PREFIX/headers.
copy_headers() {
  local h=$1/headers inc=$1/headers/include
  mkdir -p "$inc" "$h/share/cmake" "$h/lib/cmake/fmt"
  cp -r /usr/include/fmt "$inc/"
  cp /usr/include/SimpleIni.h "$inc/"
  cp -r /usr/include/CLI "$inc/"
  cp -r /usr/include/nlohmann "$inc/"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$h/share/cmake/"
  # fmt as headers only: Debian's CMake package names the Linux libfmt.so.
  local fmt_version
  fmt_version=$(deb_version libfmt-dev); fmt_version=${fmt_version%%+*}
  cat >"$h/lib/cmake/fmt/fmt-config.cmake" <<'EOF'
# fmt from the headers only (FMT_HEADER_ONLY): nothing to link.
get_filename_component(_fmt_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_fmt_prefix}/include"
    INTERFACE_COMPILE_DEFINITIONS "FMT_HEADER_ONLY=1")
  add_library(fmt::fmt-header-only ALIAS fmt::fmt)
endif()
EOF
  cat >"$h/lib/cmake/fmt/fmt-config-version.cmake" <<EOF
set(PACKAGE_VERSION "$fmt_version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
EOF
  # Boost: the headers the sources reach when compiled for Windows (with
  # every header of each Boost library they touch), not all 160 MiB.
  local probe=$1/headers.probe
  mkdir -p "$probe"
  ln -sfn /usr/include/boost "$probe/boost"
  printf '#include <boost/%s>\n' version.hpp config.hpp interprocess/shared_memory_object.hpp \
    interprocess/windows_shared_memory.hpp interprocess/mapped_region.hpp interprocess/exceptions.hpp \
    interprocess/sync/interprocess_upgradable_mutex.hpp >"$probe/probe.cpp"
  $TRIPLET-g++-posix -std=c++20 -I"$probe" -MM -MF "$probe/deps" "$probe/probe.cpp" 2>"$probe/log" || die "Boost probe failed (see $probe/log)"
  local part
  for part in $(tr ' \\' '\n\n' <"$probe/deps" | grep '/boost/' | sed 's|.*/boost/||' |
    awk -F/ '{ print (NF > 1 ? $1 "/" : $1) }' | sort -u); do
    mkdir -p "$inc/boost"
    cp -r "/usr/include/boost/${part%/}" "$inc/boost/"
    # a library's top header (boost/interprocess.hpp) beside its folder
    [ -f "/usr/include/boost/${part%/}.hpp" ] && cp "/usr/include/boost/${part%/}.hpp" "$inc/boost/"
  done
  rm -rf "$probe"
}

# copy_licences PREFIX OPENSSL_SRC CURL_SRC: the licence of everything the
# Windows artefacts link or compile in, for the package.
copy_licences() {
  local l=$1/share/licenses
  mkdir -p "$l"
  cp "$2/LICENSE.txt" "$l/OpenSSL.txt"
  cp "$3/COPYING" "$l/libcurl.txt"
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$l/zlib.txt"
  cp /usr/share/doc/libfmt-dev/copyright "$l/fmt.txt"
  cp /usr/share/doc/libsimpleini-dev/copyright "$l/SimpleIni.txt"
  cp /usr/share/doc/libboost1.74-dev/copyright "$l/Boost.txt"
  cp /usr/share/doc/libcli11-dev/copyright "$l/CLI11.txt"
  cp /usr/share/doc/nlohmann-json3-dev/copyright "$l/nlohmann-json.txt"
  # libstdc++ and libgcc: GPL 3 with the GCC Runtime Library Exception.
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$l/GCC-runtime.txt"
  # winpthreads (mingw-w64's POSIX threads, linked statically)
  cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$l/mingw-w64.txt"
}

# ---------------------------------------------------------------- main
mkdir -p "$CACHE"
pinned_versions=()
for s in "${SOURCES[@]}"; do pinned_versions+=("$(lock_field "$s" 2)"); done
key=$(manifest "${pinned_versions[@]}" | key_of)
if [ "$update_lock" = 0 ] && [ -f "$CACHE/$key/.complete" ]; then
  say "reusing $CACHE/$key"
  echo "$CACHE/$key"
  exit 0
fi

exec 8>"$CACHE/.lock"
flock -w 3600 8 || die "another build of the cache holds $CACHE/.lock"
# The sources and build trees; left for a look when a step fails.
work=$(mktemp -d "$CACHE/work.XXXXXX")
LOCK_LINES=()
apt_state "$work/apt"
fetched=()
for s in "${SOURCES[@]}"; do
  fetch "$s" "$work/src"
  fetched+=("$FETCHED_VERSION")
done
if [ "$update_lock" = 1 ]; then
  { grep '^#' "$LOCK_FILE"; printf '%s\n' "${LOCK_LINES[@]}"; } >"$LOCK_FILE.new"
  mv "$LOCK_FILE.new" "$LOCK_FILE"
  say "wrote $LOCK_FILE"
fi
key=$(manifest "${fetched[@]}" | key_of)
prefix=$CACHE/$key
if [ -f "$prefix/.complete" ]; then
  rm -rf "$work"
  say "reusing $prefix"
  echo "$prefix"
  exit 0
fi
# The prefix is built where it stays: the CMake packages installed into it
# name their libraries by absolute path. .complete marks a finished one.
rm -rf "$prefix"
mkdir -p "$prefix/lib" "$prefix/include"
start=$SECONDS
say "building into $prefix with $JOBS jobs"
build_zlib "$prefix"
say "OpenSSL ${fetched[0]}"
build_openssl "$work/src/openssl" "$prefix"
say "libcurl ${fetched[1]}"
build_curl "$work/src/curl" "$work/curl-build" "$prefix"
say "GoogleTest $(deb_version googletest)"
build_googletest "$work/gtest-build" "$prefix"
say "Google Benchmark ${fetched[2]}"
build_benchmark "$work/src/benchmark" "$work/benchmark-build" "$prefix" "${fetched[2]}"
copy_headers "$prefix"
copy_licences "$prefix" "$work/src/openssl" "$work/src/curl"
rm -rf "$prefix/share/man" "$prefix/share/doc" "$prefix/bin/c_rehash"
manifest "${fetched[@]}" >"$prefix/versions.txt"
touch "$prefix/.complete"
rm -rf "$work"
say "done in $((SECONDS - start)) s"
echo "$prefix"
