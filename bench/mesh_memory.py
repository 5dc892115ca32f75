#!/usr/bin/env python3
"""Peak memory of tenvik-run for one large grid mesh, in bytes per point.

Writes a SIDE x SIDE grid of quads (default 2000: 4M points, 4M quads) as OBJ with a scene
that relaxes it, then runs tenvik-run twice with --frames 1:1 --no-obj:

  loaded   with a plug-in path that does not exist: the run ends (status 2) right after the
           scene was read, checked and handed to the stand-in host, so its peak is the
           runner's own memory for the mesh;
  run      with the real plug-in: the peak of the whole run, the plug-in's memory included.

Peaks are the children's maximum resident set sizes (getrusage). Timing is printed too.

    bench/mesh_memory.py --runner build/release/tenvik-run [--side 2000] [--dir /tmp/x]
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time


def write_grid(path, side):
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("# %d x %d grid\no grid\n" % (side, side))
        step = 1.0 / (side - 1)
        row = []
        for r in range(side):
            y = r * step
            row = ["v %r %r 0\n" % (k * step, y) for k in range(side)]
            out.write("".join(row))
        for r in range(side - 1):
            base = r * side + 1
            out.write("".join("f %d %d %d %d\n" % (base + k, base + k + 1, base + k + 1 + side, base + k + side)
                              for k in range(side - 1)))


def peak_of(command):
    """Runs command; returns (exit status, peak RSS in bytes, seconds)."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    process.stderr.close()
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runner", required=True, help="the tenvik-run to measure")
    parser.add_argument("--plugin", help="the plug-in to load (default: the one beside the runner)")
    parser.add_argument("--side", type=int, default=2000, help="grid points per side (default 2000)")
    parser.add_argument("--dir", help="where the grid and outputs go (default: a temporary directory)")
    args = parser.parse_args()

    work = args.dir or tempfile.mkdtemp(prefix="tenvik-mesh-memory-")
    os.makedirs(work, exist_ok=True)
    points = args.side * args.side
    mesh = os.path.join(work, "grid_%d.obj" % args.side)
    if not os.path.exists(mesh):
        write_grid(mesh + ".part", args.side)
        os.replace(mesh + ".part", mesh)
    scene = os.path.join(work, "grid_%d.json" % args.side)
    with open(scene, "w", encoding="ascii") as out:
        out.write('{"frames": [1, 1], "objects": [{"name": "Grid", "type": "Mesh", "mesh": "%s"}],\n'
                  ' "effects": [{"name": "Relax", "targets": ["Grid"], "iterations": 1}]}\n'
                  % os.path.basename(mesh))

    base = [args.runner, scene, "--frames", "1:1", "--no-obj", "--quiet", "--out", os.path.join(work, "out")]
    print("%d x %d grid: %d points, %.1f MB of OBJ" % (args.side, args.side, points, os.path.getsize(mesh) / 1e6))
    runs = [("loaded", base + ["--plugin", os.path.join(work, "no-such-plugin.so")], 2),
            ("run", base + (["--plugin", args.plugin] if args.plugin else []), 0)]
    for label, command, expected in runs:
        status, peak, seconds = peak_of(command)
        if status != expected:
            print("%s: tenvik-run exited with %d, expected %d" % (label, status, expected), file=sys.stderr)
            return 1
        print("%-7s peak %7.1f MB  %6.1f bytes/point  %.2f s" % (label, peak / 1e6, peak / points, seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())
