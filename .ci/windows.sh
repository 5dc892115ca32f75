#!/usr/bin/env bash
# CI, Windows part (after the Linux release build): cross-builds the `windows` preset with
# MinGW-w64, checks the DLL's import and export lists, runs the tests under Wine, compares
# the Windows runner's outputs with the Linux runner's on the bundled examples. Wine runs headless in a fresh prefix with one
# persistent wineserver; both are removed at the end, also on failure.
#
# Environment: TENVIK_LINUX_BUILD, the Linux build to compare with (default build/release,
# built here when missing); TENVIK_CTEST_ARGS, extra ctest arguments (e.g. -R Runner);
# TENVIK_WERROR=ON (set by .ci/run), warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc)
step() { echo; echo "--- $* ($(date +%T))"; }
fail() { echo "windows.sh: $*" >&2; exit 1; }

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || true)
[ -n "$wine" ] && [ -x "$wine" ] || fail "wine64 is not installed"
wineserver=""
for candidate in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver64 || true)" "$(command -v wineserver || true)"; do
  if [ -n "$candidate" ] && [ -x "$candidate" ]; then wineserver=$candidate; break; fi
done
[ -n "$wineserver" ] || fail "wineserver is not installed"
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || fail "$objdump is not installed (binutils-mingw-w64-x86-64)"

# ---------------------------------------------------------------- Wine prefix and server
wine_root=$(mktemp -d "${TMPDIR:-/tmp}/tenvik-wine.XXXXXX")
export WINEPREFIX=$wine_root/prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export TENVIK_WINE=$wine
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  status=$?
  # Stop this prefix's server (and every Wine process on it), then remove the prefix and
  # the server's directory (/tmp/wine-*/server-<device>-<inode> of the prefix).
  local server_dir=""
  if [ -d "$WINEPREFIX" ]; then
    server_dir=$(printf 'server-%s-%x' "$(stat -c %D "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
  fi
  WINEPREFIX=$WINEPREFIX "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$WINEPREFIX timeout 20 "$wineserver" -w 2>/dev/null || true
  rm -rf "$wine_root"
  if [ -n "$server_dir" ]; then
    for dir in /tmp/wine-*/"$server_dir" /tmp/.wine-"$(id -u)"/"$server_dir"; do
      [ -d "$dir" ] || continue
      rm -rf "$dir"
      rmdir "$(dirname "$dir")" 2>/dev/null || true
    done
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "wine prefix $WINEPREFIX"
mkdir -p "$WINEPREFIX"
"$wineserver" -p
time "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed"
"$wine" cmd /c exit 0 >/dev/null 2>&1 || fail "wine cannot run a program in the new prefix"

# ---------------------------------------------------------------- cross build
step "configure and build the windows preset"
cmake --preset windows -DTENVIK_WERROR="${TENVIK_WERROR:-OFF}"
cmake --build --preset windows -j"$jobs"

dll=build/windows/libTenvik64.dll
[ -f "$dll" ] || fail "$dll was not built"

step "import and export lists of $dll"
cmake -DDLL="$dll" -DOBJDUMP="$objdump" -P cmake/check-dll.cmake

# ---------------------------------------------------------------- tests under Wine
step "tests under wine"
ctest --preset windows ${TENVIK_CTEST_ARGS:-}

# ---------------------------------------------------------------- same outputs as Linux
step "windows runner against the linux runner on the bundled examples"
# The Linux release build that .ci/run made before (another build dir: TENVIK_LINUX_BUILD).
linux_build=${TENVIK_LINUX_BUILD:-build/release}
linux_run=$linux_build/tenvik-run
windows_run=build/windows/tenvik-run.exe
if [ ! -x "$linux_run" ]; then
  [ "$linux_build" = build/release ] || fail "$linux_run was not built"
  cmake --preset release -DTENVIK_WERROR="${TENVIK_WERROR:-OFF}"
  cmake --build --preset release -j"$jobs" --target tenvik-run Tenvik64
fi
[ -f "$windows_run" ] || fail "$windows_run was not built"

compare_root=build/windows/e2e-compare
rm -rf "$compare_root"
mkdir -p "$compare_root"
shopt -s nullglob
scenes=(examples/*.json)
[ ${#scenes[@]} -gt 0 ] || fail "no example scenes in examples/"
exact=0
close=0
for scene in "${scenes[@]}"; do
  name=$(basename "$scene" .json)
  lin=$compare_root/$name/linux
  win=$compare_root/$name/windows
  mkdir -p "$lin" "$win"
  "$linux_run" "$scene" --out "$lin/out" --save-scene "$lin/saved.json" --quiet >"$lin/stdout" \
    || fail "linux runner failed on $scene"
  cmake/wine-run.sh "$windows_run" "$scene" --out "$win/out" --save-scene "$win/saved.json" --quiet \
    >"$win/stdout" || fail "windows runner failed on $scene"
  # The last line is the summary: its counts must agree, its times may not.
  lin_counts=$(tail -n 1 "$lin/stdout" | sed -E 's/ setup_ms=.*//')
  win_counts=$(tail -n 1 "$win/stdout" | tr -d '\r' | sed -E 's/ setup_ms=.*//')
  [ "$lin_counts" = "$win_counts" ] || fail "$scene: summary differs: '$lin_counts' vs '$win_counts'"
  lin_files=$(cd "$lin/out" && find . -type f | sort)
  win_files=$(cd "$win/out" && find . -type f | sort)
  [ "$lin_files" = "$win_files" ] || fail "$scene: the two runners wrote different files"
  [ -n "$lin_files" ] || fail "$scene: no output written"
  for file in $lin_files "../saved.json"; do
    a=$lin/out/$file
    b=$win/out/$file
    if cmp -s "$a" "$b"; then
      exact=$((exact + 1))
      continue
    fi
    case "$file" in
      *.obj) ;;
      *) fail "$scene: $file differs between linux and windows" ;;
    esac
    # Not the same bytes: every number must agree within 1e-12 (relative to its size).
    if ! awk -v tolerance=1e-12 '
        NR == FNR { line[FNR] = $0; n = FNR; next }
        {
          if (FNR > n) { print "extra line " FNR; bad = 1; exit }
          split(line[FNR], x, " "); m = split($0, y, " ")
          if (length(x) != m) { print "line " FNR ": different fields"; bad = 1; exit }
          for (i = 1; i <= m; i++) {
            if (x[i] == y[i]) continue
            if (x[i] !~ /^[-+0-9.eE]+$/ || y[i] !~ /^[-+0-9.eE]+$/) {
              print "line " FNR ": " x[i] " vs " y[i]; bad = 1; exit
            }
            d = x[i] - y[i]; if (d < 0) d = -d
            s = x[i] < 0 ? -x[i] : x[i]; if (s < 1) s = 1
            if (d > tolerance * s) { print "line " FNR ": " x[i] " vs " y[i]; bad = 1; exit }
          }
        }
        END { if (!bad && FNR < n) { print "missing lines"; bad = 1 } exit bad }' "$a" "$b"; then
      fail "$scene: $file differs beyond 1e-12"
    fi
    echo "$scene: $file equal within 1e-12, not bit for bit"
    close=$((close + 1))
  done
done
echo "outputs compared: $exact bit for bit, $close within 1e-12"

# The release (the Debian package and the Windows zip, each run from where it is unpacked)
# is made and checked by .ci/packages.sh after this stage.
