#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer + UndefinedBehaviorSanitizer
# (build/asan) and with ThreadSanitizer (build/tsan), and runs it. The first
# report stops the test that caused it, and fails the run.
#
#   scripts/test-sanitizers.sh            both builds
#   scripts/test-sanitizers.sh address    one of them (address or thread)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="${JOBS:-$(nproc)}"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

# symbolize and the llvm symbolizer give function names and lines; leak checks also
# run before each dlclose of the module (hostkit/module_loader.cpp), while its
# frames can still be named.
# alloc_dealloc_mismatch is off: libfreeimage releases with free() a block it took
# with new (in FreeImage_DeInitialise, at exit), and this libasan cannot suppress
# that report by library. Every other check stays on. allocator_may_return_null
# (both runtimes) keeps malloc's answer to an impossible size, for the code that
# copes with the null it gets, rather than ending the run.
symbolizer="$(command -v llvm-symbolizer || true)"
export ASAN_OPTIONS="alloc_dealloc_mismatch=0:allocator_may_return_null=1:halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:symbolize=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
# Leaks inside libraries (libx265's, for HEIC results) are listed by library.
export LSAN_OPTIONS="suppressions=$(realpath "$(dirname "$0")")/lsan-suppressions.txt"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=1"
export TSAN_OPTIONS="suppressions=$(realpath "$(dirname "$0")")/tsan-suppressions.txt:allocator_may_return_null=1:halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:symbolize=1${symbolizer:+:external_symbolizer_path=$symbolizer}"

failed=()
for kind in "${kinds[@]}"; do
  # The exhaustive blend check (2^32 inputs per kernel, label "exhaustive") runs
  # under ASan+UBSan; under TSan it would take minutes and race-check only its
  # own loop, so that run leaves it out.
  skip=()
  case "$kind" in
    address) build=build/asan ;;
    thread) build=build/tsan; skip=(-LE exhaustive) ;;
    *) echo "unknown sanitizer: $kind (address or thread)" >&2; exit 2 ;;
  esac
  start=$SECONDS
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOVIN_SANITIZE="$kind" -DTOVIN_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
  built=$SECONDS
  ctest --test-dir "$build" --output-on-failure -j "$jobs" "${skip[@]}" || failed+=("$kind")
  echo "$kind sanitizer: built in $((built - start)) s, tests ran in $((SECONDS - built)) s"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "tests failed under: ${failed[*]}" >&2
  exit 1
fi
