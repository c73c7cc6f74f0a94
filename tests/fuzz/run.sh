#!/usr/bin/env bash
# run.sh [SECONDS] [WORK_DIR] [TARGET...]: builds each fuzzer with clang and
# libFuzzer (address sanitizer on) and runs it on its seed corpus for SECONDS.
# Without TARGET every fuzzer runs, one after the other.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
work=${2:-$root/build-fuzz}
cxx=${FUZZ_CXX:-clang++-14}

# The sources each fuzzer needs besides its own file, and the longest input.
declare -A sources=(
  [parse_response]="src/dns/dns_message.cpp"
  [ini_section]="src/config/ini_text.cpp src/platform/code_page.cpp src/platform/config_file_read.cpp"
)
declare -A max_len=(
  [parse_response]=512
  [ini_section]=4096
)

command -v "$cxx" >/dev/null || { echo "run.sh: $cxx not found" >&2; exit 1; }
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse_response ini_section)

for target in "${targets[@]}"; do
  [ -n "${sources[$target]+x}" ] || { echo "run.sh: no fuzzer $target" >&2; exit 2; }
  dir="$work/$target"
  mkdir -p "$dir/corpus"
  bin="$dir/${target}_fuzzer"
  srcs=()
  for s in ${sources[$target]}; do srcs+=("$root/$s"); done
  "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$root/src" -I "$root/include" "$here/${target}_fuzzer.cpp" "${srcs[@]}" -o "$bin"
  # New inputs go to the work corpus; the seeds in the source tree stay as they are.
  "$bin" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "$here/corpus/$target"
done
