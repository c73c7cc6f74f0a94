#!/bin/sh
# The exported functions are listed three times: declared in the public
# header, in the Linux version script and in the Windows .def. The three must
# name the same twenty functions; prints them, one a line.
#   export_lists.sh HEADER MAP DEF
set -eu
header=$1 map=$2 def=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The header's names followed by "(", comments aside.
perl -0pe 's{/\*.*?\*/}{}gs; s{//[^\n]*}{}g' "$header" | grep -oE '\bvt[A-Z][A-Za-z]*[[:space:]]*\(' |
  tr -d '( \t' | sort -u >"$work/header"
perl -0pe 's{/\*.*?\*/}{}gs' "$map" | awk '/global:/{on=1; next} /local:/{on=0} on' | tr ' ;' '\n\n' |
  grep -E '^vt[A-Z]' | sort >"$work/map"
awk '/^EXPORTS/{on=1; next} on && NF && $1 !~ /^;/ { print $1 }' "$def" | sort >"$work/def"
fail=0
n=$(wc -l <"$work/header")
[ "$n" -eq 20 ] || { echo "$(basename "$header") declares $n functions, not 20" >&2; fail=1; }
for list in map def; do
  if ! cmp -s "$work/header" "$work/$list"; then
    echo "the $list file and the header differ (< header, > $list):" >&2
    diff "$work/header" "$work/$list" >&2 || true
    fail=1
  fi
done
[ "$fail" -eq 0 ] || exit 1
cat "$work/header"
