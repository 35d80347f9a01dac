#!/usr/bin/env bash
# Runs the example program of tools/ from the given build directory.
set -euo pipefail
build=$1
out="$build/example"
mkdir -p "$out"
"$build/bin/qilexample" "$out"
