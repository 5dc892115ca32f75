#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, for ctest and the test discovery:
#
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# The prefix is $WINEPREFIX (Wine's default when unset); start one persistent wineserver
# (`wineserver -p`) on it first so that each run takes a fraction of a second. The exit
# status is the program's, except that a crash report from Wine fails the run even where
# Wine's exit status says 0 (a crash in a worker thread or while a DLL unloads).
set -u

wine=${TENVIK_WINE:-}
if [ -z "$wine" ]; then
  for candidate in /usr/lib/wine/wine64 "$(command -v wine64 2>/dev/null)" "$(command -v wine 2>/dev/null)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then wine=$candidate; break; fi
  done
fi
if [ -z "$wine" ]; then
  echo "wine-run.sh: no wine64 found (install the wine64 package)" >&2
  exit 127
fi

export WINEDEBUG=-all
# No debugger dialog on a crash, no offers to install Mono or Gecko.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 125
trap 'rm -rf "$scratch"' EXIT

# Both streams go to files, which are then passed on unchanged (the test discovery reads
# standard output) and kept for the crash check. Not pipes: a wineserver that the program
# starts inherits them, and a reader of a pipe would wait for that server to end, which it
# does only seconds after the last Wine program on the prefix ends (another test's, perhaps
# a long one).
run_once() {
  "$wine" "$@" >"$scratch/out" 2>"$scratch/err"
  status=$?
  cat "$scratch/out"
  cat "$scratch/err" >&2
}

# Under load Wine now and then fails to start a program at all: it exits at once with an
# error status and not a byte of output. Every program run here prints something, so only
# that case is tried again; a program that ran and failed is never retried.
for attempt in 1 2 3; do
  run_once "$@"
  if [ "$status" -eq 0 ] || [ -s "$scratch/out" ] || [ -s "$scratch/err" ]; then break; fi
  echo "wine-run.sh: Wine started nothing (exit status $status, attempt $attempt)" >&2
done

# Wine's own report ("wine: Unhandled page fault on ...") and the debugger's ("Unhandled
# exception: ..."), at the start of a line, so that a test merely named after the word does
# not count.
if grep -qE '^(wine: )?Unhandled ' "$scratch/out" "$scratch/err" 2>/dev/null; then
  echo "wine-run.sh: the program crashed (Wine reported an unhandled exception); exit status was $status" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
