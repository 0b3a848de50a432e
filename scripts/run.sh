#!/usr/bin/env bash
# Installs what is missing, builds, and plays the demo recording set that the
# build generates.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
demo=$(ls build/demo/*.h264 | head -n 1)
if [ -x build/bin/tripview ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec build/bin/tripview "$demo"
fi
[ -x build/bin/tripview ] && echo "no display: playing the demo set with dvrtool instead"
build/bin/dvrtool info "$demo"
exec build/bin/dvrtool play "$demo" --seconds "${SECONDS_TO_PLAY:-20}"
