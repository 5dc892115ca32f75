#!/usr/bin/env python3
"""The aims table of the relax benchmark, for one build directory.

    bench/aims.sh [--quick] [--reps N] [--rounds N] [--retries N] [--cases LIST] [--peer PROGRAM]
                  [--bench PROGRAM] [--runner PROGRAM] [--scratch DIR] BUILD_DIR

Runs BUILD_DIR's tenvik_bench (the plug-in through the stand-in host, and the solver on
plain arrays) and the peer (tenvik_peer: Eigen's sparse product, in a process of its own)
interleaved round by round (the bench's round, then the peer's), each case's repetitions in
one process, and prints best and median of each, the load average before and after each case
(a case taken above load 1 is marked), the read bandwidth of the same run, and the aims table
with a verdict per aim: met, missed by how much, or UNSTEADY.

A round of the 1M grid or the icosphere whose time at every core is above its 1-thread time
(of the bench or of the peer) is run again, and so are rounds whose medians lie more than
1.5x apart (the one furthest out), up to --retries times each; a figure still unsteady after
that is printed flagged with the load and never judged met. BUILD_DIR may be another
branch's build: only the options that every version of tenvik_bench knows are used (the
rest when its --help lists them), and the peer comes from BUILD_DIR if it has one, else from
this checkout's build/release. The plug-in is copied into the scratch folder first, so
nothing is written into BUILD_DIR (the plug-in writes its settings and log beside itself).

Busy cores are other processes spinning beside the measured one. A full run takes several
minutes; --quick takes fewer repetitions and leaves out the 4M grid and the 1M-point runner
frames. Cases: bandwidth, grid, busy, runner, frames, sizes, mesh, collider (the runner on
the 1M grid without a collider, with an ellipsoid over a tenth of its points and with one
over every point) (default: all).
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
ALL_CASES = ["bandwidth", "grid", "busy", "runner", "frames", "sizes", "mesh", "collider"]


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


def write_scene(path, mesh, frames, threads, colliders=True, ball=("[0.5, 0, 0.5]", "[0.17, 0.08, 0.17]")):
    """A scene of the grid (scaled from frame 1 to the last) and an ellipsoid Ball at ball =
    (position, scale), listed as the effect's collider unless colliders is false."""
    listed = '"Ball"' if colliders else ""
    text = f"""{{
  "frames": [1, {frames}],
  "objects": [{{"name": "Grid", "type": "Mesh", "mesh": "{mesh}",
               "scale": {{"1": [1, 1, 1], "{frames}": [1.3, 0.8, 1]}}}},
              {{"name": "Ball", "type": "Null", "position": {ball[0]}, "scale": {ball[1]}}}],
  "effects": [{{"name": "Relax", "targets": ["Grid"], "iterations": 5, "pull": 1, "push": 0.5,
               "colliders": [{listed}], "threads": {threads}}}]
}}
"""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


# ------------------------------------------------------------------ steadiness and verdicts

# Rounds whose medians differ by more than this factor are run again.
SPREAD_LIMIT = 1.5


def round_problems(meshes, peers, cores, words=()):
    """Why one round's figures cannot be trusted: on a mesh large enough for a team, a time at
    `cores` threads above the time at 1 thread (the bench's meshes whose name has all of words,
    through the host and on arrays, and each peer's), as (text, `cores`): the team's figure is
    the one in doubt. Empty when steady."""
    problems = []
    for name, m in (meshes or {}).items():
        if not all(w in name for w in words):
            continue
        one, allc = row_of(m, 1), row_of(m, cores)
        if not one or not allc:
            continue
        for idx, what in ((1, "through the host"), (3, "on arrays")):
            if allc[idx] > one[idx]:
                problems.append((f"{name} {what}: {cores} threads {allc[idx]:.2f} ms above 1 thread "
                                 f"{one[idx]:.2f} ms", cores))
    for label, rows in peers:
        if rows.get(cores) and rows.get(1) and rows[cores][0] > rows[1][0]:
            problems.append((f"{label}: {cores} threads {rows[cores][0]:.2f} ms above 1 thread {rows[1][0]:.2f} ms",
                             cores))
    return problems


