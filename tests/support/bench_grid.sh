# Sourced by the benchmarks that run tenvik-run on a dense grid (from the top of the tree):
# the grid's OBJ file and the scene that relaxes it while it stretches.

# bench_grid FILE N: writes an N x N grid of quads, gently rippled, to FILE unless it is
# there already (a grid of a million points takes a while); says so when it writes it.
bench_grid() {
  local grid=$1 n=$2
  [ -f "$grid" ] && return 0
  echo "writing the ${n}x${n} grid ..."
  awk -v n="$n" 'BEGIN {
    for (j = 0; j < n; ++j) for (i = 0; i < n; ++i)
      printf "v %.6f %.6f %.6f\n", i / (n - 1), j / (n - 1), 0.02 * sin(i * 0.37 + j * 0.21);
    for (j = 0; j < n - 1; ++j) for (i = 0; i < n - 1; ++i) {
      a = j * n + i + 1; printf "f %d %d %d %d\n", a, a + 1, a + n + 1, a + n;
    }
  }' > "$grid.tmp"
  mv "$grid.tmp" "$grid"
}

# bench_scene FILE MESH FRAMES [EFFECT_EXTRA]: writes the scene: frames 1 to FRAMES of the
# mesh file MESH (beside FILE) scaled to 1.3 x 0.8 over the run, under a Relax of 5
# iterations; EFFECT_EXTRA (e.g. ', "threads": 2') is added to the effect's settings.
bench_scene() {
  local file=$1 mesh=$2 frames=$3 extra=${4:-}
  cat > "$file" <<JSON
{
  "frames": [1, $frames],
  "objects": [{"name": "Grid", "type": "Mesh", "mesh": "$mesh",
               "scale": {"1": [1, 1, 1], "$frames": [1.3, 0.8, 1]}}],
  "effects": [{"name": "Relax", "targets": ["Grid"], "iterations": 5, "pull": 1, "push": 0.5$extra}]
}
JSON
}
