#!/usr/bin/env bash
# The Windows runner's start and its many-targets run under Wine, timed from the Linux side:
#
#   wine_bench.sh [--runs N] [--targets N] RUNNER.EXE [OTHER-RUNNER.EXE ...]
#
# For each runner, back to back in one prefix: a two-point scene through cmake/wine-run.sh
# with a persistent wineserver (warm) and with none running (cold: the server starts and
# ends with the run), and a scene of N one-triangle targets (default 5000; 0 skips it). Prints
# the best and the median of the runs (default 5) and the load average before and after.
# Runs in a prefix of its own under /tmp (its wineserver is stopped and started between the
# cases), removed at the end.
set -euo pipefail
runs=5 targets=5000
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --targets) targets=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--runs N] [--targets N] RUNNER.EXE..." >&2; exit 2; }
runners=()
for exe in "$@"; do runners+=("$(realpath "$exe")"); done
root=$(cd "$(dirname "$0")/../.." && pwd)
wine_run=${TENVIK_WINE_RUN:-$root/cmake/wine-run.sh}  # another wrapper to compare with
wine=${TENVIK_WINE:-/usr/lib/wine/wine64}
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
export WINEDEBUG=-all
work=$(mktemp -d "${TMPDIR:-/tmp}/tenvik-wine-bench.XXXXXX")
export WINEPREFIX=$work/prefix
mkdir -p "$WINEPREFIX"
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Its standard streams elsewhere: a server holding them would keep a reader of ours waiting.
server() { "$wineserver" "$@" </dev/null >/dev/null 2>&1 || true; }
# A persistent server with the prefix's services started, on none of our streams either.
warm_server() { server -p; "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true; }
server -p
"$wine" wineboot -i >/dev/null 2>&1

cd "$work"
printf 'v 0 0 0\nv 1 0 0\nl 1 2\n' >two.obj
echo '{"objects": [{"name": "T", "type": "Mesh", "mesh": "two.obj"}], "effects": [{"name": "E", "targets": ["T"]}]}' >two.json
printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >tri.obj
python3 - "$targets" <<'PY'
import json, sys
n = int(sys.argv[1])
names = ["T%d" % i for i in range(n)]
json.dump({"objects": [{"name": t, "type": "Mesh", "mesh": "tri.obj"} for t in names],
           "effects": [{"name": "E", "targets": names}]}, open("many.json", "w"))
PY

# Seconds of one command, to the millisecond; a failed run ends the benchmark.
seconds() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/stderr" || { echo "wine_bench.sh: failed: $* ($(tail -n 1 "$work/stderr"))" >&2; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc
}
# "best B s, median M s" of the numbers on standard input.
summary() { sort -n | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
  printf "best %.3f s, median %.3f s (%d runs)", v[1], m, NR}'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for exe in "${runners[@]}"; do
  echo "$exe:"
  server -k; server -w; warm_server
  warm=$(for i in $(seq "$runs"); do seconds "$wine_run" "$exe" two.json --quiet --out out-warm; done | summary)
  echo "  two-point scene, persistent wineserver: $warm"
  server -k; server -w
  cold=$(for i in $(seq "$runs"); do server -w; seconds "$wine_run" "$exe" two.json --quiet --out out-cold; done | summary)
  echo "  two-point scene, no wineserver running: $cold"
  if [ "$targets" -gt 0 ]; then
    warm_server
    many=$(for i in $(seq "$runs"); do rm -rf out-many; seconds "$wine_run" "$exe" many.json --quiet --out out-many; done | summary)
    echo "  $targets one-triangle targets: $many"
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
