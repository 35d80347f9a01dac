#!/usr/bin/env bash
# Times qilconvert against vips and ImageMagick's convert on the same
# operations, one thread each, and prints for every run its wall and CPU
# time, its peak memory (maximum resident set, from GNU time) and its wall
# time relative to qilconvert's.
#
#   bench/compare.sh [BUILD_DIR]     (default: build/, with bin/qilconvert)
#
# The inputs are made in a temporary directory: a 10000 x 10000 RGB TIFF and
# a 5100 x 6600 gray page (600 dpi letter), both uncompressed, written by
# qilconvert from raw pixels. Operations: uncompressed TIFF copy, quarter
# turn to an uncompressed TIFF, TIFF to JPEG, a crop of the middle (vips
# extract_area, ImageMagick -crop); on the RGB image also area
# average to 50% and to 10% (vips shrink, ImageMagick -scale) and a cubic
# enlargement to 200% (vips resize with the cubic kernel, ImageMagick's
# Catmull-Rom filter). Then the whole-file shortcuts beside the tools that
# set their floors: the uncompressed RGB TIFF copied (cp), a G4 page (600 dpi A4) and the RGB image as a JPEG TIFF
# (RGB samples, strips of 16 rows) wrapped into PDF (tiff2pdf, img2pdf), and
# a 10000 x 10000 JPEG turned by 90 degrees (jpegtran). Not run by CI;
# needs about 4 GB of free space below $TMPDIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
qil="$build/bin/qilconvert"
for tool in "$qil" /usr/bin/time /usr/bin/vips /usr/bin/convert /usr/bin/python3 /usr/bin/tiffcp \
  /usr/bin/tiff2pdf /usr/bin/img2pdf /usr/bin/jpegtran; do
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
  rm -f "$raw"
}

echo "making inputs in $tmp ..."
make_input rgb 10000 10000 3
make_input page 5100 6600 1

# Runs one command under GNU time; prints "wall-seconds cpu-seconds
# peak-MiB", or "failed". CPU time (user and system) is the steadier figure
# on a busy machine.
measure() {
  local log="$tmp/time.log"
  if /usr/bin/time -f '%e %U %S %M' -o "$log" "$@" > "$tmp/run.out" 2>&1; then
    awk '{ printf "%s %.2f %.0f\n", $1, $2 + $3, $4 / 1024 }' "$log"
  else
    echo failed
    sed 's/^/    /' "$tmp/run.out" | tail -3 >&2
  fi
}

printf '%-12s %-6s %-11s %8s %8s %9s %9s\n' operation input tool wall-s cpu-s peak-MiB "wall/qil"
run_case() { # operation input qil-args -- vips-args -- magick-args
  local op=$1 input=$2; shift 2
  local -a q=() v=() m=(); local part=q
  for a in "$@"; do
    if [ "$a" = -- ]; then [ $part = q ] && part=v || part=m; continue; fi
    case $part in q) q+=("$a");; v) v+=("$a");; m) m+=("$a");; esac
  done
  local base qsec
  for tool in qilconvert vips convert; do
    case $tool in
      qilconvert) result=$(measure "$qil" "${q[@]}");;
      vips) result=$(measure /usr/bin/vips "${v[@]}");;
      convert) result=$(measure "${magick[@]}" "${m[@]}");;
    esac
    rm -f "$tmp"/out.*
    if [ "$result" = failed ]; then
      printf '%-12s %-6s %-11s %9s\n' "$op" "$input" "$tool" failed
      continue
    fi
    read -r sec cpu mib <<< "$result"
    [ $tool = qilconvert ] && qsec=$sec
    ratio=$(awk -v a="$sec" -v b="${qsec:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-12s %-6s %-11s %8s %8s %9s %9s\n' "$op" "$input" "$tool" "$sec" "$cpu" "$mib" "$ratio"
  done
}

