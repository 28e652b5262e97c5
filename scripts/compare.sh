#!/usr/bin/env bash
# Side-by-side comparison: tovin (with and without --exact), a plain FreeImage
# program, two libvips programs (every pixel decoded; vips_thumbnail's
# shrink-on-load), ImageMagick with and without its JPEG size hint and the vips
# command line frame the same JPEG photos of 0.3 to 50 MP into the same style on
# 1, 2, 4 and all cores; prints throughput, CPU time, memory and pixel
# differences, Markdown tables and the goals. Takes an hour or more on 8 cores.
#
#   scripts/compare.sh [options of bench/compare/compare.py]
#   scripts/compare.sh --rounds 1 --batch 4 --jobs 1,4 --sizes 672x448,6000x4000   # a quick look
#   scripts/compare.sh --goals [--rounds N --batch N --batch-jpegs ... --single-jpeg ...]
#       the goals against libvips, each met or not (bench/compare/goals.py)
#
# Installs what is missing (ImageMagick, libvips), builds a Release tovin in
# $BUILD_DIR (default build-compare) and the two peer programs beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh --run gcc imagemagick libvips-tools libvips-dev time python3

build=${BUILD_DIR:-build-compare}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTOVIN_BUILD_TESTS=OFF -DTOVIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target tovin

helpers=$build/compare
mkdir -p "$helpers"
g++ -std=c++20 -O2 -Wall -Wextra -o "$helpers/freeimage_frame" \
  bench/compare/freeimage_frame.cpp -lfreeimage -pthread
# shellcheck disable=SC2046  # pkg-config's flags are several words
gcc -std=c11 -O2 -Wall -Wextra -o "$helpers/vips_frame" \
  bench/compare/vips_frame.c $(pkg-config --cflags --libs vips) -pthread

# The real ImageMagick, not whatever else answers to "convert" first on PATH.
convert=/usr/bin/convert
command -v magick >/dev/null && convert=$(command -v magick)

# --goals: the issue's goal rows alone (bench/compare/goals.py), with its options.
script=bench/compare/compare.py
if [ "${1:-}" = --goals ]; then
  shift
  script=bench/compare/goals.py
fi

exec python3 "$script" \
  --tovin "$root/$build/cli/bin/tovin" \
  --module "$root/$build/cli/lib/tovin/Tovin.so" \
  --helpers "$root/$helpers" \
  --styles "$root/styles" \
  --photos "$root/samples/photos" \
  --convert "$convert" \
  "$@"
