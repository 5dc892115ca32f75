#!/usr/bin/env bash
# OBJ output of a mesh with a kept line per face (a usemtl line before every face, as many
# exporters write, or an o line per face): wall time of a run of a few frames, which must not
# grow with the number of kept lines beyond the time to write them.
#
#   tests/runner/obj_kept_lines_bench.sh [N] [FRAMES]    N x N quads (default 317: 100k), frames (default 5)
#
# Environment: TENVIK_RUN (default build/release/tenvik-run), TENVIK_PLUGIN (default: the one
# beside it), BENCH_DIR (scratch folder, default build/runner-bench).
set -euo pipefail
cd "$(dirname "$0")/../.."

n=${1:-317}
frames=${2:-5}
run=${TENVIK_RUN:-build/release/tenvik-run}
dir=${BENCH_DIR:-build/runner-bench}
plugin=()
[ -n "${TENVIK_PLUGIN:-}" ] && plugin=(--plugin "$TENVIK_PLUGIN")
mkdir -p "$dir"

for kind in usemtl o; do
  mesh="$dir/kept_${kind}_$n.obj"
  [ -f "$mesh" ] || awk -v n="$n" -v kind="$kind" 'BEGIN {
    m = n + 1
    for (j = 0; j < m; ++j) for (i = 0; i < m; ++i) printf "v %.6f %.6f 0\n", i / n, j / n;
    for (j = 0; j < n; ++j) for (i = 0; i < n; ++i) {
      a = j * m + i + 1
      if (kind == "usemtl") printf "usemtl m%d\n", (i + j) % 2; else printf "o piece_%d_%d\n", i, j;
      printf "f %d %d %d %d\n", a, a + 1, a + m + 1, a + m;
    }
  }' > "$mesh"
  cat > "$dir/kept-scene.json" <<JSON
{
  "frames": [1, $frames],
  "objects": [{"name": "Grid", "type": "Mesh", "mesh": "kept_${kind}_$n.obj",
               "scale": {"1": [1, 1, 1], "$frames": [1.3, 0.8, 1]}}],
  "effects": [{"name": "Relax", "targets": ["Grid"], "iterations": 3}]
}
JSON
  rm -rf "$dir/kept-out"
  start=$(date +%s.%N)
  "$run" "$dir/kept-scene.json" --quiet --out "$dir/kept-out" "${plugin[@]}" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v kind="$kind" -v n="$n" -v f="$frames" -v s="$start" -v e="$end" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN { printf "%d quads, a %-6s line per face, %d frames: wall %6.2f s   load %s\n", n * n, kind, f, e - s, load }'
  rm -rf "$dir/kept-out"
done
