#!/usr/bin/env bash
# Runs the example program of tools/ from the given build directory, then
# converts the TIFF file it wrote with qilconvert: turned a quarter turn
# into a JPEG file, and into a PNG file.
set -euo pipefail
build=$1
out="$build/example"
mkdir -p "$out"
"$build/bin/qilexample" "$out"
"$build/bin/qilconvert" --rotate 90 "$out/example.tif" "$out/example-rotated.jpg"
"$build/bin/qilconvert" "$out/example.tif" "$out/example.png"
