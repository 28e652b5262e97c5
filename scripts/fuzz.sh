#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan+UBSan (build/fuzz) and runs
# each for a while on its seed corpus in fuzz/corpus/<target>. New inputs go to
# build/fuzz/corpus/<target>; a crashing input is kept in
# build/fuzz/artifacts/<target>/ and fails the run.
#
#   scripts/fuzz.sh                      60 s per target (the CI form)
#   scripts/fuzz.sh 1800                 half an hour per target
#   scripts/fuzz.sh 600 composition      one target
#   FUZZ_FORK=4 scripts/fuzz.sh 3600     four fuzzing processes per target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(settings composition row_decoders)

build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTOVIN_BUILD_FUZZERS=ON -DTOVIN_SANITIZE=address \
  -DTOVIN_BUILD_TESTS=OFF -DTOVIN_BUILD_HOST=ON -DTOVIN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# As in the sanitizer runs (scripts/test-sanitizers.sh): libfreeimage's own
# new/free mismatch at exit is not ours to report.
export ASAN_OPTIONS="alloc_dealloc_mismatch=0:allocator_may_return_null=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$target.log"
  fork=()
  if [ -n "${FUZZ_FORK:-}" ]; then
    fork=(-fork="$FUZZ_FORK" -ignore_crashes=0)
    # A forked run's first merge drops a seed that crashes or runs out of
    # memory without a word: the corpus is replayed once plainly first.
    echo "replaying the $target corpus (log: $log)"
    if ! "$build/fuzz/fuzz_$target" -runs=0 -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz_$target failed on its corpus; the input is in $artifacts/" >&2
      exit 1
    fi
  fi
  echo "fuzzing $target for $seconds s (log: $log)"
  if ! "$build/fuzz/fuzz_$target" "${fork[@]}" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$target found a failure; the input is in $artifacts/" >&2
    exit 1
  fi
  # Forked runs (FUZZ_FORK) print no final stats.
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$log" | sed "s/^/  $target /" || true
done
