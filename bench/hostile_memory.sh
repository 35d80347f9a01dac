#!/usr/bin/env bash
# Peak memory and time of qilconvert on small files that claim huge images:
#   - a PDF of 2 MB whose one image is 46000 x 46000 gray samples of 0 under
#     Flate (2.1 GB decoded), PDFs whose one image of 0 samples is under
#     [/ASCII85Decode /FlateDecode] (768 MB decoded, 938 KB) or LZW alone
#     (432 MB decoded, 321 KB), and a TIFF of 1 MB with one Deflate strip of
#     32768 x 32768 gray samples (1 GiB decoded), all read row by row and
#     converted with the default bound: at most 64 MiB peak each; so is a
#     PDF page whose 90000 x 90000 /CCITTFaxDecode image (K -1) is coded as
#     one white row and the end-of-block mark (refused at its second row);
#   - the crafted files of scripts/hostile_files.py, converted as its ROWS
#     say under --memory-limit 64 (JPEG 2000 code streams of empty
#     packets, alone and as /JPXDecode in a PDF, PDF images under filter
#     chains read row by row, interlaced PNG cut short or
#     whole, a PNG put into a PDF and into PostScript, TIFF tiles and
#     planar strips far beyond their data, progressive JPEG of 6000 scans alone and as /DCTDecode,
#     a /JBIG2Decode region far beyond the bound, a DNG whose tiles share
#     one tile's data, JPEG XR of a black 5000 x 5000 image where JxrEncApp
#     is, a PDF page whose content inflates to 900 MB of white space before
#     it draws an 8 x 8 image, 4 images naming one ICC profile stream that
#     inflates to 400 MB, a Flate predictor of 2^31 - 1 columns, fax data
#     of one row for a 20000 x 20000 image, JPEG 2000 of 65535 tiles or of
#     millions of precincts, PNG of a hundred 8 MB texts or of a 2^31-byte
#     row on 10 bytes of data, arithmetic-coded JPEG of an empty scan
#     beyond the bound and within it, JPEG of 250000 comments): each
#     refused with its reason or written, at most 64 MiB plus the
#     converter's own peak on a tiny file (the target column; the
#     hostile-file test asserts the same with a margin);
#   - valid files that a few bytes code, read within the default bound:
#     the arithmetic-coded JPEG of 22000 x 22000 pixels whose one scan is
#     empty (the encoder drops the zero bytes ending its data), alone (968
#     MB of coefficients; at most 1 GiB) and as /DCTDecode (the PDF reader
#     holds the coefficients and the 484 MB of samples, each within the
#     bound; at most 1.5 GiB), and JBIG images of 48000 x 48000 pixels in
#     one stripe of four bytes of data, with and without typical prediction
#     (a 288 MB bitmap; at most 320 MiB), read through libryxcore alone and
#     equal to jbgtopbm's rows.
#
# The PDF reader's rows, measured before (the reader holding the whole page
# content, each image reading its own copy of a profile, qpdf's predictor
# after a refusal, fax rows made up as white) and after, on a machine busy
# with other builds (peak resident set, wall time):
#   content of 900 MB to PNG        2780 MB 78.6 s exit 0  ->  14 MB 4.6 s exit 0
#   content of 900 MB to PostScript 2780 MB 69.1 s exit 0  ->  14 MB 4.9 s exit 0
#   4 images, 400 MB profile        2063 MB 54.1 s exit 0  ->  49 MB 0.2 s exit 0
#   predictor of 2^31 - 1 columns   1059 MB 12.0 s exit 0  ->  11 MB 0.0 s refused
#   fax one row, 20000 x 20000        61 MB  1.8 s exit 0  ->  12 MB 0.0 s refused
#   fax one row, 90000 x 90000 (default bound)
#                                   1001 MB 31.9 s exit 0  ->  13 MB 0.0 s refused
# Before (main at d97adf6) and after the JPEG 2000, PNG, JPEG and JBIG
# claims were weighed (peak KiB, wall seconds, exit; --memory-limit 64
# unless "default"; 6 GiB and 120 s caps):
#   j2k 255x257 in 1x1 tiles -> png       649412  1.8 0   ->  11616 0.0 1 refused
#   j2k 255x257 in 1x1 tiles -> pdf       650164  1.7 0   ->  11848 0.0 1 refused
#   j2k 4000 in 2x2 precincts -> png     6279008 17.6 1   ->  10740 0.0 1 short
#                                        (at the 6 GiB cap)
#   png 8x8, 100 zTXt of 8 MB -> png      799432 14.0 0   ->  10984 0.0 0
#   png 8x8, 100 zTXt of 8 MB -> pdf      800260 15.0 0   ->  11900 0.0 0
#   png 2000000000x1, 10 B IDAT -> png   1963032  2.7 1   ->  10812 0.0 1 short
#   jpeg 22000 arithmetic, default        956592  9.0 0   ->  10908 0.0 1 claim
#   dct 22000 arithmetic, default        1429064 14.6 0   ->  11672 0.0 1 claim
#                                        (both since read again: valid files)
#   jpeg 8x8 after 250000 COM -> png       23036 120  124 ->  12048 0.0 0
#                                        (stopped at 120 s)
#   jbig 48000 in one stripe of 26 B      284172 15.6 0   -> 283972 13.5 1 refused
#   (the same with TPBON)                 284280 15.6 0   -> 284024 15.8 1 refused
# The JBIG rows were read through libryxcore (the converter reads no JBIG)
# at the default bound: the claim was refused once the stripe was decoded,
# which costs what decoding a blank page of that size costs.
# Those files are valid (T.81 and T.82 let an encoder drop the zero bytes
# that end a scan's or a stripe's data): refused before, read since
# (through bench/ryx_read.py for JBIG; a machine busy with other builds):
#   jpeg 22000 arithmetic, default         10864  0.2 1   -> 955916 17.1 0
#   dct 22000 arithmetic, default          11764  0.1 1   -> 1428668 31.5 0
#   jbig 48000 in one stripe of 26 B      296860 17.2 1   -> 296864 11.9 0
#   (the same with TPBON)                 296816 11.8 1   -> 296856 15.3 0
#
# Each is converted under /usr/bin/time -v, for at most 120 s, with an
# address space of at most 6 GiB (ulimit -v), so that an unbounded build
# fails where it would take the machine; the table gives the exit status,
# maximum resident set and wall time.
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

