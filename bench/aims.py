#!/usr/bin/env python3
"""The aims table of the relax benchmark, for one build directory.

    bench/aims.sh [--quick] [--reps N] [--rounds N] [--cases LIST] [--peer PROGRAM]
                  [--bench PROGRAM] [--runner PROGRAM] [--scratch DIR] BUILD_DIR

Runs BUILD_DIR's tenvik_bench (the plug-in through the stand-in host, and the solver on
plain arrays) and the peer (tenvik_peer: Eigen's sparse product, in a process of its own)
back to back, each case's repetitions in one process, and prints best and median of each,
the load average before and after each case (a case taken above load 1 is marked), the read
bandwidth of the same run, and the rows of the aims table. BUILD_DIR may be another
branch's build: only the options that every version of tenvik_bench knows are used (the
rest when its --help lists them), and the peer comes from BUILD_DIR if it has one, else from
this checkout's build/release. The plug-in is copied into the scratch folder first, so
nothing is written into BUILD_DIR (the plug-in writes its settings and log beside itself).

Busy cores are other processes spinning beside the measured one. A full run takes a few
minutes; --quick takes fewer repetitions and leaves out the 4M grid and the 1M-point runner
frames. Cases: bandwidth, grid, busy, runner, frames, sizes, mesh (default: all).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ALL_CASES = ["bandwidth", "grid", "busy", "runner", "frames", "sizes", "mesh"]


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Log:
    def __init__(self, path):
        self.file = open(path, "w")

    def __call__(self, text=""):
        print(text, flush=True)
        self.file.write(text + "\n")
        self.file.flush()


class Spinners:
    """Processes that each keep one core busy while the block runs."""

    def __init__(self, count):
        self.count = count
        self.processes = []

    def __enter__(self):
        for _ in range(self.count):
            self.processes.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
        time.sleep(0.2 if self.count else 0)
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            p.kill()
        for p in self.processes:
            p.wait()


class Runner:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.loads = []  # (case, before, after)
        self.failed = []  # cases whose command did not end with status 0

    def run(self, case, command, busy=0, cwd=None):
        """Runs one command (busy spinning processes beside it); returns stdout, wall seconds,
        the load average before and after."""
        before = load_average()
        with Spinners(busy):
            start = time.monotonic()
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=cwd)
            wall = time.monotonic() - start
        after = load_average()
        self.loads.append((case, before, after))
        mark = "  (taken above load 1)" if max(before, after) > 1.0 else ""
        shown = " ".join(os.path.basename(c) if i == 0 else c for i, c in enumerate(command))
        self.log(f"\n$ {shown}" + (f"   [{busy} other core(s) kept busy]" if busy else ""))
        self.log(f"load average {before:.2f} before, {after:.2f} after{mark}; wall {wall:.2f} s")
        out = done.stdout.rstrip("\n")
        if out:
            self.log(out)
        if done.returncode != 0:
            self.failed.append(f"{case} (status {done.returncode})")
            err = done.stderr.strip().splitlines()
            self.log(f"exit status {done.returncode}: " + (err[-1] if err else ""))
        return done.stdout, wall, before, after, done.returncode


# ------------------------------------------------------------------ parsing

def parse_bench(text):
    """Meshes of a tenvik_bench output: name -> {points, setup, setup_arrays, bytes_point,
    mb, rows: [(threads, median, best, arr_median, arr_best, identical, label)]}."""
    meshes, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^(\S.*): (\d+) points, (\d+) springs", line)
        if m:
            current = {"points": int(m.group(2)), "rows": []}
            meshes[m.group(1)] = current
            continue
        if current is None:
            continue
        m = re.search(r"set-up ([\d.]+) ms through the host, ([\d.]+) ms on plain arrays; ([\d.]+) bytes per point", line)
        if m:
            current["setup"], current["setup_arrays"], current["bytes_point"] = map(float, m.groups())
            continue
        m = re.search(r"fxMeshPoint ([\d.]+) ns, fxDisplacePoint ([\d.]+) ns; a plain array read and write ([\d.]+) ns", line)
        if m:
            current["per_point"] = tuple(map(float, m.groups()))
            continue
        m = re.search(r"a new frame's world points, made by the host: ([\d.]+) ms", line)
        if m:
            current["world_ms"] = float(m.group(1))
            continue
        m = re.search(r"one evaluation moves at least ([\d.]+) MB", line)
        if m:
            current["mb"] = float(m.group(1))
            continue
        m = re.match(r"^\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s.*?(bit-identical|DIFFERS)[^,]*(,.*)?$", line)
        if m:
            current["rows"].append((int(m.group(1)), float(m.group(2)), float(m.group(3)), float(m.group(4)),
                                    float(m.group(5)), m.group(6) == "bit-identical", (m.group(7) or "").strip(", ")))
            continue
        m = re.match(r"^\s+host: ([\d. ]+); arrays: ([\d. ]+)$", line)
        if m and current["rows"]:
            current.setdefault("reps", {})[len(current["rows"]) - 1] = (
                [float(x) for x in m.group(1).split()], [float(x) for x in m.group(2).split()])
    return meshes


def merge_bench(rounds):
    """One bench result of several rounds' outputs: per row, the median of every repetition
    of every round (of the rounds' medians where the bench does not print its repetitions)
    and the best of all; set-up the median of the rounds'."""
    if len(rounds) == 1:
        return rounds[0]
    merged = {}
    for name in rounds[0]:
        parts = [r[name] for r in rounds if name in r]
        m = dict(parts[0])
        for key in ("setup", "setup_arrays", "world_ms"):
            values = [p[key] for p in parts if key in p]
            if values:
                m[key] = statistics.median(values)
        rows = []
        for i, row in enumerate(parts[0]["rows"]):
            same = [p["rows"][i] for p in parts if i < len(p["rows"]) and p["rows"][i][0] == row[0]
                    and p["rows"][i][6] == row[6]]
            reps = [p.get("reps", {}).get(i) for p in parts if i < len(p["rows"])]
            if all(reps) and len(reps) == len(same):
                host = [t for r in reps for t in r[0]]
                arrays = [t for r in reps for t in r[1]]
                med, amed = statistics.median(host), statistics.median(arrays)
            else:
                med, amed = statistics.median([r[1] for r in same]), statistics.median([r[3] for r in same])
            rows.append((row[0], med, min(r[2] for r in same), amed, min(r[4] for r in same),
                         all(r[5] for r in same), row[6]))
        m["rows"] = rows
        merged[name] = m
    return merged


def parse_peer(text):
    """Peer times per thread count: {threads: (median, best)}, and "mb": the bytes its 5
    products move at least (the matrix, the row starts, the points read and written)."""
    rows = {}
    for m in re.finditer(r"peer \w+ threads (\d+): median ([\d.]+) best ([\d.]+) ms \(([\d. ]*)\)", text):
        rows[int(m.group(1))] = (float(m.group(2)), float(m.group(3)))
        rows.setdefault("reps", {})[int(m.group(1))] = [float(x) for x in m.group(4).split()]
    m = re.search(r": (\d+) points, (\d+) non-zeros", text)
    if m:
        n, nnz = int(m.group(1)), int(m.group(2))
        rows["mb"] = 5 * (12 * nnz + 4 * (n + 1) + 48 * n) / 1e6
    return rows


def merge_peer(rounds):
    if len(rounds) == 1:
        return rounds[0]
    merged = dict(rounds[0])
    for t in [k for k in rounds[0] if isinstance(k, int)]:
        times = [x for r in rounds for x in r.get("reps", {}).get(t, [])]
        if times:
            merged[t] = (statistics.median(times), min(times))
    return merged


def parse_bandwidth(text):
    rows = {}
    for m in re.finditer(r"bandwidth (\w+) threads (\d+): best ([\d.]+) GB/s median ([\d.]+)", text):
        rows[(m.group(1), int(m.group(2)))] = (float(m.group(3)), float(m.group(4)))
    return rows


def parse_summary(text):
    m = re.search(r"setup_ms=([\d.]+) eval_ms_median=([\d.]+)", text)
    return (float(m.group(1)), float(m.group(2))) if m else (None, None)


def row_of(mesh, threads, label=""):
    if not mesh:
        return None
    for r in mesh["rows"]:
        if r[0] == threads and r[6] == label:
            return r
    return None


def find_mesh(meshes, *words, exclude=()):
    for name, m in meshes.items():
        if all(w in name for w in words) and not any(w in name for w in exclude):
            return m
    return None


def fmt(x, digits=2):
    return "n/a" if x is None else f"{x:.{digits}f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


# ------------------------------------------------------------------ the scenes of the runner

def write_grid_obj(path, n):
    if os.path.exists(path):
        return
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        for j in range(n):
            f.write("".join(f"v {i / (n - 1):.6f} {j / (n - 1):.6f} {0.02 * __import__('math').sin(i * 0.37 + j * 0.21):.6f}\n"
                            for i in range(n)))
        for j in range(n - 1):
            f.write("".join(f"f {j * n + i + 1} {j * n + i + 2} {j * n + i + n + 2} {j * n + i + n + 1}\n"
                            for i in range(n - 1)))
    os.replace(tmp, path)


def write_scene(path, mesh, frames, threads):
    text = f"""{{
  "frames": [1, {frames}],
  "objects": [{{"name": "Grid", "type": "Mesh", "mesh": "{mesh}",
               "scale": {{"1": [1, 1, 1], "{frames}": [1.3, 0.8, 1]}}}},
              {{"name": "Ball", "type": "Null", "position": [0.5, 0, 0.5], "scale": [0.17, 0.08, 0.17]}}],
  "effects": [{{"name": "Relax", "targets": ["Grid"], "iterations": 5, "pull": 1, "push": 0.5,
               "colliders": ["Ball"], "threads": {threads}}}]
}}
"""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


# ------------------------------------------------------------------ main

def main():
    parser = argparse.ArgumentParser(description="The aims table of the relax benchmark for one build directory.")
    parser.add_argument("build", help="a build directory holding tenvik_bench, tenvik-run and libTenvik64.so")
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, no 4M grid, no 1M-point runner frames")
    parser.add_argument("--reps", type=int, default=None, help="repetitions per case (default 9, quick 3)")
    parser.add_argument("--rounds", type=int, default=None,
                        help="rounds of the bench and the peer back to back for the 1M grid and the icosphere "
                             "(default 3, quick 1); figures pool every round's repetitions")
    parser.add_argument("--cases", default=",".join(ALL_CASES), help="comma-separated: " + ",".join(ALL_CASES))
    parser.add_argument("--peer", default=None, help="the peer program (default: BUILD_DIR's, else this checkout's)")
    parser.add_argument("--bench", default=None,
                        help="the bench program (default BUILD_DIR's): another one runs BUILD_DIR's plug-in through "
                             "its own stand-in host (its on-arrays column is then its own solver's)")
    parser.add_argument("--runner", default=None, help="the runner (default BUILD_DIR's tenvik-run), as --bench")
    parser.add_argument("--scratch", default=None, help="scratch folder (default: a new one under /tmp)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    bench = os.path.abspath(args.bench) if args.bench else os.path.join(build, "tenvik_bench")
    run = os.path.abspath(args.runner) if args.runner else os.path.join(build, "tenvik-run")
    plugin_src = os.path.join(build, "libTenvik64.so")
    peer = args.peer or next((p for p in (os.path.join(build, "tenvik_peer"),
                                          os.path.join(HERE, "..", "build", "release", "tenvik_peer"))
                              if os.path.exists(p)), None)
    for path, what in ((bench, "tenvik_bench"), (plugin_src, "the plug-in"), (peer or "", "tenvik_peer")):
        if not os.path.exists(path):
            sys.exit(f"aims: {what} is not built ({path or 'no peer found: build this checkout or give --peer'})")
    cases = [c for c in args.cases.split(",") if c]
    unknown = [c for c in cases if c not in ALL_CASES]
    if unknown:
        sys.exit(f"aims: unknown case {unknown[0]} (cases: {', '.join(ALL_CASES)})")
    reps = args.reps or (3 if args.quick else 9)
    reps = max(reps, 1)
    rounds = max(1, args.rounds or (1 if args.quick else 3))
    cores = os.cpu_count() or 1

    scratch = os.path.abspath(args.scratch) if args.scratch else tempfile.mkdtemp(prefix="tenvik-aims-")
    os.makedirs(scratch, exist_ok=True)
    plugdir = os.path.join(scratch, "plugin")
    os.makedirs(plugdir, exist_ok=True)
    plugin = os.path.join(plugdir, "libTenvik64.so")
    shutil.copyfile(plugin_src, plugin)
    log = Log(os.path.join(scratch, "aims.log"))
    r = Runner(args, log)

    helptext = subprocess.run([bench, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    has_no_shuffled = "--no-shuffled" in helptext
    commit = subprocess.run(["git", "-C", build, "log", "-1", "--format=%h %s"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout.strip()
    log(f"aims of {build}" + (f" ({commit})" if commit else ""))
    if args.bench or args.runner:
        log(f"the plug-in of {build} through bench {bench} and runner {run}")
    log(f"{time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime())}, {cores} cores, peer {os.path.abspath(peer)}, "
        f"{reps} repetitions per case, {rounds} round(s) of the 1M grid and the icosphere, scratch {scratch}")
    log(f"load average at the start {load_average():.2f}")

    def bench_cmd(*extra, shuffled=True):
        cmd = [bench, "--plugin", plugin, "--reps", str(reps), "--no-busy"] + list(extra)
        if not shuffled and has_no_shuffled:
            cmd.append("--no-shuffled")
        return cmd

    def peer_cmd(*extra):
        return [peer, "--reps", str(reps)] + list(extra)

    res = {}
    all_identical = True

    def note_identity(meshes):
        nonlocal all_identical
        for m in meshes.values():
            for row in m["rows"]:
                all_identical = all_identical and row[5]

    if "bandwidth" in cases:
        out = r.run("bandwidth", peer_cmd("--bandwidth", "--grid", "1000", "--threads", f"1,{cores}"))[0]
        res["bw"] = parse_bandwidth(out)

    if "grid" in cases:
        grid_rounds, peer_rounds, peer_shuffled_rounds = [], [], []
        for k in range(rounds):
            tag = f", round {k + 1} of {rounds}" if rounds > 1 else ""
            out = r.run("1M grid" + tag, bench_cmd("--grid", "1000", "--threads", f"1,{cores}"))[0]
            grid_rounds.append(parse_bench(out))
            note_identity(grid_rounds[-1])
            peer_rounds.append(parse_peer(r.run("1M grid, peer" + tag,
                                                peer_cmd("--grid", "1000", "--threads", f"1,{cores}"))[0]))
            peer_shuffled_rounds.append(parse_peer(r.run("1M grid shuffled, peer" + tag,
                                                         peer_cmd("--grid", "1000", "--shuffled", "--threads",
                                                                  f"1,{cores}"))[0]))
        res["grid"] = merge_bench(grid_rounds)
        res["peer"] = merge_peer(peer_rounds)
        res["peer_shuffled"] = merge_peer(peer_shuffled_rounds)

    if "busy" in cases:
        many = str(max(reps, 21))
        base = [bench, "--plugin", plugin, "--reps", many, "--no-busy", "--grid", "300", "--threads", str(cores)]
        if has_no_shuffled:
            base.append("--no-shuffled")
        for k in (0, 1, 2):
            res[f"busy{k}"] = parse_bench(r.run(f"90k grid, {k} busy", base, busy=k)[0])
            note_identity(res[f"busy{k}"])

    if "runner" in cases and os.path.exists(run):
        write_grid_obj(os.path.join(scratch, "grid_300.obj"), 300)
        frames = 10 if args.quick else 40
        for threads, busy, key in ((1, 0, "run1"), (cores, 0, "runC"), (cores, 1, "runCbusy")):
            scene = os.path.join(scratch, f"scene300_{threads}.json")
            write_scene(scene, "grid_300.obj", frames, threads)
            out = r.run(f"runner 90k, {threads} threads, {busy} busy",
                        [run, scene, "--quiet", "--out", os.path.join(scratch, "out300"), "--no-obj", "--plugin", plugin],
                        busy=busy)[0]
            res[key] = parse_summary(out)
        shutil.rmtree(os.path.join(scratch, "out300"), ignore_errors=True)

    if "frames" in cases and os.path.exists(run) and not args.quick:
        write_grid_obj(os.path.join(scratch, "grid_1000.obj"), 1000)
        scene = os.path.join(scratch, "scene1000.json")
        write_scene(scene, "grid_1000.obj", 50, cores)
        outdir = os.path.join(scratch, "out1000")
        for key, extra in (("pc2", ["--cache", "pc2", "--no-obj"]), ("obj", [])):
            out, wall, *_ = r.run(f"runner 1M x 50 frames, {key}",
                                  [run, scene, "--quiet", "--out", outdir, "--plugin", plugin] + extra)
            setup, median = parse_summary(out)
            res["frames_" + key] = (wall, median)
            shutil.rmtree(outdir, ignore_errors=True)

    if "sizes" in cases:
        sides = [32, 100, 300, 1000] + ([] if args.quick else [2000])
        res["sizes"] = {}
        for side in sides:
            out = r.run(f"{side}x{side} grid, 1 busy", bench_cmd("--grid", str(side), "--threads", f"1,{cores}",
                                                                  shuffled=False)[:], busy=1)[0]
            meshes = parse_bench(out)
            note_identity(meshes)
            res["sizes"][side] = find_mesh(meshes, "quad grid", exclude=("shuffled",))

    if "mesh" in cases:
        obj = os.path.join(scratch, "icosphere8.obj")
        if not os.path.exists(obj):
            r.run("writing the icosphere", [peer, "--write-icosphere", "8", obj])
        ico_rounds, ico_peer, ico_peer_shuffled = [], [], []
        for k in range(rounds):
            tag = f", round {k + 1} of {rounds}" if rounds > 1 else ""
            out = r.run("icosphere" + tag, bench_cmd("--grid", "2", "--obj", obj, "--threads", f"1,{cores}"))[0]
            ico_rounds.append(parse_bench(out))
            note_identity(ico_rounds[-1])
            ico_peer.append(parse_peer(r.run("icosphere, peer" + tag, peer_cmd("--obj", obj, "--threads", f"1,{cores}"))[0]))
            ico_peer_shuffled.append(parse_peer(r.run("icosphere shuffled, peer" + tag,
                                                      peer_cmd("--obj", obj, "--shuffled", "--threads", f"1,{cores}"))[0]))
        res["ico"] = merge_bench(ico_rounds)
        res["ico_peer"] = merge_peer(ico_peer)
        res["ico_peer_shuffled"] = merge_peer(ico_peer_shuffled)
        base = [bench, "--plugin", plugin, "--reps", str(reps), "--no-busy", "--grid", "2", "--obj", obj,
                "--threads", str(cores)]
        if has_no_shuffled:
            base.append("--no-shuffled")
            for k in (0, 1, 2):
                res[f"ico_busy{k}"] = parse_bench(r.run(f"icosphere, {k} busy", base, busy=k)[0])

    # -------------------------------------------------------------- the table
    loads = [max(b, a) for _, b, a in r.loads]
    log("\n## Aims")
    log(f"\n{build}" + (f" ({commit})" if commit else "") + f", {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; "
        f"load average {min(b for _, b, _ in r.loads) if r.loads else 0:.2f} to {max(loads) if loads else 0:.2f} "
        "during the cases" + ("; TAKEN ABOVE LOAD 1: retake on a quiet machine" if loads and max(loads) > 1 else ""))
    log("Ratios are of medians (of bests in brackets); times in ms.\n")
    log("| case | measured | aim |")
    log("|---|---|---|")

    def both(a_row, a_idx, b):
        """median ratio (best ratio) of a bench row's column against a peer (median, best)."""
        if not a_row or not b:
            return "n/a"
        return f"{fmt(ratio(a_row[a_idx], b[0]))}× ({fmt(ratio(a_row[a_idx + 1], b[1]))}×)"

    if "grid" in cases:
        g = find_mesh(res["grid"], "quad grid", exclude=("shuffled",))
        s = find_mesh(res["grid"], "quad grid", "shuffled")
        p = res["peer"]
        gc, g1 = row_of(g, cores), row_of(g, 1)
        pc, p1 = p.get(cores), p.get(1)
        log(f"| 1M grid, {cores} threads, through the host ÷ peer's 5 products | {both(gc, 1, pc)}: "
            f"{fmt(gc and gc[1])} / {fmt(pc and pc[0])} ms | ≤ 0.35× |")
        log(f"| same, the solver on arrays | {both(gc, 3, pc)}: {fmt(gc and gc[3])} ms | ≤ 0.25× |")
        log(f"| 1M grid, 1 thread, through the host ÷ peer | {both(g1, 1, p1)}: {fmt(g1 and g1[1])} / "
            f"{fmt(p1 and p1[0])} ms | ≤ 0.8× |")
        log(f"| same, on arrays | {both(g1, 3, p1)}: {fmt(g1 and g1[3])} ms | ≤ 0.5× |")
        if g1 and gc:
            extra = ""
            if g.get("per_point"):
                extra = (f"; per call, 1 thread: fxMeshPoint {g['per_point'][0]:.1f} ns, fxDisplacePoint "
                         f"{g['per_point'][1]:.1f} ns, a plain array read and write {g['per_point'][2]:.1f} ns")
            if g.get("world_ms") is not None:
                extra += f"; a new frame's world points {g['world_ms']:.1f} ms"
            log(f"| (1M grid, the host's per-point calls: host − arrays) | 1 thread {fmt(g1[1] - g1[3])} ms, "
                f"{cores} threads {fmt(gc[1] - gc[3])} ms (medians){extra} | |")
    if "busy" in cases:
        q, b1, b2 = (row_of(find_mesh(res[f"busy{k}"], "quad grid", exclude=("shuffled",)), cores) for k in (0, 1, 2))
        log(f"| 90k grid, threads = cores, one other core busy ÷ quiet (medians) | "
            f"{fmt(ratio(b1 and b1[1], q and q[1]))}×: {fmt(b1 and b1[1])} / {fmt(q and q[1])} ms "
            f"(bests {fmt(b1 and b1[2])} / {fmt(q and q[2])}) | ≤ 1.5× |")
    if "runner" in cases and "run1" in res:
        one, quiet, busy = res["run1"][1], res["runC"][1], res["runCbusy"][1]
        log(f"| same through the runner, 1-thread time ÷ that time | {fmt(ratio(one, busy))}: eval_ms_median "
            f"{fmt(one)} at 1 thread, {fmt(busy)} at {cores} with one core busy ({fmt(quiet)} without) | ≥ 3 |")
    if "frames_pc2" in res:
        (wp, mp), (wo, mo) = res["frames_pc2"], res["frames_obj"]
        log(f"| 50 frames of 1M points through the runner, whole run ÷ solver time: PC2 only / OBJ | "
            f"{fmt(ratio(wp, mp and mp * 50 / 1000))}× / {fmt(ratio(wo, mo and mo * 50 / 1000))}×: "
            f"{fmt(wp)} s ÷ {fmt(mp and mp * 0.05)} s, {fmt(wo)} s ÷ {fmt(mo and mo * 0.05)} s | ≤ 1.3× / ≤ 3× |")
    if "busy" in cases:
        log(f"| two other cores busy ÷ quiet (90k grid, medians) | {fmt(ratio(b2 and b2[1], q and q[1]))}×: "
            f"{fmt(b2 and b2[1])} / {fmt(q and q[1])} ms | ≤ 2× |")
    if "sizes" in cases:
        parts, slower = [], []
        for side, m in res["sizes"].items():
            one, allc = row_of(m, 1), row_of(m, cores)
            rr = ratio(allc and allc[1], one and one[1])
            n = side * side
            size = f"{n / 1e6:.0f}M" if n >= 10**6 else f"{n / 1e3:.0f}k" if n >= 1000 else str(n)
            parts.append(f"{size} {fmt(rr)}")
            if rr is not None and rr > 1:
                slower.append(f"{side}x{side}")
        log(f"| any size 1k–4M, one core busy: threads = cores slower than 1 thread (time at {cores} ÷ at 1, "
            f"medians) | {'yes: ' + ', '.join(slower) if slower else 'no'}; {'; '.join(parts)} | never |")
    if "grid" in cases:
        s1, sc = row_of(s, 1), row_of(s, cores)
        ps = res["peer_shuffled"]
        log(f"| shuffled numbering ÷ the grid's own (through the host) | 1 thread {fmt(ratio(s1 and s1[1], g1 and g1[1]))}, "
            f"{cores} threads {fmt(ratio(sc and sc[1], gc and gc[1]))} (the peer: "
            f"{fmt(ratio(ps.get(1, (None,))[0], p1 and p1[0]))}, {fmt(ratio(ps.get(cores, (None,))[0], pc and pc[0]))}) | ≤ 1.3 |")
        log(f"| set-up, 1M grid / shuffled (through the host) | {fmt(g and g.get('setup'), 0)} / "
            f"{fmt(s and s.get('setup'), 0)} ms | ≤ 300 / ≤ 300 ms |")
    if "mesh" in cases:
        own = find_mesh(res["ico"], "icosphere", exclude=("shuffled", "Morton"))
        shf = find_mesh(res["ico"], "icosphere", "shuffled")
        ic, i1 = row_of(own, cores), row_of(own, 1)
        pc, p1 = res["ico_peer"].get(cores), res["ico_peer"].get(1)
        text = (f"{own['points'] if own else 'n/a'} points: host ÷ peer {cores} threads {both(ic, 1, pc)}, "
                f"1 thread {both(i1, 1, p1)}; arrays ÷ peer {both(ic, 3, pc)}, {both(i1, 3, p1)}; ")
        if "ico_busy0" in res:
            q0, q1, q2 = (row_of(find_mesh(res[f"ico_busy{k}"], "icosphere"), cores) for k in (0, 1, 2))
            text += (f"one busy ÷ quiet {fmt(ratio(q1 and q1[1], q0 and q0[1]))}×, two busy "
                     f"{fmt(ratio(q2 and q2[1], q0 and q0[1]))}×; ")
        s1, sc = row_of(shf, 1), row_of(shf, cores)
        text += (f"shuffled ÷ own 1 thread {fmt(ratio(s1 and s1[1], i1 and i1[1]))}, {cores} threads "
                 f"{fmt(ratio(sc and sc[1], ic and ic[1]))}; set-up {fmt(own and own.get('setup'), 0)} / "
                 f"{fmt(shf and shf.get('setup'), 0)} ms")
        log(f"| a real mesh (icosphere of 8 subdivisions, numbered level by level) | {text} | the same ratios |")
    bpp = []
    if "grid" in cases:
        bpp += [f"grid {fmt(g and g.get('bytes_point'), 1)}", f"shuffled {fmt(s and s.get('bytes_point'), 1)}"]
    if "mesh" in cases:
        bpp += [f"icosphere {fmt(own and own.get('bytes_point'), 1)}", f"shuffled {fmt(shf and shf.get('bytes_point'), 1)}"]
    if bpp:
        log(f"| bytes held per point | {', '.join(bpp)} | ≤ 150 |")
    log(f"| output bit-identical to the serial reference in every row | {'yes' if all_identical else 'NO'} | yes |")
    if r.failed:
        log(f"\nCommands that failed (their rows read n/a or are partial): {'; '.join(r.failed)}")

    if "bw" in res:
        bw = res["bw"]
        log("\nRead bandwidth in the same run (GB/s, best / median):")
        for t in (1, cores):
            parts = [f"{what} {fmt(bw.get((what, t), (None, None))[0], 1)} / {fmt(bw.get((what, t), (None, None))[1], 1)}"
                     for what in ("read", "gather", "copy")]
            log(f"- {t} thread{'s' if t > 1 else ''}: " + ", ".join(parts))
        if "grid" in cases and g and g.get("mb"):
            read = bw.get(("read", cores))
            gather = bw.get(("gather", cores))
            if read and gather:
                log(f"- the 1M grid's evaluation moves at least {g['mb']:.0f} MB: {g['mb'] / read[0]:.1f} ms at the best "
                    f"read ({g['mb'] / read[1]:.1f} at the median); through the host it took {fmt(gc and gc[2])} best, "
                    f"{fmt(gc and gc[1])} median. The peer's 5 products move at least "
                    f"{fmt(res['peer'].get('mb'), 0)} MB: {fmt(ratio(res['peer'].get('mb'), read[0]), 1)} ms at the best "
                    f"read, {fmt(ratio(res['peer'].get('mb'), gather[0]), 1)} ms at the best gather; it took "
                    f"{fmt(res['peer'].get(cores, (None, None))[1])} best.")
    log("\nLoad average per case (before / after):")
    for case, before, after in r.loads:
        log(f"- {case}: {before:.2f} / {after:.2f}" + ("  (above load 1)" if max(before, after) > 1 else ""))
    log(f"\nEverything above was printed into {os.path.join(scratch, 'aims.log')}")
    return 0 if all_identical and not r.failed else 1


if __name__ == "__main__":
    sys.exit(main())