def round_figures(meshes, peers, cores, words=()):
    """The medians of one round, by name: {(figure, threads): ms}."""
    figures = {}
    for name, m in (meshes or {}).items():
        if not all(w in name for w in words):
            continue
        for threads in (1, cores):
            row = row_of(m, threads)
            if row:
                figures[(name + " through the host", threads)] = row[1]
                figures[(name + " on arrays", threads)] = row[3]
    for label, rows in peers:
        for threads in (1, cores):
            if rows.get(threads):
                figures[(label, threads)] = rows[threads][0]
    return figures


def spread_problems(rounds_figures):
    """Figures whose round medians differ by more than SPREAD_LIMIT: [(text, index of the round
    furthest from the others' median, thread count)]."""
    problems = []
    keys = set().union(*[set(f) for f in rounds_figures]) if rounds_figures else set()
    for key in sorted(keys, key=str):
        values = [(f[key], i) for i, f in enumerate(rounds_figures) if key in f]
        if len(values) < 2 or min(v for v, _ in values) <= 0:
            continue
        low, high = min(v for v, _ in values), max(v for v, _ in values)
        if high / low > SPREAD_LIMIT:
            mid = statistics.median(v for v, _ in values)
            worst = max(values, key=lambda vi: abs(vi[0] - mid) / mid)[1]
            problems.append((f"{key[0]} at {key[1]} thread(s): rounds {low:.2f} to {high:.2f} ms", worst, key[1]))
    return problems


def steady_rounds(log, label, run_round, rounds, retries, cores, words=()):
    """Runs rounds of run_round(tag) -> (meshes, [(peer label, peer rows)]), bench and peer
    interleaved within each round. A round with a time at `cores` threads above its 1-thread
    time is run again (up to retries times), then rounds whose medians differ by more than
    SPREAD_LIMIT (the one furthest out, up to retries times). Returns the rounds and the
    problems left, as (text, thread count) (empty: steady)."""
    results, left = [], []

    def one(k, attempt):
        tag = f", round {k + 1} of {rounds}" + (f", again ({attempt})" if attempt else "")
        meshes, peers = run_round(tag)
        return meshes, peers, round_problems(meshes, peers, cores, words)

    for k in range(rounds):
        meshes, peers, problems = one(k, 0)
        for attempt in range(1, retries + 1):
            if not problems:
                break
            log(f"{label}, round {k + 1} unsteady at load {load_average():.2f} "
                f"({'; '.join(t for t, _ in problems)}): run again")
            meshes, peers, problems = one(k, attempt)
        if problems:
            left += [(f"round {k + 1}: " + t, threads) for t, threads in problems]
        results.append((meshes, peers))
    for attempt in range(1, retries + 1):
        spread = spread_problems([round_figures(m, p, cores, words) for m, p in results])
        if not spread:
            break
        worst = spread[0][1]
        log(f"{label}: rounds apart by more than {SPREAD_LIMIT}× at load {load_average():.2f} "
            f"({'; '.join(t for t, _, _ in spread)}): round {worst + 1} run again")
        meshes, peers, problems = one(worst, attempt)
        results[worst] = (meshes, peers)
    spread = spread_problems([round_figures(m, p, cores, words) for m, p in results])
    left += [(t, threads) for t, _, threads in spread]
    if left:
        log(f"{label}: STILL UNSTEADY after {retries} more run(s) (load {load_average():.2f}): "
            f"{'; '.join(t for t, _ in left)}")
    return results, left


def verdict(value, limit, unsteady=None, load=None, at_least=False):
    """met, missed by how much, or flagged unsteady (never met), with the load."""
    if value is None:
        return "n/a"
    where = f" at load {load:.1f}" if load is not None else ""
    if unsteady:
        return f"UNSTEADY{where}: not judged"
    ok = value >= limit if at_least else value <= limit
    if ok:
        return "met" + where
    return f"missed by {value / limit:.2f}×{where}" if not at_least else f"missed: {value:.2f} < {limit}{where}"


# ------------------------------------------------------------------ the cases

