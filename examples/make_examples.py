#!/usr/bin/env python3
"""Writes the bundled example scenes and their OBJ meshes (run once; the output is kept).

    python3 examples/make_examples.py

Every mesh is a grid of quads; the crumpled frames come from a fixed sine pattern and a
fixed pseudo-random jitter, so running this again writes the same files.
"""
import json
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
MESHES = os.path.join(HERE, "meshes")


def jitter(i, salt):
    """A fixed pseudo-random number in [-1, 1) for point i."""
    x = (i * 2654435761 + salt * 40503 + 12345) % 4294967296
    x ^= x >> 13
    x = (x * 1274126177) % 4294967296
    x ^= x >> 16
    return x / 2147483648.0 - 1.0


def grid(columns, rows, width, depth, plane="xz"):
    """Points of a columns x rows grid centred on the origin, and its quads (1-based)."""
    points = []
    for r in range(rows):
        for c in range(columns):
            u = (c / (columns - 1) - 0.5) * width
            v = (r / (rows - 1) - 0.5) * depth
            points.append((u, 0.0, v) if plane == "xz" else (u, v, 0.0))
    faces = []
    for r in range(rows - 1):
        for c in range(columns - 1):
            a = r * columns + c + 1
            faces.append((a, a + 1, a + columns + 1, a + columns))
    return points, faces


def number(x):
    x = round(x, 6) + 0.0
    return repr(int(x)) if x == int(x) else repr(x)


def write_obj(name, points, faces, comment):
    with open(os.path.join(MESHES, name), "w", newline="\n") as f:
        f.write("# " + comment + "\n")
        for p in points:
            f.write("v " + " ".join(number(c) for c in p) + "\n")
        for face in faces:
            f.write("f " + " ".join(str(i) for i in face) + "\n")


def crumple(points, amplitude, salt):
    out = []
    for i, (x, y, z) in enumerate(points):
        wave = math.sin(3.1 * x + 0.7) * math.cos(2.3 * z - 0.4) + 0.5 * math.sin(5.3 * x * z + 1.1)
        out.append((x + 0.025 * jitter(i, salt), y + amplitude * (wave + 0.35 * jitter(i, salt + 1)),
                    z + 0.025 * jitter(i, salt + 2)))
    return out


def dump(value, indent=0):
    """JSON with objects spread over lines and arrays of plain values kept on one line."""
    pad = "  " * (indent + 1)
    if isinstance(value, dict):
        items = [pad + json.dumps(k) + ": " + dump(v, indent + 1) for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + "  " * indent + "}"
    if isinstance(value, list) and any(isinstance(v, (dict, list)) for v in value):
        if all(isinstance(v, list) for v in value):
            return "[" + ", ".join(dump(v, indent + 1) for v in value) + "]"
        return "[\n" + ",\n".join(pad + dump(v, indent + 1) for v in value) + "\n" + "  " * indent + "]"
    return json.dumps(value)


def write_scene(name, scene):
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.write(dump(scene) + "\n")


def main():
    os.makedirs(MESHES, exist_ok=True)

    # 1. A crumpled cloth relaxing: frame 1 is the flat rest cloth, frames 2 and 3 crumple it.
    flat, quads = grid(21, 21, 2.0, 2.0)
    write_obj("crumpled_cloth_0001.obj", flat, quads, "flat cloth, the rest mesh")
    write_obj("crumpled_cloth_0002.obj", crumple(flat, 0.12, 1), quads, "the cloth crumpled")
    write_obj("crumpled_cloth_0003.obj", crumple(flat, 0.2, 7), quads, "the cloth crumpled harder")
    write_scene("01-crumpled-cloth.json", {
        "frames": [1, 3],
        "objects": [{"name": "Cloth", "type": "Mesh", "meshSequence": "meshes/crumpled_cloth_%04d.obj"}],
        "effects": [{"name": "Relax", "targets": ["Cloth"], "iterations": 100, "pull": 1.0, "push": 1.0}],
    })

    # 2. A ball (a Null collider) pushed up through a flat cloth.
    cloth, quads25 = grid(25, 25, 3.0, 3.0)
    write_obj("cloth_25.obj", cloth, quads25, "flat cloth, 25 x 25 points")
    write_scene("02-sphere-through-cloth.json", {
        "frames": [1, 12],
        "objects": [
            {"name": "Cloth", "type": "Mesh", "mesh": "meshes/cloth_25.obj"},
            {"name": "Ball", "type": "Null", "position": {"1": [0, -1.0, 0], "12": [0, 1.0, 0]},
             "scale": [0.7, 0.7, 0.7]},
        ],
        "effects": [{"name": "Relax", "targets": ["Cloth"], "iterations": 8, "pull": 1.0, "push": 1.0,
                     "colliders": ["Ball"]}],
    })

    # 3. A pinned border: the weight map "pin" is 0 on the border, so the border keeps its
    #    input while the inside relaxes; a bump pushed into the sheet flattens out, since the
    #    pinned border holds the sheet at its size.
    sheet, quads21 = grid(21, 21, 2.0, 2.0)
    write_obj("pinned_sheet_0001.obj", sheet, quads21, "flat sheet, the rest mesh")
    bumped = [(x, 0.6 * math.exp(-(x * x + z * z) / 0.25), z) for (x, y, z) in sheet]
    write_obj("pinned_sheet_0002.obj", bumped, quads21, "the sheet with a bump pushed in")
    pin = []
    for r in range(21):
        for c in range(21):
            ring = min(r, c, 20 - r, 20 - c)
            pin.append(0 if ring == 0 else (0.5 if ring == 1 else 1))
    write_scene("03-pinned-border.json", {
        "frames": [1, 2],
        "objects": [{"name": "Sheet", "type": "Mesh", "meshSequence": "meshes/pinned_sheet_%04d.obj",
                     "weights": {"pin": pin}}],
        "effects": [{"name": "Relax", "targets": ["Sheet"], "iterations": 300, "pull": 1.0, "push": 1.0,
                     "weight": {"map": "pin"}}],
    })

    # 4. An animated parent: the flag's rest lengths are measured in world space at frame 1;
    #    the parent then moves, turns and grows, and the relax pulls the grown flag back.
    flag, quads_flag = grid(16, 10, 1.5, 0.9, plane="xy")
    write_obj("flag.obj", flag, quads_flag, "a flag, 16 x 10 points in the XY plane")
    write_scene("04-animated-parent.json", {
        "frames": [1, 8],
        "objects": [
            {"name": "Rig", "type": "Null",
             "position": {"1": [0, 0, 0], "8": [1.0, 0.5, 0]},
             "angles": {"1": [0, 0, 0], "8": [1.2, 0, 0.3]},
             "scale": {"1": [1, 1, 1], "8": [1.5, 1.5, 1.5]}},
            {"name": "Flag", "type": "Mesh", "parent": "Rig", "mesh": "meshes/flag.obj",
             "position": [0.75, 0, 0]},
        ],
        "effects": [{"name": "Relax", "targets": ["Flag"], "iterations": 20, "pull": 1.0, "push": 1.0}],
    })


if __name__ == "__main__":
    main()
