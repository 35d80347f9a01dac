#!/usr/bin/env bash
# Fails when a C or C++ file that git tracks is not laid out as .clang-format
# says, naming the files; `clang-format -i FILE` lays one out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
command -v clang-format >/dev/null || { echo "check-format.sh: clang-format is missing (scripts/deps.sh all)" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')
if ! clang-format --dry-run --Werror "${files[@]}" 2>/dev/null; then
  clang-format --dry-run "${files[@]}" 2>&1 | grep -oE '^[^: ]+\.(c|h|cpp)' | sort -u | sed 's/^/not laid out as .clang-format says: /' >&2
  exit 1
fi
echo "check-format: ${#files[@]} files laid out as .clang-format says"