class Context:
    """What every case reads: the options, the programs, the runner of commands, the log, the
    results so far."""

    def __init__(self, args, build, bench, run, plugin, peer, scratch, log, runner, reps, rounds, cores,
                 has_no_shuffled):
        self.args, self.build, self.bench, self.run, self.plugin, self.peer = args, build, bench, run, plugin, peer
        self.scratch, self.log, self.r, self.reps, self.rounds, self.cores = scratch, log, runner, reps, rounds, cores
        self.has_no_shuffled = has_no_shuffled
        self.res = {}
        self.unsteady = {}  # case -> problems left
        self.all_identical = True

    def bench_cmd(self, *extra, shuffled=True):
        cmd = [self.bench, "--plugin", self.plugin, "--reps", str(self.reps), "--no-busy"] + list(extra)
        if not shuffled and self.has_no_shuffled:
            cmd.append("--no-shuffled")
        return cmd

    def peer_cmd(self, *extra):
        return [self.peer, "--reps", str(self.reps)] + list(extra)

    def note_identity(self, meshes):
        for m in meshes.values():
            for row in m["rows"]:
                self.all_identical = self.all_identical and row[5]

    def unsteady_at(self, case, threads):
        """The problems left in a case that concern its figures at that thread count."""
        return [p for p in self.unsteady.get(case, []) if p[1] == threads]

    def case_load(self, prefix):
        """The highest load average before or after the commands of a case."""
        loads = [max(b, a) for case, b, a in self.r.loads if case.startswith(prefix)]
        return max(loads) if loads else None


def case_bandwidth(c):
    out = c.r.run("bandwidth", c.peer_cmd("--bandwidth", "--grid", "1000", "--threads", f"1,{c.cores}"))[0]
    c.res["bw"] = parse_bandwidth(out)


def bench_against_peer(c, label, mesh_args, peer_args, words, keys):
    """Steady rounds of the bench on one mesh (mesh_args) against the peer on it, in its own
    numbering and shuffled (peer_args), at 1 thread and every core; the figures go into
    c.res under keys (bench, peer, peer shuffled) and what stayed unsteady into c.unsteady."""
    threads = ("--threads", f"1,{c.cores}")

    def one_round(tag):
        meshes = parse_bench(c.r.run(label + tag, c.bench_cmd(*mesh_args, *threads))[0])
        peer = parse_peer(c.r.run(label + ", peer" + tag, c.peer_cmd(*peer_args, *threads))[0])
        shuffled = parse_peer(c.r.run(label + " shuffled, peer" + tag, c.peer_cmd(*peer_args, "--shuffled", *threads))[0])
        return meshes, [("the peer", peer), ("the peer, shuffled", shuffled)]

    results, left = steady_rounds(c.log, label, one_round, c.rounds, c.args.retries, c.cores, words)
    for meshes, _ in results:
        c.note_identity(meshes)
    bench_key, peer_key, shuffled_key, unsteady_key = keys
    c.unsteady[unsteady_key] = left
    c.res[bench_key] = merge_bench([m for m, _ in results])
    c.res[peer_key] = merge_peer([p[0][1] for _, p in results])
    c.res[shuffled_key] = merge_peer([p[1][1] for _, p in results])


def case_grid(c):
    bench_against_peer(c, "1M grid", ("--grid", "1000"), ("--grid", "1000"), ("quad grid",),
                       ("grid", "peer", "peer_shuffled", "grid"))


def case_busy(c):
    many = str(max(c.reps, 21))
    base = [c.bench, "--plugin", c.plugin, "--reps", many, "--no-busy", "--grid", "300", "--threads", str(c.cores)]
    if c.has_no_shuffled:
        base.append("--no-shuffled")
    for k in (0, 1, 2):
        c.res[f"busy{k}"] = parse_bench(c.r.run(f"90k grid, {k} busy", base, busy=k)[0])
        c.note_identity(c.res[f"busy{k}"])


def case_runner(c):
    write_grid_obj(os.path.join(c.scratch, "grid_300.obj"), 300)
    frames = 10 if c.args.quick else 40
    for threads, busy, key in ((1, 0, "run1"), (c.cores, 0, "runC"), (c.cores, 1, "runCbusy")):
        scene = os.path.join(c.scratch, f"scene300_{threads}.json")
        write_scene(scene, "grid_300.obj", frames, threads)
        out = c.r.run(f"runner 90k, {threads} threads, {busy} busy",
                      [c.run, scene, "--quiet", "--out", os.path.join(c.scratch, "out300"), "--no-obj", "--plugin",
                       c.plugin], busy=busy)[0]
        c.res[key] = parse_summary(out)
    shutil.rmtree(os.path.join(c.scratch, "out300"), ignore_errors=True)


