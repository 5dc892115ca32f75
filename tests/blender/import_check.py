# After blender/tenvik_import.py in the same Blender: checks the import against the run's
# OBJ files. Run as
#   blender -b --factory-startup --python tenvik_import.py --python import_check.py -- DIR ...
# with TENVIK_EXPECT="TARGET[,TARGET...] FIRST LAST FPS KIND" (KIND: glb, pc2 or obj).
import math
import os
import sys

import bpy

out = sys.argv[sys.argv.index("--") + 1]
targets, first, last, fps, kind = os.environ["TENVIK_EXPECT"].split()
targets, first, last, fps = targets.split(","), int(first), int(last), float(fps)
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def obj_points(target, frame):
    with open(os.path.join(out, f"{target}_{frame:04d}.obj")) as f:
        return [tuple(float(x) for x in line.split()[1:4]) for line in f if line.startswith("v ")]


def world_points(obj):
    """The evaluated mesh's vertices in world space, in the runner's axes (Y up)."""
    evaluated = obj.evaluated_get(bpy.context.evaluated_depsgraph_get())
    mesh = evaluated.to_mesh()
    points = [obj.matrix_world @ v.co for v in mesh.vertices]
    evaluated.to_mesh_clear()
    return [(p.x, p.z, -p.y) for p in points]


def check_target(obj, target):
    if kind == "pc2":
        caches = [m for m in obj.modifiers if m.type == "MESH_CACHE"]
        if len(caches) != 1 or caches[0].frame_start != first:
            fail(f"{target}: Mesh Cache modifiers {[(m.name, m.frame_start) for m in caches]}, expected one "
                 f"starting at {first}")
    # The point that moves most over the run, at three frames (the OBJ import shows the
    # first frame at every frame).
    moves = [math.dist(a, b) for a, b in zip(obj_points(target, first), obj_points(target, last))]
    k = max(range(len(moves)), key=moves.__getitem__)
    if moves[k] < 1e-3:
        fail(f"{target}: no point moves over the run: the check would not see a frame shown at another")
    for frame in (first, (first + last + 1) // 2, last):
        scene.frame_set(frame)
        want = obj_points(target, frame if kind != "obj" else first)[k]
        got = world_points(obj)
        if kind == "pc2":
            off = math.dist(got[k], want) if k < len(got) else math.inf
        else:  # the glTF importer splits points at seams and orders vertices its own way
            off = min(math.dist(p, want) for p in got)
        # float32 caches of points within a few units: 1e-5 is a few float32 steps.
        if off > 1e-5:
            fail(f"{kind}: {target}'s point {k} at frame {frame} is off by {off:g}")
        else:
            print(f"ok: {kind}: {target}'s point {k} at frame {frame} (within {off:.2g})", flush=True)


scene = bpy.context.scene
# The factory start-up scene's cube is the open scene's own.
meshes = {o.name: o for o in scene.objects if o.type == "MESH" and o.name != "Cube"}
if sorted(meshes) != sorted(targets):
    fail(f"mesh objects {sorted(meshes)}, expected one per target, named {sorted(targets)}")
if (scene.frame_start, scene.frame_end) != (first, last):
    fail(f"scene frames {scene.frame_start} to {scene.frame_end}, expected {first} to {last}")
if abs(scene.render.fps / scene.render.fps_base - fps) > 1e-6:
    fail(f"scene fps {scene.render.fps / scene.render.fps_base}, expected {fps}")
for name in targets:
    if name in meshes:
        check_target(meshes[name], name)

print(f"tenvik_import check ({kind}): " + ("FAILED" if failures else "passed"), flush=True)
sys.exit(1 if failures else 0)
