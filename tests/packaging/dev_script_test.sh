#!/bin/sh
# The ./dev script's own promises, run against stand-ins for cmake, ctest,
# cpack and dpkg-query that record what they are asked (the real tools would
# take minutes): every command configures its folder with its own options,
# even a folder another command configured first, and `./dev package` exits 0
# once the four packages are written.
#   dev_script_test.sh SOURCE_DIR
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "dev script: $*"; exit 1; }

mkdir -p "$work/root" "$work/bin"
cp "$src/dev" "$work/root/dev"
log=$work/calls.log
: >"$log"
cat >"$work/bin/cmake" <<'SH'
#!/bin/sh
echo "cmake $*" >>"$DEV_TEST_LOG"
case " $* " in *" --build "*) exit 0 ;; esac
dir=
while [ $# -gt 0 ]; do [ "$1" = -B ] && dir=$2; shift; done
mkdir -p "$dir" && : >"$dir/build.ninja"
SH
cat >"$work/bin/ctest" <<'SH'
#!/bin/sh
echo "ctest $*" >>"$DEV_TEST_LOG"
SH
cat >"$work/bin/cpack" <<'SH'
#!/bin/sh
echo "cpack $*" >>"$DEV_TEST_LOG"
mkdir -p packages
for p in libvantorlib1 libvantorlib-dev vantor-tools libvantorlib1-dbg; do : >"packages/${p}_1.0.0_amd64.deb"; done
SH
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
printf 'install ok installed'
SH
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" DEV_TEST_LOG="$log"
dev() { "$work/root/dev" "$@" >"$work/out.log" 2>&1 || { cat "$work/out.log"; return 1; }; }

# The configure line of the last run that configured DIR.
configured() { grep "^cmake -S .* -B $1 " "$log" | tail -n 1; }

dev build || fail "./dev build failed"
after_build=$(configured build)
[ -n "$after_build" ] || fail "./dev build did not configure build/"
dev test || fail "./dev test failed"
after_test=$(configured build)
[ "$after_test" != "$after_build" ] || [ "$(grep -c "^cmake -S .* -B build " "$log")" -ge 2 ] ||
  fail "./dev test did not configure build/ again after ./dev build"
case "$after_test" in *-DVANTOR_WERROR=ON*) ;; *) fail "./dev test left build/ without -DVANTOR_WERROR=ON: $after_test" ;; esac
[ "$after_build" = "$after_test" ] || fail "./dev build and ./dev test give build/ different options:
  $after_build
  $after_test"

dev test --sanitize || fail "./dev test --sanitize failed"
case "$(configured build-asan)" in *-DVANTOR_SANITIZE=asan*-DVANTOR_WERROR=ON*) ;;
  *) fail "build-asan not configured for asan with warnings as errors: $(configured build-asan)" ;; esac

dev package || fail "./dev package did not exit 0"
grep -q 'libvantorlib1-dbg_1.0.0_amd64.deb' "$work/out.log" || fail "./dev package did not list the -dbg package: $(cat "$work/out.log")"
echo "dev script: each command configures its folder with its own options; package exits 0"
