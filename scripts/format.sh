#!/usr/bin/env bash
# Formats every C and C++ file of the project in place with the .clang-format
# files of the tree (the root one and the core's own look under vidhub/).
set -euo pipefail
cd "$(dirname "$0")/.."
find common dvrfeed vidhub vidhub_qt tripview hubview geoview tools tests bench fuzz -type d -name 'build*' -prune -o \
    -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 -r -n 20 clang-format -i --style=file
