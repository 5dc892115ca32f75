#!/usr/bin/env bash
# The Windows runner under Wine writes through symbolic links as the Linux runner does: the
# file at the end of the chain is replaced whole and every link is kept. Wine shows the
# links of the Unix file system to a Windows program as plain files, and Windows cannot
# make links under Wine, so the links are made here, from the Linux side.
#
#   links_test.sh TENVIK-RUN.EXE WINE-RUN.SH WORK-DIR
set -u
run=$(realpath "$1") wine_run=$(realpath "$2") work=$3
rm -rf "$work" && mkdir -p "$work" || exit 1
failed=0

# One case a line: name | the option and the name given to it | links (NAME->TARGET, made in
# order) | the file that must receive the output.
cases=(
  "report through a link|--report r.json|r.json->real/r.json|real/r.json"
  "report through a chain of two links|--report r.json|mid.json->real/r.json r.json->mid.json|real/r.json"
  "saved scene through a link to another folder|--save-scene saved.json|saved.json->../elsewhere/saved.json|../elsewhere/saved.json"
  "trace through an absolute link|--trace t.txt|t.txt->@/real/t.txt|real/t.txt"
  "a frame's mesh through a link|--out out|out/T_0001.obj->../real/T_0001.obj|real/T_0001.obj"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r name option links receives <<<"$row"
  n=$((n + 1))
  dir=$work/case$n
  mkdir -p "$dir/real" "$dir/out" "$work/elsewhere"
  printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n' >"$dir/tri.obj"
  echo '{"objects": [{"name": "T", "type": "Mesh", "mesh": "tri.obj"}], "effects": [{"name": "E", "targets": ["T"]}]}' >"$dir/s.json"
  echo old >"$dir/$receives"
  for link in $links; do
    from=${link%%->*} to=${link#*->}
    (cd "$dir" && ln -s "${to/#@/$dir}" "$from")
  done
  # shellcheck disable=SC2086
  (cd "$dir" && "$wine_run" "$run" s.json --quiet $option >stdout.txt 2>stderr.txt)
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $name: exit status $status ($(tr -d '\r' <"$dir/stderr.txt"))"; failed=1; continue
  fi
  for link in $links; do
    from=${link%%->*}
    [ -L "$dir/$from" ] || { echo "FAILED: $name: the link $from was replaced by a plain file"; failed=1; }
  done
  target=$dir/$receives
  if [ ! -f "$target" ] || [ "$(head -c 3 "$target")" = old ]; then
    echo "FAILED: $name: $receives did not receive the output"; failed=1
  else
    echo "ok: $name"
  fi
done
exit "$failed"
