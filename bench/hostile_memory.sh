#!/usr/bin/env bash
# Peak memory and time of qilconvert on small files that claim huge images:
#   - a PDF of 2 MB whose one image is 46000 x 46000 gray samples of 0 under
#     Flate (2.1 GB decoded), and a TIFF of 1 MB with one Deflate strip of
#     32768 x 32768 gray samples (1 GiB decoded), both read row by row and
#     converted with the default bound: at most 64 MiB peak each;
#   - the crafted files of scripts/hostile_files.py (JPEG 2000 code streams
#     of empty packets, alone and as /JPXDecode in a PDF, interlaced PNG cut
#     short or whole, a PNG put into a PDF and into PostScript), converted under
#     --memory-limit 64: each refused with the bound named or written, at
#     most 64 MiB plus the converter's own peak on a tiny file (the target
#     column; the hostile-file test asserts the same with a margin).
# Each is converted under /usr/bin/time -v with an address space of at most
# 6 GiB (ulimit -v), so that an unbounded build fails where it would take the
# machine; the table gives the exit status, maximum resident set and wall
# time.
#
# Further rows hold files that claim more than may be held, converted
# with --memory-limit 64; each must be refused at once, within the same
# 64 MiB and 2 s:
#   - a valid JPEG XR file of 782 KB that JxrEncApp writes (-q 255) from a
#     black 20000 x 20000 RGB image (1.2 GB decoded; skipped without
#     JxrEncApp, package libjxr-tools; writing it takes a minute),
#   - a DNG of 66 KB claiming 20000 x 20000 pixels in lossless-JPEG tiles
#     that all point at one tile,
#   - a PDF of 753 bytes whose /JBIG2Decode image holds an immediate
#     generic region of 3866624 x 1610612736 pixels on a 96 x 96 page.
#
#   bench/hostile_memory.sh [BUILD_DIR]   (default: build/, with bin/qilconvert)
#
# The inputs are written by Python into a temporary directory; the outputs
# go there too and are removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qilconvert=$build/bin/qilconvert
target_kb=$((64 * 1024))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
encoder=$(command -v JxrEncApp || true)

python3 - "$work" "$root/scripts" "$encoder" <<'PY'
import struct, sys, zlib

work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
sys.path.insert(0, sys.argv[2] + "/../bench")
import hostile_files
from pdf_file import pdf_bytes

def write_pdf(path, objects):
    open(path, "wb").write(pdf_bytes(objects))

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
pdf = hostile_files.pdf_with_image(side, side, "DeviceGray", 8, ["FlateDecode"], deflated_zeros(side * side))
open(work + "/flate-46000.pdf", "wb").write(pdf)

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

def lossless_jpeg(width, height, samples):
    """A lossless JPEG (SOF3, predictor 1) of one 16-bit component."""
    bits = [0, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0]
    code, length = {}, {}
    nxt, symbol = 0, 0
    for n in range(1, 17):
        for _ in range(bits[n - 1]):
            code[symbol], length[symbol] = nxt, n
            nxt += 1
            symbol += 1
        nxt <<= 1
    out, acc, held = bytearray(), 0, 0
    def put(value, count):
        nonlocal acc, held
        acc = (acc << count) | (value & ((1 << count) - 1))
        held += count
        while held >= 8:
            byte = (acc >> (held - 8)) & 0xFF
            out.append(byte)
            if byte == 0xFF:
                out.append(0)
            held -= 8
        acc &= (1 << held) - 1
    for y in range(height):
        for x in range(width):
            at = y * width + x
            predicted = samples[at - 1] if x else samples[at - width] if y else 32768
            diff = ((samples[at] - predicted + 32768) & 0xFFFF) - 32768
            category = abs(diff).bit_length()
            put(code[category], length[category])
            if 0 < category < 16:
                put(diff if diff > 0 else diff + (1 << category) - 1, category)
    if held:
        put(0xFF, 8 - held)
    head = bytes([0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 16]) + struct.pack(">HH", height, width)
    head += bytes([1, 1, 0x11, 0, 0xFF, 0xC4, 0, 2 + 1 + 16 + 17, 0]) + bytes(bits) + bytes(range(17))
    head += bytes([0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 0, 0])
    return head + bytes(out) + bytes([0xFF, 0xD9])

