#!/usr/bin/env bash
# Runs every test program of a build once, whole, under valgrind's memcheck:
# leaks (definite and possible), uninitialised reads and invalid accesses
# all count as errors. Programs the tests start with exec (djpeg, qpdf,
# vips, ...) are not traced; tests/valgrind.supp holds the few suppressions
# for defects inside third-party libraries.
# Usage: scripts/valgrind.sh [BUILD_DIR [PROGRAM...]]
#   BUILD_DIR defaults to build-test, as scripts/test.sh makes it; PROGRAMs
#   (names such as ryxcore_png_tests) limit the run to those, otherwise every
#   test program ctest lists runs, and must be built.
# Environment: UVO_JOBS programs run at once (default: every core),
#   UVO_VALGRIND_TIMEOUT seconds one program may take (default 7200),
#   UVO_VALGRIND_DIR where the logs go (default <build>/valgrind).
# One line per program; each program's memcheck log is <dir>/<program>.log,
# its own output <dir>/<program>.log.out. Each program gets its own TMPDIR.
# Exits non-zero when any program fails, reports an error or times out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-test}" && pwd)
[ $# -gt 0 ] && shift
jobs=${UVO_JOBS:-$(nproc)}
limit=${UVO_VALGRIND_TIMEOUT:-7200}
supp=$root/tests/valgrind.supp
logs=$(mkdir -p "${UVO_VALGRIND_DIR:-$build/valgrind}" && cd "${UVO_VALGRIND_DIR:-$build/valgrind}" && pwd)

# One line per test program, slowest first by the last ctest timings:
# program, working directory, then its environment assignments, tab-separated.
(cd "$build" && ctest --show-only=json-v1) | python3 -c '
import collections, json, os, sys
build = sys.argv[1]
cost = collections.Counter()
names = {}
programs = collections.OrderedDict()
for t in json.load(sys.stdin)["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    if props.get("DISABLED") or not t.get("command"):
        continue
    program = t["command"][0]
    names[t["name"]] = program
    programs.setdefault(program, [props.get("WORKING_DIRECTORY", build)] + props.get("ENVIRONMENT", []))
timings = os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")
if os.path.exists(timings):
    for line in open(timings):
        fields = line.rstrip("\n").rsplit(" ", 2)
        if len(fields) == 3 and fields[0] in names:
            cost[names[fields[0]]] += float(fields[2])
wanted = set(sys.argv[2:])
unknown = wanted - {os.path.basename(p) for p in programs}
if unknown:
    sys.exit("no such test program: " + " ".join(sorted(unknown)))
for program in sorted(programs, key=lambda p: -cost[p]):
    if not wanted or os.path.basename(program) in wanted:
        print("\t".join([program] + programs[program]))
' "$build" "$@" >"$logs/programs.txt"

# One program: its whole run under memcheck, with the environment and
# working directory ctest gives it. UVO_UNDER_VALGRIND lets tests that bound
# processor time or memory widen their bounds (valgrind's own header tells
# them too, where the build had it). libjpeg-turbo's SIMD routines work on
# whole vectors, padding lanes included, which memcheck cannot follow lane by
# lane: JSIMD_FORCENONE keeps it on the plain C routines, which it can.
run_one() {
  local program working
  IFS=$'\t' read -r -a fields <<<"$1"
  program=${fields[0]}
  working=${fields[1]}
  local name log start rc=0
  name=$(basename "$program")
  log=$logs/$name.log
  start=$(date +%s)
  rm -rf "${logs:?}/tmp/$name" && mkdir -p "$logs/tmp/$name"
  (cd "$working" && env "${fields[@]:2}" TMPDIR="$logs/tmp/$name" UVO_UNDER_VALGRIND=1 JSIMD_FORCENONE=1 \
    timeout --kill-after=30 "$limit" valgrind --tool=memcheck --leak-check=full \
    --errors-for-leak-kinds=definite,possible --show-leak-kinds=definite,possible \
    --error-exitcode=99 --trace-children=no --child-silent-after-fork=no \
    --num-callers=30 --vgdb=no --suppressions="$supp" --log-file="$log.%p" \
    "$program" >"$log.out" 2>&1) || rc=$?
  # Forked children write their own memcheck logs: keep those that ran our
  # code to the end (a death test's child), not those that went on to exec
  # a tool.
  : >"$log"
  for f in "$log".[0-9]*; do
    grep -q 'ERROR SUMMARY' "$f" 2>/dev/null && cat "$f" >>"$log"
  done
  rm -f "$log".[0-9]*
  local took=$(($(date +%s) - start)) errors
  errors=$(grep -ho 'ERROR SUMMARY: [0-9]*' "$log" | awk '{s += $3} END {print s + 0}')
  if [ "$rc" -eq 0 ] && [ "$errors" -eq 0 ]; then
    echo "$name: clean (${took}s)"
    return 0
  fi
  case $rc in
    0 | 99) echo "$name: $errors errors (${took}s; see $log)" ;;
    124 | 137) echo "$name: timed out after ${took}s (see $log, $log.out)" ;;
    *) echo "$name: tests failed, exit $rc, $errors errors (${took}s; see $log.out, $log)" ;;
  esac
  return 1
}
export -f run_one
export logs limit supp

count=$(wc -l <"$logs/programs.txt")
if tr '\n' '\0' <"$logs/programs.txt" | xargs -0 -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}; then
  echo "memcheck: all $count programs clean"
else
  echo "memcheck: not every one of the $count programs is clean (logs in $logs)"
  exit 1
fi
