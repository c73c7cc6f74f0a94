#!/bin/sh
# The shared library links only the libraries docs/dependencies.md lists
# (its first table), so a new run-time dependency is a documented decision.
#   library_dependencies_test.sh LIBRARY DOC
set -eu
lib=$1
doc=$2
allowed=$(awk '/^## What the library needs at run time/{on=1} /^## /&&!/run time/{on=0} on && /^\| /' "$doc" |
  grep -o '\(lib[A-Za-z0-9_+-]*\|ld-linux[A-Za-z0-9_-]*\)\.so\.[0-9]*' | sort -u)
[ -n "$allowed" ] || { echo "no library list in $doc"; exit 1; }
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u)
extra=$(printf '%s\n' "$needed" | grep -vxF "$allowed" || true)
if [ -n "$extra" ]; then
  echo "$lib links libraries $doc does not list:"
  printf '  %s\n' $extra
  exit 1
fi
echo "library dependencies: $(printf '%s\n' "$needed" | wc -l) NEEDED entries, all listed in $doc"
