#!/usr/bin/env bash
# Times qilconvert on PDF documents of many images, beside pdfimages, so
# that the cost per image shows whether a conversion grows with the
# document (linear) or with images x document (each image reading the
# whole document again).
#
#   bench/pdf_many_images.sh [BUILD_DIR [OTHER_BUILD_DIR]]
#     (default: build/, with bin/qilconvert; OTHER_BUILD_DIR adds a column
#      for another build's qilconvert, a baseline say)
#
# The documents are made in a temporary directory: 50, 200 and 800
# distinct RGB strips of 4810 x 16 pixels, Flate-coded, as a PCLm printer
# file has them, all on one page ("one") and one per page ("many"). Every
# document goes to PDF (qilconvert doc.pdf out.pdf: each image moved onto a
# page of its own) and to TIFF (qilconvert doc.pdf out.tif: a page per
# image), and pdfimages -all extracts its images. Further documents may be
# named in BENCH_PDFS (space-separated paths). Each cell holds the wall
# time, the CPU time, the peak memory and the wall time per image; a time
# per image that stays flat from 50 to 800 images is a cost linear in the
# document. The documents are made first, and measured once they are two
# seconds old, so that the PDF library tells them by their file's identity
# rather than by a digest of their bytes. BENCH_LIMIT (seconds,
# default 300) stops a command that runs longer, its row then showing the
# limit. Not run by CI.
#
# A second table counts pages: documents of BENCH_PAGES pages (default 100,
# 500, 1000, 2000 and 4000), each page one 1 x 1 image, as a TIFF (one
# uncompressed page each) and as a PDF (one Flate image each), converted
# TIFF to PDF, PDF to PDF and PDF to TIFF. Its cells add the output's size
# per page: a size and a time per page that stay flat from the smallest to
# the largest document are costs linear in the pages. BENCH_TABLES
# ("images pages" by default) chooses the tables.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
other=${2:-}
limit=${BENCH_LIMIT:-300}
for tool in "$build/bin/qilconvert" /usr/bin/time /usr/bin/python3 /usr/bin/pdfimages /usr/bin/timeout; do
  [ -x "$tool" ] || { echo "pdf_many_images.sh: $tool is missing" >&2; exit 1; }
done
[ -z "$other" ] || [ -x "$other/bin/qilconvert" ] || { echo "pdf_many_images.sh: $other/bin/qilconvert is missing" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qilpdfimages.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

make_document() { # path count layout(one|many)
  PYTHONPATH="$root/bench" /usr/bin/python3 - "$@" <<'PY'
import sys, zlib
from pdf_file import pdf_bytes
path, count, layout = sys.argv[1], int(sys.argv[2]), sys.argv[3]
width, height = 4810, 16
objects = [None, None]  # the catalogue and the page tree, written last
def add(body):
    objects.append(body)
    return len(objects)
def stream(entries, data):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
def strip(i):
    # Bands of colour that differ from strip to strip and row to row.
    rows = []
    for y in range(height):
        v = (i * 37 + y * 5) & 0xFF
        row = (bytes([v, 255 - v, (i * 11) & 0xFF]) * 16 + b"\xff" * 48) * (width // 32 + 1)
        rows.append(row[: width * 3])
    return zlib.compress(b"".join(rows), 6)
per_page = count if layout == "one" else 1
scale = 72.0 / 600
pages = []
for first in range(0, count, per_page):
    n = min(per_page, count - first)
    names, content = b"", b""
    for k in range(n):
        i = first + k
        image = add(stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB"
                           b" /BitsPerComponent 8 /Filter /FlateDecode" % (width, height), strip(i)))
        names += b"/Im%d %d 0 R " % (i, image)
        content += b"q %.4f 0 0 %.4f 0 %.4f cm /Im%d Do Q\n" % (
            width * scale, height * scale, (n - 1 - k) * height * scale, i)
    contents = add(stream(b"", content))
    pages.append(add(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.4f %.4f] /Contents %d 0 R"
                     b" /Resources << /XObject << %s>> >> >>" % (width * scale, n * height * scale, contents, names)))
objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % p for p in pages) + b"] /Count %d >>" % len(pages)
open(path, "wb").write(pdf_bytes(objects))
PY
}

# Runs a command under the limit; prints "wall-seconds cpu-seconds
# peak-MiB", or "stopped" / "failed".
measure() {
  local out="$tmp/time.txt" status=0
  /usr/bin/time -f "%e %U %S %M" -o "$out" /usr/bin/timeout "$limit" "$@" >/dev/null 2>&1 || status=$?
  if [ "$status" = 124 ]; then echo "stopped"; return; fi
  if [ "$status" != 0 ]; then echo "failed"; return; fi
  awk '{printf "%s %.2f %.0f", $1, $2 + $3, $4 / 1024}' "$out"
}

# One cell: wall time, CPU time (user and system; the wall time of a busy
# machine varies more), peak memory and wall milliseconds per image.
width=32
cell() { # images measurement
  case "$2" in
    stopped) printf "%-${width}s" ">${limit} s" ;;
    failed) printf "%-${width}s" "failed" ;;
    *) set -- "$1" $2
       awk -v n="$1" -v t="$2" -v c="$3" -v m="$4" -v w="$width" \
         'BEGIN {printf "%-" w "s", sprintf("%.2fs cpu %.2fs %dMiB %.1fms", t, c, m, t * 1000 / n)}' ;;
  esac
}

