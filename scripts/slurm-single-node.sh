#!/usr/bin/env bash
# A Slurm cluster of one node, this machine, started without systemd: for
# trying tovin frame --shard auto on a real job array.
#   scripts/slurm-single-node.sh up             install if missing, start, wait for the node
#   scripts/slurm-single-node.sh run -- CMD...  up, CMD with SLURM_CONF set, down
#   scripts/slurm-single-node.sh down           stop what up started
# Runs as root. Its configuration, logs, state and PID files live in a folder
# of its own (TOVIN_SLURM_DIR, default /run/tovin-slurm); down stops exactly
# the processes up started, by the ids it recorded, and nothing else.
set -euo pipefail

state=${TOVIN_SLURM_DIR:-/run/tovin-slurm}
conf=$state/slurm.conf
pids=$state/pids

fail() { echo "slurm-single-node: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "runs as root (it installs and starts the daemons)"

install_if_missing() {
    local missing=()
    for program in slurmctld slurmd sbatch munged; do
        command -v "$program" >/dev/null || missing+=("$program")
    done
    [ ${#missing[@]} = 0 ] && return
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends slurmctld slurmd slurm-client munge >/dev/null
}

# The start time of a process (field 22 of /proc/PID/stat), so that a PID
# taken by another process since is never stopped.
start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    awk '{print $20}' <<<"$stat"
}

# Starts a daemon in the background and records "PID START-TIME".
start() {
    local name=$1
    shift
    "$@" >>"$state/$name.log" 2>&1 &
    local pid=$!
    echo "$pid $(start_time "$pid")" >"$pids/$name"
}

write_conf() {
    local host node
    host=$(hostname -s)
    # The node as slurmd sees it (CPUs, sockets, memory), reachable on loopback.
    node=$(slurmd -C | head -n 1)
    cat >"$conf" <<CONF
ClusterName=tovin
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/d
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
MailProg=/bin/true
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
}

# munged, unless one already answers on this machine (then it is left alone).
start_munge() {
    if munge -n </dev/null 2>/dev/null | unmunge >/dev/null 2>&1; then return; fi
    install -d -o munge -g munge -m 0700 /etc/munge /var/lib/munge /var/log/munge
    install -d -o munge -g munge -m 0755 /run/munge
    if [ ! -s /etc/munge/munge.key ]; then
        (umask 077; head -c 1024 /dev/urandom >/etc/munge/munge.key)
        chown munge:munge /etc/munge/munge.key
        chmod 0400 /etc/munge/munge.key
    fi
    start munged setpriv --reuid=munge --regid=munge --init-groups munged -F
    for _ in $(seq 100); do
        munge -n </dev/null 2>/dev/null | unmunge >/dev/null 2>&1 && return
        sleep 0.1
    done
    fail "munged did not start (see $state/munged.log)"
}

up() {
    [ -e "$pids/slurmctld" ] && fail "already up ($pids); run down first"
    install_if_missing
    # A folder of root's own, readable by the users who submit jobs.
    install -d -m 0755 "$state"
    install -d -m 0700 "$pids" "$state/ctld" "$state/d"
    write_conf
    start_munge
    start slurmctld slurmctld -D -c -f "$conf"
    start slurmd slurmd -D -f "$conf"
    export SLURM_CONF=$conf
    for _ in $(seq 600); do
        [ "$(sinfo -h -N -o %t 2>/dev/null)" = idle ] && return
        sleep 0.1
    done
    down
    fail "the node did not become idle within 60 s (see $state/*.log)"
}

down() {
    [ -d "$pids" ] || return 0
    local name pid started
    for name in slurmd slurmctld munged; do
        [ -f "$pids/$name" ] || continue
        read -r pid started <"$pids/$name"
        if [ "$(start_time "$pid" || true)" = "$started" ]; then
            kill -TERM "$pid"
            for _ in $(seq 100); do
                [ "$(start_time "$pid" || true)" = "$started" ] || break
                sleep 0.1
            done
            [ "$(start_time "$pid" || true)" = "$started" ] && kill -KILL "$pid"
        fi
        rm -f "$pids/$name"
    done
}

case ${1:-} in
    up) up; echo "Slurm is up: export SLURM_CONF=$conf" ;;
    down) down ;;
    run)
        shift
        [ "${1:-}" = -- ] && shift
        [ $# -gt 0 ] || fail "run -- COMMAND..."
        up
        trap down EXIT
        export SLURM_CONF=$conf
        status=0
        "$@" || status=$?
        exit "$status" ;;
    *) fail "usage: $0 up | down | run -- COMMAND..." ;;
esac
