#!/usr/bin/env bash
# Builds the libFuzzer program with clang (this project's libraries, modules
# and helper programs instrumented for coverage and built with
# AddressSanitizer and UndefinedBehaviorSanitizer; the system's libtiff,
# libjpeg, libpng, zlib, openjpeg, JBIG-KIT, qpdf, lcms2, LibRaw, jxrlib and
# jbig2dec are linked as Debian ships them, without instrumentation, so the
# fuzzer sees no coverage inside them and their faults show only where
# they reach this code: the JPEG XR and JBIG2 targets, almost all decoder,
# gain little), makes the seeds with the libraries' own writers and
# scripts/hostile_files.py (crafted files that claim huge images, JBIG2
# streams that nothing here writes), fetches the corpus of real files that
# other programs wrote (scripts/fuzz_corpus.py, cached), replays every seed,
# real file and saved crasher (fuzz/regressions/<target>/), then fuzzes
# each target from all of them.
# Usage: scripts/fuzz.sh [MINUTES | -s SECONDS | --campaign] [target...]
#   CPU-MINUTES per target (default 10); -s gives CPU-seconds instead (CI
#   runs -s 20); --campaign is the long run: 10 CPU-minutes per target, at
#   most 3 targets at once unless UVO_JOBS says otherwise.
# Environment: UVO_FUZZ_DIR build directory (default build-fuzz),
#   UVO_JOBS parallel campaigns and build jobs (default: every core),
#   UVO_FUZZ_CORPUS the cache of real files (default ~/.cache/uvo/fuzz-corpus;
#   fetched only when missing), UVO_FUZZ_REAL=0 to leave the real files out,
#   UVO_FUZZ_UNTIL a time (as date -d reads it) after which no target fuzzes
#   on: a campaign on a shared machine stops there and says how far it got.
# Inputs that crash land in <build>/findings/<target>/; the working corpus
# grows in <build>/corpus/<target>/; <build>/logs/summary.tsv has one line
# per target (runs, CPU-seconds, coverage, corpus size, result). Exits
# non-zero on any finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=600
jobs=${UVO_JOBS:-$(nproc)}
if [ "${1:-}" = "--campaign" ]; then
  jobs=${UVO_JOBS:-3}
  shift
elif [ "${1:-}" = "-s" ]; then
  seconds=$2
  shift 2
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$(($1 * 60))
  shift
fi
dir=${UVO_FUZZ_DIR:-$root/build-fuzz}
real=${UVO_FUZZ_CORPUS:-${HOME:-/root}/.cache/uvo/fuzz-corpus}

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
# crafted files that claim huge images on little data, and JBIG2 streams,
# beside the seeds
python3 "$root/scripts/hostile_files.py" "$dir/seeds" "${targets[@]}"
if [ "${UVO_FUZZ_REAL:-1}" != 0 ]; then
  python3 "$root/scripts/fuzz_corpus.py" "$real" "${targets[@]}"
else
  real=/nonexistent
fi

# The limits every input is held to: no allocation over 256 MiB, 10
# seconds. The fuzz programs set the libraries' memory bound to half that
# (fuzz/fuzz_targets.h), so that a large valid image is refused by the
# bound instead of reaching the allocation limit. The process as a whole
# may grow to 1 GiB: AddressSanitizer keeps the stack of every distinct
# allocation site it meets (20 frames each, never freed), which a long
# campaign on a large target (pdf) takes past 256 MiB of resident memory
# with its own heap flat.
limits=(-rss_limit_mb=1024 -malloc_limit_mb=256 -timeout=10)

# One target: replay its seeds and saved crashers, then fuzz it.
fuzz_one() {
  local t=$1 log="$dir/logs/$1.log"
  mkdir -p "$dir/corpus/$t" "$dir/findings/$t"
  local replay=("$dir/seeds/$t") given=("$dir/seeds/$t")
  [ -d "$real/corpus/$t" ] && replay+=("$real/corpus/$t") && given+=("$real/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && replay+=("$root/fuzz/regressions/$t")
  if ! UVO_FUZZ_TARGET=$t "$dir/bin/uvo_fuzz" "${limits[@]}" -runs=0 -artifact_prefix="$dir/findings/$t/" \
    "${replay[@]}" >"$log" 2>&1; then
    echo "$t: a seed, real file or saved crasher fails (see $log)"
    printf '%s\t0\t0\t-\t-\treplay fails\n' "$t" >"$dir/logs/$t.tsv"
    return 1
  fi
  # The budget is CPU time: on a loaded machine one wall-clock round gets
  # less, so rounds follow one another on the growing corpus until the
  # target has had its CPU-seconds (at most 20 rounds).
  local rc=0 TIMEFORMAT='%U %S' cpu=0 runs=0 round used got wall left stopped=
  for round in $(seq 1 20); do
    [ "$cpu" -lt "$seconds" ] || break
    wall=$((seconds - cpu))
    if [ "$until" -gt 0 ]; then
      left=$((until - $(date +%s)))
      if [ "$left" -le 0 ]; then
        stopped=" (stopped at the deadline)"
        break
      fi
      [ "$left" -lt "$wall" ] && wall=$left
    fi
    { time UVO_FUZZ_TARGET=$t "$dir/bin/uvo_fuzz" "${limits[@]}" -max_total_time=$wall \
      -artifact_prefix="$dir/findings/$t/" -print_final_stats=1 \
      "$dir/corpus/$t" "${given[@]}" >>"$log" 2>&1 || rc=$?; } 2>"$log.cpu"
    used=$(awk '{printf "%.0f", $1 + $2}' "$log.cpu")
    got=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    cpu=$((cpu + used))
    runs=$((runs + ${got:-0}))
    [ "$rc" -eq 0 ] || break
  done
  # coverage and features of the last round's closing line; corpus size
  local cov ft units result=clean$stopped
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || true)
  units=$(find "$dir/corpus/$t" -type f | wc -l)
  if [ "$rc" -ne 0 ]; then
    result="finding: $(grep -o -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)[^(]*|runtime error: .*|Test unit written to .*' "$log" |
      tail -1)"
  fi
  printf '%s\t%s\t%s\t%s/%s\t%s\t%s\n' "$t" "$runs" "$cpu" "${cov:-?}" "${ft:-?}" "$units" "$result" >"$dir/logs/$t.tsv"
  if [ "$rc" -ne 0 ]; then
    echo "$t: finding in $dir/findings/$t after $cpu CPU-seconds (see $log)"
    return 1
  fi
  echo "$t: $runs runs in $cpu CPU-seconds, clean"
}
export -f fuzz_one
until=0
[ -n "${UVO_FUZZ_UNTIL:-}" ] && until=$(date -d "$UVO_FUZZ_UNTIL" +%s)
export dir root seconds real until
export limits_text="${limits[*]}"
mkdir -p "$dir/logs"
for t in "${targets[@]}"; do rm -f "$dir/logs/$t.tsv"; done
status=0
printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'limits=($limits_text); fuzz_one "$1"' _ {} || status=$?
{
  printf 'target\truns\tcpu_s\tcov/ft\tcorpus\tresult\n'
  for t in "${targets[@]}"; do cat "$dir/logs/$t.tsv" 2>/dev/null || printf '%s\t-\t-\t-\t-\tnot run\n' "$t"; done
} >"$dir/logs/summary.tsv"
column -t -s $'\t' "$dir/logs/summary.tsv" 2>/dev/null || cat "$dir/logs/summary.tsv"
exit "$status"
