#!/usr/bin/env bash
# Installs what the tests need, checks the sources' layout, builds, and runs
# the whole suite twice:
# an optimised build, then a debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer, with the API reference built in between; the
# fuzz targets' seeds, saved crashers and corpus of real files are replayed
# in both. Last, the thread test alone under ThreadSanitizer. Fuzzing itself
# is scripts/fuzz.sh's campaign, not part of this run.
# UVO_JOBS sets the parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" all
jobs=${UVO_JOBS:-$(nproc)}
# Every C and C++ source laid out as .clang-format says.
bash "$root/scripts/check-format.sh"
# The real files the fuzz corpus test replays and the converter's real-file
# test converts (fetched once, then cached).
export UVO_FUZZ_CORPUS=${UVO_FUZZ_CORPUS:-${HOME:-/root}/.cache/uvo/fuzz-corpus}
python3 "$root/scripts/fuzz_corpus.py" "$UVO_FUZZ_CORPUS"
python3 "$root/scripts/real_files.py" "$UVO_FUZZ_CORPUS"

# Line tables only (-g1): backtraces keep their file and line, and the two
# builds compile and link in about a third less time than with full debug
# information. Both builds treat warnings as errors.
lines_only=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
  -DCMAKE_C_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_DEBUG="-g1")

"$root/scripts/build.sh" "$root/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUVO_WERROR=ON "${lines_only[@]}"
(cd "$root/build-test" && ctest --output-on-failure -j "$jobs" --timeout 300)
"$root/scripts/test-install.sh" "$root/build-test"
# The API reference: fails on any doxygen warning, an undocumented public
# call, field, parameter or return value among them.
bash "$root/scripts/docs.sh" "$root/build-test/docs"

# Each test program runs whole in one process here: thousands of sanitized
# process starts and leak checks would cost more than the tests.
"$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DUVO_SANITIZE=ON -DUVO_WERROR=ON \
  -DUVO_TEST_WHOLE_PROGRAMS=ON "${lines_only[@]}"
(cd "$root/build-sanitize" && \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" --timeout 600)

# ThreadSanitizer: only the thread test and what it loads (the format
# modules, the JBIG2 and JPEG XR decoder programs), built and run on their
# own; the first report fails it.
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUVO_SANITIZE=thread \
  "${lines_only[@]}"
cmake --build "$root/build-tsan" -j "$jobs" --target qil_threads_test
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
  ctest --output-on-failure -R '^ConcurrentConversions\.' --timeout 900)
