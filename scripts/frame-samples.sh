#!/usr/bin/env bash
# The first thing to run: installs the Debian packages Tovin needs, builds the
# module and the tovin command, installs both into ./dist, and frames the
# sample photos into every bundled style, with a contact sheet of them all.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh --run

build=build/release
prefix=$root/dist
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOVIN_BUILD_TESTS=OFF -DTOVIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build"
cmake --install "$build" --prefix "$prefix" >/dev/null

tovin=$prefix/bin/tovin
out=$prefix/framed
mkdir -p "$out"
echo
echo "Styles:"
"$tovin" styles
mapfile -t styles < <("$tovin" styles --names)
for style in "${styles[@]}"; do
  "$tovin" frame --style "$style" -o "$out/$style" --overwrite samples/photos/*
done
"$tovin" preview --photo samples/photos/chelsea.png -o "$out/preview.png" --overwrite >/dev/null

photos=(samples/photos/*)
echo
echo "Framed ${#photos[@]} photos into ${#styles[@]} styles:"
for style in "${styles[@]}"; do echo "  $out/$style/"; done
echo "Contact sheet of every style: $out/preview.png"
echo "The command itself: $tovin (try: $tovin frame --help)"
