#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/deps/*.txt.
# Usage: scripts/deps.sh [build|package|all]  (build: libraries only; package: also the
# packaging tools, the lists named package-*.txt; all: also the test tools, the lists named test-*.txt)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
what=${1:-all}
lists=()
for f in "$here"/deps/*.txt; do
  case "$(basename "$f")" in
    test-*) [ "$what" = all ] || continue ;;
    package-*) [ "$what" = build ] && continue ;;
  esac
  lists+=("$f")
done
pkgs=$(cat "${lists[@]}" | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
