#!/usr/bin/env bash
# Installs what is missing, builds what the run needs (the libraries, the
# programs and the demo recording set; scripts/test.sh builds the tests and
# benchmarks), and plays the demo set: in the player when there is a display,
# otherwise as one line a second on the terminal.
#   run.sh online: mediasim serves the demo set and hubview shows it live,
#   logged in as demo/demo with four cameras open.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build --target apps
if [ "${1:-}" = "online" ]; then
  work=$(mktemp -d)
  trap 'kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
  mkfifo "$work/sim.out"
  build/bin/mediasim --root build/demo --user demo:demo --port 0 >"$work/sim.out" 2>"$work/sim.log" &
  sim=$!
  exec 3<"$work/sim.out"
  read -r listening <&3
  address=${listening#listening on }
  echo "mediasim: $listening (log in $work/sim.log)"
  # Keep reading the simulator's lines so that it never blocks on them.
  cat <&3 >/dev/null &
  printf 'demo\n' >"$work/password"
  chmod 600 "$work/password"
  build/bin/hubview --server "$address" --user demo --password-file "$work/password" --live 101,102,103,104
  exit
fi
demo=$(ls build/demo/*.h264 | head -n 1)
if [ -x build/bin/tripview ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec build/bin/tripview "$demo"
fi
[ -x build/bin/tripview ] && echo "no display: playing the demo set with dvrtool instead"
build/bin/dvrtool info "$demo"
exec build/bin/dvrtool play "$demo" --seconds "${SECONDS_TO_PLAY:-20}"
