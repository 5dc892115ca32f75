#!/usr/bin/env bash
# The installed tree is relocatable and self-contained: installed, then moved, its
# programs find the plug-in, the bundled example, the viewer's script and the references
# from their own location, and never fall back to the source tree or the build, even where
# a file is missing from the install.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
#
# The tree is installed into a new temporary folder, outside both.
set -uo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tenvik-install-test.XXXXXX") || exit 1
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
if ! cmake --install "$build" --prefix "$work/first" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAILED: cmake --install $build (the viewer's script comes from .ci/setup-viewer.sh)" >&2
  exit 1
fi
mv "$work/first" "$work/moved"
tree=$work/moved

# run CASE EXPECTED_STATUS ARGS...: runs the installed runner from an empty folder; its
# output is in $work/CASE.out and $work/CASE.err, and must name neither tree it came from.
run() {
  local name=$1 expected=$2 status
  shift 2
  mkdir -p "$work/$name"
  (cd "$work/$name" && "$tree/bin/tenvik-run" "$@" >"$work/$name.out" 2>"$work/$name.err")
  status=$?
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected: $(cat "$work/$name.err")"
  if grep -qF -e "$source/" -e "$build/" "$work/$name.out" "$work/$name.err"; then
    fail "$name: names the source tree or the build: $(grep -hF -e "$source/" -e "$build/" "$work/$name.out" "$work/$name.err")"
  fi
}
# says CASE TEXT: the case's output holds TEXT.
says() { grep -qF -- "$2" "$work/$1.out" "$work/$1.err" || fail "$1: does not say \"$2\": $(cat "$work/$1.out" "$work/$1.err")"; }

run example 0 --viewer --png
says example "scene: $tree/share/tenvik/examples/01-crumpled-cloth.json"
for file in Cloth_0003.obj Cloth_0001.png contact.png index.html tenvik-viewer.js tenvik-run.js; do
  [ -s "$work/example/tenvik-out/$file" ] || fail "example: tenvik-out/$file was not written"
done
cmp -s "$work/example/tenvik-out/tenvik-viewer.js" "$tree/share/tenvik/viewer/tenvik-viewer.js" \
  || fail "example: the page's script is not the installed one"

for file in share/tenvik/viewer/tenvik-live.js share/tenvik/blender/tenvik_import.py share/doc/tenvik/README.md \
            share/man/man1/tenvik-run.1.gz; do
  [ -s "$tree/$file" ] || fail "$file is not installed"
done

# Every picture the installed README shows is installed beside it.
for picture in $(grep -o '](examples/pictures/[^)]*)' "$tree/share/doc/tenvik/README.md" | sed 's/^](//; s/)$//'); do
  [ -s "$tree/share/doc/tenvik/$picture" ] || fail "the installed README shows $picture, which is not installed beside it"
done

run help 0 --help
says help "$tree/share/doc/tenvik/tenvik-run.md"
says help "man tenvik-run"
run version 0 --version
says version "$tree/lib/tenvik/libTenvik64.so"

# The farm's tasks run the tenvik-run beside it.
mkdir -p "$work/farm"
if (cd "$work/farm" && "$tree/bin/tenvik-farm" submit "$tree/share/tenvik/examples/01-crumpled-cloth.json" \
      --out shot --chunk 2 --scheduler print >"$work/farm.out" 2>&1); then
  plan=$work/farm/shot/.farm/plan.json
  grep -qF "\"$tree/bin/tenvik-run\"" "$plan" || fail "farm: its tasks do not run $tree/bin/tenvik-run: $(cat "$plan")"
  grep -qF "\"$tree/lib/tenvik/libTenvik64.so\"" "$plan" || fail "farm: its tasks do not load $tree/lib/tenvik/libTenvik64.so"
  grep -qF -e "$source/" -e "$build/" "$plan" && fail "farm: its plan names the source tree or the build"
else
  fail "farm: submit failed: $(cat "$work/farm.out")"
fi

# The farm's reference and manual page.
"$tree/bin/tenvik-farm" --help >"$work/farm-help.out" 2>&1 || fail "tenvik-farm --help failed"
grep -qF "$tree/share/doc/tenvik/tenvik-farm.md" "$work/farm-help.out" \
  || fail "tenvik-farm --help does not name the installed reference: $(cat "$work/farm-help.out")"
[ -s "$tree/share/man/man1/tenvik-farm.1.gz" ] || fail "share/man/man1/tenvik-farm.1.gz is not installed"

# A tree installed below the build (cmake --install --prefix build/release/stage) is an
# install too: its plug-in, examples and references, not the build's and the source tree's.
staged=$(mktemp -d "$build/install-test-stage.XXXXXX") || exit 1
cp -r "$tree/." "$staged/"
(cd "$work" && mkdir -p staged && cd staged && "$staged/bin/tenvik-run" --quiet >"$work/staged.out" 2>"$work/staged.err") \
  || fail "staged below the build: the runner failed: $(cat "$work/staged.err")"
"$staged/bin/tenvik-run" --help >"$work/staged-help.out" 2>&1
grep -qF "$staged/share/doc/tenvik/tenvik-run.md" "$work/staged-help.out" \
  || fail "staged below the build: --help does not name its own reference: $(tail -3 "$work/staged-help.out")"
"$staged/bin/tenvik-run" --version >"$work/staged-version.out" 2>&1
grep -qF "$staged/lib/tenvik/libTenvik64.so" "$work/staged-version.out" \
  || fail "staged below the build: --version does not load its own plug-in: $(cat "$work/staged-version.out")"
rm -rf "$staged"

# What the install lacks is missing, named where it was looked for, however complete the
# source tree and the build are.
mv "$tree/share/tenvik/viewer" "$tree/share/tenvik/viewer.aside"
run no-viewer 1 "$tree/share/tenvik/examples/02-sphere-through-cloth.json" --viewer
says no-viewer "$tree/share/tenvik/viewer/tenvik-viewer.js"
mv "$tree/share/tenvik/viewer.aside" "$tree/share/tenvik/viewer"

mv "$tree/share/tenvik/examples" "$work/examples.aside"
run no-examples 1
says no-examples "cannot be found"
mv "$work/examples.aside" "$tree/share/tenvik/examples"

mv "$tree/lib/tenvik" "$work/plugin.aside"
run no-plugin 2 "$tree/share/tenvik/examples/02-sphere-through-cloth.json"
says no-plugin "$tree/lib/tenvik/libTenvik64.so"
mv "$work/plugin.aside" "$tree/lib/tenvik"

# One folder, as the Windows zip is laid out: the plug-in, examples/ and viewer/ beside
# the runner.
flat=$work/flat
mkdir -p "$flat"
cp "$tree/bin/tenvik-run" "$tree/lib/tenvik/libTenvik64.so" "$flat/"
cp -r "$tree/share/tenvik/examples" "$tree/share/tenvik/viewer" "$flat/"
tree=$flat
(cd "$work" && mkdir -p flat-run && cd flat-run && "$flat/tenvik-run" --viewer --quiet >"$work/flat.out" 2>"$work/flat.err") \
  || fail "flat: the runner failed: $(cat "$work/flat.err")"
[ -s "$work/flat-run/tenvik-out/index.html" ] || fail "flat: no index.html"

if [ "$failures" -gt 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
rm -rf "$work"
echo "installed tree: relocatable, and nothing taken from the source tree or the build"
