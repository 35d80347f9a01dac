#!/usr/bin/env bash
# Uses an installed tree as a user would, with nothing of the build within
# reach. Usage: scripts/test-install.sh BUILD_DIR
#
# The build is installed into a temporary prefix, the installed tree is
# moved elsewhere (it must not depend on where it was installed) and the
# build folder is renamed for the time of the check (and renamed back on
# exit), so that nothing can resolve into it. Then:
#  - every examples/*.c is built against the installed tree with pkg-config
#    and, through examples/CMakeLists.txt, with CMake's find_package(uvo),
#    and both builds are run;
#  - the installed qilconvert converts a made-up image;
#  - a small program (tests/install/helper_path.c) checks that the installed
#    libraries find the installed JBIG2 helper program, and a JPEG XR file
#    read by the installed converter shows that the JPEG XR wrapper finds
#    its decoding program.
#
# Examples: examples/<name>.c is a whole program on libuvoqil alone
# (pkg-config module uvoqil, CMake target uvo::uvoqil), run as
#   <name> INPUT OUTPUT
# where INPUT is one of the made-up inputs below, chosen by a line
# "Input: KIND" in the source (by default rgb), and OUTPUT is <name>.png in
# a scratch folder, or <name>.EXT when the source holds a line
# "Output type: EXT" (say "Output type: pdf"). The program exits with 0
# after writing OUTPUT, or files named OUTPUT with "-N" before the
# extension; each is checked with an independent tool (pngcheck, tiffinfo,
# djpeg, qpdf --check, ImageMagick's identify), both builds must write the
# same bytes, and what each example promises is checked in check_example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/uvo-install.XXXXXX")
away="$build.out-of-reach"

restore() {
  if [ -d "$away" ] && [ ! -e "$build" ]; then mv "$away" "$build"; fi
  rm -rf "$scratch"
}
trap restore EXIT

fail() {
  echo "test-install: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$scratch/staged" >"$scratch/install.log"
mv "$scratch/staged" "$scratch/prefix"
prefix="$scratch/prefix"
[ -e "$away" ] && fail "$away is in the way"
mv "$build" "$away"

pc=$(find "$prefix" -name uvoqil.pc -path '*/pkgconfig/*' | head -n 1)
[ -n "$pc" ] || fail "no uvoqil.pc installed"
export PKG_CONFIG_PATH="$(dirname "$pc")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
cc=${CC:-cc}

# The made-up inputs of the examples (KIND.*):
#  rgb         8-bit RGB PNG of 240 x 160: a gradient with a disc and a bar;
#  photo       JPEG of 800 x 500: cloudy colours and a white disc;
#  scan        8-bit gray TIFF page at 300 dpi: lines of "words" turned 3
#              degrees clockwise, and twelve specks of 2 x 2 pixels in the
#              empty space below them (rows 1090 to 1190);
#  pages       TIFF of three pages: the rgb image JPEG-compressed, a 1-bit
#              page CCITT G4-compressed, a gray page LZW-compressed;
#  images-pdf  PDF of three images made by img2pdf: the photo (JPEG), the
#              1-bit page (CCITT G4) and the rgb image (Flate).
mkdir -p "$scratch/in"
/usr/bin/convert -size 240x160 gradient:navy-orange -fill white -draw "circle 120,80 120,40" \
  -fill black -draw "rectangle 20,20 60,140" "PNG24:$scratch/in/rgb.png"
/usr/bin/convert -size 800x500 -seed 7 plasma:fractal -blur 0x2 -fill white \
  -draw "circle 400,250 400,120" "$scratch/in/photo.jpg"
words="" specks=""
for line in $(seq 0 13); do
  y=$((150 + line * 60)) x=100
  while [ $x -lt 820 ]; do
    w=$((30 + (x * 7 + line * 13) % 70))
    words+=" rectangle $x,$y $((x + w)),$((y + 22))"
    x=$((x + w + 18))
  done
done
for i in $(seq 0 11); do
  x=$((120 + i * 60)) y=$((1100 + (i % 3) * 40))
  specks+=" rectangle $x,$y $((x + 1)),$((y + 1))"
done
/usr/bin/convert -size 900x1250 xc:white -fill black -draw "$words" -background white -rotate 3 \
  -gravity center -extent 900x1250 +repage -draw "$specks" -colorspace gray -type grayscale -depth 8 \
  -density 300 -units PixelsPerInch -compress lzw "$scratch/in/scan.tif"
/usr/bin/convert "$scratch/in/rgb.png" -compress jpeg "$scratch/in/page1.tif"
/usr/bin/convert -size 300x200 xc:white -fill black -draw "rectangle 30,30 120,170 circle 220,100 220,40" \
  -monochrome -compress group4 "$scratch/in/page2.tif"
/usr/bin/convert -size 200x100 gradient:black-white -colorspace gray -depth 8 -compress lzw \
  "$scratch/in/page3.tif"
tiffcp "$scratch/in/page1.tif" "$scratch/in/page2.tif" "$scratch/in/page3.tif" "$scratch/in/pages.tif"
img2pdf "$scratch/in/photo.jpg" "$scratch/in/page2.tif" "$scratch/in/rgb.png" -o "$scratch/in/images-pdf.pdf"
input="$scratch/in/rgb.png"

# Checks a program's output with tools that are no part of this build.
check_output() {
  local file=$1
  [ -s "$file" ] || fail "$file is missing or empty"
  case "$file" in
    *.png) pngcheck -q "$file" >/dev/null || fail "pngcheck refuses $file" ;;
    *.pdf) qpdf --check "$file" >/dev/null || fail "qpdf --check refuses $file" ;;
    *.tif) tiffinfo -D "$file" >/dev/null 2>&1 || fail "tiffinfo refuses $file" ;;
    *.jpg) djpeg "$file" >/dev/null || fail "djpeg refuses $file" ;;
  esac
  case "$file" in
    *.pdf) ;;
    *) /usr/bin/identify "$file" >/dev/null || fail "ImageMagick cannot read $file" ;;
  esac
}

