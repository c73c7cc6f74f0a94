#!/usr/bin/env bash
# run.sh [SECONDS] [WORK_DIR]: builds the DNS answer fuzzer with clang and
# libFuzzer (address sanitizer on) and runs it on the seed corpus.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
work=${2:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++-14}

command -v "$cxx" >/dev/null || { echo "run.sh: $cxx not found" >&2; exit 1; }
mkdir -p "$work/corpus"
bin="$work/parse_response_fuzzer"
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I "$root/src" "$here/parse_response_fuzzer.cpp" "$root/src/dns/dns_message.cpp" -o "$bin"

# New inputs go to the work corpus; the seeds in the source tree stay as they are.
exec "$bin" -max_total_time="$seconds" -max_len=512 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$here/corpus/parse_response"
