#!/usr/bin/env bash
# Cross-builds Tovin.dll and the Windows test host with mingw-w64, and runs the
# Windows tests under Wine in a prefix of the build's own. Needs what
# scripts/install-deps.sh installs (mingw-w64, wine64).
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p "${TOVIN_WINDOWS_BUILD:-build/windows}"
build=$(cd "${TOVIN_WINDOWS_BUILD:-build/windows}" && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIN_WINEPREFIX="$build/wineprefix"
cmake --build "$build" -j "$(nproc)"

export WINEPREFIX="$build/wineprefix"
export LC_ALL=C.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=

# The Wine server and the services the prefix starts outlive the program that
# started them and would hold ctest's output pipe open: start them here, with
# their output elsewhere, and stop them whatever happens.
mkdir -p "$WINEPREFIX"
stop_wine() { "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
"$wineserver" -p >/dev/null 2>&1 </dev/null || true  # (one may be running already)
echo "Preparing the Wine prefix $WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1 </dev/null

tests="$build/tests/windows"
status=0
ctest --test-dir "$tests" --output-on-failure -j "$(nproc)" || status=$?

# Every test program ends with "N passed, N failed"; a program that ended before
# its closing line counts as one failure.
read -r passed failed < <(awk '
  / Testing: / { closed = 0 }
  /^[0-9]+ passed, [0-9]+ failed$/ { passed += $1; failed += $3; closed = 1 }
  /^Test Failed\./ && !closed { failed += 1 }
  END { print passed + 0, failed + 0 }
' "$tests/Testing/Temporary/LastTest.log")
echo "Windows tests under Wine:"
echo "$passed passed, $failed failed"
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