# Fails unless $1 (what a tool printed) equals $2; $3 names the check.
expect() {
  [ "$1" = "$2" ] || fail "$3: got '$1', expected '$2'"
}

# Whether two outputs are the same file; a PDF file's /ID is made unique
# to it, so PDF files are compared without their trailers' /ID.
same_file() {
  case "$1" in
    *.pdf) cmp -s <(qpdf --qdf "$1" - | LC_ALL=C sed '/^ *\/ID \[/d') \
      <(qpdf --qdf "$2" - | LC_ALL=C sed '/^ *\/ID \[/d') ;;
    *) cmp -s "$1" "$2" ;;
  esac
}

# The number of pixels of $1 and $2 that differ (by more than $3, when
# given, of the sample range), by ImageMagick's compare.
differing() {
  /usr/bin/compare -metric AE ${3:+-fuzz "$3"} "$1" "$2" null: 2>&1 || true
}

# Whether images $1 and $2 differ by a root-mean-square error (0 to 1)
# below $3; the error goes to standard output.
close_to() {
  local e
  e=$( (/usr/bin/compare -metric RMSE "$1" "$2" null: 2>&1 || true) | sed 's/.*(\(.*\))/\1/')
  echo "$e"
  awk -v e="$e" -v limit="$3" 'BEGIN { exit !(e < limit) }'
}

