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

# The sources each fuzzer needs besides its own file (folders stand for
# their .cpp files), the libraries it links, and the longest input.
declare -A sources=(
  [parse_response]="src/dns/dns_message.cpp"
  [cache_file]="src/cache src/storage src/fs src/logging src/perf src/platform src/platform/posix tests/support/temp_folder.cpp"
  [ini_section]="src/config/ini_text.cpp src/platform/code_page.cpp src/platform/posix/code_page.cpp src/platform/config_file_read.cpp src/platform/posix/config_file_read.cpp"
  [response_header]="src/transport/header_text.cpp src/transport/answer_framing.cpp src/common/url_text.cpp"
  [url]="src/common/url_text.cpp"
)
declare -A libs=(
  [cache_file]="-lfmt -lz"
  [response_header]="-lz"
)
declare -A max_len=(
  [parse_response]=512
  [cache_file]=4096
  [ini_section]=4096
  [response_header]=1024
  [url]=1024
)

command -v "$cxx" >/dev/null || { echo "run.sh: $cxx not found" >&2; exit 1; }
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse_response cache_file ini_section response_header url)

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -DBOOST_INTERPROCESS_FORCE_GENERIC_EMULATION
       -I "$root/src" -I "$root/include" -I "$root/tests")

# Compiles SOURCE into OBJECT unless the object is newer than the source and
# than every header under src/.
compile() {
  local src=$1 obj=$2
  if [ -f "$obj" ] && [ "$obj" -nt "$src" ] &&
     [ -z "$(find "$root/src" -name '*.h' -newer "$obj" -print -quit)" ]; then
    return 0
  fi
  "$cxx" "${flags[@]}" -c "$src" -o "$obj.part" && mv "$obj.part" "$obj"
}

for target in "${targets[@]}"; do
  [ -n "${sources[$target]+x}" ] || { echo "run.sh: no fuzzer $target" >&2; exit 2; }
  dir="$work/$target"
  mkdir -p "$dir/corpus" "$dir/obj"
  srcs=("$here/${target}_fuzzer.cpp")
  for s in ${sources[$target]}; do
    if [ -d "$root/$s" ]; then srcs+=("$root/$s"/*.cpp); else srcs+=("$root/$s"); fi
  done
  # The library's objects build side by side, one per CPU, and stay for the
  # next run.
  objs=()
  for s in "${srcs[@]}"; do
    o="$dir/obj/$(basename "$(dirname "$s")")_$(basename "$s" .cpp).o"
    objs+=("$o")
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n; done
    compile "$s" "$o" &
  done
  while [ -n "$(jobs -rp)" ]; do wait -n; done
  bin="$dir/${target}_fuzzer"
  # shellcheck disable=SC2086
  "$cxx" -fsanitize=fuzzer,address,undefined "${objs[@]}" ${libs[$target]:-} -o "$bin"
  # New inputs go to the work corpus; the seeds in the source tree stay as they are.
  # A fuzzer that needs files writes them to its temporary folder: a scratch
  # folder on a memory file system, removed however the run ends.
  scratch=$(mktemp -d /dev/shm/vt_fuzz_XXXXXX 2>/dev/null || mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  TMPDIR=$scratch "$bin" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "$here/corpus/$target"
  rm -rf "$scratch"
  trap - EXIT
done
