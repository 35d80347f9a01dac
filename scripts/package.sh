#!/usr/bin/env bash
# Builds the Debian packages with CPack into BUILD_DIR (default
# build-package/) and checks them with lintian:
#   uvo_<version>_<arch>.deb      libraries, format modules, the JBIG2 helper
#                                 (/usr/libexec/uvo) and qilconvert
#   uvo-dev_<version>_<arch>.deb  headers, pkg-config files, the CMake package
# Install both with: sudo apt install ./BUILD_DIR/uvo_*.deb ./BUILD_DIR/uvo-dev_*.deb
# Usage: scripts/package.sh [BUILD_DIR]. UVO_JOBS sets the parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}
"$root/scripts/deps.sh" package

# Debian's build flags (hardening included), as a Debian package build
# would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

rm -f "$dir"/*.deb
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DUVO_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DUVO_DEBIAN_PACKAGE=ON
(cd "$dir" && cpack -G DEB)

# Errors fail the script; warnings are shown.
lintian --fail-on error --info "$dir"/*.deb
ls -l "$dir"/*.deb