# What each example promises, checked on its CMake build's output $2 (and
# what it printed, $3), with tools that are no part of this build.
check_example() {
  local name=$1 out=$2 printed=$3 got file limits
  case "$name" in
    convert_gray_sharpen)
      expect "$(/usr/bin/identify -format '%w %h %[channels]' "$out")" "120 80 gray" "$name: size and channels" ;;
    thumbnail_jpeg)
      expect "$(/usr/bin/identify -format '%m %w %h %[channels]' "$out")" "JPEG 256 160 srgb" "$name: thumbnail"
      # The thumbnail shows the photo: close to ImageMagick's own reduction.
      /usr/bin/convert "$scratch/in/photo.jpg" -filter box -resize 256x160 "$scratch/out/photo-256.ppm"
      got=$(close_to "$out" "$scratch/out/photo-256.ppm" 0.02) ||
        fail "$name: thumbnail differs from the photo (RMSE $got)" ;;
    scan_cleanup_g4)
      tiffinfo "$out" | grep -q 'Compression Scheme: CCITT Group 4' || fail "$name: not CCITT G4"
      tiffinfo "$out" | grep -q 'Bits/Sample: 1' || fail "$name: not 1 bit"
      expect "$(/usr/bin/identify -format '%w %h' "$out")" "900 1250" "$name: page size"
      # The specks are there before and gone after; the text lines stay.
      expect "$(/usr/bin/convert "$scratch/in/scan.tif" -crop 900x150+0+1070 +repage -format '%[fx:minima<0.5]' info:)" \
        1 "$name: specks in the made-up scan"
      expect "$(/usr/bin/convert "$out" -crop 900x150+0+1070 +repage -format '%[fx:minima]' info:)" 1 \
        "$name: specks left below the text"
      expect "$(/usr/bin/convert "$out" -crop 600x600+150+300 +repage -format '%[fx:mean<0.9]' info:)" 1 \
        "$name: text lines"
      # It measured about 3 degrees, and ImageMagick's deskew finds the
      # lines of the made-up scan skewed but those of the output level.
      got=$(sed -n 's/.*skew \(-\{0,1\}[0-9.]*\) degrees.*/\1/p' <<<"$printed")
      awk -v a="$got" 'BEGIN { if (a < 0) a = -a; exit !(a > 2.5 && a < 3.5) }' ||
        fail "$name: measured a skew of '$got' degrees, not about 3"
      for file in "$scratch/in/scan.tif" "$out"; do
        got=$(/usr/bin/convert "$file" -deskew 40% -format '%[deskew:angle]' info:)
        if [ "$file" = "$out" ]; then limits="0 1"; else limits="2.5 3.5"; fi
        awk -v a="$got" -v limits="$limits" 'BEGIN { split(limits, l, " "); if (a < 0) a = -a
          exit !(a >= l[1] && a < l[2]) }' || fail "$name: ImageMagick finds $file skewed by $got degrees"
      done ;;
    rgb_to_cmyk_pdf)
      # CMYK samples under the printer's profile, which the conversion hands
      # on: an ICC-based colour space of four components.
      got=$(pdfimages -list "$out" | awk 'NR > 2 { print $4, $5, $6, $7, $9 }')
      expect "$got" "240 160 icc 4 image" "$name: pdfimages -list"
      # Rendered back to RGB by poppler, the page looks like the picture
      # (the printer's smaller gamut mutes the navy a little).
      pdftoppm -scale-to-x 240 -scale-to-y 160 "$out" "$scratch/out/$name-page"
      got=$(close_to "$scratch/out/$name-page-1.ppm" "$input" 0.15) ||
        fail "$name: the page differs from the picture (RMSE $got)" ;;
    memory_to_memory)
      # The photo, mirrored, pixel for pixel as ImageMagick decodes it.
      expect "$(/usr/bin/identify -format '%m %w %h' "$out")" "TIFF 800 500" "$name: size"
      /usr/bin/convert "$scratch/in/photo.jpg" -flop "$scratch/out/photo-mirrored.ppm"
      expect "$(differing "$out" "$scratch/out/photo-mirrored.ppm" 1%)" 0 \
        "$name: pixels differing from the mirrored photo" ;;
    pull_rows_stats)
      # The rows pulled are the image's, and the means printed are its means.
      expect "$(differing "$out" "$input")" 0 "$name: pixels differing from the input"
      got=$(/usr/bin/identify -format 'red: mean %[fx:mean.r*255]\ngreen: mean %[fx:mean.g*255]\nblue: mean %[fx:mean.b*255]\n' \
        "$input" | awk '{ printf "%s %s %.1f\n", $1, $2, $3 }')
      expect "$(awk '{ printf "%s %s %.1f\n", $1, $2, $3 }' <<<"$printed")" "$got" "$name: means" ;;
    tiff_pages_to_pdf)
      expect "$(pdfinfo "$out" | sed -n 's/^Pages: *//p')" 3 "$name: pages"
      # JPEG and G4 pages are copied as they are, the LZW page stored anew.
      got=$(pdfimages -list "$out" | awk 'NR > 2 { print $1, $4, $5, $6, $8, $9 }' | paste -sd';')
      expect "$got" "1 240 160 rgb 8 jpeg;2 300 200 gray 1 ccitt;3 200 100 gray 8 image" "$name: pdfimages -list"
      pdfimages -f 2 -l 3 "$out" "$scratch/out/$name-image"
      expect "$(differing "$scratch/out/$name-image-000".p?m "$scratch/in/page2.tif")" 0 "$name: page 2"
      expect "$(differing "$scratch/out/$name-image-001".p?m "$scratch/in/page3.tif")" 0 "$name: page 3" ;;
    extract_pdf_images)
      local base=${out%.*}
      expect "$(ls "$base"-*.tif | wc -l)" 3 "$name: images extracted"
      expect "$(/usr/bin/identify -format '%w %h %[channels]' "$base-1.tif")" "800 500 srgb" "$name: image 1"
      tiffinfo "$base-1.tif" | grep -q 'Compression Scheme: JPEG' || fail "$name: image 1 is not the JPEG data"
      expect "$(differing "$base-2.tif" "$scratch/in/page2.tif")" 0 "$name: image 2"
      tiffinfo "$base-2.tif" | grep -q 'Compression Scheme: CCITT Group 4' || fail "$name: image 2 is not G4"
      expect "$(differing "$base-3.tif" "$scratch/in/rgb.png")" 0 "$name: image 3" ;;
  esac
}

