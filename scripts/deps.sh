#!/usr/bin/env bash
# Installs the Debian 12 packages that the build, the programs and the tests
# need, when any of them is missing. Safe to run again.
#   scripts/deps.sh          what building and testing need
#   scripts/deps.sh --bench  that and the benchmarks' anchors (mpv)
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libavfilter-dev ffmpeg libx264-dev
  libssl-dev nlohmann-json3-dev libsqlite3-dev libpq-dev postgresql-15 postgresql-15-postgis-3 libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libopencore-amrnb-dev libvo-amrwbenc-dev libasound2-dev
  qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin libjs-leaflet libgl-dev
  xvfb xauth fonts-wqy-microhei
  help2man lintian desktop-file-utils dpkg-dev man-db bash-completion
)
[ "${1:-}" = "--bench" ] && packages+=(mpv)
missing=()
for p in "${packages[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
