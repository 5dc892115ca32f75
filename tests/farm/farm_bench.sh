#!/usr/bin/env bash
# tenvik-farm on this one machine: a dense grid's run split into chunks under a one-node
# Slurm cluster that this script starts (as root; as the tests do), against one tenvik-run of
# the same options. Prints the wall times, what each chunk costs to start (waiting for the
# scheduler, reading the mesh and setting up, from the chunks' records and logs) and the
# merge's time, with the load average (the machine may be shared).
#
#   tests/farm/farm_bench.sh [N] [FRAMES] [CHUNK]   N x N grid (default 1000), frames (200), chunk (25)
#
# Environment: BUILD (default build/release), BENCH_DIR (scratch, default build/farm-bench;
# about 2 x 12 x N^2 x FRAMES bytes for the PC2 caches, plus the chunks'), THREADS per run
# and per chunk (default 2).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

n=${1:-1000}
frames=${2:-200}
chunk=${3:-25}
build=${BUILD:-build/release}
dir=$(realpath -m "${BENCH_DIR:-build/farm-bench}")
threads=${THREADS:-2}
[ "$(id -u)" -eq 0 ] || { echo "farm_bench.sh: the Slurm daemons run as root" >&2; exit 1; }
for p in munged slurmctld slurmd sbatch squeue; do
  command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || { echo "farm_bench.sh: $p is not installed" >&2; exit 1; }
done

source tests/support/bench_grid.sh
mkdir -p "$dir"
grid="$dir/grid_$n.obj"
bench_grid "$grid" "$n"
bench_scene "$dir/scene.json" "grid_$n.obj" "$frames" ", \"threads\": $threads"

# ---------------------------------------------------------------- the cluster
slurm=$(mktemp -d /tmp/tenvik-farm-bench.XXXXXX)
chmod 711 "$slurm"
mkdir -p "$slurm/state" "$slurm/spool" "$slurm/log"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$slurm"
}
trap cleanup EXIT
head -c 1024 /dev/urandom > "$slurm/munge.key"
chmod 600 "$slurm/munge.key"
munged=$(command -v munged || echo /usr/sbin/munged)
"$munged" --foreground --force --key-file="$slurm/munge.key" --socket="$slurm/munge.socket" \
  --pid-file="$slurm/munged.pid" --seed-file="$slurm/munged.seed" --log-file="$slurm/log/munged.log" \
  >"$slurm/log/munged.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$slurm/munge.socket" ] && break; sleep 0.1; done
host=$(hostname -s)
port=$((20000 + RANDOM % 20000))
cat > "$slurm/slurm.conf" <<CONF
ClusterName=tenvikfarmbench
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$slurm/munge.socket
StateSaveLocation=$slurm/state
SlurmdSpoolDir=$slurm/spool
SlurmctldPidFile=$slurm/slurmctld.pid
SlurmdPidFile=$slurm/slurmd.pid
SlurmctldLogFile=$slurm/log/slurmctld.log
SlurmdLogFile=$slurm/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
SwitchType=switch/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MinJobAge=2
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=farm Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$slurm/slurm.conf
"$(command -v slurmctld || echo /usr/sbin/slurmctld)" -D -i -f "$SLURM_CONF" >"$slurm/log/slurmctld.out" 2>&1 &
pids+=($!)
"$(command -v slurmd || echo /usr/sbin/slurmd)" -D -f "$SLURM_CONF" >"$slurm/log/slurmd.out" 2>&1 &
pids+=($!)
for _ in $(seq 150); do [ "$(sinfo -h -o %T 2>/dev/null)" = idle ] && break; sleep 0.2; done
[ "$(sinfo -h -o %T)" = idle ] || { echo "farm_bench.sh: the node did not come up" >&2; tail "$slurm"/log/*; exit 1; }

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# ---------------------------------------------------------------- one run
rm -rf "$dir/one" "$dir/farm"
echo "load before one run: $(load)"
t0=$(now)
"$build/tenvik-run" "$dir/scene.json" --out "$dir/one" --cache pc2 --no-obj --quiet >"$dir/one.log" 2>&1
t1=$(now)
one=$(echo "$t1 - $t0" | bc)
echo "one run: ${one} s ($(tail -n 1 "$dir/one.log" | grep summary || true)); load $(load)"

# ---------------------------------------------------------------- the farm run
t0=$(now)
"$build/tenvik-farm" submit "$dir/scene.json" --out "$dir/farm" --chunk "$chunk" --cache pc2 --no-obj \
  --sbatch=--cpus-per-task="$threads"
while [ -n "$(squeue -h)" ]; do sleep 0.2; done
t1=$(now)
farm=$(echo "$t1 - $t0" | bc)
echo "farm run (submit to merged): ${farm} s; load $(load)"
"$build/tenvik-farm" status "$dir/farm"

# Per chunk: the wait for the scheduler (submit to the task's start), the runner's start-up
# (its wall time less its frames' eval and write times) and its frames' time.
python3 - "$dir/farm/.farm" "$t0" <<'PY'
import json, os, re, sys
farm, submitted = sys.argv[1], float(sys.argv[2])
rows = []
for name in sorted(os.listdir(farm)):
    if not name.startswith("chunk-"): continue
    state = json.load(open(os.path.join(farm, name, "state.json")))
    record = json.load(open(os.path.join(farm, name, "record.json")))
    frames_ms = 0.0
    for line in open(os.path.join(farm, name, "run.log")):
        m = re.search(r"eval_ms=([0-9.]+) write_ms=([0-9.]+)", line)
        if m: frames_ms += float(m.group(1)) + float(m.group(2))
    startup = record["seconds"] - frames_ms / 1000
    ended = os.path.getmtime(os.path.join(farm, name, "record.json"))
    before = record["started"] - state["started"]
    after = ended - record["started"] - record["seconds"]
    rows.append((state["started"] - submitted, before + after, startup, frames_ms / 1000, record["seconds"]))
    print("%s: scheduler wait %.2f s, task's own checks and hashing %.2f s, runner start-up %.2f s, "
          "frames %.2f s, runner %.2f s" % ((name,) + rows[-1]))
n = len(rows)
print("mean per chunk: scheduler wait %.2f s, checks and hashing %.2f s, "
      "runner start-up (mesh read, set-up, caches' end) %.2f s, frames %.2f s" %
      tuple(sum(r[i] for r in rows) / n for i in range(4)))
PY

# The merge on its own: the merged caches removed, merged again.
rm -f "$dir/farm"/*.pc2 "$dir/farm"/*_rest.obj
t0=$(now)
"$build/tenvik-farm" merge "$dir/farm"
t1=$(now)
merge=$(echo "$t1 - $t0" | bc)
echo "merge: ${merge} s = $(echo "scale=1; 100 * $merge / $one" | bc)% of the one run; load $(load)"
cmp "$dir/one/Grid.pc2" "$dir/farm/Grid.pc2" && echo "Grid.pc2: the same bytes as the one run's"
