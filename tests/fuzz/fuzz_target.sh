#!/usr/bin/env bash
# fuzz_target.sh NAME [SECONDS] [WORK_DIR]: builds tests/fuzz/NAME.cpp with the
# library sources it needs using clang and libFuzzer (address and undefined
# behaviour sanitizers on) and runs it on the seed corpus
# tests/fuzz/corpus/NAME without the "_fuzzer" suffix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
name=$1
seconds=${2:-60}
work=${3:-$root/build-fuzz/$name}
case "$name" in
  response_header_fuzzer) set -- transport/header_text.cpp common/url_text.cpp ;;
  url_fuzzer) set -- common/url_text.cpp ;;
  *) echo "fuzz_target.sh: unknown target $name" >&2; exit 2 ;;
esac
cxx=${FUZZ_CXX:-clang++-14}

command -v "$cxx" >/dev/null || { echo "fuzz_target.sh: $cxx not found" >&2; exit 1; }
seeds="$here/corpus/${name%_fuzzer}"
mkdir -p "$work/corpus"
sources=()
for s in "$@"; do sources+=("$root/src/$s"); done
bin="$work/$name"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" "$here/$name.cpp" "${sources[@]}" -o "$bin"

# New inputs go to the work corpus; the seeds in the source tree stay as they are.
exec "$bin" -max_total_time="$seconds" -max_len=1024 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$seeds"