def case_frames(c):
    write_grid_obj(os.path.join(c.scratch, "grid_1000.obj"), 1000)
    scene = os.path.join(c.scratch, "scene1000.json")
    write_scene(scene, "grid_1000.obj", 50, c.cores)
    outdir = os.path.join(c.scratch, "out1000")
    for key, extra in (("pc2", ["--cache", "pc2", "--no-obj"]), ("obj", [])):
        out, wall, *_ = c.r.run(f"runner 1M x 50 frames, {key}",
                                [c.run, scene, "--quiet", "--out", outdir, "--plugin", c.plugin] + extra)
        setup, median = parse_summary(out)
        c.res["frames_" + key] = (wall, median)
        shutil.rmtree(outdir, ignore_errors=True)


def case_sizes(c):
    sides = [32, 100, 300, 1000] + ([] if c.args.quick else [2000])
    c.res["sizes"] = {}
    for side in sides:
        out = c.r.run(f"{side}x{side} grid, 1 busy", c.bench_cmd("--grid", str(side), "--threads", f"1,{c.cores}",
                                                                  shuffled=False), busy=1)[0]
        meshes = parse_bench(out)
        c.note_identity(meshes)
        c.res["sizes"][side] = find_mesh(meshes, "quad grid", exclude=("shuffled",))


def case_mesh(c):
    cores = c.cores
    obj = os.path.join(c.scratch, "icosphere8.obj")
    if not os.path.exists(obj):
        c.r.run("writing the icosphere", [c.peer, "--write-icosphere", "8", obj])
    bench_against_peer(c, "icosphere", ("--grid", "2", "--obj", obj), ("--obj", obj), ("icosphere",),
                       ("ico", "ico_peer", "ico_peer_shuffled", "mesh"))
    base = [c.bench, "--plugin", c.plugin, "--reps", str(c.reps), "--no-busy", "--grid", "2", "--obj", obj,
            "--threads", str(cores)]
    if c.has_no_shuffled:
        base.append("--no-shuffled")
        for k in (0, 1, 2):
            c.res[f"ico_busy{k}"] = parse_bench(c.r.run(f"icosphere, {k} busy", base, busy=k)[0])


# The collider case's ellipsoids over the grid (in the xy plane, [0, 1] square): about a tenth of
# its points inside (an eighth in its box), and every point inside.
COLLIDER_BALLS = {"tenth": ("[0.5, 0.5, 0]", "[0.18, 0.18, 0.1]"), "all": ("[0.5, 0.5, 0]", "[0.8, 0.8, 0.3]")}


def case_collider(c):
    """The runner on the 1M grid without a collider, with an ellipsoid over a tenth of its
    points and with one over every point, at 1 thread and at every core, rounds interleaved."""
    write_grid_obj(os.path.join(c.scratch, "grid_1000.obj"), 1000)
    frames = 4 if c.args.quick else 8
    outdir = os.path.join(c.scratch, "out_collider")
    times = {}
    for k in range(c.rounds):
        for threads in (1, c.cores):
            for ball in ("tenth", "none", "all"):
                scene = os.path.join(c.scratch, f"scene1000_{threads}_{ball}.json")
                write_scene(scene, "grid_1000.obj", frames, threads, colliders=ball != "none",
                            ball=COLLIDER_BALLS.get(ball, COLLIDER_BALLS["tenth"]))
                out = c.r.run(f"collider: runner 1M, {threads} threads, ellipsoid {ball}, round {k + 1}",
                              [c.run, scene, "--quiet", "--out", outdir, "--no-obj", "--plugin", c.plugin])[0]
                median = parse_summary(out)[1]
                if median is not None:
                    times.setdefault((threads, ball), []).append(median)
    shutil.rmtree(outdir, ignore_errors=True)
    c.res["collider"] = {key: statistics.median(v) for key, v in times.items()}
    left = []
    for key, v in times.items():
        if len(v) > 1 and min(v) > 0 and max(v) / min(v) > SPREAD_LIMIT:
            left.append((f"{key[0]} thread(s), ellipsoid {key[1]}: rounds {min(v):.2f} to {max(v):.2f} ms", key[0]))
    c.unsteady["collider"] = left


CASES = {"bandwidth": case_bandwidth, "grid": case_grid, "busy": case_busy, "runner": case_runner,
         "frames": case_frames, "sizes": case_sizes, "mesh": case_mesh, "collider": case_collider}


# ------------------------------------------------------------------ the table

