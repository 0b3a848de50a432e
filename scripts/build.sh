#!/usr/bin/env bash
# Configures and builds one build folder:
#   build.sh DIR [--target NAME] [cmake options...]
# Without --target everything is built: programs, tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
target=()
if [ "${1:-}" = "--target" ]; then
  target=(--target "$2")
  shift 2
fi
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${target[@]}"
