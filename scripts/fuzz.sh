#!/usr/bin/env bash
# Builds the libFuzzer program with clang (every library instrumented, with
# AddressSanitizer and UndefinedBehaviorSanitizer), makes the seeds with the
# libraries' own writers, replays every seed and saved crasher
# (fuzz/regressions/<target>/), then fuzzes each target.
# Usage: scripts/fuzz.sh [MINUTES | -s SECONDS] [target...]
#   CPU-MINUTES per target (default 10); -s gives CPU-seconds instead.
# Environment: UVO_FUZZ_DIR build directory (default build-fuzz),
#   UVO_JOBS parallel campaigns and build jobs (default: every core).
# Inputs that crash land in <build>/findings/<target>/; the working corpus
# grows in <build>/corpus/<target>/. Exits non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
if [ "${1:-}" = "-s" ]; then
  seconds=$2
  shift 2
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$(($1 * 60))
  shift
fi
dir=${UVO_FUZZ_DIR:-$root/build-fuzz}
jobs=${UVO_JOBS:-$(nproc)}

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUVO_FUZZ=ON -DUVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target uvo_fuzz make_seeds

export ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16:malloc_context_size=20
export UBSAN_OPTIONS=print_stacktrace=1
export TMPDIR=${TMPDIR:-/tmp}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && mapfile -t targets < <("$dir/bin/make_seeds" --list)
for t in "${targets[@]}"; do rm -rf "${dir:?}/seeds/$t"; done
"$dir/bin/make_seeds" "$dir/seeds" "${targets[@]}" >/dev/null

# The limits every input is held to: 256 MiB, 10 seconds.
limits=(-rss_limit_mb=256 -malloc_limit_mb=256 -timeout=10)

# One target: replay its seeds and saved crashers, then fuzz it.
fuzz_one() {
  local t=$1 log="$dir/logs/$1.log"
  mkdir -p "$dir/corpus/$t" "$dir/findings/$t"
  local replay=("$dir/seeds/$t")
  [ -d "$root/fuzz/regressions/$t" ] && replay+=("$root/fuzz/regressions/$t")
  if ! UVO_FUZZ_TARGET=$t "$dir/bin/uvo_fuzz" "${limits[@]}" -runs=0 -artifact_prefix="$dir/findings/$t/" \
    "${replay[@]}" >"$log" 2>&1; then
    echo "$t: a seed or saved crasher fails (see $log)"
    return 1
  fi
  # The budget is CPU time: on a loaded machine one wall-clock round gets
  # less, so rounds follow one another on the growing corpus until the
  # target has had its CPU-seconds (at most 20 rounds).
  local rc=0 TIMEFORMAT='%U %S' cpu=0 runs=0 round used got
  for round in $(seq 1 20); do
    [ "$cpu" -lt "$seconds" ] || break
    { time UVO_FUZZ_TARGET=$t "$dir/bin/uvo_fuzz" "${limits[@]}" -max_total_time=$((seconds - cpu)) \
      -artifact_prefix="$dir/findings/$t/" -print_final_stats=1 \
      "$dir/corpus/$t" "$dir/seeds/$t" >>"$log" 2>&1 || rc=$?; } 2>"$log.cpu"
    used=$(awk '{printf "%.0f", $1 + $2}' "$log.cpu")
    got=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    cpu=$((cpu + used))
    runs=$((runs + ${got:-0}))
    if [ "$rc" -ne 0 ]; then
      echo "$t: finding in $dir/findings/$t after $cpu CPU-seconds (see $log)"
      return 1
    fi
  done
  echo "$t: $runs runs in $cpu CPU-seconds, clean"
}
export -f fuzz_one
export dir root seconds
export limits_text="${limits[*]}"
mkdir -p "$dir/logs"
printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'limits=($limits_text); fuzz_one "$1"' _ {}
