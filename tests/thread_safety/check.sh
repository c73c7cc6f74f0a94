#!/bin/sh
# check.sh CLANGXX BUILD_DIR SOURCE_DIR [JOBS]
#
# Compiles every library source (SOURCE_DIR/src/) as BUILD_DIR's
# compile_commands.json says, with clang's thread-safety analysis and only
# it, its findings as errors (-fsyntax-only: nothing is written). The
# compiler's other warnings are the build's business.
set -eu
clangxx=$1 build=$2 source=$3
jobs=${4:-$(nproc)}
commands=$build/compile_commands.json
[ -f "$commands" ] || { echo "thread_safety: no $commands" >&2; exit 1; }
list=$(mktemp)
trap 'rm -f "$list"' EXIT
# One line per library source: the command, JSON-unescaped, with clang in
# front, the analysis' flags and no output file; gcc's TLS dialect is not
# clang-14's.
grep '"command": ' "$commands" | grep -- "-c $source/src/[^ ]*\.cpp\"" |
  sed -e 's/^ *"command": "[^ ]* //' -e 's/",\{0,1\}$//' -e 's/\\"/"/g' -e 's/\\\\/\\/g' \
      -e 's/ -o [^ ]*//' -e 's/ -c / /' -e 's/ -mtls-dialect=[^ ]*//' \
      -e 's/ -W[^ ]*//g' \
      -e "s|^|$clangxx -fsyntax-only -Wthread-safety -Werror=thread-safety |" >"$list"
count=$(wc -l <"$list")
[ "$count" -gt 0 ] || { echo "thread_safety: no library source in $commands" >&2; exit 1; }
cd "$build"
if xargs -d '\n' -n 1 -P "$jobs" sh -c <"$list"; then
  echo "thread_safety: $count sources, no finding"
else
  echo "thread_safety: findings above" >&2
  exit 1
fi
