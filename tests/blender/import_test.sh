#!/bin/sh
# The Blender import script (blender/tenvik_import.py) on the fixture's run with a second
# target (frames 3 to 6 of 1 to 6, 25 fps): a folder with scene.glb, one with the PC2 cache (--fps given, as a PC2
# holds no rate) and one with OBJ files only, each imported in a fresh Blender and checked
# against the OBJs (import_check.py); and a folder of no run, refused.
# Skipped (exit 77) when Blender is not installed; .ci/setup.sh installs it.
#   import_test.sh TENVIK_RUN PLUGIN WORK_DIR
set -eu
run=$1 plugin=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
script="$here/../../blender/tenvik_import.py"
if ! command -v blender >/dev/null 2>&1; then
  echo "blender is not installed (apt-get install blender python3-numpy): skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/empty"
# The fixture and, beside its cloth, a second target that a keyed scale stretches.
cp -R "$here/fixture" "$work/fixture"
sed -e 's|"position": \[0, 0.25, 0\]}|&,\
    {"name": "Flag", "type": "Mesh", "mesh": "cloth.obj", "position": [3, 0, 0], "scale": {"1": [1, 1, 1], "6": [1.3, 1, 1]}}|' \
    -e 's|"targets": \["Cloth"\]|"targets": ["Cloth", "Flag"]|' "$here/fixture/scene.json" >"$work/fixture/scene.json"
for kind in glb pc2 obj; do
  case $kind in
    glb) extra="--cache glb --no-obj" fps="" ;;
    pc2) extra="--cache pc2 --no-obj" fps="--fps 25" ;;
    obj) extra="" fps="--fps 25" ;;
  esac
  # shellcheck disable=SC2086
  "$run" "$work/fixture/scene.json" --out "$work/$kind" --frames 3:6 $extra --quiet --plugin "$plugin" 2>/dev/null
  # The OBJs to compare with, beside the caches.
  if [ "$kind" != obj ]; then
    "$run" "$work/fixture/scene.json" --out "$work/$kind-objs" --frames 3:6 --quiet --plugin "$plugin" 2>/dev/null
    cp "$work/$kind-objs"/*_000?.obj "$work/$kind/"
  fi
  # shellcheck disable=SC2086
  TENVIK_EXPECT="Cloth,Flag 3 6 25 $kind" blender -b --factory-startup --python-exit-code 1 \
    --python "$script" --python "$here/import_check.py" -- "$work/$kind" $fps
done
# (The OBJs beside the caches are not taken while a cache is there: the checks above hold it.)
if blender -b --factory-startup --python-exit-code 1 --python "$script" -- "$work/empty" >"$work/empty.txt" 2>&1; then
  echo "FAIL: a folder of no run was imported"
  exit 1
fi
grep -q "tenvik_import: .*empty holds no scene.glb, no T.pc2 with T_rest.obj and no T_FFFF.obj" "$work/empty.txt" || {
  cat "$work/empty.txt"
  exit 1
}
echo "tenvik_import: every folder imported as expected"