def both(a_row, a_idx, b):
    """median ratio (best ratio) of a bench row's column against a peer (median, best)."""
    if not a_row or not b:
        return "n/a"
    return f"{fmt(ratio(a_row[a_idx], b[0]))}× ({fmt(ratio(a_row[a_idx + 1], b[1]))}×)"


def table_grid(c, row):
    cores, res = c.cores, c.res
    g = find_mesh(res["grid"], "quad grid", exclude=("shuffled",))
    s = find_mesh(res["grid"], "quad grid", "shuffled")
    p = res["peer"]
    gc, g1 = row_of(g, cores), row_of(g, 1)
    pc, p1 = p.get(cores), p.get(1)
    bad1, badc, load = c.unsteady_at("grid", 1), c.unsteady_at("grid", cores), c.case_load("1M grid")
    row(f"1M grid, {cores} threads, through the host ÷ peer's 5 products", f"{both(gc, 1, pc)}: "
        f"{fmt(gc and gc[1])} / {fmt(pc and pc[0])} ms", "≤ 0.35×",
        verdict(ratio(gc and gc[1], pc and pc[0]), 0.35, badc, load))
    row("same, the solver on arrays", f"{both(gc, 3, pc)}: {fmt(gc and gc[3])} ms", "≤ 0.25×",
        verdict(ratio(gc and gc[3], pc and pc[0]), 0.25, badc, load))
    row("1M grid, 1 thread, through the host ÷ peer", f"{both(g1, 1, p1)}: {fmt(g1 and g1[1])} / "
        f"{fmt(p1 and p1[0])} ms", "≤ 0.8×", verdict(ratio(g1 and g1[1], p1 and p1[0]), 0.8, bad1, load))
    row("same, on arrays", f"{both(g1, 3, p1)}: {fmt(g1 and g1[3])} ms", "≤ 0.65×",
        verdict(ratio(g1 and g1[3], p1 and p1[0]), 0.65, bad1, load))
    if g1 and gc:
        extra = ""
        if g.get("per_point"):
            extra = (f"; per call, 1 thread: fxMeshPoint {g['per_point'][0]:.1f} ns, fxDisplacePoint "
                     f"{g['per_point'][1]:.1f} ns, a plain array read and write {g['per_point'][2]:.1f} ns")
        if g.get("world_ms") is not None:
            extra += f"; a new frame's world points {g['world_ms']:.1f} ms"
        row("(1M grid, the host's per-point calls: host − arrays)", f"1 thread {fmt(g1[1] - g1[3])} ms, "
            f"{cores} threads {fmt(gc[1] - gc[3])} ms (medians){extra}", "", "")
    s1, sc = row_of(s, 1), row_of(s, cores)
    ps = res["peer_shuffled"]
    r1, rc = ratio(s1 and s1[1], g1 and g1[1]), ratio(sc and sc[1], gc and gc[1])
    row("shuffled numbering ÷ the grid's own (through the host)", f"1 thread {fmt(r1)}, {cores} threads {fmt(rc)} "
        f"(the peer: {fmt(ratio(ps.get(1, (None,))[0], p1 and p1[0]))}, "
        f"{fmt(ratio(ps.get(cores, (None,))[0], pc and pc[0]))})", "≤ 1.3",
        f"1 thread {verdict(r1, 1.3, bad1, load)}; {cores} threads {verdict(rc, 1.3, badc, load)}")
    row("set-up, 1M grid / shuffled (through the host)", f"{fmt(g and g.get('setup'), 0)} / "
        f"{fmt(s and s.get('setup'), 0)} ms", "≤ 300 / ≤ 300 ms",
        verdict(max(g.get("setup", 0), s.get("setup", 0)) if g and s else None, 300, None, load))
    return g, s


def table_busy(c, row):
    cores, res = c.cores, c.res
    q, b1, b2 = (row_of(find_mesh(res[f"busy{k}"], "quad grid", exclude=("shuffled",)), cores) for k in (0, 1, 2))
    r1, r2 = ratio(b1 and b1[1], q and q[1]), ratio(b2 and b2[1], q and q[1])
    row("90k grid, threads = cores, one other core busy ÷ quiet (medians)",
        f"{fmt(r1)}×: {fmt(b1 and b1[1])} / {fmt(q and q[1])} ms (bests {fmt(b1 and b1[2])} / {fmt(q and q[2])})",
        "≤ 1.5×", verdict(r1, 1.5, None, c.case_load("90k grid, 1 busy")))
    row("two other cores busy ÷ quiet (90k grid, medians)", f"{fmt(r2)}×: {fmt(b2 and b2[1])} / {fmt(q and q[1])} ms",
        "≤ 2×", verdict(r2, 2.0, None, c.case_load("90k grid, 2 busy")))


