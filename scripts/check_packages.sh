#!/usr/bin/env bash
# Builds the Debian packages from a build folder (default build/) and checks
# them: their file lists, lintian (no errors), the desktop entries, the manual
# pages; then unpacks both into a scratch root and runs the programs from
# there alone (no build folder on any path, no display): --version, --help,
# dvrtool info and clip on a set dvrgen writes, and a C host compiled against
# the -dev package's header and pkg-config file.
#   check_packages.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath "${1:-build}")
scripts/package.sh "$dir" >/dev/null
version=$(sed -n 's/^CPACK_PACKAGE_VERSION:.*=//p' "$dir/CMakeCache.txt")
[ -n "$version" ] || version=$(grep -m1 -o 'project(dvrsuite VERSION [0-9.]*' CMakeLists.txt | awk '{print $3}')
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb=$dir/packages/dvrsuite_${version}_${arch}.deb
dev=$dir/packages/dvrsuite-dev_${version}_${arch}.deb
pkglib=usr/lib/$multiarch/dvrsuite
programs=(tripview hubview dvrgen dvrtool mediasim hubcli camfeed)

fail() { echo "package check: $*" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dvrsuite-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "-- contents"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$scratch/deb.list"
dpkg-deb -c "$dev" | awk '{print $6}' | sed 's|^\./||' >"$scratch/dev.list"
expected=(
  usr/share/dvrsuite/gis/english.html usr/share/dvrsuite/gis/chinese.html usr/share/dvrsuite/gis/leaflet.js
  "$pkglib/libdvrfeed.so" "$pkglib/libdvrfeed.so.0" "$pkglib/libvidhub.so" "$pkglib/libvidhub.so.0" "$pkglib/geoview"
  usr/share/applications/tripview.desktop usr/share/applications/hubview.desktop
  usr/share/icons/hicolor/scalable/apps/tripview.svg usr/share/icons/hicolor/scalable/apps/hubview.svg
  usr/share/bash-completion/completions/dvrtool usr/share/bash-completion/completions/hubcli
  usr/share/man/man1/geoview.1.gz usr/share/doc/dvrsuite/copyright usr/share/doc/dvrsuite/changelog.gz
)
for p in "${programs[@]}"; do
  expected+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz")
done
for f in "${expected[@]}"; do
  grep -qx "$f" "$scratch/deb.list" || fail "$(basename "$deb") lacks $f"
done
for f in usr/include/dvrsuite/dvrfeed.h usr/include/dvrsuite/vidhub.h usr/include/dvrsuite/vidhub_cam.h \
         "usr/lib/$multiarch/pkgconfig/vidhub.pc" "usr/lib/$multiarch/pkgconfig/dvrfeed.pc" \
         usr/share/doc/dvrsuite-dev/copyright; do
  grep -qx "$f" "$scratch/dev.list" || fail "$(basename "$dev") lacks $f"
done
# Nothing of the developer's side in the runtime package, nothing else in -dev.
! grep -q '^usr/include/' "$scratch/deb.list" || fail "$(basename "$deb") holds headers"
! grep -q -e '^usr/bin/' -e '\.so' "$scratch/dev.list" || fail "$(basename "$dev") holds programs or libraries"
dpkg-deb -f "$deb" Depends | grep -q 'libavcodec' || fail "no library dependencies from dpkg-shlibdeps"

echo "-- lintian"
lintian --no-tag-display-limit "$deb" "$dev" 2>/dev/null | tee "$scratch/lintian.log" | grep '^[EW]:' || true
! grep -q '^E:' "$scratch/lintian.log" || fail "lintian reports errors"

echo "-- desktop entries"
desktop-file-validate packaging/tripview.desktop packaging/hubview.desktop
grep -q '^Exec=tripview %f$' packaging/tripview.desktop || fail "the player's entry takes no file"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$dev" "$root"

echo "-- manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  text=$(MANWIDTH=80 man -l "$page" 2>"$scratch/man.err")
  [ ! -s "$scratch/man.err" ] || fail "man $name: $(cat "$scratch/man.err")"
  { grep -q "^NAME" <<<"$text" && grep -q "$name" <<<"$text"; } || fail "man $name renders no NAME section"
done

echo "-- installed programs from $root"
# A clean environment: no display, no build folder on PATH or LD_LIBRARY_PATH.
run() { env -i PATH="$root/usr/bin:/usr/bin:/bin" HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" "$@"; }
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
for p in "${programs[@]}" geoview; do
  exe=$root/usr/bin/$p
  [ "$p" = geoview ] && exe=$root/$pkglib/geoview
  out=$(run "$exe" --version 2>&1) || fail "$p --version: $out"
  [ "$out" = "$p $version" ] || fail "$p --version says \"$out\""
  out=$(run "$exe" --help 2>&1) || fail "$p --help: $out"
  grep -qi "usage" <<<"$out" || fail "$p --help shows no usage"
done
# The installed tools load the libraries from the private folder.
run "$root/usr/bin/dvrgen" --out "$scratch/set" --channels 2 --length 4 >/dev/null
first=$(find "$scratch/set" -type f | sort | head -1)
out=$(run "$root/usr/bin/dvrtool" info "$first" 2>&1) || fail "dvrtool info: $out"
grep -q '^channels: 2' <<<"$out" || fail "dvrtool info: $out"
out=$(run "$root/usr/bin/dvrtool" clip "$first" --from 08:00:01 --to 08:00:03 --out "$scratch/clips" 2>&1) ||
  fail "dvrtool clip: $out"
[ "$(find "$scratch/clips" -name '*.flv' -size +1k | wc -l)" -eq 2 ] || fail "dvrtool clip wrote no clips: $out"
# The core keeps its files in the user's folders, never beside /usr/bin.
[ -z "$(find "$root/usr/bin" -newer "$deb")" ] || fail "an installed program wrote into usr/bin"
[ -d "$scratch/home/.local/share/dvrsuite/download" ] || fail "the core's download folder is not in the user's data folder"
# geoview finds its installed pages: it passes the page check and stops only
# for want of a display.
out=$(run timeout 20 "$root/$pkglib/geoview" check english 0 2>&1) && fail "geoview started without a display"
! grep -q "no map page" <<<"$out" || fail "geoview: $out"
grep -qi -e "display" -e "platform plugin" <<<"$out" || fail "geoview: $out"

echo "-- a C host against the -dev package"
export PKG_CONFIG_PATH=$root/usr/lib/$multiarch/pkgconfig PKG_CONFIG_LIBDIR=$root/usr/lib/$multiarch/pkgconfig
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror -o "$scratch/host" tests/packages/host.c $(pkg-config --cflags --libs vidhub dvrfeed)
ldd "$scratch/host" | grep -q "libvidhub.so.0 => $root/" || fail "the host does not load the installed libvidhub.so"
out=$(run "$scratch/host") || fail "host: $out"
echo "$out"

echo "-- bash completion"
out=$(bash -c 'source /usr/share/bash-completion/bash_completion 2>/dev/null
  source "$1"; COMP_WORDS=(dvrtool cl); COMP_CWORD=1; COMP_LINE="dvrtool cl"; COMP_POINT=${#COMP_LINE}
  _dvrtool dvrtool cl dvrtool; echo "${COMPREPLY[*]}"
  source "$2"; COMP_WORDS=(hubcli --server x down); COMP_CWORD=3; COMP_LINE="hubcli --server x down"
  COMP_POINT=${#COMP_LINE}; _hubcli hubcli down x; echo "${COMPREPLY[*]}"' _ \
  "$root/usr/share/bash-completion/completions/dvrtool" "$root/usr/share/bash-completion/completions/hubcli")
[ "$out" = $'clip\ndownload download-named' ] || fail "completion offers \"$out\""

du -k "$deb" "$dev" | awk '{printf "%s KiB %s\n", $1, $2}'
echo "packages passed"
