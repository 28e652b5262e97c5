#!/usr/bin/env bash
# tovin frame --shard auto on a real Slurm job array, submitted as a normal
# user on the one-node cluster of scripts/slurm-single-node.sh:
#   scripts/slurm-single-node.sh run -- tests/cluster/slurm_array_test.sh BUILD
# (BUILD: a build folder; its cli/ holds bin/tovin and lib/tovin). Runs as root:
# it makes the user (and removes it again if it made it).
#   - an array of 8 tasks gives files byte-identical to one tovin frame run over
#     the same pictures (names with spaces and non-ASCII letters, -r sub-folders);
#   - a clash pair is refused with exit 1 in exactly one task, on every run;
#   - a task requeued while it runs leaves no temporary file and the same bytes;
#   - a second array over finished results only skips and exits 0;
#   - --array=1-8 and --array=0-14:2 cover every picture.
set -euo pipefail
build=$(realpath "${1:?usage: slurm_array_test.sh BUILD}")
source_dir=$(realpath "$(dirname "$0")/../..")
fail() { echo "slurm_array_test: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "runs as root (it makes a user to submit the jobs)"
[ -n "${SLURM_CONF:-}" ] || fail "SLURM_CONF is not set: run it through scripts/slurm-single-node.sh run --"

user=tovin-slurm-test
# A folder of root's own that the user can reach whatever the checkout's
# folders allow (a clone under /root is closed to it).
scratch=$(mktemp -d /run/tovin-slurm-test.XXXXXX)
chmod 0755 "$scratch"
made_user=false
cleanup() {
    rm -rf "$scratch"
    if $made_user; then userdel "$user" 2>/dev/null || true; fi
}
trap cleanup EXIT
if ! id "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir "$scratch/home" --shell /bin/bash "$user"
    made_user=true
fi
install -d -o "$user" -m 0700 "$scratch/home"
install -d -o "$user" -m 0755 "$scratch/work"

# The program as installed: the build's staged tree, copied where the user can read it.
install -d -m 0755 "$scratch/tovin"
cp -rL "$build/cli/bin" "$build/cli/lib" "$scratch/tovin/"
cp -rL "$source_dir/tests/cluster/styles" "$scratch/styles"
chmod -R a+rX "$scratch/tovin" "$scratch/styles"
tovin=$scratch/tovin/bin/tovin
cores=$(nproc)

# As the user, with a plain environment (and Slurm's configuration).
as_user() {
    setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups \
        env -i HOME="$scratch/home" PATH=/usr/bin:/bin LANG=C.UTF-8 SLURM_CONF="$SLURM_CONF" \
        bash -c 'cd "$0" && exec "$@"' "$scratch/work" "$@"
}

# A small random picture (P6), 40 x 30.
picture() { { printf 'P6\n40 30\n255\n'; head -c 3600 /dev/urandom; } >"$1"; }
as_user mkdir -p pics/"sub folder" pics/"café/été" pics/deep/er clash
folders=("" "sub folder/" "café/été/" "deep/er/")
for i in $(seq 0 599); do
    name="${folders[i % 4]}$([ $((i % 3)) = 0 ] && echo "фото $i" || echo "pic $i").ppm"
    picture "$scratch/work/pics/$name"
done
# Two pictures that want one result, a.png: only one of them can have it.
picture "$scratch/work/clash/a.ppm"
{ printf 'P5\n40 30\n255\n'; head -c 1200 /dev/urandom; } >"$scratch/work/clash/a.pgm"
chown -R "$user" "$scratch/work"
pictures=$(find "$scratch/work/pics" "$scratch/work/clash" -type f | wc -l)

frame=(frame -s Tiny --styles "$scratch/styles" -r)
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# One run on one machine with as many workers as the array has tasks.
start=$(now)
status=0
as_user "$tovin" "${frame[@]}" -q -j 8 -o reference pics clash 2>"$scratch/reference.log" || status=$?
one_run=$(seconds "$start" "$(now)")
[ "$status" = 1 ] || fail "one run over the clash pair exits $status, not 1: $(cat "$scratch/reference.log")"

# Submits an array running tovin over the inputs into the output folder;
# each task's log is LOGS/TASK.log and its exit status LOGS/TASK.status.
# With --wait (the default) returns when every task has ended.
submit() {
    local array=$1 out=$2 logs=$3 wait=$4
    shift 4
    as_user mkdir -p "$logs"
    local job=$scratch/work/$logs.sh
    {
        echo '#!/bin/bash'
        printf '%q ' "$tovin" "${frame[@]}" -j 1 --shard auto -o "$out" "$@"
        echo ' & tovin=$!'
        echo "echo \$tovin > $(printf %q "$scratch/work/$logs")/\$SLURM_ARRAY_TASK_ID.pid"
        echo 'wait $tovin; status=$?'
        echo "echo \$status > $(printf %q "$scratch/work/$logs")/\$SLURM_ARRAY_TASK_ID.status"
        echo 'exit $status'
    } >"$job"
    chmod a+r "$job"
    # With --wait, sbatch exits as the array's worst task did: the statuses are checked instead.
    local id
    id=$(as_user sbatch --parsable $wait --array="$array" --cpus-per-task=1 --requeue \
        --output="$scratch/work/$logs/%a.log" "$job" 2>>"$scratch/sbatch.log" || true)
    [ -n "$id" ] || fail "sbatch refused --array=$array: $(tail -3 "$scratch/sbatch.log")"
    echo "${id%%;*}"
}

statuses() { cat "$scratch/work/$1"/*.status | sort | uniq -c | awk '{print $2 "x" $1}' | xargs; }
no_temporaries() {
    local left
    left=$(find "$scratch/work/$1" -name '*.tovin-unfinished-*' | wc -l)
    [ "$left" = 0 ] || fail "$1 holds $left temporary files"
}
# The folder holds the one run's files, byte for byte (leaving out what the second argument names).
same_as_reference() {
    local leave_out=(${2:-})
    diff -r "${leave_out[@]}" "$scratch/work/reference" "$scratch/work/$1" >/dev/null ||
        fail "$1 differs from the one run: $(diff -rq "${leave_out[@]}" "$scratch/work/reference" "$scratch/work/$1" | head -3)"
}

# 1. Eight tasks: the same bytes as one run; the clash refused in exactly one task.
start=$(now)
submit 0-7 out8 logs8 --wait pics clash >/dev/null
array_run=$(seconds "$start" "$(now)")
[ "$(statuses logs8)" = "0x7 1x1" ] || fail "the tasks of --array=0-7 exit $(statuses logs8), not seven 0s and one 1"
clash_logs=$(grep -l "clash/a.p.m: its result out8/a.png is already the result of" "$scratch/work/logs8"/*.log | wc -l)
[ "$clash_logs" = 1 ] || fail "$clash_logs tasks refuse the clash pair, not one"
grep -q '^shard 0/8: [0-9,]* of 602 pictures$' "$scratch/work/logs8/0.log" ||
    fail "task 0 does not say its share: $(head -2 "$scratch/work/logs8/0.log")"
same_as_reference out8
no_temporaries out8

# 2. The same array again: only skips, and the clash said again by its one task.
submit 0-7 out8 logs8again --wait pics clash >/dev/null
[ "$(statuses logs8again)" = "0x7 1x1" ] || fail "a second --array=0-7 exits $(statuses logs8again)"
grep -L 'framed 0, ' "$scratch/work/logs8again"/*.log | grep -q . && fail "a second array framed pictures again"
grep -l "already the result of" "$scratch/work/logs8again"/*.log | wc -l | grep -qx 1 ||
    fail "the second array does not refuse the clash pair again in one task"
same_as_reference out8

# 3. Other numberings of the tasks cover every picture.
for array in 1-8 0-14:2; do
    submit "$array" "out $array" "logs ${array/:/-}" --wait pics >/dev/null
    [ "$(statuses "logs ${array/:/-}")" = 0x8 ] || fail "--array=$array exits $(statuses "logs ${array/:/-}")"
    same_as_reference "out $array" "-x a.png"
done

# 4. A task requeued while it runs: stopped once it has written a result,
#    requeued (SIGTERM), started again at once; it leaves no temporary file
#    and the same bytes, and a second array only skips and exits 0.
job=$(submit 0-1 outR logsR "" pics)
pidfile=$scratch/work/logsR/0.pid
for _ in $(seq 3000); do [ -s "$pidfile" ] && break; sleep 0.02; done
[ -s "$pidfile" ] || fail "task 0 of the requeued array did not start within a minute"
pid=$(cat "$pidfile")
for _ in $(seq 3000); do
    [ -n "$(find "$scratch/work/outR" -name '*.png' -print -quit 2>/dev/null)" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
done
kill -STOP "$pid" 2>/dev/null || fail "task 0 had ended before it could be requeued"
written_before=$(find "$scratch/work/outR" -name '*.png' | wc -l)
rm -f "$pidfile"
scontrol requeue "${job}_0"
for _ in $(seq 600); do
    state=$(squeue -h -j "${job}_0" -o %T 2>/dev/null || true)
    [ "$state" = PENDING ] && break
    sleep 0.1
done
scontrol update jobid="${job}_0" StartTime=now
for _ in $(seq 3000); do
    [ -z "$(squeue -h -j "$job" 2>/dev/null)" ] && break
    sleep 0.1
done
[ -z "$(squeue -h -j "$job")" ] || fail "the requeued array did not end within 5 minutes"
[ "$(statuses logsR)" = 0x2 ] || fail "the requeued array exits $(statuses logsR)"
no_temporaries outR
same_as_reference outR "-x a.png"
submit 0-1 outR logsR2 --wait pics >/dev/null
[ "$(statuses logsR2)" = 0x2 ] || fail "a second array over finished results exits $(statuses logsR2)"
grep -q "framed 0, " "$scratch/work/logsR2/0.log" || fail "a second array framed pictures again"

echo "slurm_array_test: $pictures pictures; one run with -j 8: $one_run s; --array=0-7 (8 tasks of 1 CPU): $array_run s on $cores cores; requeued after $written_before results; all checks passed"
