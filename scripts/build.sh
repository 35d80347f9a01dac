#!/usr/bin/env bash
# Configures and builds into the given directory.
# Usage: scripts/build.sh BUILD_DIR [extra cmake arguments]
# UVO_JOBS sets the number of parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "${UVO_JOBS:-$(nproc)}"
