# Opens a run's outputs in Blender, headless, and checks that at Blender frame F both the
# glb and T_rest.obj with its PC2 cache (Mesh Cache modifier, Frame Start set to the first
# evaluated frame, as the README says) are the runner's OBJ of frame F, with their
# materials and smooth normals.
#   blender -b --factory-startup --python roundtrip.py -- OUT_DIR TARGET FIRST LAST FPS
import math
import os
import sys

import numpy as np

# Debian 12's numpy no longer has np.bool, which Blender 3.4's glTF add-on uses.
np.bool = bool

import bpy  # noqa: E402

out, target, first, last, fps = sys.argv[sys.argv.index("--") + 1:]
first, last, fps = int(first), int(last), float(fps)
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def obj_points(path):
    points = []
    with open(path) as f:
        for line in f:
            if line.startswith("v "):
                points.append(tuple(float(x) for x in line.split()[1:4]))
    return points


def world_points(obj, to_runner):
    """The evaluated mesh's vertices in world space, in the runner's axes."""
    depsgraph = bpy.context.evaluated_depsgraph_get()
    evaluated = obj.evaluated_get(depsgraph)
    mesh = evaluated.to_mesh()
    points = [to_runner(obj.matrix_world @ v.co) for v in mesh.vertices]
    evaluated.to_mesh_clear()
    return points


def compare(label, got, want, same_order):
    # float32 caches of points within a few units: 1e-5 is a few float32 steps.
    tolerance = 1e-5
    if same_order:
        if len(got) != len(want):
            fail(f"{label}: {len(got)} vertices, the OBJ has {len(want)} points")
            return
        worst = max(math.dist(a, b) for a, b in zip(got, want))
    else:
        # Blender makes a vertex per glTF vertex: every one must be a point, every point covered.
        worst = max(min(math.dist(a, b) for b in want) for a in got)
        worst = max(worst, max(min(math.dist(a, b) for a in got) for b in want))
    if worst > tolerance:
        fail(f"{label}: off by {worst:g}")
    else:
        print(f"ok: {label} (within {worst:.2g})", flush=True)


def base_colour(bsdf):
    """The material's colour: the Base Color, or (a mesh with vertex colours: the glTF
    importer multiplies them in a Mix node) the Mix node's colour input of its own."""
    socket = bsdf.inputs["Base Color"]
    if not socket.is_linked:
        return tuple(socket.default_value)[:3]
    mix = socket.links[0].from_node
    own = [s for s in mix.inputs if s.enabled and s.type == "RGBA" and not s.is_linked]
    return tuple(own[0].default_value)[:3] if own else None


def check_vertex_colours(label, obj, obj_path):
    """The OBJ's vertex colours (the r g b after x y z) as the mesh's colour attribute."""
    colours = []
    with open(obj_path) as f:
        for line in f:
            if line.startswith("v "):
                colours.append(tuple(float(x) for x in line.split()[4:7]))
    attributes = obj.data.color_attributes
    if not attributes:
        fail(f"{label}: no vertex colours")
        return
    attribute = attributes[0]
    points = [v.co for v in obj.data.vertices]
    positions = obj_points(obj_path)
    worst = 0.0
    for loop in obj.data.loops:
        co = points[loop.vertex_index]
        got = tuple(attribute.data[loop.index].color)[:3] if attribute.domain == "CORNER" else \
            tuple(attribute.data[loop.vertex_index].color)[:3]
        # The point of the OBJ at this vertex (the glb holds world space: Blender's axes).
        nearest = min(range(len(positions)), key=lambda i: math.dist(positions[i], (co.x, co.z, -co.y)))
        worst = max(worst, max(abs(a - b) for a, b in zip(got, colours[nearest])))
    # Blender keeps them as bytes: a step of 1/255 in sRGB.
    if worst > 0.01:
        fail(f"{label}: vertex colours off by {worst:g}")
    else:
        print(f"ok: {label} has the OBJ's vertex colours (within {worst:.2g})", flush=True)


def check_materials(label, obj, textured):
    names = [slot.material.name if slot.material else None for slot in obj.material_slots]
    if not {"red", "wood"} <= {n.split(".")[0] for n in names if n}:
        fail(f"{label}: materials {names}, expected red and wood")
        return
    for slot in obj.material_slots:
        material = slot.material
        nodes = material.node_tree.nodes if material.use_nodes else []
        images = [n for n in nodes if n.type == "TEX_IMAGE" and n.image is not None]
        if material.name.startswith("wood") and textured and not images:
            fail(f"{label}: material wood has no texture")
        if material.name.startswith("wood") and images:
            image = images[0].image
            if image.packed_file is None and not os.path.isfile(bpy.path.abspath(image.filepath)):
                fail(f"{label}: the texture of wood, {image.filepath}, is not there")
        if material.name.startswith("red"):
            bsdf = [n for n in nodes if n.type == "BSDF_PRINCIPLED"]
            colour = base_colour(bsdf[0]) if bsdf else None
            if colour is None or max(abs(a - b) for a, b in zip(colour, (0.8, 0.1, 0.1))) > 1e-3:
                fail(f"{label}: red's colour is {colour}")
    # The glTF importer keeps the file's vertex normals as custom normals (and marks faces
    # whose normals all equal the face's, as on a flat base, flat: they look the same).
    if not obj.data.has_custom_normals and not all(p.use_smooth for p in obj.data.polygons):
        fail(f"{label}: neither vertex normals nor smooth faces")
    elif obj.data.has_custom_normals:
        print(f"ok: {label} has the vertex normals of the file", flush=True)


bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
# The scene's fps (the glb's asset extras hold it) set before the import, as the README says.
scene.render.fps = max(1, round(fps))
scene.render.fps_base = scene.render.fps / fps

bpy.ops.import_scene.gltf(filepath=os.path.join(out, "scene.glb"))
glb = [o for o in scene.objects if o.type == "MESH"]
if len(glb) != 1:
    fail(f"the glb gives {len(glb)} mesh objects")
glb = glb[0]
check_materials("glb", glb, True)
check_vertex_colours("glb", glb, os.path.join(out, f"{target}_rest.obj"))

before = set(scene.objects)
# With the importer's default axes: it turns Y-up into Z-up in the object's transform.
bpy.ops.wm.obj_import(filepath=os.path.join(out, f"{target}_rest.obj"))
rest = [o for o in scene.objects if o not in before]
if len(rest) != 1:
    fail(f"{target}_rest.obj imports as {len(rest)} objects")
rest = rest[0]
check_materials("rest OBJ", rest, True)
cache = rest.modifiers.new("cache", "MESH_CACHE")
cache.cache_format = "PC2"
cache.filepath = os.path.join(out, f"{target}.pc2")
cache.frame_start = first

# Blender's Z is up; the runner's Y: runner (x, y, z) is Blender (x, -z, y).
to_runner = lambda p: (p.x, p.z, -p.y)  # noqa: E731
for frame in range(first, last + 1):
    scene.frame_set(frame)
    want = obj_points(os.path.join(out, f"{target}_{frame:04d}.obj"))
    compare(f"glb at frame {frame}", world_points(glb, to_runner), want, False)
    compare(f"PC2 on the rest OBJ at frame {frame}", world_points(rest, to_runner), want, True)

print("blender round trip: " + ("FAILED" if failures else "passed"), flush=True)
sys.exit(1 if failures else 0)
