#!/usr/bin/env bash
# The runner end to end on a dense grid: total wall time of a run that writes per-frame
# OBJ files and of one that writes only the PC2 cache (--cache pc2 --no-obj), each against
# the solver's own time (the summary's eval_ms_median times the frame count).
#
#   tests/runner/runner_bench.sh [N] [FRAMES]    N x N grid (default 1000), frames (default 50)
#
# Also the start-up: the time to read the scene and its mesh, and the plug-in's set-up.
#
# Environment: TENVIK_RUN (default build/release/tenvik-run), BENCH_DIR (scratch folder,
# default build/runner-bench; it needs about 90 MB per frame for the OBJ run, removed after).
set -euo pipefail
cd "$(dirname "$0")/../.."

n=${1:-1000}
frames=${2:-50}
run=${TENVIK_RUN:-build/release/tenvik-run}
dir=${BENCH_DIR:-build/runner-bench}
[ -x "$run" ] || { echo "runner_bench.sh: $run is not built (cmake --build --preset release)" >&2; exit 1; }

source tests/support/bench_grid.sh
mkdir -p "$dir"
grid="$dir/grid_$n.obj"
bench_grid "$grid" "$n"
bench_scene "$dir/scene.json" "grid_$n.obj" "$frames"

# The start-up on its own: reading the scene and its mesh and handing them to the stand-in
# host, timed by a run whose plug-in path does not exist (it ends right after that, status 2).
start=$(date +%s.%N)
"$run" "$dir/scene.json" --quiet --out "$dir/out" --no-obj --plugin "$dir/no-such-plugin.so" >/dev/null 2>&1 || true
end=$(date +%s.%N)
rm -rf "$dir/out"
awk -v start="$start" -v end="$end" 'BEGIN { printf "%-22s wall %7.2f s\n", "reading the scene", end - start }'

# bench_one LABEL ARGS...: runs the scene, prints wall time, solver time and their ratio,
# and the plug-in's set-up time (the summary's setup_ms).
bench_one() {
  local label=$1; shift
  rm -rf "$dir/out"
  local start end summary median setup
  start=$(date +%s.%N)
  summary=$("$run" "$dir/scene.json" --quiet --out "$dir/out" "$@" | tail -1)
  end=$(date +%s.%N)
  median=$(sed -n 's/.*eval_ms_median=\([0-9.]*\).*/\1/p' <<<"$summary")
  setup=$(sed -n 's/.*setup_ms=\([0-9.]*\).*/\1/p' <<<"$summary")
  awk -v label="$label" -v start="$start" -v end="$end" -v median="$median" -v frames="$frames" -v setup="$setup" 'BEGIN {
    wall = end - start; solver = median * frames / 1000;
    printf "%-22s wall %7.2f s   solver %6.2f s (eval_ms_median %.2f x %d)   wall/solver %.2f   set-up %.2f s\n",
           label, wall, solver, median, frames, wall / solver, setup / 1000 }'
  du -sh "$dir/out" | awk '{print "    output: " $1}'
  rm -rf "$dir/out"
}

echo "grid ${n}x${n} ($((n * n)) points), $frames frames, $(nproc) cores"
bench_one "OBJ per frame"
bench_one "--cache pc2 --no-obj" --cache pc2 --no-obj
