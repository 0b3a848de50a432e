#!/usr/bin/env bash
# Installs what is missing, builds what the run needs (the libraries, the
# programs and the demo recording set; scripts/test.sh builds the tests and
# benchmarks), and plays the demo set: in the player when there is a display,
# otherwise as one line a second on the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build --target apps
demo=$(ls build/demo/*.h264 | head -n 1)
if [ -x build/bin/tripview ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec build/bin/tripview "$demo"
fi
[ -x build/bin/tripview ] && echo "no display: playing the demo set with dvrtool instead"
build/bin/dvrtool info "$demo"
exec build/bin/dvrtool play "$demo" --seconds "${SECONDS_TO_PLAY:-20}"
