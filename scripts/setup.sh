#!/usr/bin/env bash
# Installs the build dependencies, builds the libraries and the tools, and
# runs the example converter on a sample image it makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DUVO_BUILD_TESTS=OFF
"$root/scripts/run-example.sh" "$root/build"
