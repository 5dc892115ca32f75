#!/usr/bin/env bash
# CI, thread sanitizer: builds the `tsan` preset (clang-14, -fsanitize=thread, LLVM's OpenMP
# runtime libomp from libomp-14-dev) and runs the solver's tests and the hostile-host tests
# (the built plug-in through the stand-in host, four threads from its settings file, Null
# and Mesh colliders) with OMP_NUM_THREADS=4. Fails on any report.
#
# libomp itself is not built with the thread sanitizer. Its Archer tool (libarcher.so, in
# the same package) tells the sanitizer about OpenMP's own synchronisation (fork, join,
# barriers), and ignore_noninstrumented_modules=1 keeps the sanitizer from reporting
# accesses inside the uninstrumented runtime. Races in the plug-in's own (instrumented)
# code are still reported. No suppression file is needed.
#
# TENVIK_WERROR=ON (set by .ci/run): warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

# TSAN_BUILD_DIR: another build directory for the preset (default: the preset's build/tsan).
build=${TSAN_BUILD_DIR:-build/tsan}
cmake --preset tsan -B "$build" -DTENVIK_WERROR="${TENVIK_WERROR:-OFF}"
cmake --build "$build" -j"$(nproc)" --target Tenvik64 relax_tests hostile_tests

omp_lib=$(grep -E '^OpenMP_omp_LIBRARY:FILEPATH=' "$build/CMakeCache.txt" | cut -d= -f2- || true)
case "$omp_lib" in
  *libomp*) echo "OpenMP runtime: $omp_lib" ;;
  *) echo "tsan.sh: the tsan build does not use LLVM's libomp (found '${omp_lib:-nothing}')" >&2; exit 1 ;;
esac
archer=$(dirname "$omp_lib")/libarcher.so
[ -f "$archer" ] || { echo "tsan.sh: $archer is missing (libomp-14-dev)" >&2; exit 1; }

export OMP_NUM_THREADS=4
export OMP_TOOL_LIBRARIES=$archer
export ARCHER_OPTIONS=verbose=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1"

logs=$(mktemp -d "${TMPDIR:-/tmp}/tenvik-tsan.XXXXXX")
trap 'rm -rf "$logs"' EXIT
status=0
for program in relax_tests hostile_tests; do
  echo "--- $program"
  if ! "$build/tests/$program" --gtest_brief=1 >"$logs/$program.log" 2>&1; then status=1; fi
  tail -n 3 "$logs/$program.log"
  if grep -q "ThreadSanitizer" "$logs/$program.log"; then
    grep -A 30 "WARNING: ThreadSanitizer" "$logs/$program.log" | head -n 60 >&2
    status=1
  fi
  if ! grep -q "Archer detected OpenMP application with TSan" "$logs/$program.log"; then
    echo "tsan.sh: $program ran without the Archer tool; its OpenMP synchronisation is unknown to the sanitizer" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "tsan.sh: no report" || echo "tsan.sh: FAILED" >&2
exit "$status"
