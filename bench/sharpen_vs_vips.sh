#!/usr/bin/env bash
# Times the 3 x 3 sharpen, the same kernel as a general convolution and the
# fast unsharp mask (bench_sharpen_bench, 10000 x 10000 RGB through a whole
# streamline) beside vips conv and vips sharpen on an image of the same
# size, one thread each. Prints CPU seconds per run (user and system, the
# steadier figure on a busy machine).
#
#   bench/sharpen_vs_vips.sh [BUILD_DIR]   (default: build/, configured with -DUVO_BUILD_BENCH=ON)
#
# Needs libvips-tools and about 1 GB below $TMPDIR. Not run by CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench="$build/bin/bench_sharpen_bench"
for tool in "$bench" /usr/bin/vips /usr/bin/time; do
  [ -x "$tool" ] || { echo "sharpen_vs_vips.sh: $tool is missing" >&2; exit 1; }
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/sharpenvips.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export VIPS_CONCURRENCY=1

# A noisy 8-bit sRGB image in vips' own format.
vips gaussnoise "$tmp/n.v" 10000 10000 --mean 128 --sigma 40
vips cast "$tmp/n.v" "$tmp/g.v" uchar
vips bandjoin "$tmp/g.v $tmp/g.v $tmp/g.v" "$tmp/b.v"
vips copy "$tmp/b.v" "$tmp/rgb.v" --interpretation srgb
rm -f "$tmp/n.v" "$tmp/g.v" "$tmp/b.v"
printf '3 3 32 0\n0 -8 0\n-8 64 -8\n0 -8 0\n' > "$tmp/sharpen0.mat"

cpu() { # label command...
  /usr/bin/time -f '%U %S' -o "$tmp/t" "${@:2}" > /dev/null 2>&1
  awk -v l="$1" '{ printf "%-28s %6.2f cpu-s\n", l, $1 + $2 }' "$tmp/t"
  rm -f "$tmp/out.v"
}
cpu "vips conv 3x3 (integer)" vips conv "$tmp/rgb.v" "$tmp/out.v" "$tmp/sharpen0.mat" --precision integer
cpu "vips sharpen" vips sharpen "$tmp/rgb.v" "$tmp/out.v"
"$bench" --benchmark_filter='Sharpen3x3|General2DFilter3x3|FastUSM|PassThrough' 2>/dev/null |
  awk '/^BM_/ { printf "%-28s %6.2f cpu-s (per run)\n", $1, $4 / 1000 }'