def table_runner(c, row):
    res, cores = c.res, c.cores
    if "run1" in res:
        one, quiet, busy = res["run1"][1], res["runC"][1], res["runCbusy"][1]
        row("90k grid through the runner, 1-thread time ÷ that time", f"{fmt(ratio(one, busy))}: eval_ms_median "
            f"{fmt(one)} at 1 thread, {fmt(busy)} at {cores} with one core busy ({fmt(quiet)} without)", "≥ 3",
            verdict(ratio(one, busy), 3.0, None, c.case_load("runner 90k"), at_least=True))
    if "frames_pc2" in res:
        (wp, mp), (wo, mo) = res["frames_pc2"], res["frames_obj"]
        rp, ro = ratio(wp, mp and mp * 50 / 1000), ratio(wo, mo and mo * 50 / 1000)
        row("50 frames of 1M points through the runner, whole run ÷ solver time: PC2 only / OBJ",
            f"{fmt(rp)}× / {fmt(ro)}×: {fmt(wp)} s ÷ {fmt(mp and mp * 0.05)} s, {fmt(wo)} s ÷ {fmt(mo and mo * 0.05)} s",
            "≤ 1.3× / ≤ 3×", f"{verdict(rp, 1.3)} / {verdict(ro, 3.0)}")
    if "collider" in res:
        t, load = res["collider"], c.case_load("collider")
        parts, verdicts = [], []
        for threads in (1, cores):
            tenth, none, every = t.get((threads, "tenth")), t.get((threads, "none")), t.get((threads, "all"))
            rr = ratio(tenth, none)
            parts.append(f"{threads} thread(s) {fmt(rr)}× ({fmt(tenth)} / {fmt(none)} ms; over every point "
                         f"{fmt(every)} ms, {fmt(ratio(every, none))}×)")
            bad = [p for p in c.unsteady_at("collider", threads) if "ellipsoid all" not in p[0]]
            verdicts.append(f"{threads}: {verdict(rr, 1.05, bad, load)}")
        row("1M grid through the runner, one ellipsoid over about a tenth of the points ÷ no collider (eval medians)",
            "; ".join(parts), "≤ 1.05×; over every point ≤ today", "; ".join(verdicts))


def table_sizes(c, row):
    parts, slower = [], []
    for side, m in c.res["sizes"].items():
        one, allc = row_of(m, 1), row_of(m, c.cores)
        rr = ratio(allc and allc[1], one and one[1])
        n = side * side
        size = f"{n / 1e6:.0f}M" if n >= 10**6 else f"{n / 1e3:.0f}k" if n >= 1000 else str(n)
        parts.append(f"{size} {fmt(rr)}")
        if rr is not None and rr > 1:
            slower.append(f"{side}x{side}")
    row(f"any size 1k–4M, one core busy: threads = cores slower than 1 thread (time at {c.cores} ÷ at 1, medians)",
        f"{'yes: ' + ', '.join(slower) if slower else 'no'}; {'; '.join(parts)}", "never",
        ("missed: " + ", ".join(slower) if slower else "met") + f" at load {c.case_load('') or 0:.1f}")


