#!/usr/bin/env bash
# CI, packages (after the release and Windows stages): the Debian package of the release
# build, checked by lintian, unpacked into an empty folder and run with the source tree and
# the build out of reach; its manual pages rendered; the Windows zip of the cross build,
# unzipped and run under Wine from its own folder. The two runs of the bundled example
# must write the same files.
#
# Environment: TENVIK_LINUX_BUILD (default build/release) and TENVIK_WINDOWS_BUILD (default
# build/windows), the configured and built trees to package.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

step() { echo; echo "--- $* ($(date +%T))"; }
fail() { echo "packages.sh: $*" >&2; exit 1; }

linux_build=$(cd "${TENVIK_LINUX_BUILD:-build/release}" && pwd) || fail "no Linux build to package"
windows_build=$(cd "${TENVIK_WINDOWS_BUILD:-build/windows}" && pwd) || fail "no Windows build to package (.ci/windows.sh makes it)"
for tool in cpack lintian dpkg-deb man unzip; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (.ci/setup.sh and .ci/setup-cross.sh install what this needs)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tenvik-packages.XXXXXX")
case "$scratch/" in "$root"/*) fail "the scratch folder $scratch is inside the source tree" ;; esac
wineserver=""
cleanup() {
  status=$?
  if [ -n "$wineserver" ] && [ -d "$scratch/wine" ]; then
    WINEPREFIX=$scratch/wine "$wineserver" -k 2>/dev/null || true
    WINEPREFIX=$scratch/wine timeout 20 "$wineserver" -w 2>/dev/null || true
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# no_source_paths FILE...: none of the files names the source tree (the builds are in it),
# as Linux or as Wine (Z:\...) writes it.
wine_root="Z:${root//\//\\}"
no_source_paths() {
  if grep -F -e "$root/" -e "$wine_root\\" "$@"; then fail "the lines above name the source tree or the build ($root)"; fi
}

# ---------------------------------------------------------------- Debian package
step "cpack -G DEB in $linux_build"
rm -rf "$linux_build/packages"
(cd "$linux_build" && cpack -G DEB -B "$linux_build/packages" >"$scratch/cpack-deb.log") \
  || { cat "$scratch/cpack-deb.log"; fail "cpack -G DEB failed"; }
debs=("$linux_build"/packages/tenvik_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one tenvik_*.deb in $linux_build/packages"
deb=${debs[0]}
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

step "lintian $(basename "$deb")"
# Stays: the package is not uploaded to Debian, so its first entry closes no ITP bug.
suppress=initial-upload-closes-no-bugs
lint=0
lintian --fail-on error,warning --suppress-tags "$suppress" "$deb" >"$scratch/lintian.log" 2>&1 || lint=$?
grep -v "running with root privileges" "$scratch/lintian.log" || true
[ "$lint" -eq 0 ] || fail "lintian reports an error or a warning on $deb (exit status $lint)"
echo "lintian: no error, no warning but $suppress"

step "the unpacked package, run from an empty folder"
tree=$scratch/deb
dpkg-deb -x "$deb" "$tree"
mkdir -p "$scratch/deb-run"
# In a mount namespace of its own, the source tree (and the builds in it) is covered by an
# empty folder, so that any use of it fails; without the privilege, the paths printed are
# checked alone.
hide=(unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=1m,mode=555 hidden "$0" && shift && exec "$@"' "$root" --)
if "${hide[@]}" sh -c '[ ! -e "$1/.ci" ]' sh "$root" 2>/dev/null; then
  echo "the source tree $root is hidden from the runs"
else
  hide=()
  echo "cannot hide the source tree here (no mount namespace): checking the paths printed"
fi
deb_run() { (cd "$scratch/deb-run" && "${hide[@]}" "$@"); }
deb_run "$tree/usr/bin/tenvik-run" --viewer --png >"$scratch/deb-run.out" 2>"$scratch/deb-run.err" \
  || { cat "$scratch/deb-run.out" "$scratch/deb-run.err"; fail "the packaged tenvik-run failed on the bundled example"; }
cat "$scratch/deb-run.out" "$scratch/deb-run.err"
no_source_paths "$scratch/deb-run.out" "$scratch/deb-run.err"
grep -qxF "scene: $tree/usr/share/tenvik/examples/01-crumpled-cloth.json" "$scratch/deb-run.out" \
  || fail "the packaged runner did not run its own bundled example"
for file in Cloth_0001.obj Cloth_0003.png contact.png index.html tenvik-viewer.js tenvik-run.js; do
  [ -s "$scratch/deb-run/tenvik-out/$file" ] || fail "the packaged runner wrote no tenvik-out/$file"
done
deb_run "$tree/usr/bin/tenvik-run" --help >"$scratch/deb-help.out" || fail "tenvik-run --help failed"
grep -qF "$tree/usr/share/doc/tenvik/tenvik-run.md" "$scratch/deb-help.out" \
  || fail "tenvik-run --help does not name the installed reference"
deb_run "$tree/usr/bin/tenvik-farm" --help >"$scratch/deb-farm-help.out" || fail "tenvik-farm --help failed"
no_source_paths "$scratch/deb-help.out" "$scratch/deb-farm-help.out"

step "manual pages"
pages=("$tree"/usr/share/man/man1/tenvik-run.1.gz "$tree"/usr/share/man/man1/tenvik-farm.1.gz)
for page in "${pages[@]}"; do [ -f "$page" ] || fail "the package lacks the manual page $(basename "$page")"; done
for page in "${pages[@]}"; do
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null 2>"$scratch/man.err" \
    || fail "man cannot render $page"
  if [ -s "$scratch/man.err" ]; then cat "$scratch/man.err"; fail "$(basename "$page"): groff warns"; fi
  echo "$(basename "$page"): $(MANWIDTH=80 man -l "$page" 2>/dev/null | grep -c '') lines, no warning"
done

# ---------------------------------------------------------------- Windows zip
step "cpack -G ZIP in $windows_build"
rm -rf "$windows_build/packages"
(cd "$windows_build" && cpack -G ZIP -B "$windows_build/packages" >"$scratch/cpack-zip.log") \
  || { cat "$scratch/cpack-zip.log"; fail "cpack -G ZIP failed"; }
zips=("$windows_build"/packages/Tenvik-*-win64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "expected one Tenvik-*-win64.zip in $windows_build/packages"
zip=${zips[0]}
unzip -q "$zip" -d "$scratch/zip"
folder=$scratch/zip/$(basename "$zip" .zip)
for file in tenvik-run.exe libTenvik64.dll Tenvik.ini README.md docs/tenvik-run.md \
            examples/01-crumpled-cloth.json viewer/tenvik-viewer.js; do
  [ -f "$folder/$file" ] || fail "$(basename "$zip") lacks $file"
done
(cd "$scratch/zip" && find . -type f | sort)

step "the unzipped tenvik-run.exe under Wine, from its own folder"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] && [ -x "$wine" ] || fail "wine64 is not installed (.ci/setup-cross.sh installs it)"
for candidate in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then wineserver=$candidate; break; fi
done
[ -n "$wineserver" ] || fail "wineserver is not installed"
export WINEPREFIX=$scratch/wine WINEARCH=win64 WINEDEBUG=-all TENVIK_WINE=$wine
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
"$wineserver" -p
"$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed"
(cd "$folder" && "$root/cmake/wine-run.sh" ./tenvik-run.exe --viewer >"$scratch/zip-run.out" 2>"$scratch/zip-run.err") \
  || { cat "$scratch/zip-run.out" "$scratch/zip-run.err"; fail "the unzipped tenvik-run.exe failed on the bundled example"; }
tr -d '\r' <"$scratch/zip-run.out"; tr -d '\r' <"$scratch/zip-run.err"
no_source_paths "$scratch/zip-run.out" "$scratch/zip-run.err"
(cd "$folder" && "$root/cmake/wine-run.sh" ./tenvik-run.exe --help >"$scratch/zip-help.out") || fail "tenvik-run.exe --help failed"
grep -qF 'tenvik-run.md' "$scratch/zip-help.out" && ! grep -qF 'not found' "$scratch/zip-help.out" \
  || fail "tenvik-run.exe --help does not name the zip's reference"
no_source_paths "$scratch/zip-help.out"
for file in Cloth_0001.obj Cloth_0003.png contact.png index.html tenvik-viewer.js tenvik-run.js; do
  [ -s "$folder/tenvik-out/$file" ] || fail "the unzipped runner wrote no tenvik-out/$file"
done
diff -r "$scratch/deb-run/tenvik-out" "$folder/tenvik-out" >/dev/null \
  || fail "the packaged Linux and Windows runners wrote different files for the bundled example"
echo "the Debian package's and the zip's runners wrote the same files"

echo
echo "packages:"
echo "  $deb"
echo "  $zip"
