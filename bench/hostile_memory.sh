#!/usr/bin/env bash
# Peak memory and time of qilconvert on two small files that claim huge
# images, which it reads row by row:
#   - a PDF of 2 MB whose one image is 46000 x 46000 gray samples of 0 under
#     Flate (2.1 GB decoded),
#   - a TIFF of 1 MB with one Deflate strip of 32768 x 32768 gray samples
#     (1 GiB decoded).
# Each is converted to PNG under /usr/bin/time -v; the table gives the
# maximum resident set and the wall time, beside the target: at most
# 64 MiB peak for each (the rows are pulled, not the image held).
# Then TIFF files of tests/tools/tiff_fixtures.py that claim tiles and
# planar strips far beyond their data, converted with --memory-limit 64:
#   - huge-tile: one 807 MB Deflate tile of zeros in 780 KB (held once;
#     refused at once when the TIFF reader takes the caller's limit),
#   - huge-tile-cut: the same tile with 8 KB of its data,
#   - huge-planar-strips: 18000 x 18000 planar RGB, one 324 MB strip per
#     plane and a few bytes of data.
# These fail (their data ends or the limit refuses them); the table shows
# the peak they reach first.
#
#   bench/hostile_memory.sh [BUILD_DIR]   (default: build/, with bin/qilconvert)
#
# The inputs are written by Python's zlib into a temporary directory; the
# outputs go there too and are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qilconvert=$build/bin/qilconvert
target_kb=$((64 * 1024))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

PYTHONPATH="$root/bench" python3 - "$work" <<'PY'
import struct, sys, zlib
from pdf_file import pdf_bytes

work = sys.argv[1]

def deflated_zeros(total, chunk=1 << 24):
    z = zlib.compressobj(9)
    out = []
    zero = bytes(chunk)
    left = total
    while left:
        n = min(left, chunk)
        out.append(z.compress(zero if n == chunk else bytes(n)))
        left -= n
    out.append(z.flush())
    return b"".join(out)

# The PDF: one page, one Flate image of 46000 x 46000 gray samples.
side = 46000
data = deflated_zeros(side * side)
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 612] /Resources << /XObject << /Im0 4 0 R >> >>"
    b" /Contents 5 0 R >>",
    b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8"
    b" /Filter /FlateDecode /Length %d >>\nstream\n" % (side, side, len(data)) + data + b"\nendstream",
]
content = b"q 612 0 0 612 0 0 cm /Im0 Do Q"
objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
open(work + "/flate-46000.pdf", "wb").write(pdf_bytes(objects))

# The TIFF: 32768 x 32768 gray samples in one Deflate strip.
side = 32768
strip = deflated_zeros(side * side)
entries = [(256, 4, 1, side), (257, 4, 1, side), (258, 3, 1, 8), (259, 3, 1, 8), (262, 3, 1, 1),
           (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, side), (279, 4, 1, len(strip))]
ifd_at = 8
data_at = ifd_at + 2 + 12 * len(entries) + 4
tif = bytearray(b"II*\x00" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries)))
for tag, kind, count, value in entries:
    if tag == 273:
        value = data_at
    packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
    tif += struct.pack("<HHI", tag, kind, count) + packed
tif += struct.pack("<I", 0) + strip
open(work + "/deflate-strip-32768.tif", "wb").write(tif)
PY

printf '%-28s %10s %12s %10s %8s %s\n' input "file KiB" "peak KiB" "wall s" target result
status=0
for input in flate-46000.pdf deflate-strip-32768.tif; do
  size=$(($(stat -c %s "$work/$input") / 1024))
  /usr/bin/time -v -o "$work/time.txt" "$qilconvert" --quiet "$work/$input" "$work/out.png" \
    >"$work/run.txt" 2>&1 || true
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  code=$(awk -F': ' '/Exit status/ {print $2}' "$work/time.txt")
  verdict=ok
  if [ "$code" != 0 ]; then
    verdict="failed ($(head -c 200 "$work/run.txt" | tr '\n' ' '))"
    status=1
  elif [ "$peak" -gt "$target_kb" ]; then
    verdict="over the target"
    status=1
  fi
  printf '%-28s %10s %12s %10s %8s %s\n' "$input" "$size" "$peak" "$wall" "$target_kb" "$verdict"
  rm -f "$work/out.png"
done
for kind in huge-tile huge-tile-cut huge-planar-strips; do
  python3 "$root/tests/tools/tiff_fixtures.py" "$kind" "$work/$kind.tif"
  size=$(($(stat -c %s "$work/$kind.tif") / 1024))
  /usr/bin/time -v -o "$work/time.txt" "$qilconvert" --quiet --memory-limit 64 "$work/$kind.tif" \
    "$work/out.png" >"$work/run.txt" 2>&1 || true
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  verdict=ok
  if [ "$peak" -gt "$target_kb" ]; then
    verdict="over the target"
    status=1
  fi
  printf '%-28s %10s %12s %10s %8s %s\n' "$kind.tif" "$size" "$peak" "$wall" "$target_kb" "$verdict"
  rm -f "$work/out.png" "$work/$kind.tif"
done
exit $status