python3 - "$work" "$root/scripts" <<'PY'
import sys

work = sys.argv[1]
sys.path.insert(0, sys.argv[2])
import hostile_files
from tiff_fixtures import LONG, SHORT, deflated_zeros, tiff

# The PDF: one page, one Flate image of 46000 x 46000 gray samples.
side = 46000
pdf = hostile_files.pdf_with_image(side, side, "DeviceGray", 8, ["FlateDecode"], deflated_zeros(side * side))
open(work + "/flate-46000.pdf", "wb").write(pdf)

# The same read row by row under filter chains: 16000 x 16000 RGB samples
# (768 MB) under ASCII85 and Flate (938 KB), 12000 x 12000 RGB (432 MB)
# under LZW alone (321 KB).
side = 16000
pdf = hostile_files.pdf_with_image(side, side, "DeviceRGB", 8, ["ASCII85Decode", "FlateDecode"],
                                   hostile_files.ascii85(deflated_zeros(side * side * 3)))
open(work + "/a85-flate-16000-rgb.pdf", "wb").write(pdf)
side = 12000
pdf = hostile_files.pdf_with_image(side, side, "DeviceRGB", 8, ["LZWDecode"],
                                   hostile_files.lzw_zeros(side * side * 3))
open(work + "/lzw-12000-rgb.pdf", "wb").write(pdf)

# The TIFF: 32768 x 32768 gray samples in one Deflate strip.
side = 32768
open(work + "/deflate-strip-32768.tif", "wb").write(tiff(side, side, {
    258: (SHORT, [8]), 259: (SHORT, [8]), 262: (SHORT, [1]), 273: (LONG, ["@0"]), 277: (SHORT, [1]),
    278: (LONG, [side]), 279: (LONG, ["#0"])}, [deflated_zeros(side * side)]))