tables=${BENCH_TABLES:-images pages}
documents=()
case " $tables " in *" images "*) ;; *) layout_list="" ;; esac
for layout in ${layout_list-one many}; do
  for count in 50 200 800; do
    make_document "$tmp/$layout-$count.pdf" "$count" "$layout"
    documents+=("$tmp/$layout-$count.pdf")
  done
done
for extra in ${BENCH_PDFS:-}; do documents+=("$extra"); done
sleep 2

[ ${#documents[@]} = 0 ] || {
printf "%-16s %6s  %-${width}s%-${width}s%-${width}s" document images pdfimages "to PDF" "to TIFF"
[ -z "$other" ] || printf "%-${width}s%-${width}s" "to PDF (other)" "to TIFF (other)"
printf "\n"
}
for doc in "${documents[@]}"; do
  images=$(/usr/bin/pdfimages -list "$doc" | tail -n +3 | wc -l)
  mkdir -p "$tmp/x"
  row=$(printf "%-16s %6s  " "$(basename "$doc" .pdf)" "$images")
  row+=$(cell "$images" "$(measure /usr/bin/pdfimages -all "$doc" "$tmp/x/p")")
  rm -rf "$tmp/x"
  for qil in "$build" $other; do
    rm -f "$tmp/out.pdf" "$tmp/out.tif"
    row+=$(cell "$images" "$(measure "$qil/bin/qilconvert" "$doc" "$tmp/out.pdf")")
    row+=$(cell "$images" "$(measure "$qil/bin/qilconvert" "$doc" "$tmp/out.tif")")
  done
  echo "$row"
done

case " $tables " in *" pages "*) ;; *) exit 0 ;; esac

make_pages() { # tiff-path pdf-path count
  PYTHONPATH="$root/bench" /usr/bin/python3 - "$@" <<'PY'
import struct, sys, zlib
from pdf_file import pdf_bytes
tiff, pdf, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
# TIFF: count pages of one 8-bit gray pixel, uncompressed, little-endian.
out = bytearray(b"II*\x00\x08\x00\x00\x00")
entries = 9
for i in range(count):
    ifd = len(out)
    pixel = ifd + 2 + entries * 12 + 4
    following = 0 if i + 1 == count else pixel + 2  # the pixel, padded to a word
    tags = [(256, 3, 1, 1), (257, 3, 1, 1), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
            (273, 4, 1, pixel), (277, 3, 1, 1), (278, 3, 1, 1), (279, 4, 1, 1)]
    out += struct.pack("<H", entries)
    for tag, kind, n, value in tags:
        out += struct.pack("<HHII", tag, kind, n, value)
    out += struct.pack("<I", following)
    out += bytes([(i * 7) & 255, 0])
open(tiff, "wb").write(bytes(out))
# PDF: count pages, each drawing a 1 x 1 gray Flate image of its own.
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
kids = []
for i in range(count):
    data = zlib.compress(bytes([(i * 7) & 255]))
    objects.append(b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray"
                   b" /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(data)
                   + data + b"\nendstream")
    content = b"q 1 0 0 1 0 0 cm /Im0 Do Q"
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Contents %d 0 R"
                   b" /Resources << /XObject << /Im0 %d 0 R >> >> >>" % (len(objects), len(objects) - 1))
    kids.append(b"%d 0 R" % len(objects))
objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % count
open(pdf, "wb").write(pdf_bytes(objects))
PY
}

# One cell of the page table: a measurement as above, and the output's
# size in KiB per page.
page_cell() { # pages measurement output
  local size=0
  [ -f "$3" ] && size=$(stat -c %s "$3")
  case "$2" in
    stopped) printf "%-${width}s" ">${limit} s" ;;
    failed) printf "%-${width}s" "failed" ;;
    *) set -- "$1" $2 "$size"
       awk -v n="$1" -v t="$2" -v c="$3" -v m="$4" -v s="$5" -v w="$width" \
         'BEGIN {printf "%-" w "s", sprintf("%.2fs cpu %.2fs %dMiB %.2fms %.2fKiB", t, c, m, t * 1000 / n, s / 1024 / n)}' ;;
  esac
}

for pages in ${BENCH_PAGES:-100 500 1000 2000 4000}; do
  make_pages "$tmp/pages-$pages.tif" "$tmp/pages-$pages.pdf" "$pages"
done
sleep 2
echo
width=42
echo "each cell: wall time, CPU time, peak memory, wall time per page, output size per page"
printf "%-10s %-8s" pages build
printf "%-${width}s%-${width}s%-${width}s\n" "TIFF to PDF" "PDF to PDF" "PDF to TIFF"
for pages in ${BENCH_PAGES:-100 500 1000 2000 4000}; do
  for qil in "$build" $other; do
    row=$(printf "%-10s %-8s" "$pages" "$([ "$qil" = "$build" ] && echo this || echo other)")
    for conversion in "tif pdf" "pdf pdf" "pdf tif"; do
      set -- $conversion
      rm -f "$tmp/out.pdf" "$tmp/out.tif"
      result=$(measure "$qil/bin/qilconvert" "$tmp/pages-$pages.$1" "$tmp/out.$2")
      row+=$(page_cell "$pages" "$result" "$tmp/out.$2")
    done
    echo "$row"
  done
done
