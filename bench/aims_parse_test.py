#!/usr/bin/env python3
"""bench/aims.py reads what the benchmark programs print: a small run of each of this build's
programs, and the row format of older benches (which printed the peer's columns in the same
row), must give the figures the aims table is made of; unsteady rounds are run again and
what stays unsteady is flagged, never judged met.

    aims_parse_test.py BUILD_DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import aims  # noqa: E402

build = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


bench = subprocess.run([os.path.join(build, "tenvik_bench"), "--grid", "20", "--threads", "1,2", "--reps", "2",
                        "--no-busy"], stdout=subprocess.PIPE, text=True, check=True).stdout
meshes = aims.parse_bench(bench)
grid = aims.find_mesh(meshes, "quad grid", exclude=("shuffled",))
shuffled = aims.find_mesh(meshes, "quad grid", "shuffled")
check(grid and grid["points"] == 400, "the grid and its point count")
check(shuffled and shuffled["points"] == 400, "the shuffled grid")
for mesh in (grid, shuffled):
    for threads in (1, 2):
        row = aims.row_of(mesh, threads)
        check(row and row[5] and 0 < row[2] <= row[1] and 0 < row[4] <= row[3], f"row of {threads} thread(s)")
    check(mesh and len(mesh.get("reps", {}).get(0, ([], []))[0]) == 2, "every repetition's time")
    check(mesh and mesh.get("setup", -1) >= 0 and "bytes_point" in mesh and mesh.get("mb", 0) > 0,
          "set-up, bytes per point and bytes per evaluation")
check(grid and len(grid.get("per_point", ())) == 3 and "world_ms" in grid, "the per-point cost and world points")
merged = aims.row_of(aims.find_mesh(aims.merge_bench([meshes, meshes]), "quad grid", exclude=("shuffled",)), 1)
times = grid["reps"][0][0]
check(merged and merged[2] == min(times) and min(times) <= merged[1] <= max(times), "two rounds pooled")

peer = subprocess.run([os.path.join(build, "tenvik_peer"), "--grid", "20", "--threads", "1,2", "--reps", "3"],
                      stdout=subprocess.PIPE, text=True, check=True).stdout
rows = aims.parse_peer(peer)
check(set(k for k in rows if isinstance(k, int)) == {1, 2}, "the peer's thread counts")
check(rows.get(1) and 0 < rows[1][1] <= rows[1][0] and len(rows["reps"][1]) == 3, "the peer's times")
check(abs(rows.get("mb", 0) - 5 * (12 * (400 + 2 * 760) + 4 * 401 + 48 * 400) / 1e6) < 1e-9,
      "the bytes of the peer's 5 products")

# An older bench's row: the peer's median, best and two ratios after the solver's columns.
old = """
1000x1000 quad grid: 1000000 points, 1998000 springs, 998001 polygons, the mesh's own numbering
  set-up 214.2 ms through the host, 208.8 ms on plain arrays; 141.0 bytes per point held by the target (140.9 counted by the solver)
  one evaluation moves at least 663.8 MB: 31.12 ms at 21.3 GB/s
         1  180.18 116.74  119.45  87.99  103.01  80.05   1.75   1.46  bit-identical to the serial reference
        15   16.70  12.10   14.00  11.00   31.70  20.00   0.53   0.60  bit-identical to the serial reference, one other core busy
"""
meshes = aims.parse_bench(old)
grid = aims.find_mesh(meshes, "quad grid")
check(aims.row_of(grid, 1) == (1, 180.18, 116.74, 119.45, 87.99, True, ""), "an older bench's row")
check(aims.row_of(grid, 15, "one other core busy") is not None, "an older bench's busy row")
check(grid["setup"] == 214.2 and grid["bytes_point"] == 141.0 and grid["mb"] == 663.8, "an older bench's set-up")

bandwidth = aims.parse_bandwidth("bandwidth read threads 15: best 54.7 GB/s median 45.9 GB/s\n")
check(bandwidth == {("read", 15): (54.7, 45.9)}, "a bandwidth line")

# Steadiness: the peer's round whose 15-thread time is above its 1-thread time (37.4 against
# 31.7 ms) is run again, a round far from the others is run again, and what stays unsteady is
# flagged and never judged met.
quiet = {1: (31.7, 31.5), 15: (5.6, 5.5)}
stuck = {1: (31.7, 31.5), 15: (37.4, 37.4)}
check(aims.round_problems({}, [("the peer", stuck)], 15) != [], "a team slower than one thread is unsteady")
check(aims.round_problems({}, [("the peer", quiet)], 15) == [], "a steady round")
check(aims.spread_problems([{("x", 15): 5.0}, {("x", 15): 5.2}, {("x", 15): 9.0}]) == [
    ("x at 15 thread(s): rounds 5.00 to 9.00 ms", 2, 15)], "rounds apart by more than 1.5x, the furthest named")
check(aims.spread_problems([{("x", 15): 5.0}, {("x", 15): 7.0}]) == [], "rounds within 1.5x")
answers = [stuck, quiet, quiet, {1: (31.0, 31.0), 15: (12.0, 12.0)}, quiet]
calls = []


def fake_round(tag):
    calls.append(tag)
    return {}, [("the peer", answers[len(calls) - 1])]


lines = []
results, left = aims.steady_rounds(lines.append, "grid", fake_round, 3, 2, 15)
check(len(calls) == 5 and left == [] and all(p[0][1] == quiet for _, p in results),
      f"an unsteady round and a far round run again ({calls}, {left})")
calls.clear()
answers = [stuck, stuck, stuck]
results, left = aims.steady_rounds(lines.append, "grid", fake_round, 1, 2, 15)
check(len(calls) == 3 and left and all(threads == 15 for _, threads in left) and "STILL UNSTEADY" in lines[-1],
      "a round unsteady after every retry is flagged, at the team's thread count")
check(aims.verdict(0.9, 0.8, left, 4.2).startswith("UNSTEADY at load 4.2"), "an unsteady figure is not judged")
check(aims.verdict(0.3, 0.35, left, 4.2).startswith("UNSTEADY"), "an unsteady figure is never met")
check(aims.verdict(0.3, 0.35, [], 0.5) == "met at load 0.5", "a met aim")
check(aims.verdict(0.7, 0.35) == "missed by 2.00×", "a missed aim says by how much")
check(aims.verdict(2.0, 3.0, at_least=True).startswith("missed"), "an aim of at least")

if failures:
    print("aims_parse_test: not read right: " + "; ".join(failures))
    sys.exit(1)
print("aims_parse_test: every figure read")