for input in rgb page; do
  in="$tmp/$input.tif"
  run_case tiff-copy $input --compression none "$in" "$tmp/out.tif" \
    -- copy "$in" "$tmp/out.tif" \
    -- "$in" -compress none "$tmp/out.tif"
  run_case rotate-90 $input --rotate 90 --compression none "$in" "$tmp/out.tif" \
    -- rot "$in" "$tmp/out.tif" d90 \
    -- "$in" -rotate 90 -compress none "$tmp/out.tif"
  run_case crop $input --crop 1000,1000,3000,4000 --compression none "$in" "$tmp/out.tif" \
    -- extract_area "$in" "$tmp/out.tif" 1000 1000 3000 4000 \
    -- "$in" -crop 3000x4000+1000+1000 +repage -compress none "$tmp/out.tif"
  run_case tiff-jpeg $input "$in" "$tmp/out.jpg" \
    -- copy "$in" "$tmp/out.jpg[Q=90]" \
    -- "$in" -quality 90 "$tmp/out.jpg"
done

in="$tmp/rgb.tif"
run_case shrink-50 rgb --rescale 5000x5000 --compression none "$in" "$tmp/out.tif" \
  -- shrink "$in" "$tmp/out.tif" 2 2 \
  -- "$in" -scale 5000x5000 -compress none "$tmp/out.tif"
run_case shrink-10 rgb --rescale 1000x1000 --compression none "$in" "$tmp/out.tif" \
  -- shrink "$in" "$tmp/out.tif" 10 10 \
  -- "$in" -scale 1000x1000 -compress none "$tmp/out.tif"
run_case cubic-200 rgb --rescale 20000x20000 --compression none "$in" "$tmp/out.tif" \
  -- resize "$in" "$tmp/out.tif" 2 --kernel cubic \
  -- "$in" -filter Catrom -resize 20000x20000 -compress none "$tmp/out.tif"

# The shortcuts: qilconvert first, then each floor tool with its arguments;
# groups are separated by "--".
run_floors() { # operation qil-args -- tool args... [-- tool args...]
  local op=$1; shift
  local -a cmds=() cur=()
  for a in "$@"; do
    if [ "$a" = -- ]; then cmds+=("$(printf '%q ' "${cur[@]}")"); cur=(); continue; fi
    cur+=("$a")
  done
  cmds+=("$(printf '%q ' "${cur[@]}")")
  local qsec= first=1
  for cmd in "${cmds[@]}"; do
    local -a argv
    eval "argv=($cmd)"
    local tool=${argv[0]##*/}
    [ $first = 1 ] && argv=("$qil" "${argv[@]}") && tool=qilconvert
    result=$(measure "${argv[@]}")
    rm -f "$tmp"/out.*
    if [ "$result" = failed ]; then
      printf '%-12s %-6s %-11s %9s\n' "$op" - "$tool" failed
    else
      read -r sec cpu mib <<< "$result"
      [ $first = 1 ] && qsec=$sec
      ratio=$(awk -v a="$sec" -v b="${qsec:-0}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
      printf '%-12s %-6s %-11s %8s %8s %9s %9s\n' "$op" - "$tool" "$sec" "$cpu" "$mib" "$ratio"
    fi
    first=0
  done
}

/usr/bin/convert -size 4960x7016 pattern:checkerboard -monochrome -compress Group4 "$tmp/g4.tif"
tiffcp -c jpeg:90:r -r 16 "$tmp/rgb.tif" "$tmp/rgbjpeg.tif"
"$qil" "$tmp/rgb.tif" "$tmp/big.jpg" > /dev/null
# The uncompressed copy is a copy of the stored strips: its floor is cp.
run_floors tiff-copy --compression none "$tmp/rgb.tif" "$tmp/out.tif" \
  -- /bin/cp "$tmp/rgb.tif" "$tmp/out.tif"
run_floors g4-pdf "$tmp/g4.tif" "$tmp/out.pdf" \
  -- /usr/bin/tiff2pdf -o "$tmp/out.pdf" "$tmp/g4.tif" \
  -- /usr/bin/img2pdf -o "$tmp/out.pdf" "$tmp/g4.tif"
run_floors jpegtiff-pdf "$tmp/rgbjpeg.tif" "$tmp/out.pdf" \
  -- /usr/bin/tiff2pdf -o "$tmp/out.pdf" "$tmp/rgbjpeg.tif" \
  -- /usr/bin/img2pdf -o "$tmp/out.pdf" "$tmp/rgbjpeg.tif"
run_floors jpeg-rot-90 --rotate 90 "$tmp/big.jpg" "$tmp/out.jpg" \
  -- /usr/bin/jpegtran -rotate 90 -outfile "$tmp/out.jpg" "$tmp/big.jpg"
