#!/usr/bin/env bash
# Times qilconvert against vips and ImageMagick's convert on the same
# operations, one thread each, and prints for every run its wall and CPU
# time, its peak memory (maximum resident set, from GNU time) and its wall
# time relative to qilconvert's.
#
#   bench/compare.sh [BUILD_DIR [SIDE]]  (default: build/, with bin/qilconvert;
#                                         SIDE 10000)
#
# BENCH_LIMIT (seconds, default 180) stops a command that runs longer; its
# row then shows the limit instead of times.
#
# The inputs are made in a temporary directory: a SIDE x SIDE RGB TIFF and
# a gray page of 0.51 x 0.66 SIDE (5100 x 6600, 600 dpi letter, at the
# default side), both uncompressed, written by qilconvert from raw pixels. Operations: uncompressed TIFF copy, quarter
# turn to an uncompressed TIFF, TIFF to JPEG, a crop of the middle (vips
# extract_area, ImageMagick -crop); on the RGB image also area
# average to 50% and to 10% (vips shrink, ImageMagick -scale) and a cubic
# enlargement to 200% (vips resize with the cubic kernel, ImageMagick's
# Catmull-Rom filter). Then the whole-file shortcuts beside the tools that
# set their floors: the uncompressed RGB TIFF copied (cp), a G4 page (600 dpi A4) and the RGB image as a JPEG TIFF
# (RGB samples, strips of 16 rows) wrapped into PDF (tiff2pdf, img2pdf),
# the JPEG TIFF and the uncompressed one with orientations that mirror them
# (5 and 2) wrapped into PDF (tiff2pdf, which mirrors by the page's matrix),
# a SIDE x SIDE JPEG turned by 90 degrees (jpegtran), and the same JPEG
# copied, wrapped into TIFF and inserted into PDF (ImageMagick, img2pdf)
# beside cp and djpeg -scale 1/8, with the goal those shortcuts have.
# Last, every operation family beside the tool a user would pick for it:
# small-angle rotation
# (vips similarity and rotate, ImageMagick -rotate), deskew (ImageMagick
# -deskew), sharpening and unsharp masks (vips sharpen, ImageMagick -sharpen
# and -unsharp), the 3 x 3 filter (vips conv, ImageMagick -convolve), ICC
# conversions (vips icc_transform, ImageMagick -profile), levels, invert
# and gray (vips linear, invert, colourspace), threshold (vips relational,
# ImageMagick -threshold), error diffusion and ordered screens (ImageMagick
# -dither FloydSteinberg, -ordered-dither) and despeckle (ImageMagick
# -despeckle, unpaper's noise filter).
#
# Two tables close the run: every tool on one thread, and qilconvert on one
# thread beside vips with every thread (VIPS_CONCURRENCY unset). Both carry
# the floors where a case has one: cp (copy), tiffcp (TIFF recompressed to JPEG),
# cjpeg on the same pixels and djpeg | cjpeg (JPEG output), a memcpy plus a
# blocked transpose of the image (quarter turn), lcms2 alone on the same
# pixels (ICC) and a memcpy of the image (point operations); the
# floor programs are built from bench/floors/ with g++. For PNG and PDF
# output the file size is printed too. Not run by CI; needs about 4 GB of free space
# below $TMPDIR at the default side; a side of 2000 makes a quick run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
side=${2:-10000}
qil="$build/bin/qilconvert"
for tool in "$qil" /usr/bin/time /usr/bin/vips /usr/bin/convert /usr/bin/python3 /usr/bin/tiffcp \
  /usr/bin/tiff2pdf /usr/bin/img2pdf /usr/bin/jpegtran /usr/bin/unpaper /usr/bin/djpeg /usr/bin/cjpeg /usr/bin/g++ \
  /usr/bin/tiffset; do
  [ -x "$tool" ] || { echo "compare.sh: $tool is missing (scripts/deps/test-*.txt list the packages)" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qilcompare.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# One thread each. ImageMagick's own policy caps memory, disk and image
# size far below these images, so it reads a raised policy of ours.
export VIPS_CONCURRENCY=1
cat > "$tmp/policy.xml" <<'POLICY'
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="16GiB"/>
  <policy domain="resource" name="disk" value="32GiB"/>
  <policy domain="resource" name="area" value="4GP"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
  <policy domain="resource" name="thread" value="1"/>
</policymap>
POLICY
export MAGICK_CONFIGURE_PATH="$tmp" MAGICK_THREAD_LIMIT=1
magick=(/usr/bin/convert -limit thread 1 -limit memory 8GiB -limit map 16GiB -limit disk 32GiB
        -limit area 4GP -limit width 64KP -limit height 64KP)

# Raw pixels: a diagonal gradient with a per-row shift (cheap to make, not
# trivially compressible), then an uncompressed TIFF by qilconvert.
make_input() { # name cols rows channels
  local raw="$tmp/$1.raw"
  /usr/bin/python3 - "$raw" "$2" "$3" "$4" <<'PY'
import sys
path, cols, rows, ch = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
width = cols * ch
base = bytes(((i // ch) * 3 + (i % ch) * 85 + (i // 97)) & 255 for i in range(width + 256 * ch))
with open(path, "wb") as f:
    for y in range(rows):
        s = ch * ((y * 7) % 256)
        f.write(base[s:s + width])
PY
  "$qil" --raw "$2x$3x$4" --compression none "$raw" "$tmp/$1.tif" > /dev/null
  echo "$2 $3 $4" > "$tmp/$1.dims"
  # The same pixels as PNM, cjpeg's input for the JPEG floor.
  { printf 'P%d\n%d %d\n255\n' $(($4 == 3 ? 6 : 5)) "$2" "$3"; cat "$raw"; } > "$tmp/$1.pnm"
  rm -f "$raw"
}

echo "making inputs in $tmp ..."
make_input rgb "$side" "$side" 3
make_input page $((side * 51 / 100)) $((side * 66 / 100)) 1

# Runs one command under GNU time; prints "wall-seconds cpu-seconds
# peak-MiB", "failed", or "stopped" when it ran past $limit seconds (img2pdf
# re-encodes a JPEG-TIFF page in Python for many minutes). CPU time (user
# and system) is the steadier figure on a busy machine.
limit=${BENCH_LIMIT:-180}
measure() {
  local log="$tmp/time.log" rc=0
  /usr/bin/time -f '%e %U %S %M' -o "$log" /usr/bin/timeout "$limit" "$@" > "$tmp/run.out" 2>&1 || rc=$?
  if [ $rc = 0 ]; then
    tail -n 1 "$log" | awk '{ printf "%s %.2f %.0f\n", $1, $2 + $3, $4 / 1024 }'
  elif [ $rc = 124 ]; then
    echo stopped
  else
    echo failed
    sed 's/^/    /' "$tmp/run.out" | tail -3 >&2
  fi
}

# Two tables: every tool on one thread (table 1), and qilconvert on its one
# thread beside vips with every thread (VIPS_CONCURRENCY unset, table 2);
# both carry the floors. Rows are printed as they come and gathered for the
# summary at the end. The output size column is filled for PNG and PDF output.
header=$(printf '%-13s %-6s %-12s %8s %8s %9s %9s %8s' operation input tool wall-s cpu-s peak-MiB wall/qil out-MiB)
echo "$header"
: > "$tmp/table1"; : > "$tmp/table2"
record() { # tables op input tool "wall cpu mib" qil-wall
  local tables=$1 op=$2 input=$3 tool=$4 result=$5 qsec=$6 line size=- out
  if [ "$result" = failed ] || [ "$result" = stopped ]; then
    [ "$result" = stopped ] && result=">${limit}s"
    line=$(printf '%-13s %-6s %-12s %8s' "$op" "$input" "$tool" "$result")
  else
    read -r sec cpu mib <<< "$result"
    ratio=$(awk -v a="$sec" -v b="${qsec:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    for out in "$tmp/out.png" "$tmp/out.pdf"; do
      [ -f "$out" ] && size=$(awk -v b="$(stat -c %s "$out")" 'BEGIN { printf "%.2f", b / 1048576 }')
    done
    line=$(printf '%-13s %-6s %-12s %8s %8s %9s %9s %8s' "$op" "$input" "$tool" "$sec" "$cpu" "$mib" "$ratio" "$size")
  fi
  echo "$line"
  for t in $tables; do echo "$line" >> "$tmp/table$t"; done
}

# One case: qilconvert's arguments first, then each other command, groups
# separated by "--". A group whose first word is floor=NAME is a floor (in
# both tables, labelled NAME); a vips command also runs with every thread
# for table 2.
run_case() { # operation input qil-args -- command... [-- command...]
  local op=$1 input=$2; shift 2
  local -a cmds=() cur=()
  for a in "$@"; do
    if [ "$a" = -- ]; then cmds+=("$(printf '%q ' "${cur[@]}")"); cur=(); continue; fi
    cur+=("$a")
  done
  cmds+=("$(printf '%q ' "${cur[@]}")")
  local qsec= first=1 result
  for cmd in "${cmds[@]}"; do
    local -a argv
    eval "argv=($cmd)"
    local tool=${argv[0]##*/} tables=1
    if [ $first = 1 ]; then
      argv=("$qil" "${argv[@]}") tool=qilconvert tables="1 2"
    elif [[ ${argv[0]} == floor=* ]]; then
      tool=${argv[0]#floor=} tables="1 2"; argv=("${argv[@]:1}")
    fi
    rm -f "$tmp"/out.*
    result=$(measure "${argv[@]}")
    if [ $first = 1 ] && [[ $result = *' '* ]]; then qsec=${result%% *}; fi
    record "$tables" "$op" "$input" "$tool" "$result" "$qsec"
    if [ "$tool" = vips ]; then
      rm -f "$tmp"/out.*
      result=$(unset VIPS_CONCURRENCY; measure "${argv[@]}")
      record 2 "$op" "$input" vips-all "$result" "$qsec"
    fi
    first=0
  done
  rm -f "$tmp"/out.*
}

# The floors: programs of ours, built here from bench/floors/.
for f in memory_floor icc_floor; do
  libs=; [ $f = icc_floor ] && libs=-llcms2
  g++ -O2 -o "$tmp/$f" "$root/bench/floors/$f.cpp" $libs
done
memcpy_floor() { # cols rows channels
  echo "floor=memcpy $tmp/memory_floor copy $(($1 * $2 * $3))"
}
vips=/usr/bin/vips
for input in rgb page; do
  in="$tmp/$input.tif"
  read -r cols rows chans < "$tmp/$input.dims"
  run_case tiff-copy $input --compression none "$in" "$tmp/out.tif" \
    -- $vips copy "$in" "$tmp/out.tif" \
    -- "${magick[@]}" "$in" -compress none "$tmp/out.tif" \
    -- floor=cp /bin/cp "$in" "$tmp/out.tif"
  run_case tiff-jtiff $input --compression jpeg "$in" "$tmp/out.tif" \
    -- $vips copy "$in" "$tmp/out.tif[compression=jpeg,Q=90]" \
    -- "${magick[@]}" "$in" -compress jpeg -quality 90 "$tmp/out.tif" \
    -- floor=tiffcp /usr/bin/tiffcp -c jpeg:90 -r 16 "$in" "$tmp/out.tif"
  run_case rotate-90 $input --rotate 90 --compression none "$in" "$tmp/out.tif" \
    -- $vips rot "$in" "$tmp/out.tif" d90 \
    -- "${magick[@]}" "$in" -rotate 90 -compress none "$tmp/out.tif" \
    -- floor=transpose "$tmp/memory_floor" transpose "$cols" "$rows" "$chans"
  held="rotate-90     $input  holds the image once: $(awk -v b=$((cols * rows * chans)) 'BEGIN { printf "%.1f", b / 1048576 }') MiB"
  echo "$held" | tee -a "$tmp/table1" "$tmp/table2"
  c0=$((side / 10)) cw=$((side * 3 / 10)) ch=$((side * 4 / 10))
  run_case crop $input --crop $c0,$c0,$cw,$ch --compression none "$in" "$tmp/out.tif" \
    -- $vips extract_area "$in" "$tmp/out.tif" $c0 $c0 $cw $ch \
    -- "${magick[@]}" "$in" -crop ${cw}x${ch}+$c0+$c0 +repage -compress none "$tmp/out.tif"
  run_case tiff-jpeg $input "$in" "$tmp/out.jpg" \
    -- $vips copy "$in" "$tmp/out.jpg[Q=90]" \
    -- "${magick[@]}" "$in" -quality 90 "$tmp/out.jpg" \
    -- floor=cjpeg /usr/bin/cjpeg -quality 90 -outfile "$tmp/out.jpg" "$tmp/$input.pnm"
  # PNG: vips writes without filtering, so the sizes are printed beside the
  # times; ImageMagick runs at its default and at libpng's best settings.
  run_case tiff-png $input "$in" "$tmp/out.png" \
    -- $vips copy "$in" "$tmp/out.png" \
    -- "${magick[@]}" "$in" "$tmp/out.png" \
    -- "${magick[@]}" "$in" -quality 95 "$tmp/out.png"
done

in="$tmp/rgb.tif"
half=$((side / 2)) tenth=$((side / 10)) twice=$((side * 2))
run_case shrink-50 rgb --rescale ${half}x${half} --compression none "$in" "$tmp/out.tif" \
  -- $vips shrink "$in" "$tmp/out.tif" 2 2 \
  -- "${magick[@]}" "$in" -scale ${half}x${half} -compress none "$tmp/out.tif"
run_case shrink-10 rgb --rescale ${tenth}x${tenth} --compression none "$in" "$tmp/out.tif" \
  -- $vips shrink "$in" "$tmp/out.tif" 10 10 \
  -- "${magick[@]}" "$in" -scale ${tenth}x${tenth} -compress none "$tmp/out.tif"
run_case cubic-200 rgb --rescale ${twice}x${twice} --compression none "$in" "$tmp/out.tif" \
  -- $vips resize "$in" "$tmp/out.tif" 2 --kernel cubic \
  -- "${magick[@]}" "$in" -filter Catrom -resize ${twice}x${twice} -compress none "$tmp/out.tif"

/usr/bin/convert -size 4960x7016 pattern:checkerboard -monochrome -compress Group4 "$tmp/g4.tif"
tiffcp -c jpeg:90:r -r 16 "$tmp/rgb.tif" "$tmp/rgbjpeg.tif"
"$qil" "$tmp/rgb.tif" "$tmp/big.jpg" > /dev/null
run_case g4-pdf g4 "$tmp/g4.tif" "$tmp/out.pdf" \
  -- /usr/bin/tiff2pdf -o "$tmp/out.pdf" "$tmp/g4.tif" \
  -- /usr/bin/img2pdf -o "$tmp/out.pdf" "$tmp/g4.tif"
# A JPEG page keeps its stored JPEG data, as with tiff2pdf and img2pdf: the
# wrap without decoding.
run_case jpegtiff-pdf rgb "$tmp/rgbjpeg.tif" "$tmp/out.pdf" \
  -- /usr/bin/tiff2pdf -o "$tmp/out.pdf" "$tmp/rgbjpeg.tif" \
  -- /usr/bin/img2pdf -o "$tmp/out.pdf" "$tmp/rgbjpeg.tif"
# Pages whose orientation mirrors them keep their coding: the JPEG data
# transposed without decoding (jpegtran -transpose of the JPEG file sets the
# floor), other data mirrored row by row into Flate.
cp "$tmp/rgbjpeg.tif" "$tmp/rgbjpeg-o5.tif" && /usr/bin/tiffset -s 274 5 "$tmp/rgbjpeg-o5.tif"
cp "$tmp/rgb.tif" "$tmp/rgb-o2.tif" && /usr/bin/tiffset -s 274 2 "$tmp/rgb-o2.tif"
run_case jpegtiff-o5 rgb "$tmp/rgbjpeg-o5.tif" "$tmp/out.pdf" \
  -- /usr/bin/tiff2pdf -o "$tmp/out.pdf" "$tmp/rgbjpeg-o5.tif" \
  -- floor=jpegtran /usr/bin/jpegtran -transpose -outfile "$tmp/out.jpg" "$tmp/big.jpg"
run_case tiff-o2-pdf rgb "$tmp/rgb-o2.tif" "$tmp/out.pdf" \
  -- /usr/bin/tiff2pdf -z -o "$tmp/out.pdf" "$tmp/rgb-o2.tif"
run_case jpeg-jpeg jpeg "$tmp/big.jpg" "$tmp/out.jpg" \
  -- $vips copy "$tmp/big.jpg" "$tmp/out.jpg[Q=90]" \
  -- "${magick[@]}" "$tmp/big.jpg" -quality 90 "$tmp/out.jpg" \
  -- floor=djpeg+cjpeg /bin/sh -c "/usr/bin/djpeg '$tmp/big.jpg' | /usr/bin/cjpeg -quality 90 -outfile '$tmp/out.jpg'"
run_case jpeg-rot-90 jpeg --rotate 90 "$tmp/big.jpg" "$tmp/out.jpg" \
  -- /usr/bin/jpegtran -rotate 90 -outfile "$tmp/out.jpg" "$tmp/big.jpg"
# The whole-file shortcuts of the baseline JPEG: copied, wrapped as a TIFF
# page and inserted into a PDF, each after the stream was read through
# (every block's entropy-coded data, as djpeg -scale 1/8 reads it). Goal:
# each peaks at <= 16 MiB and takes <= 1.5 x (djpeg -scale 1/8 + cp).
jpeg_floors=(-- floor=cp /bin/cp "$tmp/big.jpg" "$tmp/out.copy"
             -- floor=djpeg-1/8 /usr/bin/djpeg -scale 1/8 -outfile /dev/null "$tmp/big.jpg")
run_case jpeg-copy jpeg "$tmp/big.jpg" "$tmp/out.jpg" "${jpeg_floors[@]}"
run_case jpeg-tiff jpeg "$tmp/big.jpg" "$tmp/out.tif" \
  -- "${magick[@]}" "$tmp/big.jpg" -compress jpeg "$tmp/out.tif" "${jpeg_floors[@]}"
run_case jpeg-pdf jpeg "$tmp/big.jpg" "$tmp/out.pdf" \
  -- /usr/bin/img2pdf -o "$tmp/out.pdf" "$tmp/big.jpg" "${jpeg_floors[@]}"
floor_sum=0
for floor in "/bin/cp $tmp/big.jpg $tmp/out.copy" "/usr/bin/djpeg -scale 1/8 -outfile /dev/null $tmp/big.jpg"; do
  result=$(measure $floor)
  floor_sum=$(awk -v a="$floor_sum" -v b="${result%% *}" 'BEGIN { print a + b }')
done
rm -f "$tmp/out.copy"
goal="jpeg-copy/tiff/pdf goal: peak <= 16 MiB, wall <= $(awk -v s="$floor_sum" 'BEGIN { printf "%.2f", 1.5 * s }') s (1.5 x (djpeg -scale 1/8 + cp))"
echo "$goal" | tee -a "$tmp/table1" "$tmp/table2"

# ---- Every operation family beside the tool a user would pick ---------------
# Outputs are uncompressed TIFF (qilconvert, vips) or the same through
# ImageMagick's -compress none; 1-bit results are PBM for unpaper.
page="$tmp/page.tif" rgb="$tmp/rgb.tif"
adobe=/usr/share/color/icc/compatibleWithAdobeRGB1998.icc
srgb=/usr/share/color/icc/sRGB.icc
cmyk=/usr/share/color/icc/ghostscript/default_cmyk.icc
printf '1 2 1\n2 4 2\n1 2 1\n' | { printf '3 3 16 0\n'; cat; } > "$tmp/kernel.mat"
# A page turned by 3 degrees for deskew, and a 1-bit page with specks for
# despeckle (TIFF for qilconvert and ImageMagick, PBM for unpaper).
"$qil" --rotate 3 --compression none "$page" "$tmp/skewed.tif" > /dev/null 2>&1
"$qil" --threshold 128 "$page" "$tmp/bits.tif" > /dev/null 2>&1
"${magick[@]}" "$tmp/bits.tif" "$tmp/bits.pbm"
none=(--compression none)
mnone=(-compress none)
run_case rotate-5 rgb --rotate 5 "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips similarity "$rgb" "$tmp/out.tif" --angle 5 \
  -- /usr/bin/vips rotate "$rgb" "$tmp/out.tif" 5 \
  -- "${magick[@]}" "$rgb" -rotate 5 +repage "${mnone[@]}" "$tmp/out.tif"
run_case deskew page --deskew "${none[@]}" "$tmp/skewed.tif" "$tmp/out.tif" \
  -- "${magick[@]}" "$tmp/skewed.tif" -deskew 40% +repage "${mnone[@]}" "$tmp/out.tif"
run_case sharpen rgb --sharpen 2 "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips sharpen "$rgb" "$tmp/out.tif" \
  -- "${magick[@]}" "$rgb" -sharpen 0x1 "${mnone[@]}" "$tmp/out.tif"
run_case unsharp rgb --unsharp 1,4 "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips sharpen "$rgb" "$tmp/out.tif" --sigma 4 \
  -- "${magick[@]}" "$rgb" -unsharp 0x4+1+0 "${mnone[@]}" "$tmp/out.tif"
run_case filter3x3 rgb --filter3x3 1,2,1,2,4,2,1,2,1 "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips conv "$rgb" "$tmp/out.tif" "$tmp/kernel.mat" --precision integer \
  -- "${magick[@]}" "$rgb" -define convolve:scale='!' -morphology Convolve '3x3:1,2,1,2,4,2,1,2,1' "${mnone[@]}" "$tmp/out.tif"
run_case icc-srgb rgb --profile "$adobe" "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips icc_transform "$rgb" "$tmp/out.tif" "$srgb" --input-profile "$adobe" \
  -- "${magick[@]}" "$rgb" -profile "$adobe" -profile "$srgb" "${mnone[@]}" "$tmp/out.tif" \
  -- floor=lcms2 "$tmp/icc_floor" "$adobe" sRGB "$tmp/rgb.pnm"
run_case icc-cmyk rgb --to-cmyk "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips icc_transform "$rgb" "$tmp/out.tif" "$cmyk" --input-profile "$srgb" \
  -- "${magick[@]}" "$rgb" -profile "$srgb" -profile "$cmyk" "${mnone[@]}" "$tmp/out.tif" \
  -- floor=lcms2 "$tmp/icc_floor" sRGB "$cmyk" "$tmp/rgb.pnm"
run_case levels rgb --levels 20,230 "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips linear "$rgb" "$tmp/out.tif" 0.8235 20 --uchar \
  -- "${magick[@]}" "$rgb" +level 8%,90% "${mnone[@]}" "$tmp/out.tif" \
  -- $(memcpy_floor $side $side 3)
run_case auto-exposure rgb --auto-exposure "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- "${magick[@]}" "$rgb" -auto-level "${mnone[@]}" "$tmp/out.tif" \
  -- $(memcpy_floor $side $side 3)
run_case invert rgb --invert "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips invert "$rgb" "$tmp/out.tif" \
  -- "${magick[@]}" "$rgb" -negate "${mnone[@]}" "$tmp/out.tif" \
  -- $(memcpy_floor $side $side 3)
run_case gray rgb --gray "${none[@]}" "$rgb" "$tmp/out.tif" \
  -- /usr/bin/vips colourspace "$rgb" "$tmp/out.tif" b-w \
  -- "${magick[@]}" "$rgb" -colorspace gray "${mnone[@]}" "$tmp/out.tif" \
  -- $(memcpy_floor $side $side 3)
run_case threshold page --threshold 128 "$page" "$tmp/out.tif" \
  -- /usr/bin/vips relational_const "$page" "$tmp/out.tif" more 128 \
  -- "${magick[@]}" "$page" -threshold 50% -type bilevel "$tmp/out.tif" \
  -- $(memcpy_floor $((side * 51 / 100)) $((side * 66 / 100)) 1)
run_case dither page --dither "$page" "$tmp/out.tif" \
  -- "${magick[@]}" "$page" -dither FloydSteinberg -monochrome "$tmp/out.tif"
run_case halftone page --halftone "$page" "$tmp/out.tif" \
  -- "${magick[@]}" "$page" -ordered-dither o8x8 -type bilevel "$tmp/out.tif"
run_case despeckle bits --despeckle 4 "$tmp/bits.tif" "$tmp/out.tif" \
  -- "${magick[@]}" "$tmp/bits.tif" -despeckle "$tmp/out.tif" \
  -- /usr/bin/unpaper --no-blackfilter --no-grayfilter --no-blurfilter --no-mask-scan --no-mask-center \
     --no-deskew --no-border-scan --no-border-align --overwrite "$tmp/bits.pbm" "$tmp/out.pbm"
run_case moire rgb --moire "${none[@]}" "$rgb" "$tmp/out.tif"

echo
echo "Table 1: one thread each (VIPS_CONCURRENCY=1), with the floors"
echo "$header"; cat "$tmp/table1"
echo
echo "Table 2: qilconvert on one thread beside vips on every thread, with the floors"
echo "$header"; cat "$tmp/table2"
