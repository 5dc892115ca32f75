#!/usr/bin/env bash
# Whether the output written beside the run slows the evaluation it runs beside: eval_ms of
# every frame on a dense grid with no output (--no-obj), with --cache pc2 --no-obj, and
# with per-frame OBJ files; median, mean and largest per mode, and the load average.
#
#   tests/runner/eval_beside_bench.sh [N] [FRAMES]    N x N grid (default 1000), frames (default 20)
#
# Environment: TENVIK_RUN (default build/release/tenvik-run), TENVIK_PLUGIN (default: the one
# beside it), BENCH_DIR (scratch folder, default build/runner-bench; about 90 MB per frame
# for the OBJ run, removed after).
set -euo pipefail
cd "$(dirname "$0")/../.."

n=${1:-1000}
frames=${2:-20}
run=${TENVIK_RUN:-build/release/tenvik-run}
dir=${BENCH_DIR:-build/runner-bench}
plugin=()
[ -n "${TENVIK_PLUGIN:-}" ] && plugin=(--plugin "$TENVIK_PLUGIN")
[ -x "$run" ] || { echo "eval_beside_bench.sh: $run is not built" >&2; exit 1; }

source tests/support/bench_grid.sh
mkdir -p "$dir"
grid="$dir/grid_$n.obj"
bench_grid "$grid" "$n" >/dev/null
bench_scene "$dir/eval-scene.json" "grid_$n.obj" "$frames"

bench_one() {
  local label=$1; shift
  rm -rf "$dir/eval-out"
  local start end
  start=$(date +%s.%N)
  "$run" "$dir/eval-scene.json" --out "$dir/eval-out" "${plugin[@]}" "$@" > "$dir/eval-lines.txt"
  end=$(date +%s.%N)
  sed -n 's/^frame .* eval_ms=\([0-9.]*\).*/\1/p' "$dir/eval-lines.txt" | sort -n |
    awk -v label="$label" -v wall="$(awk -v s="$start" -v e="$end" 'BEGIN{print e - s}')" -v load="$(cut -d' ' -f1 /proc/loadavg)" '
      { v[NR] = $1; sum += $1 }
      END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
            printf "%-22s eval_ms median %8.2f mean %8.2f max %8.2f   wall %6.2f s   load %s\n",
                   label, m, sum / NR, v[NR], wall, load }'
  rm -rf "$dir/eval-out"
}

echo "grid ${n}x${n} ($((n * n)) points), $frames frames, $(nproc) cores"
bench_one "no output (--no-obj)" --no-obj
bench_one "--cache pc2 --no-obj" --cache pc2 --no-obj
bench_one "OBJ per frame"
