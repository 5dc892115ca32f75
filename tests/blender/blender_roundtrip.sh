#!/bin/sh
# The Blender round trip: runs the fixture (a cloth of two materials, frames 3 to 6 of 1 to
# 6, 25 fps) with both caches, then opens the outputs in Blender headless (roundtrip.py).
# Skipped (exit 77) when Blender is not installed; .ci/setup.sh installs it.
#   blender_roundtrip.sh TENVIK_RUN PLUGIN WORK_DIR
set -eu
run=$1 plugin=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v blender >/dev/null 2>&1; then
  echo "blender is not installed (apt-get install blender python3-numpy): skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
"$run" "$here/fixture/scene.json" --out "$work/out" --frames 3:6 --cache glb --cache pc2 --quiet --plugin "$plugin"
blender -b --factory-startup --python-exit-code 1 --python "$here/roundtrip.py" -- "$work/out" Cloth 3 6 25
