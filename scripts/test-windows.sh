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

# Every GoogleTest program ends with "[  PASSED  ] N tests." and, when any failed,
# "[  FAILED  ] N tests, listed below:" and their names. A program that ended
# before its closing lines counts as one failure whatever its exit status: under
# Wine a crash can end with status 0. The scripts (the DLL's tables) count as one
# test each.
summary=$(awk '
  / Testing: / { closed = 0; program = 0; name = $NF }
  /^Command: .*tovin_windows_tests/ { program = 1 }
  /^\[  PASSED  \] [0-9]+ tests?\./ { passed += $4; closed = 1 }
  /^\[  FAILED  \] [0-9]+ tests?, listed below:/ { failed += $4 }
  /^\[  FAILED  \] [A-Za-z0-9_\/.]+(, where .*)?$/ && closed {
    test = $4; sub(/,$/, "", test); names = names "  " test "\n"
  }
  /^Test (Passed|Failed)\./ && program && !closed {
    failed += 1; names = names "  " name " (ended before its summary)\n"
  }
  /^Test Passed\./ && !program { passed += 1 }
  /^Test Failed\./ && !program { failed += 1; names = names "  " name "\n" }
  END { printf "%d passed, %d failed\n%s", passed + 0, failed + 0, names }
' "$tests/Testing/Temporary/LastTest.log")
echo "Windows tests under Wine:"
echo "$summary"
failed=$(printf '%s\n' "$summary" | head -n 1 | cut -d' ' -f3)
[ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
