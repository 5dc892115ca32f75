# Brings a tenvik-run output folder into the open Blender scene:
#
#     blender [-b] [FILE.blend] --python tenvik_import.py -- DIR [--fps N] [--save FILE.blend]
#
# DIR/scene.glb when there is one (--cache glb: every frame a morph target, shown at its
# frame); else each target's DIR/T_rest.obj with a Mesh Cache modifier on DIR/T.pc2
# (--cache pc2), its Frame Start the cache's first frame; else each target's first frame
# DIR/T_FFFF.obj. One object per target, named as the target; the scene's frame range set
# to the run's frames, and its frame rate to the run's (from scene.glb, or the viewer's
# tenvik-run.js; --fps N gives it for a folder that holds neither). --save writes the .blend
# after the import (with -b, nothing is kept otherwise).
#
# Exit status with -b: 0 when the folder was imported, 1 with a message otherwise.
import json
import os
import re
import struct
import sys

import bpy

USAGE = "usage: blender [-b] --python tenvik_import.py -- DIR [--fps N] [--save FILE.blend]"
FRAME_FILE = re.compile(r"^(.+)_(-?[0-9]+)\.obj$")


class ImportFault(Exception):
    """A fault of the command line or the folder, told in one line."""


def parse_arguments(argv):
    args = argv[argv.index("--") + 1:] if "--" in argv else []
    options = {"dir": None, "fps": None, "save": None}
    i = 0
    while i < len(args):
        arg = args[i]
        if arg in ("-h", "--help"):
            print(USAGE)
            raise SystemExit(0)
        if arg in ("--fps", "--save"):
            if i + 1 >= len(args):
                raise ImportFault(f"{arg} needs a value ({USAGE})")
            options[arg[2:]] = args[i + 1]
            i += 2
            continue
        if arg.startswith("-"):
            raise ImportFault(f"unknown option {arg} ({USAGE})")
        if options["dir"] is not None:
            raise ImportFault(f"one folder only, found {options['dir']} and {arg} ({USAGE})")
        options["dir"] = arg
        i += 1
    if options["dir"] is None:
        raise ImportFault(f"no folder given ({USAGE})")
    if not os.path.isdir(options["dir"]):
        raise ImportFault(f"{options['dir']}: no such folder")
    if options["fps"] is not None:
        try:
            options["fps"] = float(options["fps"])
        except ValueError:
            options["fps"] = -1.0
        if not 0.001 <= options["fps"] <= 1000:
            raise ImportFault("--fps needs a number from 0.001 to 1000")
    return options


# ------------------------------------------------------------------ what the folder holds

def glb_json(path):
    """The JSON chunk of a glTF binary."""
    with open(path, "rb") as f:
        header = f.read(20)
        if len(header) < 20 or header[:4] != b"glTF":
            raise ImportFault(f"{path}: not a glTF binary")
        length, kind = struct.unpack("<I4s", header[12:20])
        if kind != b"JSON":
            raise ImportFault(f"{path}: its first chunk is not JSON")
        return json.loads(f.read(length))


def glb_run(path):
    """The targets, frames and fps of a scene.glb: frame N is morph target "frame N"."""
    gltf = glb_json(path)
    targets = [node.get("name", "") for node in gltf.get("nodes", []) if "mesh" in node]
    frames = []
    for mesh in gltf.get("meshes", []):
        for name in mesh.get("extras", {}).get("targetNames", []):
            if re.fullmatch(r"frame -?[0-9]+", name):
                frames.append(int(name.split()[1]))
    fps = gltf.get("asset", {}).get("extras", {}).get("fps")
    return targets, (min(frames), max(frames)) if frames else None, fps


def pc2_frames(path):
    """The first and last frame of a PC2 cache, from its header."""
    with open(path, "rb") as f:
        header = f.read(32)
    if len(header) < 32 or header[:12] != b"POINTCACHE2\0":
        raise ImportFault(f"{path}: not a PC2 point cache")
    _, _, start, _, count = struct.unpack("<iiffi", header[12:32])
    first = int(round(start))
    return first, first + max(count, 1) - 1


def viewer_fps(folder):
    """The fps that the viewer's data (--viewer: tenvik-run.js) holds, if any."""
    path = os.path.join(folder, "tenvik-run.js")
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as f:
        head = f.read(200)
    match = re.search(r'"fps":\s*([0-9.eE+-]+)', head)
    return float(match.group(1)) if match else None


def frame_files(folder):
    """Per target stem, its frame OBJs: {stem: {frame: file name}}."""
    found = {}
    for name in sorted(os.listdir(folder)):
        match = FRAME_FILE.match(name)
        if match and len(match.group(2)) >= 4:
            found.setdefault(match.group(1), {})[int(match.group(2))] = name
    return found


# ------------------------------------------------------------------ into Blender

