#!/usr/bin/env bash
# Builds a document a page at a time, as a scanning program does, so that
# the cost per page shows whether adding a page grows with the pages
# already in the file (each append copying or re-reading them) or not:
#
#   ryx TIFF  ryxTranslate of raw rows into ryxSetDestinationFile2(...,
#             ryxDESTAPPEND), one record per page (uncompressed gray)
#   qil TIFF  QIL_setFileNameAppend(..., QIL_ImageTiff), one run per page
#   qil PDF   QIL_setFileNameAppend(..., QIL_ImagePdf), one run per page
#             (Flate)
#
# Every page is 450 x 451 8-bit gray noise (202,950 bytes of samples, so
# that no coding makes it smaller; BENCH_SCALE times as many rows, default
# 1); documents of BENCH_PAGES pages (default 50 100 200 400 800) are each
# built from nothing in a fresh process. A row holds the CPU time (user and
# system) and the CPU milliseconds per page, the bytes the process wrote per
# page (wchar of /proc/self/io: every byte handed to write and copy calls)
# and sent to the disk per page (write_bytes), the peak resident set, and
# how much longer the last tenth of the calls took than the first (the
# first tenth also loads the libraries, so below 1 on small documents).
# Time and bytes per page that stay flat from the smallest to the largest
# document are costs linear in the pages. The documents go to BENCH_DIR
# (default the build's tmp/ folder, on a disk, not a memory file system).
# BENCH_LIMIT (seconds, default 600) stops a document that takes longer.
# Not run by CI.
#
#   bench/append_pages.sh [BUILD_DIR [OTHER_BUILD_DIR]]
#     (default: build/; OTHER_BUILD_DIR adds rows for another build, a
#      baseline say, whose libraries the same driver is linked with)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
other=${2:+$(cd "$2" && pwd)}
pages=${BENCH_PAGES:-"50 100 200 400 800"}
limit=${BENCH_LIMIT:-600}
scale=${BENCH_SCALE:-1}
for lib in "$build/lib/libuvoqil.so" "$build/lib/libryxcore.so" ${other:+"$other/lib/libuvoqil.so"}; do
  [ -e "$lib" ] || { echo "append_pages.sh: $lib is missing" >&2; exit 1; }
done
command -v cc > /dev/null || { echo "append_pages.sh: no C compiler (cc)" >&2; exit 1; }