# Every example, with pkg-config.
mkdir -p "$scratch/pkg-config" "$scratch/out"
read -r -a flags <<<"$(pkg-config --cflags --libs uvoqil)"
examples=()
for source in "$root"/examples/*.c; do
  name=$(basename "$source" .c)
  examples+=("$name")
  "$cc" -std=c11 -Wall -Wextra -Werror -o "$scratch/pkg-config/$name" "$source" "${flags[@]}"
done
[ ${#examples[@]} -gt 0 ] || fail "no examples in $root/examples"

# Every example, with CMake.
cmake -S "$root/examples" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Werror" >"$scratch/cmake.log" || { cat "$scratch/cmake.log"; fail "configuring the examples failed"; }
cmake --build "$scratch/cmake" >>"$scratch/cmake.log" || { cat "$scratch/cmake.log"; fail "building the examples failed"; }

for name in "${examples[@]}"; do
  ext=$(sed -n 's/.*Output type: \([A-Za-z0-9]*\).*/\1/p' "$root/examples/$name.c" | head -n 1)
  ext=${ext:-png}
  kind=$(sed -n 's/.*Input: \([A-Za-z0-9-]*\).*/\1/p' "$root/examples/$name.c" | head -n 1)
  in=$(find "$scratch/in" -maxdepth 1 -name "${kind:-rgb}.*" | head -n 1)
  [ -n "$in" ] || fail "$name asks for an input '$kind' that is not made here"
  for how in pkg-config cmake; do
    out="$scratch/out/$name-$how.$ext"
    "$scratch/$how/$name" "$in" "$out" >"$scratch/out/$name-$how.txt" || fail "$how build of $name failed on $in"
  done
  written=0
  for out in "$scratch/out/$name-cmake.$ext" "$scratch/out/$name-cmake"-*."$ext"; do
    [ -e "$out" ] || continue
    written=$((written + 1))
    check_output "$out"
    same_file "$out" "${out/-cmake/-pkg-config}" || fail "$name writes different files from its two builds"
  done
  [ $written -gt 0 ] || fail "$name wrote no output"
  check_example "$name" "$scratch/out/$name-cmake.$ext" "$(cat "$scratch/out/$name-cmake.txt")"
