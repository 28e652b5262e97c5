#!/usr/bin/env bash
# Installs what is missing, builds Tovin in a fresh build directory and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=build/test
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
bash scripts/test-windows.sh  # Tovin.dll cross-built with mingw-w64, its tests under Wine
scripts/test-sanitizers.sh  # the suite again under ASan+UBSan and under TSan
scripts/fuzz.sh 60  # each libFuzzer target for a minute on its corpus