open(work + "/tiny.png", "wb").write(hostile_files.png_zeros(16, 16, 3, 0))
open(work + "/fax-90000-one-row.pdf", "wb").write(hostile_files.pdf_fax_one_row(90000))
PY
python3 "$root/scripts/hostile_files.py" --files "$work"

# input, output extension, target in MiB ("-": 64, plus the converter's
# own peak on a tiny file when options are given), options. A raw output is
# read through libryxcore alone (bench/ryx_read.py: the converter reads no
# JBIG) and compared with jbgtopbm's rows.
rows=(
  "flate-46000.pdf png -"
  "deflate-strip-32768.tif png -"
  "a85-flate-16000-rgb.pdf png -"
  "lzw-12000-rgb.pdf png -"
  "fax-90000-one-row.pdf png -"
  "tiny.png png - --memory-limit 64"
  "jpeg-22000-arith-empty-dc.jpg png 1024"
  "dct-22000-arith-empty-dc.pdf png 1536"
  "jbig-48000-one-stripe-26b.jbg raw 320"
  "jbig-48000-one-stripe-tpbon-26b.jbg raw 320"
)
# the hostile-file test's rows, those whose file could be written here
while read -r input ext; do
  [ -e "$work/$input" ] && rows+=("$input $ext - --memory-limit 64")
done < <(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import hostile_files as h
for name, ext, _ in h.ROWS: print(name, ext)' "$root/scripts")
printf '%-32s %-4s %8s %5s %12s %10s %8s %s\n' input out "file KiB" exit "peak KiB" "wall" target result
status=0
overhead=0
reasons="bytes an image may hold in memory\|too short for the image size\|Not enough data\|more scans than\|share their data\|JBIG2 decoder program failed\|pixels its header claims\|fax data damaged at row [0-9]*"
for row in "${rows[@]}"; do
  read -r input ext mib options <<<"$row"
  size=$(($(stat -c %s "$work/$input") / 1024))
  command=("$qilconvert" --quiet)
  [ "$ext" = raw ] && command=(python3 "$root/bench/ryx_read.py" "$build/lib" JBIG)
  # shellcheck disable=SC2086
  (ulimit -v $((6 << 20)) && /usr/bin/time -v -o "$work/time.txt" timeout 120 "${command[@]}" $options "$work/$input" \
    "$work/out.$ext" >"$work/run.txt" 2>&1) || true
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$work/time.txt")
  code=$(awk -F': ' '/Exit status/ {print $2}' "$work/time.txt")
  [ "$input" = tiny.png ] && overhead=$peak
  target=$target_kb
  [ "$mib" = - ] || target=$((mib * 1024))
  [ -z "$options" ] || target=$((target_kb + overhead))
  verdict=ok
  if [ "$code" != 0 ] && ! grep -q "$reasons" "$work/run.txt"; then
    verdict="failed ($(head -c 160 "$work/run.txt" | tr '\n' ' '))"
    status=1
  elif [ "$code" != 0 ]; then
    verdict="refused ($( (grep -o -m1 "[^:]*\($reasons\)" "$work/run.txt" || true) | head -c 90))"
  elif [ "$ext" = raw ]; then
    bytes=$(stat -c %s "$work/out.raw")
    if jbgtopbm "$work/$input" | tail -c "$bytes" | cmp -s - "$work/out.raw"; then
      verdict="equal to jbgtopbm"
    else
      verdict="differs from jbgtopbm"
      status=1
    fi
  fi
  if [ "$peak" -gt "$target" ]; then
    verdict="over the target; $verdict"
    status=1
  fi
  printf '%-32s %-4s %8s %5s %12s %10s %8s %s\n' "$input" "$ext" "$size" "$code" "$peak" "$wall" "$target" "$verdict"
  rm -f "$work/out.$ext"
done
exit $status
