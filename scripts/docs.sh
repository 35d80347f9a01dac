#!/usr/bin/env bash
# Builds the API reference (HTML) from the public headers: the folders that
# the build installs as headers (PUBLIC_INCLUDE of uvo_add_library), the
# group pages in docs/api, and the guide, the format table and the batch
# recipes as pages (with the description of the inside they link to). Settings are in docs/api/Doxyfile, whose
# WARN_AS_ERROR makes any warning (an undocumented public call, field,
# parameter or return value among them) fail the run; the warnings are also kept in OUTPUT_DIR/warnings.log.
# Usage: scripts/docs.sh [OUTPUT_DIR]   (default: build/docs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/docs}
mkdir -p "$out"
out=$(cd "$out" && pwd)
command -v doxygen >/dev/null || { echo "docs.sh: doxygen is missing (scripts/deps.sh all)" >&2; exit 1; }

cd "$root"
# Every PUBLIC_INCLUDE folder named in a CMakeLists.txt, as a path from the top.
inputs=(docs/api docs/guide.md docs/formats.md docs/batch.md docs/ARCHITECTURE.md)
while IFS= read -r hit; do
  file=${hit%%:*}
  path=$(sed -E 's/.*PUBLIC_INCLUDE[[:space:]]+//; s/[[:space:]].*//' <<<"${hit#*:}")
  path=${path/\$\{CMAKE_CURRENT_SOURCE_DIR\}/$(dirname "$file")}
  path=${path/\$\{PROJECT_SOURCE_DIR\}/.}
  path=${path#./}
  [ -d "$path" ] || { echo "docs.sh: no folder $path (from $file)" >&2; exit 1; }
  inputs+=("$path")
done < <(grep -rn --include=CMakeLists.txt -E '^[[:space:]]*PUBLIC_INCLUDE[[:space:]]' qil platform codecs modules |
  sed -E 's/:[0-9]+:/:/' | sort -u)

log="$out/warnings.log"
{
  cat docs/api/Doxyfile
  echo "INPUT = ${inputs[*]}"
  echo "OUTPUT_DIRECTORY = $out"
  echo "WARN_LOGFILE = $log"
  echo "STRIP_FROM_PATH = $root"
} | doxygen - || { status=$?; cat "$log" >&2; echo "docs.sh: doxygen failed, $(grep -cE "(warning|error):" "$log" || true) warnings" >&2; exit $status; }
count=$(grep -cE "(warning|error):" "$log" || true)
[ "$count" -eq 0 ] || { cat "$log" >&2; echo "docs.sh: $count warnings (see $log)" >&2; }
echo "API reference in $out/html/index.html"
