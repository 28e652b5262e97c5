#!/usr/bin/env bash
# Installs what is missing, builds Tovin in a fresh build directory and runs every
# test: the Windows suite under Wine, the sanitizer runs, a short fuzzing run, and
# last the main suite, whose summary closes the output.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
build=build/test
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"

bash scripts/test-windows.sh  # Tovin.dll cross-built with mingw-w64, its tests under Wine
scripts/test-sanitizers.sh  # the suite again under ASan+UBSan and under TSan
scripts/fuzz.sh 60  # each libFuzzer target for a minute on its corpus

# tovin frame --shard auto on a real job array, on a one-node Slurm that the
# script installs (where missing) and starts: that needs root.
if [ "$(id -u)" = 0 ]; then
  scripts/slurm-single-node.sh run -- tests/cluster/slurm_array_test.sh "$build"
else
  echo "SKIPPED: the Slurm job-array test (tests/cluster/slurm_array_test.sh) needs root to install and start Slurm"
fi

# How many conversions the failure-in-turn sweep ran.
"$build/tests/tovin_tests" --gtest_filter='FailureSweepTest.*' | grep 'failure sweep' || true
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
