#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the main
# build, the Debian packages built from it and run from an unpacked root, the
# AddressSanitizer+UBSan build and the ThreadSanitizer build of the library
# tests, and a short bounded run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}
export QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

echo "== main build"
scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== packages"
scripts/check_packages.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh build-asan -DDVR_SANITIZE=address -DDVR_LIBS_ONLY=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L lib

echo "== ThreadSanitizer"
scripts/build.sh build-tsan -DDVR_SANITIZE=thread -DDVR_LIBS_ONLY=ON
# TSan needs the classic address-space layout on kernels with high mmap entropy.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threaded --no-tests=ignore

echo "== fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ scripts/build.sh build-fuzz -DDVR_FUZZ=ON
for fuzzer in $(find build-fuzz/fuzz -maxdepth 1 -type f -executable | sort); do
  name=$(basename "$fuzzer")
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  [ -d "build-fuzz/seeds/$name" ] && seeds+=("build-fuzz/seeds/$name")
  echo "-- $name"
  log=build-fuzz/$name.log
  if ! "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "fuzz target $name failed"
    exit 1
  fi
  tail -n 2 "$log"
done
echo "all tests passed"