place=${BENCH_DIR:-$build/tmp}
mkdir -p "$place"
tmp=$(mktemp -d "$place/qilappend.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The driver: adds COUNT pages to PATH by one way, then prints its CPU
# seconds, the bytes it wrote, its peak resident set (KiB), the CPU seconds
# of the first and the last tenth of the calls and the file's size.
cat > "$tmp/driver.c" <<'C'
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "ryxcore.h"
#include "uvoqil.h"

enum { kCols = 450 };
static uint32_t kRows = 451;

static double cpuSeconds(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
         ((double)u.ru_utime.tv_usec + (double)u.ru_stime.tv_usec) / 1e6;
}

static unsigned long long ioField(const char *name) {
  char line[128];
  unsigned long long value = 0;
  FILE *f = fopen("/proc/self/io", "r");
  size_t n = strlen(name);
  while (f != NULL && fgets(line, sizeof line, f) != NULL)
    if (strncmp(line, name, n) == 0 && line[n] == ':') value = strtoull(line + n + 1, NULL, 10);
  if (f != NULL) fclose(f);
  return value;
}

static int ryxPage(const char *path, const uint8_t *rows) {
  ryx_info *info = _ryxCreateInfo(NULL, NULL, NULL, NULL, NULL, NULL, 0, RYX_VERSION_MAJOR, RYX_VERSION_MINOR,
                                  RYX_VERSION_MICRO);
  int ok = info != NULL && ryxUseDefaultHandlers(info) &&
           ryxSetSourceBuffer(info, rows, (uint32_t)kCols * kRows) &&
           ryxSetRawSourceInfo(info, ryxRAWGRAY, kCols, (int32_t)kRows) && ryxSetDestinationType(info, ryxTIFF) &&
           ryxSetDestinationFile2(info, path, ryxDESTAPPEND) && ryxTranslate(info);
  ryxDestroyInfo(&info);
  return ok ? 0 : -1;
}

static int qilPage(const char *path, uint8_t *rows, uint32_t type) {
  ProcessADT *p = QIL_createProcessADT();
  int rc = p == NULL ? -1
                     : QIL_setBufferIn(p, rows, (uint32_t)kCols * kRows, QIL_ImageRaw, kRows, kCols, 1, 1, 8, 0, 0);
  if (rc == 0) rc = QIL_setFileNameAppend(p, path, type, 1);
  if (rc == 0) rc = QIL_doProcess(p);
  QIL_destroyProcessADT(&p);
  return rc;
}

int main(int argc, char **argv) {
  if (argc != 5) return 2;
  const char *how = argv[1], *path = argv[3];
  const int count = atoi(argv[2]);
  kRows *= (uint32_t)atoi(argv[4]);
  const size_t size = (size_t)kCols * kRows;
  uint8_t *rows = malloc(size);
  if (rows == NULL) return 1;
  uint32_t seed = 12345;
  const int tenth = count / 10 > 0 ? count / 10 : 1;
  double start = cpuSeconds(), first = 0, lastFrom = 0;
  for (int page = 0; page < count; ++page) {
    for (size_t i = 0; i < size; ++i) {
      seed = seed * 214013u + 2531011u;
      rows[i] = (uint8_t)(seed >> 16);
    }
    if (page == count - tenth) lastFrom = cpuSeconds();
    int rc = strcmp(how, "ryx-tiff") == 0   ? ryxPage(path, rows)
             : strcmp(how, "qil-tiff") == 0 ? qilPage(path, rows, QIL_ImageTiff)
                                            : qilPage(path, rows, QIL_ImagePdf);
    if (rc != 0) {
      fprintf(stderr, "page %d failed\n", page + 1);
      return 1;
    }
    if (page + 1 == tenth) first = cpuSeconds() - start;
  }
  double end = cpuSeconds();
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  struct stat st;
  if (stat(path, &st) != 0) return 1;
  printf("%.3f %llu %llu %ld %.4f %.4f %lld\n", end - start, ioField("wchar"), ioField("write_bytes"),
         u.ru_maxrss, first, end - lastFrom, (long long)st.st_size);
  free(rows);
  return 0;
}
C

# The source tree a build was configured from (for its public headers).
source_of() {
  sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt"
}

compile() { # build -> driver program
  local b=$1 src
  src=$(source_of "$b")
  [ -n "$src" ] || src=$root
  cc -O2 -std=c11 -D_GNU_SOURCE -I"$src/qil/include" -I"$src/platform/ryxcore/include" \
    -o "$tmp/driver.$2" "$tmp/driver.c" -L"$b/lib" -Wl,-rpath,"$b/lib" -luvoqil -lryxcore
}

builds=("$build")
[ -z "$other" ] || builds+=("$other")
i=0
for b in "${builds[@]}"; do
  compile "$b" "$i"
  i=$((i + 1))
done

printf '%-12s %-10s %6s %9s %9s %12s %12s %8s %8s\n' build way pages "CPU s" "ms/page" "wrote/page" \
  "disk/page" "peak MB" "last/1st"
for way in ryx-tiff qil-tiff qil-pdf; do
  for count in $pages; do
    i=0
    for b in "${builds[@]}"; do
      name=$(basename "$(dirname "$b")")
      out="$tmp/doc.$i"
      rm -f "$out" "$out.tif" "$out.pdf"
      case $way in *pdf) out="$out.pdf" ;; *) out="$out.tif" ;; esac
      if line=$(timeout "$limit" "$tmp/driver.$i" "$way" "$count" "$out" "$scale"); then
        read -r cpu wchar disk rss first last _ <<< "$line"
        awk -v b="$name" -v w="$way" -v n="$count" -v cpu="$cpu" -v wc="$wchar" -v d="$disk" -v rss="$rss" \
          -v f="$first" -v l="$last" 'BEGIN {
            printf "%-12s %-10s %6d %9.2f %9.2f %10.0fKB %10.0fKB %8.1f %8.1f\n", b, w, n, cpu, 1000 * cpu / n,
              wc / n / 1024, d / n / 1024, rss / 1024, (f > 0 ? l / f : 0) }'
      else
        printf '%-12s %-10s %6d   failed or stopped after %ss\n' "$name" "$way" "$count" "$limit"
      fi
      rm -f "$out"
      i=$((i + 1))
    done
  done
done
