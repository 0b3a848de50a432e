#!/usr/bin/env bash
# Builds the Debian packages from a build folder (default build/, configured
# when it is not yet): build/packages/dvrsuite_VERSION_ARCH.deb with the
# programs, libraries and data, and dvrsuite-dev_VERSION_ARCH.deb with the C
# headers and pkg-config files.
#   package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target packaged
rm -f "$dir"/packages/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls -l "$dir"/packages/*.deb