def set_fps(scene, fps):
    # Blender keeps a whole rate and a divisor: 23.976 is 24 / 1.001.
    scene.render.fps = max(1, round(fps))
    scene.render.fps_base = scene.render.fps / fps


def name_as(obj, target):
    """The object named as the target, unless the scene has another object of that name."""
    if obj.name != target and target not in bpy.data.objects:
        obj.name = target
    if obj.data is not None and obj.data.users == 1:
        obj.data.name = target


def import_obj(path):
    """One OBJ file; the objects it made."""
    before = set(bpy.data.objects)
    if hasattr(bpy.ops.wm, "obj_import"):
        bpy.ops.wm.obj_import(filepath=path)
    else:  # before Blender 3.2
        bpy.ops.import_scene.obj(filepath=path)
    return [o for o in bpy.data.objects if o not in before]


def import_glb(folder, scene, fps):
    path = os.path.join(folder, "scene.glb")
    targets, frames, glb_fps = glb_run(path)
    fps = fps or glb_fps
    # The importer places the morph targets' keys by the scene's rate: set it first.
    if fps:
        set_fps(scene, fps)
    try:
        import numpy as np
        if "bool" not in vars(np):
            np.bool = bool  # the glTF add-on of Blender 3.4 uses it; numpy 1.24 dropped it
    except ImportError:
        pass
    before = set(bpy.data.objects)
    bpy.ops.import_scene.gltf(filepath=path)
    made = {o.name: o for o in bpy.data.objects if o not in before}
    for target in targets:
        obj = made.get(target) or next((o for n, o in made.items() if n.startswith(target + ".")), None)
        if obj is not None:
            name_as(obj, target)
    return "scene.glb", targets, frames, fps


def import_pc2(folder, scene, fps, stems):
    frames = None
    for stem in stems:
        cache_path = os.path.join(folder, stem + ".pc2")
        first, last = pc2_frames(cache_path)
        made = import_obj(os.path.join(folder, stem + "_rest.obj"))
        if len(made) != 1:
            raise ImportFault(f"{stem}_rest.obj imports as {len(made)} objects, not one")
        obj = made[0]
        name_as(obj, stem)
        cache = obj.modifiers.new("Tenvik cache", "MESH_CACHE")
        cache.cache_format = "PC2"
        cache.filepath = cache_path
        # The cache's first sample is shown at its first frame; the axes stay as the OBJ
        # importer turned the object.
        cache.frame_start = first
        frames = (first, last) if frames is None else (min(frames[0], first), max(frames[1], last))
    return "T_rest.obj with T.pc2", stems, frames, fps


def import_first_frames(folder, scene, fps, found):
    frames = None
    for stem, files in sorted(found.items()):
        first = min(files)
        made = import_obj(os.path.join(folder, files[first]))
        for obj in made[:1]:
            name_as(obj, stem)
        frames = (min(files), max(files)) if frames is None else (min(frames[0], min(files)), max(frames[1], max(files)))
    return "the first frame's OBJ files", sorted(found), frames, fps


def import_run(options):
    folder = options["dir"]
    scene = bpy.context.scene
    fps = options["fps"]
    if os.path.isfile(os.path.join(folder, "scene.glb")):
        how, targets, frames, fps = import_glb(folder, scene, fps)
    else:
        fps = fps or viewer_fps(folder)
        stems = sorted(n[:-4] for n in os.listdir(folder)
                       if n.endswith(".pc2") and os.path.isfile(os.path.join(folder, n[:-4] + "_rest.obj")))
        found = frame_files(folder)
        if stems:
            how, targets, frames, fps = import_pc2(folder, scene, fps, stems)
        elif found:
            how, targets, frames, fps = import_first_frames(folder, scene, fps, found)
        else:
            raise ImportFault(f"{folder} holds no scene.glb, no T.pc2 with T_rest.obj and no T_FFFF.obj: "
                              "not a tenvik-run output folder")
    if frames:
        scene.frame_start, scene.frame_end = frames
    if fps:
        set_fps(scene, fps)
    rate = f"{fps:g} fps" if fps else f"the scene's {scene.render.fps / scene.render.fps_base:g} fps " \
        "(the folder does not say; give --fps N)"
    span = f"frames {frames[0]} to {frames[1]}" if frames else "no frames"
    print(f"tenvik_import: {folder}: {len(targets)} target{'s' if len(targets) != 1 else ''} "
          f"({', '.join(targets)}) from {how}, {span} at {rate}", flush=True)
    if options["save"]:
        bpy.ops.wm.save_as_mainfile(filepath=os.path.abspath(options["save"]))


def main():
    try:
        import_run(parse_arguments(sys.argv))
    except (ImportFault, OSError, ValueError, RuntimeError) as fault:
        print(f"tenvik_import: {fault}", file=sys.stderr, flush=True)
        if bpy.app.background:
            sys.exit(1)


main()