done

# The installed converter, with its format modules.
qilconvert="$prefix/bin/qilconvert"
"$qilconvert" --version >/dev/null || fail "installed qilconvert does not start"
"$qilconvert" "$input" "$scratch/out/converted.tif" || fail "qilconvert PNG -> TIFF failed"
"$qilconvert" --rotate 90 "$scratch/out/converted.tif" "$scratch/out/turned.jpg" || fail "qilconvert TIFF -> JPEG failed"
got=$(/usr/bin/identify -format '%w %h' "$scratch/out/converted.tif")
[ "$got" = "240 160" ] || fail "qilconvert wrote a TIFF of $got pixels, not 240 160"
got=$(/usr/bin/identify -format '%w %h' "$scratch/out/turned.jpg")
[ "$got" = "160 240" ] || fail "qilconvert wrote a turned JPEG of $got pixels, not 160 240"
tiffinfo "$scratch/out/converted.tif" >/dev/null 2>&1 || fail "tiffinfo refuses the converted TIFF"
# JPEG XR is read through the wrapper's decoding program, which the
# installed wrapper finds among the installed helpers.
# JPEG XR is read only: jxrlib's own encoder makes the file.
"$qilconvert" "$scratch/out/converted.tif" "$scratch/out/converted.bmp" || fail "qilconvert TIFF -> BMP failed"
JxrEncApp -i "$scratch/out/converted.bmp" -o "$scratch/out/converted.jxr" >/dev/null 2>&1 ||
  fail "JxrEncApp refuses the converted BMP"
"$qilconvert" "$scratch/out/converted.jxr" "$scratch/out/from_jxr.png" ||
  fail "qilconvert JPEG XR -> PNG failed (is libexec/uvo/wmpdecode installed?)"
got=$(/usr/bin/identify -format '%w %h' "$scratch/out/from_jxr.png")
[ "$got" = "240 160" ] || fail "qilconvert read a JPEG XR of $got pixels, not 240 160"
[ -n "$(find "$prefix" -path '*/libexec/uvo/wmpdecode' -type f)" ] || fail "wmpdecode is not among the installed helpers"
djpeg "$scratch/out/turned.jpg" >/dev/null || fail "djpeg refuses the turned JPEG"

# The JBIG2 helper, found by the installed library among the installed helpers.
read -r -a flags <<<"$(pkg-config --cflags --libs ryxcore)"
"$cc" -std=c11 -Wall -Wextra -Werror -o "$scratch/helper_path" "$root/tests/install/helper_path.c" "${flags[@]}"
helper=$("$scratch/helper_path") || fail "the installed libryxcore finds no JBIG2 helper"
expected=$(find "$prefix" -path '*/libexec/uvo/jbig2dec' -type f)
[ -n "$expected" ] && [ "$(realpath "$helper")" = "$(realpath "$expected")" ] ||
  fail "the installed libryxcore picks '$helper', not the installed helper '$expected'"
[ ! -e "$prefix/bin/jbig2dec" ] || fail "jbig2dec installed on PATH, where it would hide Debian's"

# The pages the manual page's SEE ALSO names are installed where it says.
man=$(find "$prefix" -name qilconvert.1 -path '*/man1/*' | head -n 1)
[ -n "$man" ] || fail "no manual page installed"
pages=$(sed -n '/^\.SH SEE ALSO/,$p' "$man" | grep -oE '[A-Za-z/]+\.md' | sort -u)
[ "$(wc -w <<<"$pages")" -ge 4 ] || fail "the manual page's SEE ALSO names too few pages: $pages"
for page in $pages; do
  [ -f "$prefix/share/doc/uvo/$page" ] || fail "the manual page names $page, not installed in share/doc/uvo"
done

echo "test-install: ${#examples[@]} example(s) built with pkg-config and CMake and run, qilconvert, JPEG XR reading and the JBIG2 helper work from $prefix"
