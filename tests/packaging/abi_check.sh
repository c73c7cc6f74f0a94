#!/bin/sh
# The ABI of libvantorlib (exported functions, their symbol versions, and the
# types they take) against the committed baseline abi/libvantorlib.abi.
#   abi_check.sh check  LIBRARY BASELINE HEADERS   fails on any difference
#   abi_check.sh update LIBRARY BASELINE HEADERS   rewrites the baseline (./dev abi-update)
# Only types from the public headers count; paths and DT_NEEDED are left out,
# so the baseline does not depend on where or with what it was built.
set -eu
mode=$1
lib=$2
baseline=$3
headers=$4
for tool in abidw abidiff; do
  command -v "$tool" >/dev/null || { echo "abi_check: $tool is missing (./dev setup installs abigail-tools)"; exit 1; }
done
readelf -S "$lib" | grep -q '\.debug_info' || {
  echo "abi_check: $lib has no debug information (build RelWithDebInfo)"; exit 1; }
read_opts="--headers-dir $headers --drop-private-types --exported-interfaces-only"

case "$mode" in
update)
  # shellcheck disable=SC2086
  abidw $read_opts --no-corpus-path --no-comp-dir-path --short-locs --no-elf-needed \
    --type-id-style hash --out-file "$baseline" "$lib"
  echo "abi_check: wrote $baseline"
  ;;
check)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  status=0
  # shellcheck disable=SC2086
  abidiff --headers-dir2 "$headers" --drop-private-types --exported-interfaces-only \
    "$baseline" "$lib" >"$work/report" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/report"
    if [ $((status & 8)) -ne 0 ]; then
      echo "abi_check: the library BREAKS the ABI of $baseline (exit $status)"
    else
      echo "abi_check: the library's ABI differs from $baseline (exit $status)"
    fi
    echo "abi_check: if the change is intended, run ./dev abi-update and add a CHANGELOG.md entry"
    exit 1
  fi
  # The guard itself: a baseline with a function the library lacks, or with
  # a structure member moved, must be reported as a break.
  sed "s|<elf-symbol name='vtQuery' |<elf-symbol name='vtQueryGone' version='VANTORLIB_1.0' is-default-version='yes' type='func-type' binding='global-binding' visibility='default-visibility' is-defined='yes'/><elf-symbol name='vtQuery' |" \
    "$baseline" >"$work/removed.abi"
  awk '!done && /layout-offset-in-bits=.32./ { sub(/layout-offset-in-bits=.32./, "layout-offset-in-bits='"'"'40'"'"'"); done=1 } { print }' \
    "$baseline" >"$work/moved.abi"
  for doctored in removed moved; do
    status=0
    abidiff --headers-dir2 "$headers" --drop-private-types --exported-interfaces-only \
      "$work/$doctored.abi" "$lib" >/dev/null 2>&1 || status=$?
    if [ "$status" -eq 0 ] || cmp -s "$baseline" "$work/$doctored.abi"; then
      echo "abi_check: abidiff missed a doctored baseline ($doctored)"
      exit 1
    fi
  done
  echo "abi_check: the ABI matches $baseline"
  ;;
*)
  echo "usage: abi_check.sh check|update LIBRARY BASELINE HEADERS"; exit 2 ;;
esac