# The DNG: 20000 x 20000 16-bit CFA samples in 256 x 256 tiles, all at the
# offset of one flat tile, with the DNG tags LibRaw needs.
side, tile = 20000, 256
block = lossless_jpeg(tile, tile, [2000] * (tile * tile))
count = ((side + tile - 1) // tile) ** 2
model = b"QIL Test Camera\0"
matrix = b"".join(struct.pack("<ii", 10000 if i % 4 == 0 else 0, 10000) for i in range(9))
entries = [
    (254, 4, 1, struct.pack("<I", 0)), (256, 4, 1, struct.pack("<I", side)),
    (257, 4, 1, struct.pack("<I", side)), (258, 3, 1, struct.pack("<HH", 16, 0)),
    (259, 3, 1, struct.pack("<HH", 7, 0)), (262, 3, 1, struct.pack("<HH", 32803, 0)),
    (277, 3, 1, struct.pack("<HH", 1, 0)), (284, 3, 1, struct.pack("<HH", 1, 0)),
    (322, 4, 1, struct.pack("<I", tile)), (323, 4, 1, struct.pack("<I", tile)),
    (324, 4, count, None), (325, 4, count, struct.pack("<I", len(block)) * count),
    (33421, 3, 2, struct.pack("<HH", 2, 2)), (33422, 1, 4, bytes([0, 1, 1, 2])),
    (50706, 1, 4, bytes([1, 4, 0, 0])), (50708, 2, len(model), model),
    (50717, 3, 1, struct.pack("<HH", 8000, 0)), (50721, 10, 9, matrix),
    (50728, 5, 3, struct.pack("<IIIIII", 1, 1, 1, 1, 1, 1)),
]
after = 8 + 2 + 12 * len(entries) + 4
values, offsets_at, packed = bytearray(), None, []
for tag, kind, n, value in entries:
    if value is None:
        offsets_at, value = len(values), bytes(4 * count)
    if len(value) > 4:
        packed.append((tag, kind, n, struct.pack("<I", after + len(values))))
        values += value
    else:
        packed.append((tag, kind, n, value))
values[offsets_at:offsets_at + 4 * count] = struct.pack("<I", after + len(values)) * count
dng = bytearray(b"II*\0" + struct.pack("<IH", 8, len(packed)))
for tag, kind, n, value in packed:
    dng += struct.pack("<HHI", tag, kind, n) + value
open(work + "/shared-tiles-20000.dng", "wb").write(bytes(dng + struct.pack("<I", 0) + values + block))

# The PDF: its image's JBIG2 segments (page information, the region, the
# end of the page), embedded without a file header.
def segment(number, kind, page, data):
    return struct.pack(">IBBBI", number, kind, 0, page, len(data)) + data
region = struct.pack(">IIIIB", 3866624, 1610612736, 0, 0, 0) + bytes(
    [0, 3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE, 0, 0, 0xFF, 0xAC])
data = (segment(0, 48, 1, struct.pack(">IIIIBH", 96, 96, 0, 0, 0, 0)) + segment(1, 38, 1, region) +
        segment(2, 49, 1, b""))
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 96 96] /Resources << /XObject << /Im0 4 0 R >> >>"
    b" /Contents 5 0 R >>",
    b"<< /Type /XObject /Subtype /Image /Width 96 /Height 96 /ColorSpace /DeviceGray /BitsPerComponent 1"
    b" /Filter /JBIG2Decode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream",
]
content = b"q 96 0 0 96 0 0 cm /Im0 Do Q"
objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
write_pdf(work + "/jbig2-region.pdf", objects)

