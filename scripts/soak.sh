#!/usr/bin/env bash
# The long soak run (not part of CI): 20,000 conversions in one process, a
# new record for each, checking that resident memory and open descriptors
# do not grow. Builds the optimised tree first when it is missing.
# Usage: scripts/soak.sh [RUNS]   (default 20000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
if [ ! -x "$build/bin/qil_soak_test" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "${UVO_JOBS:-$(nproc)}" --target qil_soak_test
fi
mkdir -p "$build/tmp"
report="$build/tmp/soak.xml"
TMPDIR="$build/tmp" UVO_SOAK_RUNS="${1:-20000}" "$build/bin/qil_soak_test" --gtest_output="xml:$report"
# The resident sizes and descriptor count the test measured.
grep -o 'name="\(resident_kb_[a-z_]*\|descriptors\)" value="[0-9]*"' "$report"
