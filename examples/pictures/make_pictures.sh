#!/usr/bin/env bash
# Writes the README's pictures of the four examples (run once after the pictures change;
# the output is kept): the release build's tenvik-run on each example, one picture chosen
# from each run, reduced to a palette with pngquant (Debian's pngquant) when it is there.
set -euo pipefail
cd "$(dirname "$0")/../.."
run=${TENVIK_RUN:-build/release/tenvik-run}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shot() {  # shot SCENE OUTPUT-PICTURE NAME [options...]
  local scene=$1 picture=$2 name=$3
  shift 3
  "$run" "examples/$scene.json" --out "$work/$scene" --no-obj --quiet "$@" >/dev/null
  cp "$work/$scene/$picture" "examples/pictures/$name.png"
  if command -v pngquant >/dev/null 2>&1; then
    pngquant --force --skip-if-larger --output "examples/pictures/$name.png" 64 "examples/pictures/$name.png" || true
  fi
}

shot 01-crumpled-cloth Cloth_0003.png 01-crumpled-cloth --png
shot 02-sphere-through-cloth Cloth_0007.png 02-sphere-through-cloth --png
shot 03-pinned-border Sheet_0002.png 03-pinned-border --png weights
shot 04-animated-parent contact.png 04-animated-parent --png
ls -l examples/pictures/*.png
