#!/usr/bin/env bash
# CI, fuzz smoke: builds the scene fuzz target with clang and libFuzzer (address and
# undefined-behaviour sanitizers) in build/fuzz, seeds it with the bundled examples and runs
# it for a bounded time. Fails on any crash, leak, sanitizer report or timeout.
#   FUZZ_SECONDS   how long to fuzz (default 60)
#   FUZZ_JOBS      parallel fuzzing processes (default 1)
#   TENVIK_WERROR  ON (set by .ci/run): warnings are errors
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
build=build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTENVIK_BUILD_FUZZ=ON -DTENVIK_BUILD_TESTS=OFF -DTENVIK_BUILD_BENCH=OFF \
  -DTENVIK_WERROR="${TENVIK_WERROR:-OFF}"
cmake --build "$build" -j"$(nproc)" --target tenvik_scene_fuzz tenvik_fuzz_seeds

# The scratch files of every run go to memory when it is there.
base=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/tenvik-fuzz-ci.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"

shopt -s nullglob
scenes=(examples/*.json)
"$build/tenvik_fuzz_seeds" "$work/corpus" "${scenes[@]}"

# -timeout: one input taking longer than 10 s is a finding (the loader must not hang).
# Run from the scratch directory: with FUZZ_JOBS > 1 libFuzzer writes fuzz-N.log there.
fuzzer=$PWD/$build/tenvik_scene_fuzz
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
set +e
(cd "$work" && TMPDIR="$work/tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1 "$fuzzer" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 "${parallel[@]}" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus") >"$work/fuzz.log" 2>&1
status=$?
set -e
cat "$work"/fuzz-*.log >>"$work/fuzz.log" 2>/dev/null || true
tail -n 12 "$work/fuzz.log"

artifacts=("$work"/artifacts/*)
if [ "$status" -ne 0 ] || [ ${#artifacts[@]} -gt 0 ]; then
  echo "fuzz.sh: the fuzzer found a fault (exit $status)" >&2
  mkdir -p "$build/findings"
  for a in "${artifacts[@]}"; do cp "$a" "$build/findings/"; echo "kept $build/findings/$(basename "$a")" >&2; done
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$work/fuzz.log" || true
echo "fuzz.sh: no crash in ${seconds}s"
