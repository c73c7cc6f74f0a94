#!/bin/sh
# Every test of the build has a name a person can read in the test output:
# no parameter printed as the bytes of its record, no line wider than the
# names themselves need. A value-parameterised suite names its cases.
# Usage: test_names.sh CTEST BUILD_DIR
set -eu
ctest=$1 build=$2
names=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$names" ] || { echo "no tests listed in $build"; exit 1; }
bad=$(printf '%s\n' "$names" | awk 'length($0) > 120 || /GetParam\(\)|-byte object/')
if [ -n "$bad" ]; then
  echo "test names that print their parameter or run past 120 characters:"
  printf '%s\n' "$bad"
  exit 1
fi
echo "$(printf '%s\n' "$names" | wc -l) test names read well"