# The raw image JxrEncApp encodes: black 20000 x 20000 RGB.
if sys.argv[3]:
    with open(work + "/black-20000.ppm", "wb") as f:
        f.write(b"P6\n20000 20000\n255\n")
        row = bytes(20000 * 3)
        for _ in range(20000):
            f.write(row)
PY

python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import hostile_files as h
for n, make in h.HOSTILE.items(): open(sys.argv[2] + "/" + n, "wb").write(make())
open(sys.argv[2] + "/tiny.png", "wb").write(h.png_zeros(16, 16, 3, 0))' "$root/scripts" "$work"

# input, output extension, options
rows=(
  "flate-46000.pdf png"
  "deflate-strip-32768.tif png"
  "tiny.png png --memory-limit 64"
  "j2k-60000-rgb-empty.j2k png --memory-limit 64"
  "j2k-30000-gray-empty.j2k png --memory-limit 64"
  "jpx-30000-gray-empty.pdf png --memory-limit 64"
  "jpx-7000-gray-49mb.pdf png --memory-limit 64"
  "png-36000-rgb-interlaced-1k.png png --memory-limit 64"
  "png-6000-rgb-interlaced.png png --memory-limit 64"
  "png-4000-rgb-interlaced.png png --memory-limit 64"
  "png-8000-rgb.png pdf --memory-limit 64"
  "png-8000-rgb.png ps --memory-limit 64"
  "huge-tile.tif png --memory-limit 64"
  "huge-tile-cut.tif png --memory-limit 64"
  "huge-planar-strips.tif png --memory-limit 64"
  "shared-tiles-20000.dng png --memory-limit 64"
  "jbig2-region.pdf png --memory-limit 64"
)
# TIFF files that claim tiles and planar strips far beyond their data.
for kind in huge-tile huge-tile-cut huge-planar-strips; do
  python3 "$root/tests/tools/tiff_fixtures.py" "$kind" "$work/$kind.tif"
done
# A valid JPEG XR file of a black 20000 x 20000 image, where JxrEncApp is.
if [ -n "$encoder" ]; then
  "$encoder" -i "$work/black-20000.ppm" -o "$work/black-20000.jxr" -q 255 >/dev/null 2>&1
  rows+=("black-20000.jxr png --memory-limit 64")
fi
rm -f "$work/black-20000.ppm"
printf '%-32s %-4s %8s %5s %12s %10s %8s %s\n' input out "file KiB" exit "peak KiB" "wall" target result
status=0
overhead=0
for row in "${rows[@]}"; do
  read -r input ext options <<<"$row"
  size=$(($(stat -c %s "$work/$input") / 1024))
  # shellcheck disable=SC2086
  (ulimit -v $((6 << 20)) && /usr/bin/time -v -o "$work/time.txt" "$qilconvert" --quiet $options "$work/$input" \
    "$work/out.$ext" >"$work/run.txt" 2>&1) || true
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  code=$(awk -F': ' '/Exit status/ {print $2}' "$work/time.txt")
  [ "$input" = tiny.png ] && overhead=$peak
  target=$target_kb
  [ -z "$options" ] || target=$((target_kb + overhead))
  verdict=ok
  if [ "$code" != 0 ] && ! grep -q "an image may hold in memory\|memory limit\|too short for the image size\|larger than its page\|share" "$work/run.txt"; then
    verdict="failed ($(head -c 160 "$work/run.txt" | tr '\n' ' '))"
    status=1
  elif [ "$code" != 0 ]; then
    verdict="refused ($(grep -o -m1 '[^:]*\(bytes an image may hold in memory\|too short for the image size\)' "$work/run.txt" | head -c 90))"
  fi
  if [ "$peak" -gt "$target" ]; then
    verdict="over the target; $verdict"
    status=1
  fi
  printf '%-32s %-4s %8s %5s %12s %10s %8s %s\n' "$input" "$ext" "$size" "$code" "$peak" "$wall" "$target" "$verdict"
  rm -f "$work/out.$ext"
done
exit $status
