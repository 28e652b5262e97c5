#!/usr/bin/env bash
# A long hot-folder watch, measured: COUNT pictures (default 3000) are moved
# into a watched folder as fast as tovin frames them (at most 32 waiting, on
# JOBS threads, default 4), and tovin's resident memory is printed every EVERY
# pictures (default 250) with the pictures per second, then how far the last
# reading lies from the one after warm-up (the second). A flat memory is what
# a watch that runs for days needs.
#
#   scripts/watch-memory.sh [COUNT] [BUILD_DIR]     # BUILD_DIR default build/dev
#   STYLE=Tiny STYLES=DIR PHOTO=small.png EVERY=1000 scripts/watch-memory.sh 20000
#                   # many small pictures: the watch's own bookkeeping, quickly
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-3000}
build=${2:-build/dev}
work=$(mktemp -d)
watcher=
trap '[[ -n $watcher ]] && kill "$watcher" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out" "$work/staging"
photo=${PHOTO:-samples/photos/rocket.jpg}

"$build/cli/bin/tovin" frame --watch --style "${STYLE:-Film}" ${STYLES:+--styles "$STYLES"} \
  -j "${JOBS:-4}" -o "$work/out" "$work/in" >"$work/results" 2>"$work/log" &
watcher=$!
sleep 1

python3 - "$watcher" "$work" "$photo" "$count" "${EVERY:-250}" <<'PY'
import os, sys, time
pid, work, photo, count, every = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
data = open(photo, "rb").read()
extension = os.path.splitext(photo)[1]
results = os.path.join(work, "results")

def framed():  # tovin writes one line per result
    with open(results, "rb") as lines:
        return lines.read().count(b"\n")

def rss_mib():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024

print(f"{'pictures':>9} {'RSS MiB':>10} {'pictures/s':>12}")
start, readings = time.monotonic(), []
for i in range(1, count + 1):
    staged = os.path.join(work, "staging", f"p{i}{extension}")
    with open(staged, "wb") as out:
        out.write(data)
    os.rename(staged, os.path.join(work, "in", f"p{i}{extension}"))
    while i - framed() > 32:
        time.sleep(0.01)
    if i % every == 0:
        while framed() < i:
            time.sleep(0.01)
        readings.append(rss_mib())
        print(f"{i:9d} {readings[-1]:10.1f} {i / (time.monotonic() - start):12.1f}", flush=True)
if len(readings) >= 3:
    print(f"memory from the second reading to the last: {100 * (readings[-1] / readings[1] - 1):+.1f}%")
PY
kill -INT "$watcher"
wait "$watcher" || true
watcher=
tail -1 "$work/log"
