#!/usr/bin/env bash
# A long hot-folder watch, measured: COUNT pictures (default 3000) are moved
# into a watched folder as fast as tovin frames them (at most 32 waiting, on
# JOBS threads, default 4), and
# tovin's resident memory is printed every 250 pictures, with the pictures per
# second and how far the last reading lies from the first after warm-up. A
# flat memory is what a watch that runs for days needs.
#
#   scripts/watch-memory.sh [COUNT] [BUILD_DIR]     # BUILD_DIR default build/dev
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-3000}
build=${2:-build/dev}
tovin=$build/cli/bin/tovin
work=$(mktemp -d)
trap 'kill "$watcher" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out" "$work/staging"

"$tovin" frame --watch --style Film -j "${JOBS:-4}" -o "$work/out" "$work/in" \
  >"$work/results" 2>"$work/log" &
watcher=$!
sleep 1

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$watcher/status"; }
framed() { wc -l <"$work/results"; }  # one line per result

printf '%9s %10s %12s\n' pictures "RSS MiB" "pictures/s"
start=$(date +%s.%N)
first=""
for ((i = 1; i <= count; i++)); do
  cp samples/photos/rocket.jpg "$work/staging/p$i.jpg"
  mv "$work/staging/p$i.jpg" "$work/in/"
  while (( i - $(framed) > 32 )); do sleep 0.02; done
  if (( i % 250 == 0 )); then
    while (( $(framed) < i )); do sleep 0.02; done
    now=$(date +%s.%N)
    rss=$(rss_kib)
    [[ -z $first && $i -ge 500 ]] && first=$rss
    printf '%9d %10.1f %12.1f\n' "$i" "$(echo "$rss / 1024" | bc -l)" \
      "$(echo "$i / ($now - $start)" | bc -l)"
  fi
done
last=$(rss_kib)
kill -INT "$watcher"
wait "$watcher" || true
tail -1 "$work/log"
[[ -n $first ]] && printf 'memory after warm-up (500 pictures) to the end: %+.1f%%\n' \
  "$(echo "($last - $first) * 100 / $first" | bc -l)"