def table_mesh(c, row):
    cores, res = c.cores, c.res
    own = find_mesh(res["ico"], "icosphere", exclude=("shuffled", "Morton"))
    shf = find_mesh(res["ico"], "icosphere", "shuffled")
    ic, i1 = row_of(own, cores), row_of(own, 1)
    pc, p1 = res["ico_peer"].get(cores), res["ico_peer"].get(1)
    bad1, badc, load = c.unsteady_at("mesh", 1), c.unsteady_at("mesh", cores), c.case_load("icosphere")
    text = (f"{own['points'] if own else 'n/a'} points: host ÷ peer {cores} threads {both(ic, 1, pc)}, "
            f"1 thread {both(i1, 1, p1)}; arrays ÷ peer {both(ic, 3, pc)}, {both(i1, 3, p1)}; ")
    if "ico_busy0" in res:
        q0, q1, q2 = (row_of(find_mesh(res[f"ico_busy{k}"], "icosphere"), cores) for k in (0, 1, 2))
        text += (f"one busy ÷ quiet {fmt(ratio(q1 and q1[1], q0 and q0[1]))}×, two busy "
                 f"{fmt(ratio(q2 and q2[1], q0 and q0[1]))}×; ")
    s1, sc = row_of(shf, 1), row_of(shf, cores)
    r1, rc = ratio(s1 and s1[1], i1 and i1[1]), ratio(sc and sc[1], ic and ic[1])
    text += (f"shuffled ÷ own 1 thread {fmt(r1)}, {cores} threads {fmt(rc)}; set-up {fmt(own and own.get('setup'), 0)} / "
             f"{fmt(shf and shf.get('setup'), 0)} ms")
    row("a real mesh (icosphere of 8 subdivisions, numbered level by level)", text, "the same ratios",
        f"{cores} threads {verdict(ratio(ic and ic[1], pc and pc[0]), 0.35, badc, load)}; 1 thread "
        f"{verdict(ratio(i1 and i1[1], p1 and p1[0]), 0.8, bad1, load)}; shuffled 1 thread "
        f"{verdict(r1, 1.3, bad1, load)}, {cores} threads {verdict(rc, 1.3, badc, load)}")
    return own, shf


def print_table(c, cases, build, commit):
    log, res, r = c.log, c.res, c.r
    loads = [max(b, a) for _, b, a in r.loads]
    log("\n## Aims")
    log(f"\n{build}" + (f" ({commit})" if commit else "") + f", {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; "
        f"load average {min(b for _, b, _ in r.loads) if r.loads else 0:.2f} to {max(loads) if loads else 0:.2f} "
        "during the cases" + ("; TAKEN ABOVE LOAD 1: retake on a quiet machine" if loads and max(loads) > 1 else ""))
    log("Ratios are of medians (of bests in brackets); times in ms. A figure whose rounds stayed unsteady (a time at "
        f"{c.cores} threads above the 1-thread time, or rounds more than {SPREAD_LIMIT}× apart, after the re-runs) "
        "is flagged UNSTEADY and not judged.\n")
    log("| case | measured | aim | verdict |")
    log("|---|---|---|---|")

    def row(case, measured, aim, judged):
        log(f"| {case} | {measured} | {aim} | {judged} |")

    g = s = own = shf = None
    if "grid" in cases:
        g, s = table_grid(c, row)
    if "busy" in cases:
        table_busy(c, row)
    table_runner(c, row)
    if "sizes" in cases:
        table_sizes(c, row)
    if "mesh" in cases:
        own, shf = table_mesh(c, row)
    bpp = []
    if g or s:
        bpp += [f"grid {fmt(g and g.get('bytes_point'), 1)}", f"shuffled {fmt(s and s.get('bytes_point'), 1)}"]
    if own or shf:
        bpp += [f"icosphere {fmt(own and own.get('bytes_point'), 1)}",
                f"shuffled {fmt(shf and shf.get('bytes_point'), 1)}"]
    if bpp:
        most = max([m.get("bytes_point", 0) for m in (g, s, own, shf) if m] or [0])
        row("bytes held per point", ", ".join(bpp), "≤ 150", verdict(most, 150))
    row("output bit-identical to the serial reference in every row", "yes" if c.all_identical else "NO", "yes",
        "met" if c.all_identical else "MISSED")
    for case, left in c.unsteady.items():
        if left:
            log(f"\nStill unsteady in {case}: " + "; ".join(t for t, _ in left))
    if r.failed:
        log(f"\nCommands that failed (their rows read n/a or are partial): {'; '.join(r.failed)}")
    return g


