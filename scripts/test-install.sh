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
# where INPUT is a made-up 8-bit RGB PNG image of 240 x 160 pixels and OUTPUT
# is <name>.png in a scratch folder, or <name>.EXT when the source holds a
# line "Output type: EXT" (say "Output type: pdf"). The program exits with 0
# after writing OUTPUT; the output is then checked with an independent tool
# (pngcheck and ImageMagick's identify, qpdf --check for PDF files).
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

# The made-up image: a colour gradient with a disc and lettering.
input="$scratch/input.png"
/usr/bin/convert -size 240x160 gradient:navy-orange -fill white -draw "circle 120,80 120,40" \
  -fill black -draw "rectangle 20,20 60,140" "PNG24:$input"

# Checks a program's output with tools that are no part of this build.
check_output() {
  local file=$1
  [ -s "$file" ] || fail "$file is missing or empty"
  case "$file" in
    *.png) pngcheck -q "$file" >/dev/null || fail "pngcheck refuses $file" ;;
    *.pdf) qpdf --check "$file" >/dev/null || fail "qpdf --check refuses $file" ;;
  esac
  case "$file" in
    *.pdf) ;;
    *) /usr/bin/identify "$file" >/dev/null || fail "ImageMagick cannot read $file" ;;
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
  for how in pkg-config cmake; do
    out="$scratch/out/$name-$how.$ext"
    "$scratch/$how/$name" "$input" "$out" >/dev/null || fail "$how build of $name failed on $input"
    check_output "$out"
  done
  cmp -s "$scratch/out/$name-pkg-config.$ext" "$scratch/out/$name-cmake.$ext" ||
    fail "$name writes different files from its two builds"
done

# The example this step started with: half the size, gray.
if [ -x "$scratch/cmake/convert_gray_sharpen" ]; then
  got=$(/usr/bin/identify -format '%w %h %[channels]' "$scratch/out/convert_gray_sharpen-cmake.png")
  [ "$got" = "120 80 gray" ] || fail "convert_gray_sharpen wrote '$got', not '120 80 gray'"
fi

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
"$qilconvert" "$scratch/out/converted.tif" "$scratch/out/converted.jxr" || fail "qilconvert TIFF -> JPEG XR failed"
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

echo "test-install: ${#examples[@]} example(s) built with pkg-config and CMake and run, qilconvert, JPEG XR reading and the JBIG2 helper work from $prefix"