def print_bandwidth(c, g):
    res, log, cores = c.res, c.log, c.cores
    bw = res["bw"]
    log("\nRead bandwidth in the same run (GB/s, best / median):")
    for t in (1, cores):
        parts = [f"{what} {fmt(bw.get((what, t), (None, None))[0], 1)} / {fmt(bw.get((what, t), (None, None))[1], 1)}"
                 for what in ("read", "gather", "copy")]
        log(f"- {t} thread{'s' if t > 1 else ''}: " + ", ".join(parts))
    read, gather = bw.get(("read", cores)), bw.get(("gather", cores))
    if g and g.get("mb") and read and gather:
        gc = row_of(g, cores)
        log(f"- the 1M grid's evaluation moves at least {g['mb']:.0f} MB: {g['mb'] / read[0]:.1f} ms at the best "
            f"read ({g['mb'] / read[1]:.1f} at the median); through the host it took {fmt(gc and gc[2])} best, "
            f"{fmt(gc and gc[1])} median. The peer's 5 products move at least "
            f"{fmt(res['peer'].get('mb'), 0)} MB: {fmt(ratio(res['peer'].get('mb'), read[0]), 1)} ms at the best "
            f"read, {fmt(ratio(res['peer'].get('mb'), gather[0]), 1)} ms at the best gather; it took "
            f"{fmt(res['peer'].get(cores, (None, None))[1])} best.")


# ------------------------------------------------------------------ main

def parse_args():
    parser = argparse.ArgumentParser(description="The aims table of the relax benchmark for one build directory.")
    parser.add_argument("build", help="a build directory holding tenvik_bench, tenvik-run and libTenvik64.so")
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, no 4M grid, no 1M-point runner frames")
    parser.add_argument("--reps", type=int, default=None, help="repetitions per case (default 9, quick 3)")
    parser.add_argument("--rounds", type=int, default=None,
                        help="rounds of the bench and the peer back to back for the 1M grid and the icosphere "
                             "(default 3, quick 1); figures pool every round's repetitions")
    parser.add_argument("--retries", type=int, default=2,
                        help="times an unsteady round is run again (default 2)")
    parser.add_argument("--cases", default=",".join(ALL_CASES), help="comma-separated: " + ",".join(ALL_CASES))
    parser.add_argument("--peer", default=None, help="the peer program (default: BUILD_DIR's, else this checkout's)")
    parser.add_argument("--bench", default=None,
                        help="the bench program (default BUILD_DIR's): another one runs BUILD_DIR's plug-in through "
                             "its own stand-in host (its on-arrays column is then its own solver's)")
    parser.add_argument("--runner", default=None, help="the runner (default BUILD_DIR's tenvik-run), as --bench")
    parser.add_argument("--scratch", default=None, help="scratch folder (default: a new one under /tmp)")
    return parser.parse_args()


def main():
    args = parse_args()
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
    reps = max(args.reps or (3 if args.quick else 9), 1)
    rounds = max(1, args.rounds or (1 if args.quick else 3))
    cores = os.cpu_count() or 1

    scratch = os.path.abspath(args.scratch) if args.scratch else tempfile.mkdtemp(prefix="tenvik-aims-")
    plugdir = os.path.join(scratch, "plugin")
    os.makedirs(plugdir, exist_ok=True)
    plugin = os.path.join(plugdir, "libTenvik64.so")
    shutil.copyfile(plugin_src, plugin)
    log = Log(os.path.join(scratch, "aims.log"))
    r = Runner(args, log)

    helptext = subprocess.run([bench, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    commit = subprocess.run(["git", "-C", build, "log", "-1", "--format=%h %s"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout.strip()
    log(f"aims of {build}" + (f" ({commit})" if commit else ""))
    if args.bench or args.runner:
        log(f"the plug-in of {build} through bench {bench} and runner {run}")
    log(f"{time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime())}, {cores} cores, peer {os.path.abspath(peer)}, "
        f"{reps} repetitions per case, {rounds} round(s) of the 1M grid and the icosphere, scratch {scratch}")
    log(f"load average at the start {load_average():.2f}")
    c = Context(args, build, bench, run, plugin, peer, scratch, log, r, reps, rounds, cores,
                "--no-shuffled" in helptext)
    for case in ALL_CASES:
        needs_runner = case in ("runner", "frames", "collider")
        if case not in cases or (needs_runner and not os.path.exists(run)) or (case == "frames" and args.quick):
            continue
        CASES[case](c)

    g = print_table(c, cases, build, commit)
    if "bw" in c.res:
        print_bandwidth(c, g)
    log("\nLoad average per case (before / after):")
    for case, before, after in r.loads:
        log(f"- {case}: {before:.2f} / {after:.2f}" + ("  (above load 1)" if max(before, after) > 1 else ""))
    log(f"\nEverything above was printed into {os.path.join(scratch, 'aims.log')}")
    return 0 if c.all_identical and not r.failed else 1


if __name__ == "__main__":
    sys.exit(main())
